// libFuzzer target: any byte string as one file of a language pack (UTF-8 JSON: language tags mapping text
// ids to texts) and as the stored texts of one id in lang.db. Beyond the sanitizers it checks that every
// entry read is filed under its own id, that the member "version" makes no language, and that the stored
// form of the texts reads back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "base/StringHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CString text = StringHelper::Utf8ToCString(std::string(reinterpret_cast<const char*>(data), size).c_str());
    std::map<CString, LangEntry> parsed;
    if (LangCtrl::ParsePackFile(text, parsed)) {
        for (const auto& [id, entry] : parsed) {
            if (entry.Id != id || entry.Langs.count(u"version")) std::abort();
            if (LangStorage::LangsFromJson(LangStorage::LangsToJson(entry.Langs)) != entry.Langs) std::abort();
        }
    }
    const std::map<CString, CString> stored = LangStorage::LangsFromJson(text);
    if (LangStorage::LangsFromJson(LangStorage::LangsToJson(stored)) != stored) std::abort();
    return 0;
}
