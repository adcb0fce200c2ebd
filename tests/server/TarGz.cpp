#include "tests/server/TarGz.h"

#include <Poco/DeflatingStream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kxtest {
namespace {

constexpr std::size_t kBlock = 512;

// An octal field of `width` bytes: digits, then a zero byte.
void Octal(char* field, std::size_t width, unsigned long long value) {
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

std::string Header(const std::string& name, std::size_t size) {
    char h[kBlock] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
    Octal(h + 100, 8, 0644);                // mode
    Octal(h + 108, 8, 0);                   // uid
    Octal(h + 116, 8, 0);                   // gid
    Octal(h + 124, 12, size);               // size
    Octal(h + 136, 12, 1577836800);         // mtime: 2020-01-01
    h[156] = '0';                           // a regular file
    std::memcpy(h + 257, "ustar", 6);       // magic with its zero
    std::memcpy(h + 263, "00", 2);          // version
    std::memset(h + 148, ' ', 8);           // the checksum counts itself as blanks
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);  // six digits, a zero byte, a blank
    h[155] = ' ';
    return std::string(h, kBlock);
}

}  // namespace

std::string TarGz(const std::vector<std::pair<std::string, std::string>>& files) {
    std::ostringstream out;
    {
        Poco::DeflatingOutputStream gzip(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
        for (const auto& [name, content] : files) {
            gzip << Header(name, content.size()) << content;
            gzip << std::string((kBlock - content.size() % kBlock) % kBlock, '\0');
        }
        gzip << std::string(2 * kBlock, '\0');
        gzip.close();
    }
    return out.str();
}

}  // namespace kxtest
