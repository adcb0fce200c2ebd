#pragma once
// Local files (avatars, pictures, file icons) in the client's pages: a path as a "file://" URL and back.
// Only the characters that would break the URL or a single-quoted script are escaped ("%", blank, "#",
// "{", "}", "`", "^", "'", and "?", which would start a query); letters of any script, "&", "+" and ";"
// stay as they are.
#include "base/CString.h"

// "file://" and the path with "\" read as "/" (an absolute path gives "file:///..."; a path that does not
// start with "/" gets "file:///" in front). An empty path gives an empty URL.
CString FilePathToUrl(const CString& path);
// A path relative to a page (a picture beside an exported file) as a relative URL, with the same escapes;
// a first segment holding ":" gets "./" in front, so that it never reads as a scheme.
CString RelativePathToUrl(const CString& path);
// The path of such a URL: the "file://" prefix dropped and the escapes above decoded in one pass, so an
// absolute path (or one with a drive letter) comes back as it went in. An empty URL gives an empty path.
CString UrlToFilePath(const CString& url);
