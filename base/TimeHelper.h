#pragma once
// Local date-times and the 64-bit time stamps (microseconds since 1970-01-01 UTC) that stores and
// protocols keep.
#include <Poco/LocalDateTime.h>

#include <cstdint>

namespace TimeHelper {

constexpr std::int64_t kMaxTimestamp = 31000000000000000LL;  // in the year 2952

// Out-of-range stamps are logged and clamped to 0 .. kMaxTimestamp.
Poco::LocalDateTime ToTime(std::int64_t timestamp);
// The local time now. Like Poco's own conversions, but the zone's offset is asked of the system at most
// once a second (asking re-reads the zone file): records default to it by the thousand.
Poco::LocalDateTime Now();
std::int64_t ToTimestamp(const Poco::LocalDateTime& time);
// A C time value (seconds) in the local calendar; one that cannot be split into calendar fields is
// logged and gives the epoch.
Poco::LocalDateTime FromCTime(std::int64_t seconds);

// The epoch and the far future as local date-times, fixed with the zone in force at start-up.
extern const Poco::LocalDateTime kEpoch;
extern const Poco::LocalDateTime kFarFuture;

}  // namespace TimeHelper
