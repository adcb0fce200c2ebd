/*
 * Maps the language setting to an index and the index to a tag or page name; unknown values end as
 * Simplified Chinese, and the setting is read anew on each LanguageIndex call.
 */
#include "Module/Service/UiLocale.h"

#include "Module/Service/IConfig.h"

namespace UiLocale {

int LanguageIndexOf(const CString& setting) {
    if (setting == u"TW") return kTraditionalChinese;
    if (setting == u"EN") return kEnglish;
    return kSimplifiedChinese;
}

int LanguageIndex() {
    IniSettings* settings = GetPublicConfig();
    return LanguageIndexOf(settings ? settings->GetString(u"AppInfo.Language", u"CN") : CString(u"CN"));
}

const char16_t* LanguageTag(int languageIndex) {
    switch (languageIndex) {
        case kTraditionalChinese: return u"zh-TW";
        case kEnglish: return u"en-US";
        default: return u"zh-CN";
    }
}

CString PageFile(const char16_t* base, int languageIndex) {
    CString name = base;
    name += languageIndex == kEnglish ? u"_en.html" : languageIndex == kTraditionalChinese ? u"_tw.html" : u".html";
    return name;
}

// The bounds are tested in rising order and the first one above the factor decides: 1.3 is not
// below 1.25 but below 1.5, so it gives 125.
int ScalePercentOf(double factor) {
    if (factor < 1.25) return 100;
    if (factor < 1.5) return 125;
    if (factor < 1.75) return 150;
    if (factor < 2.0) return 175;
    return 200;
}

}  // namespace UiLocale
