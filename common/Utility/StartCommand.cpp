/*
 * Converts start commands between argument text and fields. Parse cuts the code out of the text,
 * bounds its length, decodes it and copies the text members; Encode builds the same JSON shape and
 * codes it, and OpenAppArgument puts that into an argument. Nothing is kept between calls.
 */
#include "common/Utility/StartCommand.h"

#include "base/Base64.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"

namespace StartCommandText {
namespace {

// Takes a JSON object or null only, since jsoncpp's lookup by name fails on other types; Parse
// checks isObject first.
CString Member(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? StringHelper::Utf8ToCString(v.asCString()) : CString();
}

}  // namespace

bool Parse(const CString& text, StartCommand& out) {
    int at = text.Find(u"command");
    if (at < 0) return false;
    CString rest = text.Mid(at + 7);
    at = rest.Find(u'=');
    if (at < 0) return false;
    // Cuts at the first "=" only, so "=" padding at the end of the code survives.
    rest = rest.Mid(at + 1);
    rest.TrimLeft(u" \t");
    for (char16_t stop : {u' ', u'\t', u'"'})
        if (int end = rest.Find(stop); end >= 0) rest = rest.Left(end);
    if (rest.IsEmpty() || rest.GetLength() > kMaxCodeChars) return false;
    const std::string json = Base64::DecodeUrlSafe(StringHelper::CStringToAnsi(rest));
    Json::Value root;
    if (!JsonHelper::Parse(json, root) || !root.isObject() || !root["command"].isString()) return false;
    // Reached only after the checks above, so a false return leaves the caller's value untouched;
    // the reset keeps old ids out when "data" lacks them.
    out = StartCommand{};
    out.command = Member(root, "command");
    const Json::Value& data = root["data"];
    if (data.isObject()) {
        out.id = Member(data, "id");
        out.type = Member(data, "type");
        out.number = Member(data, "number");
    }
    return true;
}

std::string Encode(const std::string& command, const std::string& dataJson) {
    Json::Value root(Json::objectValue);
    root["command"] = command;
    Json::Value data(Json::objectValue);
    // Data that does not parse or is no object, such as "[1]", becomes {}.
    if (!JsonHelper::Parse(dataJson, data) || !data.isObject()) data = Json::Value(Json::objectValue);
    root["data"] = data;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Base64::EncodeUrlSafe(Json::writeString(writer, root) + "\n");
}

CString OpenAppArgument(const CString& appId) {
    Json::Value data(Json::objectValue);
    data["id"] = StringHelper::CStringToUtf8(appId);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return u"/command=" + StringHelper::Utf8ToCString(Encode("openApp", Json::writeString(writer, data)).c_str());
}

}  // namespace StartCommandText
