#pragma once
// The tests' crossings between UTF-8 and the client's UTF-16 text.
#include <string>

#include "base/CString.h"
#include "base/StringHelper.h"

// UTF-8 of a wide text.
inline std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }
// The wide text of UTF-8.
inline CString W(const std::string& utf8) { return StringHelper::Utf8ToCString(utf8.c_str()); }
