// The computer's facts: the adapter list in the caller's buffer with its size protocol, the computer's
// name, the operating system; over a fake computer and over Linux itself.
#include "platform/win32/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/FakeSystemInfo.h"

namespace {

// The fake is not passed to the calls; GetAdaptersInfo reports its adapters while it is in scope.
TEST(SystemInfoTest, AdaptersGoIntoTheCallersBufferOrTellTheSizeNeeded) {
    win32::FakeSystemInfo computer;
    computer.AddAdapter("wlan0", IF_TYPE_IEEE80211, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    computer.AddAdapter("eth0", MIB_IF_TYPE_ETHERNET, {1, 2, 3, 4, 5, 6});
    computer.AddAdapter("tun0", MIB_IF_TYPE_OTHER, {});

    std::vector<IP_ADAPTER_INFO> buffer(1);
    DWORD size = sizeof(IP_ADAPTER_INFO);
    // Room for one entry is too little for three, so the call fails and size becomes the bytes
    // needed. The second call passes that same size as its capacity.
    ASSERT_EQ(GetAdaptersInfo(buffer.data(), &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 3 * sizeof(IP_ADAPTER_INFO));
    buffer.resize(3);
    ASSERT_EQ(GetAdaptersInfo(buffer.data(), &size), ERROR_SUCCESS);

    std::vector<std::string> names;
    // The entries are chained through Next in the order they were added, and the last Next is
    // null.
    for (const IP_ADAPTER_INFO* a = buffer.data(); a; a = a->Next) names.push_back(a->AdapterName);
    EXPECT_EQ(names, (std::vector<std::string>{"wlan0", "eth0", "tun0"}));
    EXPECT_EQ(buffer[0].Type, IF_TYPE_IEEE80211);
    ASSERT_EQ(buffer[0].AddressLength, 6u);
    EXPECT_EQ(buffer[0].Address[1], 0x1A);
    // An adapter without a hardware address is still listed, with length 0.
    EXPECT_EQ(buffer[2].AddressLength, 0u);

    EXPECT_EQ(GetAdaptersInfo(buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
    computer.adapters.clear();
    // An empty list and a failed query, tried next, give the same ERROR_NO_DATA.
    EXPECT_EQ(GetAdaptersInfo(buffer.data(), &size), ERROR_NO_DATA);
    computer.adaptersFail = true;
    EXPECT_EQ(GetAdaptersInfo(buffer.data(), &size), ERROR_NO_DATA);
}

TEST(SystemInfoTest, TheComputersNameNeedsRoomForItsTerminator) {
    win32::FakeSystemInfo computer;
    computer.hostName = "kx-desk";
    char16_t name[8] = {};
    // The name has 7 characters, so 7 units are one short of holding the terminator too.
    DWORD size = 7;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // On failure the size counts the terminator, 7 + 1 = 8, and serves as the capacity of the next
    // call. On success it leaves the terminator out, 7.
    EXPECT_EQ(size, 8u);
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::u16string(name), u"kx-desk");

    computer.hostName.clear();
    // There is room enough, so the empty name is what makes the call fail.
    size = 8;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(SystemInfoTest, LinuxListsItsInterfacesWithoutTheLoopbackAndNamesItself) {
    DWORD size = 0;
    std::vector<IP_ADAPTER_INFO> buffer;
    // A null buffer of size 0 only asks for the size needed.
    DWORD result = GetAdaptersInfo(nullptr, &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size / sizeof(IP_ADAPTER_INFO));
        result = GetAdaptersInfo(buffer.data(), &size);
        ASSERT_EQ(result, ERROR_SUCCESS);
        for (const IP_ADAPTER_INFO* a = buffer.data(); a; a = a->Next) {
            EXPECT_STRNE(a->AdapterName, "lo");
            EXPECT_LE(a->AddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
            // Entries come in rising order of interface index, with no index twice.
            if (a->Next) EXPECT_LT(a->Index, a->Next->Index);
        }
    } else {
        EXPECT_EQ(result, ERROR_NO_DATA);  // a machine with the loopback alone
    }

    char host[HOST_NAME_MAX + 1] = {};
    // One byte is held back from gethostname, so the zeroed array stays terminated even if the
    // name fills the rest.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    char16_t name[260] = {};
    DWORD chars = 260;
    ASSERT_TRUE(GetComputerNameW(name, &chars));
    EXPECT_EQ(encoding::Utf16ToUtf8(name), host);
    EXPECT_FALSE(win32::GetOperatingSystemName().empty());
}

}  // namespace
