// The system-information backend over Linux: interfaces and their hardware addresses from getifaddrs,
// wireless ones told apart by sysfs, the host name, and the distribution's name from os-release (the
// kernel's name and release when there is none).
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include "platform/win32/SystemInfo.h"

namespace win32 {
namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

bool Exists(const std::string& path) {
    // stat follows links, and a failure of whatever kind, including a denied permission, counts as
    // absent.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The value of a KEY=value line of os-release: quotes taken off, backslash escapes read.
std::string OsReleaseValue(const std::string& raw) {
    // Only a matching pair of quotes is removed; anything else is returned unchanged. The size
    // test keeps a lone quote from being taken as both ends.
    if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front()) return raw;
    std::string out;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        // The bound keeps the closing quote from being taken as escaped. With "A\"B" the backslash
        // is skipped and the result is A"B; a backslash right before the closing quote stays as
        // text.
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        out += raw[i];
    }
    return out;
}

std::string PrettyNameIn(const char* file) {
    std::ifstream in(file);
    std::string line;
    std::size_t read = 0;
    // A file that cannot be opened fails the first getline and so gives an empty name. The byte
    // budget is tested between lines, with one added for each newline.
    while (read < kMaxOsReleaseBytes && std::getline(in, line)) {
        read += line.size() + 1;
        static const std::string key = "PRETTY_NAME=";
        if (line.compare(0, key.size(), key) == 0) return OsReleaseValue(line.substr(key.size()));
    }
    return std::string();
}

class LinuxSystemInfo : public ISystemInfoBackend {
public:
    // The list is cleared first, so a failed call leaves it empty. Success may also mean an empty
    // list, as on a machine with only the loopback interface.
    bool Adapters(std::vector<NetworkAdapter>& out) override {
        out.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return false;
        for (const ifaddrs* it = list; it; it = it->ifa_next) {
            // getifaddrs returns one entry per address, so an interface can appear several times;
            // the AF_PACKET entry is the one with the hardware address. ifa_addr can be null and
            // is tested before use.
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
            if (it->ifa_flags & IFF_LOOPBACK) continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            NetworkAdapter a;
            a.name = it->ifa_name;
            a.index = static_cast<DWORD>(link->sll_ifindex);
            // sll_halen can exceed the array in sockaddr_ll, as with InfiniBand's 20-byte
            // addresses, so the copy is cut to the array's size.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
            a.address.assign(link->sll_addr, link->sll_addr + length);
            const std::string sys = "/sys/class/net/" + a.name;
            // Tested before the hardware type because wireless cards commonly report ARPHRD_ETHER
            // as well. An interface matching neither keeps the default type.
            if (Exists(sys + "/wireless") || Exists(sys + "/phy80211")) {
                a.type = IF_TYPE_IEEE80211;
            } else if (link->sll_hatype == ARPHRD_ETHER) {
                a.type = MIB_IF_TYPE_ETHERNET;
            }
            out.push_back(std::move(a));
        }
        ::freeifaddrs(list);
        std::stable_sort(out.begin(), out.end(),
                         [](const NetworkAdapter& x, const NetworkAdapter& y) { return x.index < y.index; });
        return true;
    }

    bool HostName(std::string& out) override {
        // The zeroed buffer and the size passed one short keep the name terminated even if it is
        // cut.
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return false;
        out = name;
        return !out.empty();
    }

    std::string OperatingSystemName() override {
        // The order matters: the file under /etc wins, and a missing or empty PRETTY_NAME falls
        // through to the next source.
        for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
            std::string name = PrettyNameIn(file);
            if (!name.empty()) return name;
        }
        utsname u;
        if (::uname(&u) != 0) return std::string();
        return std::string(u.sysname) + " " + u.release;
    }
};

}  // namespace

std::unique_ptr<ISystemInfoBackend> CreateLinuxSystemInfoBackend() { return std::make_unique<LinuxSystemInfo>(); }

}  // namespace win32
