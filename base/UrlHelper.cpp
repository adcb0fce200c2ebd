/*
 * Edits, encodes and checks URLs. The query functions work on the plain text and change the URL in
 * place; SetQueryParam inserts its value as given, so percent-encoding is a separate step, done by
 * EncodeQueryValue. Redirect targets are resolved by Poco instead, and there an empty result means
 * that the redirect is not to be followed. The overload with a rule narrows what the simpler one
 * accepts.
 */
#include "base/UrlHelper.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "base/StringHelper.h"

namespace UrlHelper {

// Replaces the value of the first match or else appends the parameter: "h?a=1&b=2" with a set to 9
// becomes "h?a=9&b=2".
void SetQueryParam(CString& url, const CString& name, const CString& value) {
    if (!name.IsEmpty()) {
        // A whole parameter name only: "t" must not match inside "http" or "token".
        int query = url.Find(u'?');
        // Starting behind the "?" also guarantees a character at at - 1.
        for (int at = query < 0 ? -1 : url.Find(name.GetString(), query + 1); at >= 0;
             at = url.Find(name.GetString(), at + 1)) {
            char16_t before = url[at - 1];
            int after = at + name.GetLength();
            if ((before != u'?' && before != u'&') || after >= url.GetLength() || url[after] != u'=') continue;
            int next = url.Find(u'&', after);
            url = url.Left(after + 1) + value + (next >= 0 ? url.Mid(next) : CString());
            return;
        }
    }
    url += url.Find(u'?') >= 0 ? u'&' : u'?';
    url += name + u"=" + value;
}

// Removes each "name=value" pair with this name, not just the first; a bare name without "="
// stays.
void RemoveQueryParam(CString& url, const CString& name) {
    const int query = url.Find(u'?');
    if (name.IsEmpty() || query < 0) return;
    int start = query + 1;
    while (start <= url.GetLength()) {
        int end = start;
        while (end < url.GetLength() && url[end] != u'&' && url[end] != u'#') ++end;
        // The length test comes first, so the "=" looked up at the end lies inside this parameter.
        const bool match = end - start > name.GetLength() && url.Mid(start, name.GetLength()) == name &&
                           url[start + name.GetLength()] == u'=';
        if (match) {
            // "?name=v&b" -> "?b", "?a&name=v" -> "?a", "?name=v" -> "" (the "?" goes too).
            if (end < url.GetLength() && url[end] == u'&') {
                // The next parameter has now moved to `start`, so the scan goes on from the same
                // place: "?a=1&a=2&b" becomes "?a=2&b", then "?b".
                url = url.Left(start) + url.Mid(end + 1);
            } else if (start - 1 == query) {
                url = url.Left(query) + url.Mid(end);
                return;
            } else {
                url = url.Left(start - 1) + url.Mid(end);
                return;
            }
            continue;
        }
        if (end >= url.GetLength() || url[end] == u'#') return;
        start = end + 1;
    }
}

// Works on UTF-8 bytes: a space gives %20 and U+4E2D gives %E4%B8%AD. A "%" becomes %25, so a
// value must be encoded only once.
CString EncodeQueryValue(const CString& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned; a negative char would make c >> 4 a negative index.
    for (unsigned char c : StringHelper::CStringToUtf8(value)) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return StringHelper::Utf8ToCString(out.c_str());
}

std::string NextRedirectUrl(const std::string& current, const std::string& location) {
    try {
        const Poco::URI from(current);
        const Poco::URI next(from, location);
        const std::string scheme = Poco::toLower(next.getScheme());
        if (scheme != "http" && scheme != "https") return std::string();
        // A redirect may go from http to https but not back, which would drop the encryption.
        if (scheme == "http" && Poco::icompare(from.getScheme(), "https") == 0) return std::string();
        if (next.getHost().empty()) return std::string();
        return next.toString();
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string NextRedirectUrl(const std::string& current, const std::string& location, const RedirectRule& rule) {
    std::string next = NextRedirectUrl(current, location);
    if (next.empty() || rule.httpsHosts.empty()) return next;
    try {
        const Poco::URI uri(next);
        if (Poco::icompare(uri.getScheme(), "https") != 0) return std::string();
        const std::string host = Poco::toLower(uri.getHost());
        // Only the URL's host was lower-cased, so the rule's entries must be in lower case. The
        // whole name has to match; a subdomain needs its own entry.
        for (const std::string& allowed : rule.httpsHosts)
            if (host == allowed) return next;
    } catch (const Poco::Exception&) {
    }
    return std::string();
}

// The name depends on the URL's ANSI bytes alone, so changing the conversion or the digest would
// give known URLs new names.
CString CacheFileName(const CString& url) {
    Poco::MD5Engine md5;
    md5.update(StringHelper::CStringToAnsi(url));
    return StringHelper::Utf8ToCString(Poco::DigestEngine::digestToHex(md5.digest()).c_str());
}

bool IsWebUrl(const CString& url) {
    CString head = url.Left(8);
    head.MakeLower();
    return head.Left(7) == u"http://" || head == u"https://";
}

}  // namespace UrlHelper
