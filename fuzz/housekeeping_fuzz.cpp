// libFuzzer target: any byte string as what the server sends the login's housekeeping: as the reply to
// "queryVersion" and to "<getTime/>", and as a pushed message read for a version announcement and for the
// "uploadBlackBox" command. Beyond the sanitizers it checks what the client relies on: a failed version
// reply carries no offer, a time read from a reply is a real date, and a push counts only from the
// account's own service.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Ctrl_/BGTask.h"
#include "Module/Service/Proto_/Proto_Update.h"
#include "base/TimeHelper.h"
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
    const VersionQueryResult version = CProto_Update::ReadQueryVersion(result);
    if (version.code != 0 && (!version.offer.version.IsEmpty() || !version.offer.versionLog.empty())) std::abort();
    Poco::LocalDateTime server;
    if (CBGTask::ReadServerTime(result, server) && server == TimeHelper::kEpoch) std::abort();
}

void Push(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return;
    VersionAnnouncement offer;
    if (CProto_Update::ReadAnnouncement(head, root, kDomain, offer) &&
        head.fromBare.CompareNoCase(VizDefine::kServiceVersion + u"." + kDomain) != 0)
        std::abort();
    CString dir;
    if (CBGTask::ReadUploadCommand(head, root, kDomain, dir) &&
        head.fromBare.CompareNoCase(VizDefine::kServiceUtils + u"." + kDomain) != 0)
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
