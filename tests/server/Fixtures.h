#pragma once
// Reading the test server's fixture files and the stanzas its services receive.
#include <json/json.h>

#include <map>
#include <memory>
#include <string>

namespace gloox {
class Tag;
}

namespace kxtest {

// `text` with every "${NAME}" replaced by vars[NAME].
std::string Substitute(std::string text, const std::map<std::string, std::string>& vars);
// A JSON file; false with the reason in *error.
bool ReadJson(const std::string& file, Json::Value& root, std::string* error);
// One XML element (a stanza a service received); null when the text is not one.
std::unique_ptr<gloox::Tag> ParseXml(const std::string& text);
// The operation element of a request stanza (the child `op` of its xqExtension); null when there is none.
// The parsed stanza, which holds it, goes to `iq`.
const gloox::Tag* RequestOperation(const std::string& stanza, const std::string& op, std::unique_ptr<gloox::Tag>& iq);
// The text of the tag's first child `name`; empty when either is missing.
std::string ChildText(const gloox::Tag* tag, const std::string& name);
// Text escaped for XML content and attribute values.
std::string XmlEscaped(const std::string& text);
// ` name='value'`, the value escaped.
std::string XmlAttribute(const std::string& name, const std::string& value);
// The JID without its resource.
std::string BareJid(const std::string& jid);
// The text with its ASCII capitals made small; other bytes as they are.
std::string AsciiLower(std::string text);
// Whether `text` holds `key`, ASCII letters in any case.
bool ContainsFolded(const std::string& text, const std::string& key);

// Times of the services: milliseconds since 1970-01-01 UTC.
long long NowMs();
// "yyyy-mm-ddThh:mm:ss.mmmZ".
std::string UtcText(long long ms);
// "yyyy-mm-ddThh:mm:ss[.mmm]Z"; 0 for a text of another form.
long long ParseUtc(const std::string& text);

}  // namespace kxtest
