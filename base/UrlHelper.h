#pragma once
#include "base/CString.h"

namespace UrlHelper {

// Sets one query parameter: the value of an existing "name=" parameter (found after "?" or "&") is
// replaced up to the next "&"; otherwise "name=value" is appended after "?" (no query yet) or "&".
void SetQueryParam(CString& url, const CString& name, const CString& value);

}  // namespace UrlHelper
