// Text conversions the protocol modules share when reading and writing stanzas.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/StringHelper.h"

namespace proto_text {

// UTF-8 of a stanza to a CString; empty for null.
inline CString Text(const char* utf8) { return StringHelper::Utf8ToCString(utf8); }

// As the C library's atoi reads it (leading white space, a sign, digits), held within int.
inline int ToInt(const CString& text) {
    return static_cast<int>(std::clamp<std::int64_t>(StringHelper::CStringToInt64(text.GetString()), INT_MIN, INT_MAX));
}

inline const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

}  // namespace proto_text
