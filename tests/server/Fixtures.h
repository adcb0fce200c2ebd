#pragma once
// Reading the test server's fixture files.
#include <json/json.h>

#include <map>
#include <string>

namespace kxtest {

// `text` with every "${NAME}" replaced by vars[NAME].
std::string Substitute(std::string text, const std::map<std::string, std::string>& vars);
// A JSON file; false with the reason in *error.
bool ReadJson(const std::string& file, Json::Value& root, std::string* error);

}  // namespace kxtest
