/*
 * Turns a custom block into one content item that carries its type and payload as plain texts.
 */
#include "Module/Component/ImXqCustomParser.h"

#include <tinyxml.h>

#include "Module/Component/ImXml.h"

int ImXqCustomParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
    if (!x || !ImXml::AttributeIs(x, "xmlns", ImXml::NsCustomMsg())) return 0;
    msg.CItems.clear();
    // Leftover groups would take precedence over CItems in GetSummaryText.
    msg.NewsItems.clear();
    ImItem item{{ImField::kType, ImType::kCustomMsgType}};
    const CString type = ImXml::TextOf(x->FirstChildElement("type"));
    // An empty value adds no field, so HasField stays false.
    if (!type.IsEmpty()) item[ImField::kCustomType] = type;
    const CString data = ImXml::TextOf(x->FirstChildElement("data"));
    if (!data.IsEmpty()) item[ImField::kCustomData] = data;
    msg.CItems.push_back(std::move(item));
    return 1;
}
