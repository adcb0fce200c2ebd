/*
 * Finds the volume root of a Windows path by its text alone, without asking the disk.
 */
#include "installer-plugin/DiskAndFolders.h"

namespace instrel {

std::u16string PathRoot(const std::u16string& path) {
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == u':') return path.substr(0, 2) + u"\\";
    if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\') {
        // \\server\share\: the server and the share must both be named.
        const std::size_t server = path.find(u'\\', 2);
        if (server == std::u16string::npos || server == 2) return {};
        const std::size_t share = path.find(u'\\', server + 1);
        const std::u16string root = path.substr(0, share);
        // With no share after the server, `root` ends at the server's backslash: for "\\srv\"
        // `server` is 5 and the size 6, so the result is empty.
        if (root.size() == server + 1) return {};
        return root + u"\\";
    }
    return {};
}

}  // namespace instrel
