/*
 * Writes the parts of a chat stanza around its content and reads them back into an ImMsg. Both
 * directions share one rule for consultations: the stanza travels between the account and the
 * other side, and the asker's address travels inside an xqEvent. Reading starts from the header
 * addresses, lets room and consultation data replace them, then derives SessionId, and only after
 * that handles system notifications, which may clear the addresses.
 */
#include "Module/Component/ImEnvelope.h"

#include <tinyxml.h>

#include "Module/Component/ImXml.h"
#include "Module/Service/IData_UserSession.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace ImEnvelope {

namespace {

using XmlHelper::EscapeXml;

constexpr char16_t kCorpRelay[] = u"xqcorp";
constexpr char16_t kSystemNotifyAccount[] = u"systemnotify@dururodi";

CString WithResource(const CString& bare, const CString& resource) {
    return resource.IsEmpty() ? bare : bare + u"/" + resource;
}

// The first consultation event with an asker decides the addresses.
void ReadConsultation(const StanzaHead& head, const TiXmlElement* message, ImMsg& msg) {
    // Reverses the address swap made by Write. A stanza from acc@p with a consult event for
    // bob@d/pc gives From bob@d, FromRs pc and ToAs acc@p; a consultResp event puts the asker in
    // To and the account in FromAs. Without such an event the addresses stay as they were.
    const std::string& ns = ImXml::NsPublic();
    for (const TiXmlElement* event = message->FirstChildElement("xqEvent"); event;
         event = event->NextSiblingElement("xqEvent")) {
        if (!ImXml::AttributeIs(event, "xmlns", ns)) continue;
        CString asker = XmlHelper::Attribute(event->FirstChildElement("consult"), "askerJID");
        if (!asker.IsEmpty()) {
            VizHelper::SplitJidResource(asker, msg.From, msg.FromRs);
            msg.To = head.toBare;
            msg.ToRs = head.toResource;
            msg.ToAs = WithResource(head.fromBare, head.fromResource);
            return;
        }
        asker = XmlHelper::Attribute(event->FirstChildElement("consultResp"), "askerJID");
        if (!asker.IsEmpty()) {
            msg.From = head.fromBare;
            msg.FromRs = head.fromResource;
            msg.FromAs = WithResource(head.toBare, head.toResource);
            VizHelper::SplitJidResource(asker, msg.To, msg.ToRs);
            return;
        }
    }
}

// The attribute of the first child `name` that has it (even empty); empty when none has.
CString FirstAttributeOf(const TiXmlElement* message, const char* name, const char* attribute) {
    for (const TiXmlElement* e = message->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        if (const char* value = e->Attribute(attribute)) return StringHelper::Utf8ToCString(value);
    }
    return CString();
}

}  // namespace

void Write(const ImMsg& msg, CString& head, CString& tail) {
    head.Empty();
    tail.Empty();
    CString from = WithResource(msg.From, msg.FromRs);
    CString to = WithResource(msg.To, msg.ToRs);
    CString consultation;
    if (!msg.ToAs.IsEmpty()) {
        // The asker's address must go into the event before from is replaced by the account, or it
        // would be lost.
        consultation.Format(u"<xqEvent xmlns='%s'><consult askerJID='%s' /></xqEvent>", VizDefine::kNsPublic,
                            EscapeXml(from));
        from = msg.ToAs;
    }
    if (!msg.FromAs.IsEmpty()) {
        consultation.Format(u"<xqEvent xmlns='%s'><consultResp askerJID='%s' /></xqEvent>", VizDefine::kNsPublic,
                            EscapeXml(to));
        to = msg.FromAs;
    }
    const CString id = msg.Id.IsEmpty() ? Utility::NewGuidString() : msg.Id;
    head.Format(u"<message type='chat' id='%s' from='%s' to='%s'>", EscapeXml(id), EscapeXml(from), EscapeXml(to));
    if (msg.NeedAck) tail.AppendFormat(u"<request xmlns='%s'/>", kNsReceipts);
    if (msg.Resend) {
        tail.AppendFormat(u"<xqEvent xmlns='%s'><request/><resend>true</resend></xqEvent>",
                          VizDefine::kNsMessageState);
    }
    tail += consultation;
}

