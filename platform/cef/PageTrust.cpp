/*
 * Turns paths and URLs into a common form and answers from them which local files may be read and
 * which pages may call the binding. LocalFiles compares decoded file URLs, segment by segment,
 * with its folders. PageTrust records what the program loads through its Add methods, and its
 * queries reduce the asked URL in the same way, by Document or Origin, before looking it up.
 * Entries are only ever added, so an answer can change from no to yes but not back.
 */
#include "platform/cef/PageTrust.h"

#include <algorithm>

#include "base/text/Encoding.h"

namespace cef {
namespace {

bool HasScheme(const std::u16string& s) {
    std::size_t colon = s.find(u':');
    if (colon == std::u16string::npos || colon < 2) return false;  // "C:" or none
    for (std::size_t i = 0; i < colon; ++i) {
        char16_t c = s[i];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok) return false;
    }
    return true;
}

// The URL without its fragment.
std::u16string Document(const std::u16string& url) {
    std::size_t hash = url.find(u'#');
    return hash == std::u16string::npos ? url : url.substr(0, hash);
}

// The path's segments between its slashes; empty ones are kept.
std::vector<std::string> Segments(const std::string& path) {
    // The result has at least one element, which lets Add call back() on it: "a/b/" gives "a", "b"
    // and "", and an empty path gives a single "".
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

LocalFiles::LocalFiles(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) Add(folder);
}

bool LocalFiles::Add(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    std::vector<std::string> segments = Segments(folder.substr(1));
    // For "/" alone this leaves no segments, so the root of the disk is refused as a folder.
    if (segments.back().empty()) segments.pop_back();  // the closing "/"
    bool sound = !segments.empty();
    for (const auto& s : segments) sound = sound && !s.empty() && s != "." && s != "..";
    if (sound) m_folders.push_back(std::move(segments));
    return sound;
}

bool LocalFiles::MayRead(const std::string& fileUrl) const {
    static const std::string kPrefix = "file:///";
    if (fileUrl.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const std::size_t end = std::min(fileUrl.find_first_of("?#"), fileUrl.size());
    const std::string encoded = fileUrl.substr(kPrefix.size(), end - kPrefix.size());
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        // Both digits must lie within the text, so a URL ending in "%4" is refused; a bad first
        // digit also makes low -1, and one test covers both.
        int high = i + 2 < encoded.size() ? HexValue(encoded[i + 1]) : -1, low = high >= 0 ? HexValue(encoded[i + 2]) : -1;
        if (low < 0) return false;
        char c = static_cast<char>(high * 16 + low);
        // The path is split only after decoding, so an escaped slash would otherwise pass as a
        // separator.
        if (c == '/' || c == '\0') return false;
        path += c;
        i += 2;
    }
    // Checked on the decoded text, so "%2e%2e" is caught as ".." here.
    const std::vector<std::string> segments = Segments(path);
    for (const auto& s : segments)
        if (s.empty() || s == "." || s == "..") return false;
    for (const auto& folder : m_folders) {
        // A file needs at least one segment more than the folder: for /srv/web (two),
        // /srv/web/a.png (three) can match, /srv/web itself cannot.
        if (segments.size() <= folder.size()) continue;
        bool below = true;
        for (std::size_t i = 0; below && i < folder.size(); ++i) below = folder[i] == "*" || folder[i] == segments[i];
        if (below) return true;
    }
    return false;
}

std::u16string ToUrl(const std::u16string& urlOrPath) {
    if (urlOrPath.empty() || HasScheme(urlOrPath)) return urlOrPath;
    // Escaping works on UTF-8 bytes, so one character may give several escapes: "é" is C3 A9 and
    // becomes "%C3%A9".
    std::string bytes = encoding::Utf16ToUtf8(urlOrPath);
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out = u"file://";
    for (unsigned char c : bytes) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char16_t>(c);
        } else {
            out += u'%';
            out += static_cast<char16_t>(kHex[c >> 4]);
            out += static_cast<char16_t>(kHex[c & 15]);
        }
    }
    return out;
}

