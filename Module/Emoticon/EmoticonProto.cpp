/*
 * Turns emoticon requests into IQ stanzas, and the server's answers and pushes into plain records.
 * A request runs from its body builder through Send to the matching answer handler, which has a
 * reader parse the result and passes the record to m_replies under the request id, where the
 * caller's completion is waiting. Pushes take another path: OnMessage sees the incoming stanzas,
 * ReadPush picks out the emoticon events, and a signal carries them on. The readers work only on
 * their arguments and keep no state in the module.
 */
#include "Module/Emoticon/EmoticonProto.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kEmoticonProtoTag = "emoticon";

std::int64_t Int64Attribute(const TiXmlElement* element, const char* name) {
    return StringHelper::CStringToInt64(XmlHelper::Attribute(element, name).GetString());
}

}  // namespace

EmoticonProto::~EmoticonProto() {
    // Disconnects only if the registered client is still the one connected to in Load.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &EmoticonProto::OnMessage);
}

void EmoticonProto::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &EmoticonProto::OnMessage);
}

// ---- requests

CString EmoticonProto::GetPackagesBody(const CString& localVersion) {
    // Values are placed inside single-quoted attributes, so they go through EscapeXml first: a raw
    // quote or angle bracket would break the stanza.
    return u"<getPackages localVersion='" + XmlHelper::EscapeXml(localVersion) + u"' />";
}

CString EmoticonProto::GetPackageBody(const CString& packageId, const CString& localVersion) {
    return u"<getPackage><package id='" + XmlHelper::EscapeXml(packageId) + u"' localVersion='" +
           XmlHelper::EscapeXml(localVersion) + u"' /></getPackage>";
}

CString EmoticonProto::GetCollectionsBody(const CString& localVersion) {
    return u"<getCollections localVersion='" + XmlHelper::EscapeXml(localVersion) + u"' />";
}

CString EmoticonProto::CollectBody(const EmoticonCollectRequest& request) {
    // The first piece has to be a CString, since two plain string literals cannot be joined with
    // +.
    return CString(u"<collect action='") + (request.isAdd ? u"add" : u"remove") + u"' ><file id='" +
           XmlHelper::EscapeXml(request.FileId) + u"' type='" + XmlHelper::EscapeXml(request.Type) +
           u"' /></collect>";
}

// Takes two callbacks: reply is this module's own handler for the raw result, completion is the
// caller's and waits in m_replies until that handler has parsed the answer. Collect is sent as a
// "get" as well, although it changes data.
void EmoticonProto::Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    MappedIq::Send(
        m_viz, m_replies, completion, context,
        VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, GetUserFolders().domain, VizDefine::kNsEmoticon, body),
        reply, kIqTimeoutMs, kIqSends);
}

void EmoticonProto::GetPackages(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    Send(GetPackagesBody(localVersion), ReplyFn(this, &EmoticonProto::OnPackages), completion, context);
}

void EmoticonProto::GetPackage(const CString& packageId, const CString& localVersion, ReplyFn completion,
                               AsyContext* context) {
    Send(GetPackageBody(packageId, localVersion), ReplyFn(this, &EmoticonProto::OnPackage), completion, context);
}

void EmoticonProto::GetCollections(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    Send(GetCollectionsBody(localVersion), ReplyFn(this, &EmoticonProto::OnCollections), completion, context);
}

void EmoticonProto::Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) {
    Send(CollectBody(request), ReplyFn(this, &EmoticonProto::OnCollect), completion, context);
}

