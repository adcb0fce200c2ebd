// libFuzzer target: any byte string as the text of a start command (a command line, another process's
// WM_COPYDATA), read as UTF-8 and as UTF-16 units. Beyond the sanitizers it checks that the "openApp"
// argument written for an application id read back from a command gives the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/StringHelper.h"
#include "common/Utility/StartCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    StartCommand command;
    StartCommandText::Parse(StringHelper::Utf8ToCString(bytes.c_str()), command);
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    StartCommand wide;
    if (!StartCommandText::Parse(CString(units.c_str()), wide)) return 0;
    StartCommand back;
    if (!StartCommandText::Parse(StartCommandText::OpenAppArgument(wide.id), back) || back.command != u"openApp" ||
        back.id != wide.id)
        std::abort();
    return 0;
}
