// libFuzzer target: any byte string as the conference service's answer and push: as an IQ reply read by
// every reply reader of the conference protocol, and as a message stanza from the call service read as
// a conference push. Beyond the sanitizers it checks what the controller relies on: a status is one of
// 0 to 4 with error details only for an error reply and content only for a success; a failed query
// holds no conference; a volume push keeps at most six levels per participant, each from 0 to 15; a
// refused push leaves nothing behind.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Proto_/Proto_Conf.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

void CheckStatus(const IqStatusReply& r) {
    if (r.status < 0 || r.status > 4) std::abort();
    if (r.status != kConfErrorReply && (r.code != 0 || !r.text.IsEmpty())) std::abort();
}

void Iq(const std::string& stanza) {
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    CheckStatus(CProto_Conf::ReadStatus(result));
    const CreateConfReply created = CProto_Conf::ReadCreateConf(result);
    CheckStatus(created);
    if (created.status != kConfOk && (created.serialNumber != 0 || !created.serialNumberText.IsEmpty())) std::abort();
    const BindChatRoomReply bound = CProto_Conf::ReadBindChatRoom(result);
    CheckStatus(bound);
    if (bound.status != kConfOk && !bound.chatRoomId.IsEmpty()) std::abort();
    const VideoConfReply video = CProto_Conf::ReadVideoConf(result);
    CheckStatus(video);
    if (video.status != kConfOk && (video.participatorId != -1 || video.SSRC != 0)) std::abort();
    const ConfQueryReply query = CProto_Conf::ReadQuery(result);
    if (query.result != 0 && (query.found || !query.conf.Id.IsEmpty() || !query.conf.members.empty())) std::abort();
    if (query.result == 0 && !query.found) std::abort();
    const OwnConfsReply own = CProto_Conf::ReadOwn(result);
    if (own.result != 0 && !own.confs.empty()) std::abort();
    const ConfExtReply ext = CProto_Conf::ReadConfExt(result);
    for (int status : {ext.muteStatus, ext.recordStatus})
        if (status < 0 || status > 2) std::abort();
}

void Push(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return;
    CProto_Conf::Push push;
    const bool taken = CProto_Conf::ReadPush(head, root, u"kx.test", push);
    if (!taken) {
        if (push.kind != CProto_Conf::Push::kNone || !push.state.Id.IsEmpty() || !push.over.Id.IsEmpty() ||
            !push.volume.participators.empty())
            std::abort();
        return;
    }
    for (const auto& p : push.volume.participators) {
        if (p.samples.size() > 6) std::abort();
        for (int level : p.samples)
            if (level < 0 || level > 15) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        TiXmlBase::SetCondenseWhiteSpace(false);  // as the application reads stanzas
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The XMPP door checks the limits before it parses a stanza.
    if (!XmlHelper::WithinLimits(text)) return 0;
    Iq(text);
    Push(text);
    return 0;
}
