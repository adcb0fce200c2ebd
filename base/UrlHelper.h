#pragma once
#include <string>
#include <vector>

#include "base/CString.h"

namespace UrlHelper {

// Sets one query parameter: the value of an existing "name=" parameter (found after "?" or "&") is
// replaced up to the next "&"; otherwise "name=value" is appended after "?" (no query yet) or "&".
void SetQueryParam(CString& url, const CString& name, const CString& value);
// Removes every "name=value" parameter of the query (the value ends at the next "&" or "#"), with the
// separator that joined it; the rest of the URL stays as it was.
void RemoveQueryParam(CString& url, const CString& name);

// A value for a query string: its UTF-8 bytes with every byte other than letters, digits and "-._~"
// written as "%XX".
CString EncodeQueryValue(const CString& value);

// The name a file downloaded from the URL is kept under: the MD5 digest of the URL's ANSI text, 32
// lower-case hex digits.
CString CacheFileName(const CString& url);

// The URL starts with "http://" or "https://", in any letter case.
bool IsWebUrl(const CString& url);

// Where a redirect of `current` to `location` (relative or absolute) goes; empty when it may not be
// followed: only to http or https with a host, and never from https down to http.
std::string NextRedirectUrl(const std::string& current, const std::string& location);

// Where the redirects of one transfer may lead: by default as NextRedirectUrl has it; with `httpsHosts`,
// every leg is HTTPS to one of those hosts (lower case).
struct RedirectRule {
    std::vector<std::string> httpsHosts;
};
std::string NextRedirectUrl(const std::string& current, const std::string& location, const RedirectRule& rule);

}  // namespace UrlHelper
