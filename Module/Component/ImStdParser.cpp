/*
 * Turns the first "body" child of a stanza into one text item with a matching layout item,
 * replacing both lists once a body is found.
 */
#include "Module/Component/ImStdParser.h"

#include <tinyxml.h>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"

int ImStdParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* body = message ? message->FirstChildElement("body") : nullptr;
    if (!body) return 0;
    msg.CItems.clear();
    msg.SItems.clear();
    msg.CItems.push_back(ImItems::Text(u"1", ImXml::TextOf(body)));
    msg.SItems.push_back(ImItems::Layout(u"1", ImItems::kLayoutWarp));
    return 1;
}
