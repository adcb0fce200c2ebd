#include "base/TimeHelper.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

#include "base/Logger.h"

namespace {

// The zone's standard offset from UTC in seconds, asked again after a second.
int StandardOffset() {
    static std::atomic<std::int64_t> askedAt{std::numeric_limits<std::int64_t>::min() / 2};
    static std::atomic<int> offset{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (now - askedAt.load(std::memory_order_acquire) >= 1000) {
        offset.store(Poco::Timezone::utcOffset(), std::memory_order_relaxed);
        askedAt.store(now, std::memory_order_release);
    }
    return offset.load(std::memory_order_relaxed);
}

// What Poco::LocalDateTime(utc) gives: the standard offset, an hour more in summer time.
Poco::LocalDateTime LocalTime(const Poco::DateTime& utc) {
    const std::time_t seconds = utc.timestamp().epochTime();
    std::tm broken{};
    if (!::localtime_r(&seconds, &broken)) return Poco::LocalDateTime(utc);
    return Poco::LocalDateTime(StandardOffset() + (broken.tm_isdst == 1 ? 3600 : 0), utc, true);
}

}  // namespace

namespace TimeHelper {

const Poco::LocalDateTime kEpoch{Poco::DateTime(Poco::Timestamp(0))};
const Poco::LocalDateTime kFarFuture{Poco::DateTime(Poco::Timestamp(kMaxTimestamp))};

Poco::LocalDateTime ToTime(std::int64_t timestamp) {
    if (timestamp > kMaxTimestamp) {
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", timestamp);
        timestamp = kMaxTimestamp;
    } else if (timestamp < 0) {
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", timestamp);
        timestamp = 0;
    }
    return LocalTime(Poco::DateTime(Poco::Timestamp(timestamp)));
}

Poco::LocalDateTime Now() { return LocalTime(Poco::DateTime()); }

std::int64_t ToTimestamp(const Poco::LocalDateTime& time) { return time.utc().timestamp().epochMicroseconds(); }

Poco::LocalDateTime FromCTime(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", seconds);
        return kEpoch;
    }
    return Poco::LocalDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, 0);
}

}  // namespace TimeHelper
