// libFuzzer target: any byte string as what the emoticon service sends and as a package's meta.json: the
// replies to "getPackages", "getPackage", "getCollections" and "collect", the pushes "packageState" and
// "doCollect", and the package description read from the emoticon folder. Beyond the sanitizers it checks
// what the client relies on: a failed reply carries nothing, a push counts only from the utilities
// service of the account's domain, and an item's picture path never leaves its package folder.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Emoticon/Component/EmoticonUpdater.h"
#include "Module/Emoticon/EmoticonProto.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

const CString kDomain = u"localhost";
const CString kFolder = u"/e/pkg/";

void Reply(const std::string& stanza) {
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    const EmoticonPackagesReply packages = EmoticonProto::ReadPackages(result);
    if (packages.code != 0 && (!packages.Packages.empty() || packages.isNeedUpdate)) std::abort();
    EmoticonProto::ReadPackageReply(result);
    const EmoticonCollectionsReply collections = EmoticonProto::ReadCollections(result);
    if (collections.code != 0 && (!collections.All.empty() || !collections.Added.empty())) std::abort();
    if (!collections.All.empty() && (!collections.Added.empty() || !collections.RemovedIds.empty())) std::abort();
    const EmoticonCollectResult collect = EmoticonProto::ReadCollect(result);
    if (collect.status < 0 || collect.status > 4) std::abort();
}

void Push(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return;
    CString version;
    EmoticonCollectEvent event;
    const int kind = EmoticonProto::ReadPush(head, root, kDomain, version, event);
    if (kind != 0 && !VizHelper::IsFromService(head, VizDefine::kServiceUtils, kDomain)) std::abort();
    if (kind != 2 && !event.Files.empty()) std::abort();
}

void Meta(const std::string& bytes) {
    LocalEmoticonPackage package;
    if (!EmoticonUpdater::ParseMeta(StringHelper::Utf8ToCString(bytes.c_str()), kFolder, package)) return;
    for (const EmoticonItem& item : package.Items) {
        for (const CString* path : {&item.Src, &item.ThumbnailSrc}) {
            if (path->IsEmpty()) continue;
            if (path->Left(kFolder.GetLength()) != kFolder || path->Find(u"/../") >= 0 || path->Right(3) == u"/..")
                std::abort();
        }
        if (item.PackageId != package.Id) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Meta(text);
    // The XMPP door checks the limits before it parses a stanza.
    if (!XmlHelper::WithinLimits(text)) return 0;
    Reply(text);
    Push(text);
    return 0;
}
