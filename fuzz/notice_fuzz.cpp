// libFuzzer target: any byte string as what the server sends the urgent notices and the frequent contacts:
// as the reply to "getUrgentNotices", "checkUrgentNotice", "queryTopContact" and the add and delete
// requests, and as a pushed message read for a notice and for a frequent-contact change. Beyond the
// sanitizers it checks what the client relies on: a failed reply carries nothing, and a push counts only
// from its own service of the account's domain.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Notice/NoticeProto.h"
#include "Module/Service/Proto_/Proto_CmnConversation.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

const CString kDomain = u"localhost";

void Reply(const std::string& stanza) {
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    const UrgentNoticeList notices = NoticeProto::ReadNotices(result);
    if (notices.Code != 0 && !notices.Notices.empty()) std::abort();
    const int checked = NoticeProto::ReadCheck(result);
    if (checked != 0 && checked != -1) std::abort();
    const TopContactResult top = CProto_CmnConversation::ReadQuery(result);
    if (top.Code != 0 && (!top.Contacts.empty() || !top.ChatRooms.empty())) std::abort();
    const int changed = CProto_CmnConversation::ReadChange(result);
    if (changed != 0 && changed != -1) std::abort();
}

void Push(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return;
    UrgentNotice notice;
    CString confirmed;
    if (NoticeProto::ReadPush(head, root, kDomain, notice, confirmed) != NoticeProto::Push::kNone &&
        !VizHelper::IsFromService(head, VizDefine::kServiceMessage, kDomain))
        std::abort();
    const CProto_CmnConversation::Push top = CProto_CmnConversation::ReadPush(head, root, kDomain);
    if (top.kind != CProto_CmnConversation::Push::kNone &&
        !VizHelper::IsFromService(head, VizDefine::kServicePrivateContact, kDomain))
        std::abort();
    if (top.kind == CProto_CmnConversation::Push::kNone && (!top.contacts.empty() || !top.chatRooms.empty()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The XMPP door checks the limits before it parses a stanza.
    if (!XmlHelper::WithinLimits(text)) return 0;
    Reply(text);
    Push(text);
    return 0;
}
