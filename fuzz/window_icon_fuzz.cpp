// libFuzzer target: any byte string as the values of another program's _NET_WM_ICON property (read 8
// bytes a value, as Xlib hands a format-32 property over), picked the way the window chooser picks an
// icon. Beyond the sanitizers it checks that a picked icon is whole: its size within bounds and every
// pixel among the values given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/desktop/DesktopWindows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned long> values(size / sizeof(unsigned long));
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(unsigned long));
    win32::DesktopPicture icon;
    if (!win32::PickWindowIcon(values.data(), values.size(), icon)) return 0;
    if (icon.width <= 0 || icon.height <= 0 || icon.width > 1024 || icon.height > 1024 ||
        icon.bgra.size() != static_cast<std::size_t>(icon.width) * icon.height || icon.bgra.size() + 2 > values.size())
        std::abort();
    return 0;
}
