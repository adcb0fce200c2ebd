/*
 * Reads members of JSON objects with fixed conversions instead of strict types, and writes
 * messages as indented JSON. Each reader gets its value through Member, which turns a missing
 * member or a non-object into null, so null and absent give the same result. PipeMessage::Parse
 * checks the two required members once and keeps the whole object, from which the other members
 * are converted when asked for.
 */
#include "browser-host/PipeMessage.h"

#include <cmath>
#include <limits>

#include "base/text/Encoding.h"
#include "common/Utility/JsonHelper.h"

namespace tessiv {
namespace {

// The value as a text when it is one (a boolean as "true"/"false"); false for a number, array or object.
bool AsText(const Json::Value& value, std::string& text) {
    if (value.isString()) {
        text = value.asString();
        return true;
    }
    if (value.isBool()) {
        text = value.asBool() ? "true" : "false";
        return true;
    }
    if (value.isNull()) {
        text.clear();
        return true;
    }
    return false;
}

// The result refers into `object` or to one shared null, so it must not outlive the object.
const Json::Value& Member(const Json::Value& object, const char* name) {
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : kNull;
}

}  // namespace

CString JsonText(const Json::Value& object, const char* name) {
    std::string text;
    if (!AsText(Member(object, name), text)) return CString();
    return CString(encoding::Utf8ToUtf16(text));
}

bool JsonBool(const Json::Value& object, const char* name) {
    const Json::Value& value = Member(object, name);
    switch (value.type()) {
        case Json::booleanValue: return value.asBool();
        case Json::intValue: return value.asLargestInt() != 0;
        case Json::uintValue: return value.asLargestUInt() != 0;
        case Json::realValue: return value.asDouble() != 0.0;
        // Only emptiness counts: the texts "false" and "0" both read as true.
        case Json::stringValue: return !value.asString().empty();
        case Json::arrayValue:
        case Json::objectValue: return value.size() > 0;
        default: return false;
    }
}

bool JsonInt(const Json::Value& object, const char* name, int& value) {
    const Json::Value& member = Member(object, name);
    double number = 0;
    switch (member.type()) {
        case Json::nullValue: value = 0; return true;
        case Json::booleanValue: value = member.asBool() ? 1 : 0; return true;
        case Json::intValue: number = static_cast<double>(member.asLargestInt()); break;
        case Json::uintValue: number = static_cast<double>(member.asLargestUInt()); break;
        // Cut toward zero before the range test, so -1.5 gives -1 and 2147483647.9 still fits as
        // 2147483647.
        case Json::realValue: number = std::trunc(member.asDouble()); break;
        default: return false;
    }
    // Written as a negated "inside the range" so that NaN, for which both comparisons are false,
    // is refused too. On refusal `value` keeps what it had.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return false;
    value = static_cast<int>(number);
    return true;
}

std::string WritePipeMessage(const Json::Value& message) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "   ";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, message) + "\n";
}

bool PipeMessage::Parse(const std::string& text) {
    Json::Value root;
    std::string type, serviceId;
    if (!JsonHelper::Parse(text, root) || !root.isObject()) return false;
    const Json::Value& typeValue = Member(root, "type");
    const Json::Value& serviceIdValue = Member(root, "serviceId");
    // Needed before AsText, which accepts null as an empty text. A member that really is an empty
    // text passes.
    if (typeValue.isNull() || serviceIdValue.isNull()) return false;
    if (!AsText(typeValue, type) || !AsText(serviceIdValue, serviceId)) return false;
    // Members change only after every check, so a failed Parse leaves the earlier message in
    // place. typeValue and serviceIdValue refer into `root` and must not be read from here on.
    m_root = std::move(root);
    m_type = std::move(type);
    m_serviceId = std::move(serviceId);
    return true;
}

}  // namespace tessiv
