/*
 * Turns a pushed text into a single text item and its layout item, leaving the record untouched
 * when no "pushMessage" is found.
 */
#include "Module/Component/ImPubAccBroadcastParser.h"

#include <tinyxml.h>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"
#include "base/xml/XmlHelper.h"

int ImPubAccBroadcastParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* event = ImXml::ChildInNamespace(message, "xqEvent", ImXml::NsPublic());
    const TiXmlElement* push = event ? event->FirstChildElement("pushMessage") : nullptr;
    if (!push) return 0;
    msg.CItems.clear();
    msg.SItems.clear();
    if (!ImXml::AttributeIs(push, "type", "text")) return 0;
    CString content;
    // The result is not checked, so a push without "content" still yields one item.
    XmlHelper::GetChildText(push, "content", content);
    msg.CItems.push_back(ImItems::Text(u"1", content));
    msg.SItems.push_back(ImItems::Layout(u"1", ImItems::kLayoutWarp));
    return 1;
}
