/*
 * Writes a stanza from the first content item when it is of the custom type, placing the block
 * between the envelope's head and tail. SerializeContent does the work; Serialize declines.
 */
#include "Module/Component/ImXqCustomSerializer.h"

#include "Module/Component/ImEnvelope.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

int ImXqCustomSerializer::Serialize(const ImMsg&, CString&) { return 0; }

bool ImXqCustomSerializer::SerializeContent(const ImMsg& msg, CString& out) {
    if (msg.CItems.empty() || msg.CItems.front().GetType() != ImType::kCustomMsgType) return false;
    const ImItem& item = msg.CItems.front();
    CString head, tail;
    ImEnvelope::Write(msg, head, tail);
    CString stanza = head;
    stanza.AppendFormat(u"<x xmlns='%s'>", VizDefine::kNsCustomMsg);
    const CString& type = item.GetField(ImField::kCustomType);
    if (!type.IsEmpty()) stanza.AppendFormat(u"<type>%s</type>", XmlHelper::EscapeXml(type));
    // Written even when empty, unlike "type".
    stanza.AppendFormat(u"<data>%s</data>", XmlHelper::EscapeXml(item.GetField(ImField::kCustomData)));
    stanza += u"</x>";
    stanza += tail;
    stanza += u"</message>";
    // Assigned last, so a declined message leaves out unchanged.
    out = std::move(stanza);
    return true;
}
