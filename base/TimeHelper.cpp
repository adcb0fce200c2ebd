/*
 * Converts between microsecond stamps, C time values and Poco's local date-times. ToTime and Now
 * share one path: LocalTime takes the zone's standard offset from a cache and asks the C library
 * whether summer time applies at that moment. The cache is shared by all threads under a mutex.
 * FromCTime bypasses it and splits the seconds with the C library directly.
 */
#include "base/TimeHelper.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>

#include "base/Logger.h"

namespace {

// The zone's standard offset from UTC in seconds, asked again after a second or when TZ changed.
int StandardOffset() {
    static std::mutex mutex;
    static std::string zone;  // TZ when asked, "\x01" for none
    // Half the minimum makes the first call ask, while now - askedAt still cannot overflow.
    static std::int64_t askedAt = std::numeric_limits<std::int64_t>::min() / 2;
    static int offset = 0;
    const char* tz = std::getenv("TZ");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::lock_guard<std::mutex> lock(mutex);
    if (now - askedAt >= 1000 || zone != (tz ? tz : "\x01")) {
        zone = tz ? tz : "\x01";
        offset = Poco::Timezone::utcOffset();
        askedAt = now;
    }
    return offset;
}

// What Poco::LocalDateTime(utc) gives: the standard offset, an hour more in summer time.
Poco::LocalDateTime LocalTime(const Poco::DateTime& utc) {
    const int standard = StandardOffset();  // first: it brings a changed zone into the C library
    const std::time_t seconds = utc.timestamp().epochTime();
    std::tm broken{};
    if (!::localtime_r(&seconds, &broken)) return Poco::LocalDateTime(utc);
    // The final true makes Poco shift the UTC value by the offset: a zone at 3600 in summer time
    // gets 7200, so 10:00 UTC becomes 12:00.
    return Poco::LocalDateTime(standard + (broken.tm_isdst == 1 ? 3600 : 0), utc, true);
}

}  // namespace

namespace TimeHelper {

const Poco::LocalDateTime kEpoch{Poco::DateTime(Poco::Timestamp(0))};
const Poco::LocalDateTime kFarFuture{Poco::DateTime(Poco::Timestamp(kMaxTimestamp))};

Poco::LocalDateTime ToTime(std::int64_t timestamp) {
    if (timestamp > kMaxTimestamp) {
        // Logged before the clamp, so that the message shows the stamp as it came in.
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", timestamp);
        timestamp = kMaxTimestamp;
    } else if (timestamp < 0) {
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", timestamp);
        timestamp = 0;
    }
    return LocalTime(Poco::DateTime(Poco::Timestamp(timestamp)));
}

Poco::LocalDateTime Now() { return LocalTime(Poco::DateTime()); }

// Goes through UTC, so the offset held in the value does not affect the stamp.
std::int64_t ToTimestamp(const Poco::LocalDateTime& time) { return time.utc().timestamp().epochMicroseconds(); }

Poco::LocalDateTime FromCTime(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // tm_year counts from 1900. The year must lie in 0 to 9999, the range a Poco date-time
    // accepts.
    if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
        KLOG_ERROR("TimerHelper", u"Time out of range : %I64d", seconds);
        return kEpoch;
    }
    return Poco::LocalDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, 0);
}

}  // namespace TimeHelper
