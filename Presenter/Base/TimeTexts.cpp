#include "Presenter/Base/TimeTexts.h"

#include <Poco/DateTimeFormatter.h>

#include "UI/UIApplication.h"
#include "common/Utility/VizHelper.h"

namespace {

enum class Day { Today, Yesterday, ThisYear, Older };

Day DayOf(const Poco::LocalDateTime& time, const Poco::LocalDateTime& now) {
    if (time.year() != now.year()) return Day::Older;
    if (time.dayOfYear() == now.dayOfYear()) return Day::Today;
    if (now.dayOfYear() == time.dayOfYear() + 1) return Day::Yesterday;
    return Day::ThisYear;
}

// The formats hold digits and separators only.
CString Format(const Poco::LocalDateTime& time, const char* format) {
    const std::string text = Poco::DateTimeFormatter::format(time, format);
    return CString(std::u16string(text.begin(), text.end()));
}

// The translated word, then a blank and the time when there is one.
CString Word(const char16_t* key, const Poco::LocalDateTime& time, const char* format) {
    CString text = UIApplication::TranslateOrKey(key, u"MainViewCtx");
    if (format) text += u" " + Format(time, format);
    return text;
}

}  // namespace

namespace CommonCall {

CString FormatImTime(const Poco::LocalDateTime& time, int detail) {
    const bool known = detail >= 0 && detail <= 2;
    switch (DayOf(time, VizHelper::GetServerTime())) {
        case Day::Today:
            return Word(u"Today", time, detail == 0 ? "%H:%M:%S" : known ? "%H:%M" : nullptr);
        case Day::Yesterday:
            return Word(u"Yesterday", time, detail == 0 ? "%H:%M:%S" : detail == 1 ? "%H:%M" : nullptr);
        case Day::ThisYear:
            if (!known) return CString();
            return Format(time, detail == 0 ? "%m-%d %H:%M:%S" : detail == 1 ? "%m-%d %H:%M" : "%m-%d");
        case Day::Older:
            if (!known) return CString();
            return Format(time, detail == 0 ? "%Y-%m-%d %H:%M:%S" : detail == 1 ? "%Y-%m-%d %H:%M" : "%Y-%m-%d");
    }
    return CString();
}

CString FormatCallTime(const Poco::LocalDateTime& time) {
    switch (DayOf(time, VizHelper::GetServerTime())) {
        case Day::Today: return Format(time, "%H:%M");
        case Day::Older: return Format(time, "%Y-%m-%d %H:%M");
        default: return Format(time, "%m-%d %H:%M");
    }
}

CString FormatConfTime(const Poco::LocalDateTime& time) {
    return Format(time, time.year() == VizHelper::GetServerTime().year() ? "%m-%d %H:%M" : "%Y-%m-%d %H:%M");
}

bool IsYesterday(const Poco::LocalDateTime& time) {
    return DayOf(time, VizHelper::GetServerTime()) == Day::Yesterday;
}

}  // namespace CommonCall
