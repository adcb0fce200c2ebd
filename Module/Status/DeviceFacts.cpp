/*
 * Reads adapter, computer and system names from Windows on each call and keeps nothing between
 * calls. Failures show only in the returned strings, not as error codes.
 */
#include "Module/Status/DeviceFacts.h"

#include <vector>

#include "base/Format.h"
#include "platform/win32/SystemInfo.h"

namespace DeviceFacts {
namespace {

constexpr DWORD kFirstBufferBytes = 648;
constexpr DWORD kNameChars = 260;
constexpr UINT kMacBytes = 6;

}  // namespace

void ReadNetwork(CString& network, CString& deviceId) {
    network.Empty();
    deviceId.Empty();
    // One adapter fits the first buffer; with more, ask once more with the size the system named.
    DWORD size = kFirstBufferBytes;
    // The + 1 makes up for the division rounding down, so the buffer holds at least `size` bytes
    // and has at least one element.
    std::vector<IP_ADAPTER_INFO> buffer(size / sizeof(IP_ADAPTER_INFO) + 1);
    DWORD result = GetAdaptersInfo(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size / sizeof(IP_ADAPTER_INFO) + 1);
        result = GetAdaptersInfo(buffer.data(), &size);
    }
    // Both strings were emptied at the start, so a failure, including a computer without adapters,
    // leaves no old values in them.
    if (result != ERROR_SUCCESS) return;
    const IP_ADAPTER_INFO& first = buffer.front();
    network = first.Type == IF_TYPE_IEEE80211 ? u"WIFI" : u"WiredNetwork";
    // With another address length the network is still reported and only the id stays empty.
    if (first.AddressLength == kMacBytes) {
        const BYTE* a = first.Address;
        deviceId = FormatW(u"%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}

CString DeviceName() {
    char16_t name[kNameChars] = {};
    // Counted in characters, not bytes, and includes the terminating zero.
    DWORD size = kNameChars;
    if (!GetComputerNameW(name, &size)) return CString();
    return CString(name);
}

CString SystemName() {
    const std::u16string name = win32::GetOperatingSystemName();
    return name.empty() ? CString(u"Unknown") : CString(name);
}

}  // namespace DeviceFacts
