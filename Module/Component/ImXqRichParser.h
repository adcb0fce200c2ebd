#pragma once
// The rich dialect, read: typed "item" elements in an "x" of namespace "xq:x:richMsg" become content
// items, news groups and one "Font" style item. Stateless apart from its locale; reentrant.
#include <functional>

#include "Module/Component/ImContentParser.h"
#include "base/CString.h"

// What the rich parser needs of the user interface; the protocol module fills it from the UI
// application. Without it the parser reads as a Simplified Chinese client and the red-packet preview is
// the translation key itself.
struct ImLocale {
    std::function<int()> LanguageIndex;  // 0 Simplified Chinese, 1 Traditional Chinese, 2 English
    std::function<CString(const CString& key, const CString& context)> Translate;
};

class ImXqRichParser : public ImContentParser {
public:
    explicit ImXqRichParser(ImLocale locale = {}) : m_locale(std::move(locale)) {}
    void SetLocale(ImLocale locale) { m_locale = std::move(locale); }

    // Nonzero when the rich "x" (the first "x" child only) gave at least one content item or news group.
    // Empties CItems and NewsItems once the "x" is found, and always appends the Font item to SItems then.
    int Parse(ImMsg& msg, const TiXmlElement* message) override;
    // Fills one news group from a "news" item: one "News" item (with a new GUID) per article.
    static void ParseRichNews(const TiXmlElement* item, ImNews& news);

private:
    // "zh-CN", "zh-TW" or "en-US": the language a text item's "content" may be marked with.
    const char* LanguageCode() const;
    CString RedPacketPreview() const;

    ImLocale m_locale;
};
