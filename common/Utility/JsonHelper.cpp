/*
 * Wraps the JSON library for reading and writing: Parse turns a text into a value tree and reports
 * failure by its result, WriteCompact turns a tree into one line, and TextObject builds an object
 * and sends it through WriteCompact.
 */
#include "common/Utility/JsonHelper.h"

#include <exception>
#include <memory>

#include "base/StringHelper.h"

namespace JsonHelper {

bool Parse(const std::string& text, Json::Value& root, std::string* error) {
    std::string errors;
    try {
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = kMaxDepth;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return true;
    } catch (const std::exception& e) {  // the depth limit is reported by an exception
        errors = e.what();
    }
    // A failed parse may leave part of the tree behind, so root is reset to null.
    root = Json::Value();
    if (error) *error = errors;
    return false;
}

std::string WriteCompact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string text = Json::writeString(writer, value);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

CString TextObject(std::initializer_list<std::pair<const char*, CString>> members) {
    // Typed as an object from the start, so an empty list gives {} and not null.
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : members) object[key] = StringHelper::CStringToUtf8(value);
    return StringHelper::Utf8ToCString(WriteCompact(object).c_str());
}

}  // namespace JsonHelper
