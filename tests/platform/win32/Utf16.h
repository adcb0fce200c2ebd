#pragma once
// The UTF-16 text of UTF-8, for the tests' calls of the wide functions.
#include <string>

#include "base/text/Encoding.h"

inline std::u16string W(const std::string& utf8) { return encoding::Utf8ToUtf16(utf8); }
