#pragma once
// How times are written relative to today, "now" being the server-corrected clock
// (VizHelper::GetServerTime): messages, call records and conference records. User-interface thread.
#include <Poco/LocalDateTime.h>

#include "base/CString.h"

namespace CommonCall {

// Message time for lists and bubbles; detail 0 with seconds, 1 without, 2 the day alone where it can:
//   today       Today + " %H:%M:%S" | Today + " %H:%M"       | Today + " %H:%M"  | other: Today
//   yesterday   Yesterday + ...     | Yesterday + " %H:%M"   | Yesterday         | Yesterday
//   this year   "%m-%d %H:%M:%S"    | "%m-%d %H:%M"          | "%m-%d"           | empty
//   older       "%Y-%m-%d %H:%M:%S" | "%Y-%m-%d %H:%M"       | "%Y-%m-%d"        | empty
// Today and Yesterday are the translations of "Today" and "Yesterday" in "MainViewCtx".
CString FormatImTime(const Poco::LocalDateTime& time, int detail);
// Today "%H:%M", this year "%m-%d %H:%M", older "%Y-%m-%d %H:%M".
CString FormatCallTime(const Poco::LocalDateTime& time);
// This year (today too) "%m-%d %H:%M", older "%Y-%m-%d %H:%M".
CString FormatConfTime(const Poco::LocalDateTime& time);
// The same year as now and the day of the year before now's (so 31 December is never yesterday).
bool IsYesterday(const Poco::LocalDateTime& time);

}  // namespace CommonCall
