#pragma once
// What the client can tell about the computer it runs on: its network adapters (GetAdaptersInfo), its
// name (GetComputerNameW) and the operating system's name. The facts come from the system-information
// backend in use: Linux's (interfaces from getifaddrs, wireless ones known by sysfs, the host name,
// /etc/os-release) or one a test put in place. Any thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NO_DATA = 232;

constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
// Adapter types.
constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT IF_TYPE_IEEE80211 = 71;  // wireless

// One adapter of the list GetAdaptersInfo writes; Next links to the following one (null at the end).
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD Index;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];  // zero-terminated
    UINT AddressLength;                             // bytes of Address in use
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    UINT Type;
};

// The adapters (the loopback left out), in the system's order, as a list in the caller's buffer of
// *size bytes (aligned as IP_ADAPTER_INFO). ERROR_SUCCESS; ERROR_BUFFER_OVERFLOW with *size set to the
// bytes needed (nothing written); ERROR_NO_DATA when there is no adapter or the system cannot tell;
// ERROR_INVALID_PARAMETER for a null size.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, DWORD* size);

// The computer's name. *size: the buffer's length in characters on entry; on success the name's length
// (without the terminating zero) and TRUE. A buffer too small: FALSE, ERROR_BUFFER_OVERFLOW and *size the
// length needed with the zero. No name: FALSE and ERROR_NOT_SUPPORTED.
BOOL GetComputerNameW(char16_t* buffer, DWORD* size);

namespace win32 {

// The operating system as people name it ("Debian GNU/Linux 12 (bookworm)"); empty when unknown.
std::u16string GetOperatingSystemName();

struct NetworkAdapter {
    std::string name;
    DWORD index = 0;
    UINT type = MIB_IF_TYPE_OTHER;
    std::vector<BYTE> address;  // at most MAX_ADAPTER_ADDRESS_LENGTH bytes are reported
};

class ISystemInfoBackend {
public:
    virtual ~ISystemInfoBackend() = default;
    // False when the system cannot tell.
    virtual bool Adapters(std::vector<NetworkAdapter>& out) = 0;
    virtual bool HostName(std::string& out) = 0;  // UTF-8
    virtual std::string OperatingSystemName() = 0;  // UTF-8, empty when unknown
};

// Tests put a backend in place (not owned); nullptr restores Linux's.
void SetSystemInfoBackendForTesting(ISystemInfoBackend* backend);
// Linux's backend (defined with it).
std::unique_ptr<ISystemInfoBackend> CreateLinuxSystemInfoBackend();

}  // namespace win32
