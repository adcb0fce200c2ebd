/*
 * Answers questions about adapters, the computer's name and the operating system by asking the
 * backend held in g_backend and converting its answer for the caller. The two functions that fill
 * buffers ask the backend anew on each call and check the room before writing, so a caller can
 * learn the size first and call again.
 */
#include "platform/win32/SystemInfo.h"

#include <algorithm>
#include <cstring>

#include "base/text/Encoding.h"
#include "platform/BackendSlot.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {
platform::BackendSlot<ISystemInfoBackend> g_backend(&CreateLinuxSystemInfoBackend);
}  // namespace

void SetSystemInfoBackendForTesting(ISystemInfoBackend* backend) { g_backend.SetForTesting(backend); }

std::u16string GetOperatingSystemName() { return encoding::Utf8ToUtf16(g_backend.Get().OperatingSystemName()); }

}  // namespace win32

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, DWORD* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    std::vector<win32::NetworkAdapter> adapters;
    if (!win32::g_backend.Get().Adapters(adapters) || adapters.empty()) return ERROR_NO_DATA;
    const DWORD needed = static_cast<DWORD>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    // A null `info` is a plain size query: with two adapters it yields 2 *
    // sizeof(IP_ADAPTER_INFO).
    if (!info || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const win32::NetworkAdapter& a = adapters[i];
        // Zeroing the entry also terminates the name, since at most 256 of the 260 bytes of
        // AdapterName are copied over.
        IP_ADAPTER_INFO entry{};
        // The links point into the caller's own buffer, so a copy of the list elsewhere would
        // still link to the old place.
        entry.Next = i + 1 < adapters.size() ? info + i + 1 : nullptr;
        entry.Index = a.index;
        const std::size_t nameBytes = std::min<std::size_t>(a.name.size(), MAX_ADAPTER_NAME_LENGTH);
        std::memcpy(entry.AdapterName, a.name.data(), nameBytes);
        entry.AddressLength = static_cast<UINT>(std::min<std::size_t>(a.address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        std::copy_n(a.address.begin(), entry.AddressLength, entry.Address);
        entry.Type = a.type;
        info[i] = entry;
    }
    return ERROR_SUCCESS;
}

BOOL GetComputerNameW(char16_t* buffer, DWORD* size) {
    std::string name;
    if (!size || !win32::g_backend.Get().HostName(name) || name.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::u16string wide = encoding::Utf8ToUtf16(name);
    // The size changes meaning: for "host" the buffer needs 5 units on entry, and 4 is reported on
    // success.
    if (!buffer || *size < wide.size() + 1) {
        *size = static_cast<DWORD>(wide.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    *size = static_cast<DWORD>(wide.size());
    return TRUE;
}
