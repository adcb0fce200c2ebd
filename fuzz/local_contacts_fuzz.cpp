// libFuzzer target: any byte string as one JSON file of the personal-contacts archive (read as UTF-8, as
// the controller reads it). Beyond the sanitizers it checks that the records are numbered on from the
// counter without gaps and that every number holds only the characters a number keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module/LocalContacts/LocalContactsCtrl.h"
#include "base/Format.h"
#include "base/StringHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    int counter = 5;
    std::vector<LocalContact> contacts;
    const bool parsed = LocalContactsCtrl::ParseFile(StringHelper::Utf8ToCString(bytes.c_str()), counter, contacts);
    if (!parsed && !contacts.empty()) std::abort();
    if (counter != 5 + static_cast<int>(contacts.size())) std::abort();
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        if (contacts[i].Id != FormatW(u"%d@localContcats", static_cast<int>(i) + 6)) std::abort();
        if (LocalContactsCtrl::CleanNumber(contacts[i].Number) != contacts[i].Number) std::abort();
    }
    return 0;
}