void EmoticonProto::OnPackages(AsyContext* context, void* result) {
    // The record lives on this stack frame and Take gets its address, so a completion must copy or
    // move what it needs before it returns. The three handlers below work the same way.
    EmoticonPackagesReply reply = ReadPackages(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void EmoticonProto::OnPackage(AsyContext* context, void* result) {
    EmoticonPackageReply reply = ReadPackageReply(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void EmoticonProto::OnCollections(AsyContext* context, void* result) {
    EmoticonCollectionsReply reply = ReadCollections(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void EmoticonProto::OnCollect(AsyContext* context, void* result) {
    EmoticonCollectResult reply = ReadCollect(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

// ---- readers

EmoticonPackageInfo EmoticonProto::ReadPackage(const TiXmlElement* element) {
    EmoticonPackageInfo p;
    p.Id = XmlHelper::Attribute(element, "id");
    p.Version = XmlHelper::Attribute(element, "version");
    p.CreationDate = VizHelper::SvrFmtTimeToLocalTime(XmlHelper::Attribute(element, "creationDate"));
    p.Size = Int64Attribute(element, "size");
    p.Url = XmlHelper::Attribute(element, "url");
    return p;
}

EmoticonCollection EmoticonProto::ReadFile(const TiXmlElement* element) {
    EmoticonCollection c;
    c.Id = XmlHelper::Attribute(element, "id");
    // Fields and attributes do not match by name throughout: Version comes from "type" here, and
    // Url from "downloadURL" below.
    c.Version = XmlHelper::Attribute(element, "type");
    c.Name = XmlHelper::Attribute(element, "name");
    c.Size = Int64Attribute(element, "size");
    c.Digest = XmlHelper::Attribute(element, "digest");
    c.Url = XmlHelper::Attribute(element, "downloadURL");
    c.MineType = XmlHelper::Attribute(element, "mimeType");
    c.isHighQuality = XmlHelper::GetAttributeBool(element, "isHighQuality", false);
    c.OrderId = Int64Attribute(element, "order");
    return c;
}

namespace {

void ReadFiles(const TiXmlElement* parent, std::vector<EmoticonCollection>& out) {
    // A null parent gives no files, so callers can pass the result of FirstChildElement without
    // testing it.
    for (const TiXmlElement* file = parent ? parent->FirstChildElement("file") : nullptr; file;
         file = file->NextSiblingElement("file"))
        out.push_back(EmoticonProto::ReadFile(file));
}

}  // namespace

EmoticonPackagesReply EmoticonProto::ReadPackages(const IqResult& result) {
    EmoticonPackagesReply reply;
    const TiXmlElement* answer = VizHelper::GetIqResult(result, "/getPackages", reply.code);
    // With no answer element the lists stay empty and the code filled in by GetIqResult is all
    // that the caller learns.
    if (!answer) return reply;
    reply.Version = XmlHelper::Attribute(answer, "version");
    reply.isNeedUpdate = XmlHelper::GetAttributeBool(answer, "isNeedUpdate", false);
    for (const TiXmlElement* p = answer->FirstChildElement("package"); p; p = p->NextSiblingElement("package"))
        reply.Packages.push_back(ReadPackage(p));
    return reply;
}

EmoticonPackageReply EmoticonProto::ReadPackageReply(const IqResult& result) {
    EmoticonPackageReply reply;
    const TiXmlElement* answer = VizHelper::GetIqResult(result, "/getPackage", reply.code);
    // Without an answer the package stays default-constructed, so callers should look at the code
    // before using it.
    if (answer) reply.Package = ReadPackage(answer->FirstChildElement("package"));
    return reply;
}

EmoticonCollectionsReply EmoticonProto::ReadCollections(const IqResult& result) {
    EmoticonCollectionsReply reply;
    const TiXmlElement* answer = VizHelper::GetIqResult(result, "/getCollections", reply.code);
    if (!answer) return reply;
    reply.Version = XmlHelper::Attribute(answer, "version");
    reply.Type = XmlHelper::Attribute(answer, "type");
    // An incremental answer nests its files under "add" and "remove", and either may be absent.
    // Removed files are read for their id alone. With a type other than the two handled here, the
    // three lists stay empty.
    if (reply.Type == u"incr") {
        ReadFiles(answer->FirstChildElement("add"), reply.Added);
        const TiXmlElement* removed = answer->FirstChildElement("remove");
        for (const TiXmlElement* file = removed ? removed->FirstChildElement("file") : nullptr; file;
             file = file->NextSiblingElement("file"))
            reply.RemovedIds.push_back(XmlHelper::Attribute(file, "id"));
    } else if (reply.Type == u"all") {
        // In a full answer the files are direct children of the answer element, with no "add"
        // around them.
        ReadFiles(answer, reply.All);
    }
    return reply;
}

// Reduces the result to one status: 0 done, 1 timed out, 2 disconnected, 4 refused with an error
// element, 3 any other failure. Only status 4 carries errorCode and ErrorText. The local reasons
// are tested before the error element, so a request that timed out gives 1 without a look for one.
EmoticonCollectResult EmoticonProto::ReadCollect(const IqResult& result) {
    EmoticonCollectResult reply;
    if (result.code == 0) {
        reply.status = 0;
    } else if (result.reason == IqResult::kReasonTimeOut) {
        reply.status = 1;
    } else if (result.reason == IqResult::kReasonDisconnected) {
        reply.status = 2;
    } else if (const TiXmlElement* error = VizHelper::GetIqError(result)) {
        reply.status = 4;
        reply.errorCode = static_cast<int>(StringHelper::CStringToInt64(XmlHelper::ChildText(error, "code").GetString()));
        reply.ErrorText = XmlHelper::ChildText(error, "text");
    } else {
        reply.status = 3;
    }
    return reply;
}

// Returns which output was filled: 0 for none, 1 for version (packageState), 2 for event
// (doCollect). OnMessage switches on these numbers, so the two must change together.
int EmoticonProto::ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain, CString& version,
                            EmoticonCollectEvent& event) {
    if (head.eventNs != VizDefine::kNsEmoticon) return 0;
    CString name;
    const TiXmlElement* element = VizHelper::GetEventElement(stanza, name);
    // The name is tested before the sender, so the warning below is logged only for the two events
    // handled here, not for other events of the namespace.
    if (!element || (name != u"packageState" && name != u"doCollect")) return 0;
    // Collections and packages are the account's own: only the account's utilities service speaks for them.
    if (!VizHelper::IsFromService(head, VizDefine::kServiceUtils, domain)) {
        KLOG_WARN(kEmoticonProtoTag, u"%s from %s ignored: not the utilities service", name, head.fromBare);
        return 0;
    }
    if (name == u"packageState") {
        version = XmlHelper::Attribute(element, "version");
        return 1;
    }
    event.Version = XmlHelper::Attribute(element, "version");
    // Any action other than "add", a missing one included, counts as a removal.
    event.isAdd = XmlHelper::Attribute(element, "action") == u"add";
    ReadFiles(element, event.Files);
    return 2;
}

// Runs for stanzas of all kinds, most of which ReadPush turns away with 0. Version and event are
// locals, so listeners must copy what they want to keep beyond the signal.
void EmoticonProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!head || !stanza) return;
    CString version;
    EmoticonCollectEvent event;
    switch (ReadPush(*head, stanza, GetUserFolders().domain, version, event)) {
        case 1: PackageStateSignal.Emit(&version); break;
        case 2: CollectSignal.Emit(&event); break;
        default: break;
    }
}
