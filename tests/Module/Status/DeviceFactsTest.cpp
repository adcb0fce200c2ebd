// The device facts of the own presence over a fake computer: the first adapter's kind and address,
// the computer's name, the operating system.
#include "Module/Status/DeviceFacts.h"

#include <gtest/gtest.h>

#include "platform/win32/testing/FakeSystemInfo.h"
#include "tests/support/Text.h"

namespace {

TEST(DeviceFactsTest, TheFirstAdapterNamesTheNetworkAndTheDevice) {
    // Only the first adapter counts. A wireless one gives WIFI, the other types used here give
    // WiredNetwork, and a six-byte address becomes upper-case hex pairs joined by dashes; with 8
    // bytes or none the id is empty but the network is still named.
    const struct {
        const char* name;
        std::vector<std::pair<UINT, std::vector<BYTE>>> adapters;
        bool fail;
        const char* network;
        const char* deviceId;
    } cases[] = {
        {"wireless", {{IF_TYPE_IEEE80211, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}}, false, "WIFI", "00-1A-2B-3C-4D-5E"},
        {"wired first of several (the list is asked for twice)",
         {{MIB_IF_TYPE_ETHERNET, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03}},
          {IF_TYPE_IEEE80211, {1, 2, 3, 4, 5, 6}},
          {MIB_IF_TYPE_ETHERNET, {7, 8, 9, 10, 11, 12}}},
         false, "WiredNetwork", "AB-CD-EF-01-02-03"},
        {"an address of another length", {{MIB_IF_TYPE_OTHER, {1, 2, 3, 4, 5, 6, 7, 8}}}, false, "WiredNetwork", ""},
        {"no address", {{MIB_IF_TYPE_OTHER, {}}}, false, "WiredNetwork", ""},
        {"no adapter", {}, false, "", ""},
        {"the system cannot tell", {{IF_TYPE_IEEE80211, {1, 2, 3, 4, 5, 6}}}, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadNetwork is not handed the fake, so the fake must be alive before the call; a new one
        // per case keeps adapters from adding up.
        win32::FakeSystemInfo computer;
        for (const auto& [type, address] : c.adapters) computer.AddAdapter("if", type, address);
        computer.adaptersFail = c.fail;
        // The old values show that both outputs are overwritten, also when there is no adapter or
        // the query fails.
        CString network = u"stale", deviceId = u"stale";
        DeviceFacts::ReadNetwork(network, deviceId);
        EXPECT_EQ(U(network), c.network);
        EXPECT_EQ(U(deviceId), c.deviceId);
        if (c.adapters.size() > 1) EXPECT_EQ(computer.adapterCalls, 2);
    }
}

TEST(DeviceFactsTest, NameAndSystemOfTheComputer) {
    win32::FakeSystemInfo computer;
    computer.hostName = "Büro-7";
    computer.osName = "Debian GNU/Linux 12 (bookworm)";
    EXPECT_EQ(U(DeviceFacts::DeviceName()), "Büro-7");
    EXPECT_EQ(U(DeviceFacts::SystemName()), "Debian GNU/Linux 12 (bookworm)");
    // An empty computer name stays empty, while an empty system name is replaced by Unknown.
    computer.hostName.clear();
    computer.osName.clear();
    EXPECT_EQ(U(DeviceFacts::DeviceName()), "");
    EXPECT_EQ(U(DeviceFacts::SystemName()), "Unknown");
    computer.hostName = std::string(300, 'h');  // longer than the buffer asked with
    // A name that does not fit gives an empty text, not its first part.
    EXPECT_EQ(U(DeviceFacts::DeviceName()), "");
}

}  // namespace