PageTrust::PageTrust(const std::u16string& webFolder, std::vector<std::u16string> bindingFrames)
    : m_frames(std::move(bindingFrames)) {
    if (!webFolder.empty()) {
        m_webFolder = ToUrl(webFolder);
        // The closing slash keeps the prefix test in IsOwnPage from taking a sibling such as /web2
        // for /web.
        if (m_webFolder.back() != u'/') m_webFolder += u'/';
    }
}

void PageTrust::AddLoaded(const std::u16string& url) {
    if (!url.empty()) m_loaded.insert(Document(url));
}

void PageTrust::AddLoadedOrigin(const std::u16string& url) {
    std::u16string origin = Origin(Document(url));
    if (!origin.empty()) m_loadedOrigins.insert(origin);
}

void PageTrust::AddFrameUrl(const std::u16string& frameName, const std::u16string& url) {
    std::u16string origin = Origin(url);
    if (!frameName.empty() && !origin.empty()) m_frameOrigins[frameName].insert(origin);
}

std::u16string PageTrust::Origin(const std::u16string& url) {
    if (!HasScheme(url)) return std::u16string();
    const std::size_t colon = url.find(u':');
    if (url.compare(colon, 3, u"://") != 0) return std::u16string();
    std::u16string scheme = url.substr(0, colon);
    const std::size_t start = colon + 3;
    std::size_t end = url.find_first_of(u"/?#\\", start);
    if (end == std::u16string::npos) end = url.size();
    std::u16string authority = url.substr(start, end - start);
    // User information goes up to the last "@", so that what stands before the host is not taken
    // for it.
    const std::size_t at = authority.rfind(u'@');
    if (at != std::u16string::npos) authority.erase(0, at + 1);
    for (char16_t& c : scheme) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    for (char16_t& c : authority) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // the port, when it is the scheme's own, is no part of the origin
    const std::size_t portColon = authority.rfind(u':');
    // A "]" after the last colon means that colon belongs to an IPv6 address such as "[::1]" and
    // starts no port.
    if (portColon != std::u16string::npos && authority.find(u']', portColon) == std::u16string::npos) {
        const std::u16string port = authority.substr(portColon + 1);
        if (port.empty() || (scheme == u"http" && port == u"80") || (scheme == u"https" && port == u"443"))
            authority.erase(portColon);
    }
    if (authority.empty()) return std::u16string();
    return scheme + u"://" + authority;
}

bool PageTrust::MayBind(const std::u16string& url) const {
    if (IsOwnPage(url)) return true;
    const std::u16string origin = m_loadedOrigins.empty() ? std::u16string() : Origin(Document(url));
    return !origin.empty() && m_loadedOrigins.count(origin) != 0;
}

bool PageTrust::IsOwnPage(const std::u16string& url) const {
    // The fragment is dropped as in AddLoaded, so moving to another anchor of a loaded page keeps
    // its trust.
    std::u16string doc = Document(url);
    if (doc.empty()) return false;
    if (m_loaded.count(doc)) return true;
    // a page of the web folder; URLs come normalised, without "..", from the engine
    return !m_webFolder.empty() && doc.size() > m_webFolder.size() && doc.compare(0, m_webFolder.size(), m_webFolder) == 0 &&
           doc.find(u"/../") == std::u16string::npos;
}

bool PageTrust::IsBindingFrame(const std::u16string& name) const {
    if (name.empty()) return false;
    for (const auto& f : m_frames)
        if (f == name) return true;
    return false;
}

// A child frame must pass every step: a listed name, a main page that may bind, then its own page.
// That last step uses IsOwnPage, not MayBind, so an origin from AddLoadedOrigin counts for the
// main frame only; a child frame needs its origin added under its own name by AddFrameUrl.
bool PageTrust::Accepts(bool mainFrame, const std::u16string& frameName, const std::u16string& frameUrl,
                        const std::u16string& mainUrl) const {
    if (mainFrame) return MayBind(frameUrl);
    if (!IsBindingFrame(frameName) || !MayBind(mainUrl)) return false;
    if (IsOwnPage(frameUrl)) return true;  // a page of the program's own
    auto origins = m_frameOrigins.find(frameName);
    const std::u16string origin = Origin(Document(frameUrl));
    return origins != m_frameOrigins.end() && !origin.empty() && origins->second.count(origin) != 0;
}

}  // namespace cef
