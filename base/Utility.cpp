/*
 * Makes random identifiers, checks phone numbers and copies folder trees. The functions stand
 * apart from each other; CopyFolder alone calls itself, once for each subfolder. Nothing is kept
 * between calls but a regular expression compiled on first use, and failure shows as an empty
 * string or false.
 */
#include "base/Utility.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>
#include <sys/random.h>

#include <cstdint>

#include "base/FileFinder.h"
#include "base/StringHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace Utility {

CString NewGuidString() {
    unsigned char b[16];
    // A short read counts as failure too, so no identifier is built from bytes that were never
    // filled.
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return CString();
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4, as the system's GUIDs
    // The top two bits become 10, the RFC 4122 variant, so this byte lands between 0x80 and 0xBF:
    // 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::uint32_t data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    unsigned data2 = (unsigned(b[4]) << 8) | b[5];
    unsigned data3 = (unsigned(b[6]) << 8) | b[7];
    return FormatW(u"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9], b[10], b[11],
                   b[12], b[13], b[14], b[15]);
}

bool IsMobileNumber(const CString& text) {
    static const Poco::RegularExpression pattern("^((13[0-9])|(14[0-9])|(15[0-9])|(17[0-9])|(18[0-9]))\\d{8}", 0, true);
    std::string subject = StringHelper::CStringToAnsi(text);
    Poco::RegularExpression::Match match;
    try {
        if (pattern.match(subject, 0, match, Poco::RegularExpression::RE_ANCHORED | Poco::RegularExpression::RE_NOTEMPTY) <= 0)
            return false;
    } catch (const Poco::Exception&) {
        return false;
    }
    // The pattern is tied to the start only, so the length test is what refuses longer texts:
    // twelve digits match with length 11, not 12.
    return match.offset == 0 && match.length == subject.size();
}

bool CopyFolder(const CString& sourceIn, const CString& targetIn, bool failIfExists) {
    if (sourceIn.IsEmpty()) return false;
    auto withSeparator = [](CString p) {
        char16_t last = p.IsEmpty() ? 0 : p[p.GetLength() - 1];
        if (last != u'/' && last != u'\\') p += u'/';
        return p;
    };
    CString source = withSeparator(sourceIn), target = withSeparator(targetIn);
    int made = SHCreateDirectoryExW(nullptr, target.GetString(), nullptr);
    // An existing target is accepted and the copy merges into it; failIfExists matters for the
    // files alone.
    if (made != ERROR_SUCCESS && made != static_cast<int>(ERROR_ALREADY_EXISTS)) return false;
    XQ::FileFinder finder;
    if (!finder.FindFile((source + u"*").GetString())) return false;
    bool result = false, more;
    do {
        more = finder.FindNextFile();
        // In a do-while, continue jumps to the test of `more`, so the loop still ends when a dot
        // entry comes last.
        if (finder.IsDots()) continue;
        CString name = finder.GetFileName();
        if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY))
            result = CopyFolder(source + name, target + name, failIfExists);
        else
            result = CopyFileW((source + name).GetString(), (target + name).GetString(), failIfExists ? TRUE : FALSE) != FALSE;
        if (!result) return false;
    } while (more);
    return result;
}

}  // namespace Utility
