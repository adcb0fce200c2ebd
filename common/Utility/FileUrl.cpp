/*
 * Converts local paths to URLs for the pages and back again. One table of escapes drives both
 * directions, so a character added to it is encoded and decoded alike.
 */
#include "common/Utility/FileUrl.h"

#include <string>
#include <string_view>

namespace {

struct Escape {
    char16_t plain;
    std::u16string_view escaped;
};

// The percent sign must be in the table: a file named a%20b becomes a%2520b and so does not come
// back with a blank.
constexpr Escape kEscapes[] = {{u'%', u"%25"}, {u' ', u"%20"}, {u'#', u"%23"}, {u'{', u"%7B"},
                               {u'}', u"%7D"}, {u'`', u"%60"}, {u'^', u"%5E"}, {u'\'', u"%27"}, {u'?', u"%3F"}};

// The path's characters with "\\" read as "/" and the escapes above.
void AppendEscaped(std::u16string& url, std::u16string_view path) {
    for (char16_t c : path) {
        if (c == u'\\') c = u'/';
        bool escaped = false;
        for (const Escape& e : kEscapes) {
            if (c == e.plain) {
                url += e.escaped;
                escaped = true;
                break;
            }
        }
        if (!escaped) url += c;
    }
}

}  // namespace

CString FilePathToUrl(const CString& path) {
    if (path.IsEmpty()) return CString();
    std::u16string url = path.View()[0] == u'/' || path.View()[0] == u'\\' ? u"file://" : u"file:///";
    AppendEscaped(url, path.View());
    return CString(url);
}

CString RelativePathToUrl(const CString& path) {
    std::u16string url;
    const std::u16string_view view = path.View();
    // "a:b/c" would read as a scheme
    const std::size_t colon = view.find(u':');
    // With no slash in the name the search returns npos, the largest value, so a:b still gets its
    // prefix.
    if (colon != std::u16string_view::npos && colon < view.find_first_of(u"/\\")) url = u"./";
    AppendEscaped(url, view);
    return CString(url);
}

CString UrlToFilePath(const CString& url) {
    std::u16string_view rest = url.View();
    if (rest.starts_with(u"file:///")) {
        // Seven characters go, not eight, so the slash that begins an absolute path stays.
        rest.remove_prefix(7);
        // "file:///C:/x": a path that did not start with "/"
        if (rest.size() > 2 && rest[2] == u':' && rest[1] != u'/') rest.remove_prefix(1);
    }
    std::u16string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        bool decoded = false;
        if (rest[i] == u'%') {
            for (const Escape& e : kEscapes) {
                if (rest.substr(i, 3) == e.escaped) {
                    path += e.plain;
                    // Two here and one from the loop skip the whole escape, so decoded text is
                    // never decoded again.
                    i += 2;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) path += rest[i];
    }
    return CString(path);
}