int Parse(const StanzaHead& head, const TiXmlElement* message, ImMsg& msg) {
    return Parse(head, message, msg, GetUserFolders());
}

int Parse(const StanzaHead& head, const TiXmlElement* message, ImMsg& msg, const CurrentUserInfo& user) {
    // This test comes before the first write to msg, which keeps a refused record untouched.
    if (!message || (head.type != u"chat" && head.type != u"headline")) return 0;
    msg.Id = head.id;
    msg.MsgType = ImMsg::kMsgOrdinary;

    const CString stamp = FirstAttributeOf(message, "delay", "stamp");
    // Without a stamp, DateTime keeps the value the caller gave it.
    if (!stamp.IsEmpty()) msg.DateTime = VizHelper::SvrFmtTimeToLocalTime(stamp);

    msg.From = head.fromBare;
    msg.FromRs = head.fromResource;
    msg.To = head.toBare;
    msg.ToRs = head.toResource;

    if (head.fromBare.Find(VizDefine::kDomainChatRoom) >= 0) {
        // A room relays its members' messages from room/member.
        if (!head.fromResource.IsEmpty()) {
            // The resource is the member's name: room@c/alice becomes From alice@ plus the user's
            // domain, with room@c in FromAs. FromRs is cleared because the name has moved into
            // From. A message without a resource comes from the room itself and keeps the room in
            // From.
            msg.From = head.fromResource + u"@" + user.domain;
            msg.FromAs = head.fromBare;
            msg.FromRs.Empty();
        }
    } else if (head.fromBare.Find(kCorpRelay) >= 0) {
        if (const TiXmlElement* route = message->FirstChildElement("extRoute")) {
            msg.fromOri = XmlHelper::Attribute(route, "fromOri");
        }
    }

    // Has to follow the header and room steps, since it overwrites their addresses.
    ReadConsultation(head, message, msg);

    // Only direct children are searched, so the request nested in a message-state event is not
    // taken for a receipt request.
    if (FirstAttributeOf(message, "request", "xmlns") == kNsReceipts) msg.NeedAck = 1;

    const std::string& stateNs = ImXml::NsMessageState();
    for (const TiXmlElement* event = message->FirstChildElement("xqEvent"); event;
         event = event->NextSiblingElement("xqEvent")) {
        if (!ImXml::AttributeIs(event, "xmlns", stateNs)) continue;
        // With several state events the last one decides SetRead. ShowInRecent changes only when
        // its element is present, and any text other than "false" turns it on.
        msg.SetRead = event->FirstChildElement("request") ? 1 : 0;
        if (const TiXmlElement* recent = event->FirstChildElement("isShowInRecent")) {
            msg.ShowInRecent = ImXml::TextOf(recent) == u"false" ? 0 : 1;
        }
    }

    // Needs the final addresses, and must run before the system-notification step, which may empty
    // From and To; the record then still has its conversation id.
    msg.SessionId = SessionInfoOf(msg).GetSessionId(user.bareJid);

    if (FirstAttributeOf(message, "systemNotify", "xmlns") == VizDefine::kNsIm) {
        msg.SystemNotify = 1;
        msg.MsgType = ImMsg::kMsgSystemNotify;
        // Find must return 0, so the sender has to begin with the notification account; a
        // notification from any other sender loses its addresses.
        if (msg.From.Find(kSystemNotifyAccount) != 0) {
            msg.From.Empty();
            msg.FromRs.Empty();
            msg.To.Empty();
            msg.ToRs.Empty();
        }
    }
    return 1;
}

FileSessionInfo SessionInfoOf(const ImMsg& msg) {
    // From and To keep their resource in a separate field and are joined for parsing, while the As
    // fields already hold it in their text.
    return FileSessionInfo(FullJid::Parse(msg.From + u"/" + msg.FromRs), FullJid::Parse(msg.FromAs),
                           FullJid::Parse(msg.To + u"/" + msg.ToRs), FullJid::Parse(msg.ToAs));
}

}  // namespace ImEnvelope
