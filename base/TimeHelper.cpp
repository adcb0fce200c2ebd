#include "base/TimeHelper.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <ctime>

#include "base/Logger.h"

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
    return Poco::LocalDateTime(Poco::DateTime(Poco::Timestamp(timestamp)));
}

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
