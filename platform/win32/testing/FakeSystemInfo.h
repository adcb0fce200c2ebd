#pragma once
// A computer of the test's making: the adapters, host name and operating system it is given, or a
// system that cannot tell. Puts itself in place for its lifetime.
#include <string>
#include <vector>

#include "platform/win32/SystemInfo.h"

namespace win32 {

class FakeSystemInfo : public ISystemInfoBackend {
public:
    FakeSystemInfo() { SetSystemInfoBackendForTesting(this); }
    ~FakeSystemInfo() override { SetSystemInfoBackendForTesting(nullptr); }
    FakeSystemInfo(const FakeSystemInfo&) = delete;
    FakeSystemInfo& operator=(const FakeSystemInfo&) = delete;

    // An adapter with that type and address, numbered after those added before.
    void AddAdapter(const std::string& name, UINT type, std::vector<BYTE> address) {
        NetworkAdapter a;
        a.name = name;
        a.index = static_cast<DWORD>(adapters.size() + 2);
        a.type = type;
        a.address = std::move(address);
        adapters.push_back(std::move(a));
    }

    std::vector<NetworkAdapter> adapters;
    bool adaptersFail = false;
    std::string hostName = "kx-desk";  // empty: no name
    std::string osName = "Debian GNU/Linux 12 (bookworm)";
    int adapterCalls = 0;

    bool Adapters(std::vector<NetworkAdapter>& out) override {
        ++adapterCalls;
        if (adaptersFail) return false;
        out = adapters;
        return true;
    }
    bool HostName(std::string& out) override {
        out = hostName;
        return !hostName.empty();
    }
    std::string OperatingSystemName() override { return osName; }
};

}  // namespace win32
