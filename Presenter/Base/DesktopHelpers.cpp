/*
 * Gathers small desktop services behind plain functions: language and scale, the auto-start entry,
 * mail and text cleaning. The auto-start pair works on the same value of the user's Run key, one
 * testing that it exists and the other writing or deleting it. Mail takes one path: the address is
 * checked, the composer is tried, and a "mailto:" link is the fallback. Apart from one constant
 * character list, nothing is kept between calls.
 */
#include "Presenter/Base/DesktopHelpers.h"

#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "platform/win32/Mail.h"
#include "platform/win32/Process.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kDesktopHelpersTag = "desktop";
// A mail path is at most 254 characters (RFC 5321).
constexpr int kMaxMailAddress = 254;
constexpr DWORD kAutoRunValueChars = 1024;
constexpr DWORD kProgramPathChars = 4096;

// One address and nothing else: local part "@" domain, both non-empty, with no character that a mail
// program or a mailto: address would read as a separator, header, escape or option.
bool IsPlainMailAddress(const CString& address) {
    const int length = address.GetLength();
    // The length counts UTF-16 units, and the empty test has to stand before address[0] is read.
    if (length == 0 || length > kMaxMailAddress || address[0] == u'-') return false;
    if (address.FindOneOf(u"?&%:;,<>\"'()[]\\/#") >= 0) return false;
    int at = -1;
    for (int i = 0; i < length; ++i) {
        const char16_t c = address[i];
        // Refuses blanks, both control ranges and the Unicode line and paragraph separators, so
        // the text cannot break into a second line.
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) return false;
        if (c == u'@') {
            if (at >= 0) return false;
            at = i;
        }
    }
    // For "a@b" the "@" is at 1 of length 3 and passes; "@b" (0) and "a@" (1 of length 2) fail.
    return at > 0 && at < length - 1;
}

// True for one plain address; a refusal is logged (the text itself came from a page).
bool AcceptMailAddress(const CString& address) {
    if (IsPlainMailAddress(address)) return true;
    KLOG_WARN(kDesktopHelpersTag, u"refused a mail address that is not one plain address (%d characters)",
              address.GetLength());
    return false;
}

}  // namespace

int GetLanguageIndex() { return UiLocale::LanguageIndex(); }

int GetDpiScalePercent() { return UiLocale::ScalePercentOf(GetAppPaths().displayScale); }

namespace CommonCall {

CString GetLanguageTag() { return UiLocale::LanguageTag(GetLanguageIndex()); }

void SetUrlLanguage(CString& url) { UrlHelper::SetQueryParam(url, u"_lang", GetLanguageTag()); }

bool IsAutoRun() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    std::vector<char16_t> value(kAutoRunValueChars);
    DWORD type = 0;
    DWORD size = kAutoRunValueChars * sizeof(char16_t);
    const LONG read = RegQueryValueExW(key, GetAppPaths().autoRunRegKey.GetString(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    // The stored path is not compared with the running program: a text left by a copy in another
    // folder also counts as on.
    return read == ERROR_SUCCESS && type == REG_SZ;
}

bool SetAutoRun(bool enable) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    const CString& name = GetAppPaths().autoRunRegKey;
    if (enable) {
        // The whole path, however long: a cut one would start nothing.
        std::vector<char16_t> program(kProgramPathChars);
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), kProgramPathChars);
        // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length
        // equal to the size means cut. In that case nothing is written and an earlier value stays.
        if (length > 0 && length < kProgramPathChars)
            RegSetValueExW(key, name.GetString(), 0, REG_SZ, reinterpret_cast<const BYTE*>(program.data()),
                           (length + 1) * sizeof(char16_t));
    } else {
        RegDeleteValueW(key, name.GetString());
    }
    RegCloseKey(key);
    return true;
}

bool SendMailTo(const CString& address) {
    if (!AcceptMailAddress(address)) return false;
    if (SendMailByMapi(address)) return true;
    CString client;
    // The name is not used here; the call just finds out whether a program is there to take the
    // link.
    if (!HasMailClient(client)) return false;
    const CString mailto = u"mailto:" + address;
    // ShellExecuteW reports success by a value above 32; lower ones are error codes.
    return ShellExecuteW(nullptr, u"open", mailto.GetString(), u"", u"", SW_SHOW) > 32;
}

bool HasMailClient(CString& name) {
    std::u16string program;
    if (!win32::MailBackend().DefaultMailProgram(program)) return false;
    name = CString(program.c_str());
    return true;
}

bool SendMailByMapi(const CString& address) {
    // Checked again because this function can be called directly and not just through SendMailTo.
    if (!AcceptMailAddress(address)) return false;
    return win32::MailBackend().StartComposer(address.GetString());
}

bool RemoveControlChars(CString& text) {
    // Built once: the characters removed, in ascending order.
    static const std::vector<char16_t> controls = [] {
        std::vector<char16_t> set;
        for (char16_t c = 0x01; c <= 0x1F; ++c)
            if (c != u'\t' && c != u'\n' && c != u'\r') set.push_back(c);
        set.push_back(0x7F);
        return set;
    }();
    // One pass over the text for each of 29 characters: 31 from 0x01 to 0x1F, less the three kept,
    // plus 0x7F.
    for (char16_t c : controls) text.Remove(c);
    return true;
}

}  // namespace CommonCall
