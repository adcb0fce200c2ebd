#pragma once
// Reading JSON that comes from outside (servers, lookups): nesting deeper than kMaxDepth is refused
// and no exception of the JSON library leaves the call. Numbers too large for a double are refused by
// the reader; a reader of a member checks its type (isInt, isString …) before converting it.
#include <json/json.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "base/CString.h"
#include "base/InputLimits.h"

namespace JsonHelper {

inline constexpr int kMaxDepth = InputLimits::kMaxDepth;

// False (with the reader's message in *error) when `text` is not one JSON value within the limits.
bool Parse(const std::string& text, Json::Value& root, std::string* error = nullptr);
// One line, no spaces, members in name order, UTF-8 as it is; no final line feed.
std::string WriteCompact(const Json::Value& value);
// A JSON object of text values (WriteCompact's form): whatever a value holds stays text.
CString TextObject(std::initializer_list<std::pair<const char*, CString>> members);

}  // namespace JsonHelper
