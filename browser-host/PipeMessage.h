#pragma once
// One message of the client to Tessiv (docs/browser-host-pipes.md), read leniently: a JSON object (UTF-8,
// within the JSON limits) whose "type" and "serviceId" are present, not null and texts (a boolean reads as
// "true" or "false"); its other members by kind:
// - a text: missing or null empty, a boolean "true" or "false", a number, array or object empty;
// - a boolean: true for true, a non-zero number, a non-empty text, array or object; false otherwise;
// - an integer: missing or null 0, a boolean 0 or 1, a number cut to its integer part; a number outside
//   the signed 32-bit range, a text, array or object is no integer (the message is dropped).
// The same readers serve the JSON arguments of a page's requests.
#include <json/json.h>

#include <string>

#include "base/CString.h"

namespace tessiv {

// A member of an object as a text, a boolean or an integer, by the rules above. JsonInt: false when the
// member is no integer.
CString JsonText(const Json::Value& object, const char* name);
bool JsonBool(const Json::Value& object, const char* name);
bool JsonInt(const Json::Value& object, const char* name, int& value);

// A message for the client as it goes on the pipe: members in key order, one a line, indented, ending
// with a line break; UTF-8.
std::string WritePipeMessage(const Json::Value& message);

class PipeMessage {
public:
    // False (nothing kept) when the text is no message.
    bool Parse(const std::string& text);

    const std::string& Type() const { return m_type; }
    // As received, compared bytewise.
    const std::string& ServiceId() const { return m_serviceId; }
    CString Text(const char* name) const { return JsonText(m_root, name); }
    bool Bool(const char* name) const { return JsonBool(m_root, name); }
    bool Int(const char* name, int& value) const { return JsonInt(m_root, name, value); }

private:
    Json::Value m_root;
    std::string m_type;
    std::string m_serviceId;
};

}  // namespace tessiv
