// libFuzzer target: any byte string as what reaches the older file stack's protocol module from outside
// (each only when it passes the stanza limits, as the bridge passes it on): the reply to each of its
// requests, and another client's request in the online-file namespace. Beside it runs the newer file
// protocol, which shares the namespace. Beyond the sanitizers it checks that every request completes
// exactly once with code 0 or -1 (and its context is deleted once), and that another client's request is
// answered at most once, exactly once when one of the two modules claimed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Module/File/FileProto.h"
#include "Module/HandleReqContext.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

struct Counter {
    int completions = 0;
    int deleted = 0;
    void On(AsyContext*, void* result) {
        ++completions;
        const int code = *static_cast<int*>(result);  // every reply record starts with its code
        if (code != 0 && code != -1) std::abort();
    }
    void Ping(const std::vector<CString>&, HandleReqContext* request) { request->ReplyResult(CString()); }
    void Query(const PeerFileNotice&, HandleReqContext* request) { request->ReplyError(CString()); }
};

struct Ctx : AsyContext {
    explicit Ctx(int* deleted) : deleted(deleted) {}
    ~Ctx() override { ++*deleted; }
    int* deleted;
};

struct Setup {
    Setup() {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_FileTransfer>();
        proto->PingRequested = IProto_FileTransfer::PingHandler(&counter, &Counter::Ping);
        proto->RemoteFileQueried = IProto_FileTransfer::QueryHandler(&counter, &Counter::Query);
        // offers the peers' notices can name
        OnlineFile file;
        file.FileId = u"f1";
        proto->SendOnlineFile(file, u"bob@kx.test", IProto_FileTransfer::ReplyFn(), nullptr);
        viz->ClearSent();
    }
    RecordingVizClient* viz;
    IProto_FileTransfer* proto;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    IProto_FileTransfer& p = *s->proto;
    const IProto_FileTransfer::ReplyFn done(&s->counter, &Counter::On);
    const Poco::LocalDateTime t = TimeHelper::ToTime(0);
    using Fn = IProto_FileTransfer::ReplyFn;
    const std::function<void(Fn, AsyContext*)> requests[] = {
        [&](Fn f, AsyContext* c) { p.ApplyDownloadToken(f, c); },
        [&](Fn f, AsyContext* c) { p.ApplyUploadImage(u"n", 4, u"m", 1, u"d", f, c); },
        [&](Fn f, AsyContext* c) { p.ApplyUploadImage(u"n", 2, u"m", 1, u"d", f, c); },
        [&](Fn f, AsyContext* c) { p.AppFileId(FileKind::kChatImage, f, c); },
        [&](Fn f, AsyContext* c) { p.AppFileUpload(AppFileUploadArgs(), f, c); },
        [&](Fn f, AsyContext* c) { p.GetSystemProperties(f, c); },
        [&](Fn f, AsyContext* c) { p.ApplySendOfflineFile(u"n", u"r", 1, u"d", f, c); },
        [&](Fn f, AsyContext* c) { p.IgnoreOfflineFiles({u"a"}, f, c); },
        [&](Fn f, AsyContext* c) { p.TranspondOfflineFile(u"a", u"r", f, c); },
        [&](Fn f, AsyContext* c) { p.GetUnProcessedOfflineFiles(f, c); },
        [&](Fn f, AsyContext* c) { p.GetOfflineFile({u"a"}, f, c); },
        [&](Fn f, AsyContext* c) { p.GetOfflineFiles(u"", t, t, true, 0, 1, 15, f, c); },
        [&](Fn f, AsyContext* c) { p.GetOfflineFilesCount(u"b", 0, 1, f, c); },
        [&](Fn f, AsyContext* c) { p.SearchFile(u"k", {}, f, c); },
        [&](Fn f, AsyContext* c) { p.ApplySendChatRoomShared(u"n", 1, u"r", u"d", f, c); },
        [&](Fn f, AsyContext* c) { p.DownloadedChatRoomShared(u"s", f, c); },
        [&](Fn f, AsyContext* c) { p.GetChatRoomSharedCount(u"r", f, c); },
        [&](Fn f, AsyContext* c) { p.GetChatRoomShared(u"r", 0, 1, f, c); },
        [&](Fn f, AsyContext* c) { p.GetOwnChatRoomShared(t, t, true, 0, 1, f, c); },
        [&](Fn f, AsyContext* c) { p.PingHttpServer(u"bob@kx.test/kx", {u"http://a/ping"}, f, c); },
        [&](Fn f, AsyContext* c) { p.SendOnlineFolderFile(OnlineFolderFile(), u"bob@kx.test", f, c); },
        [&](Fn f, AsyContext* c) { p.QueryRemoteFile(u"bob@kx.test", u"f1", f, c); },
        [&](Fn f, AsyContext* c) { p.ToOnline(u"bob@kx.test", u"f1", f, c); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions, deletedBefore = s->counter.deleted;
        request(done, new Ctx(&s->counter.deleted));
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1 || s->counter.deleted != deletedBefore + 1) std::abort();
    }
    // another client's request, whole or as the content of the namespace's extension
    const std::string wrapped = "<iq type='set' id='q1' from='bob@kx.test/kx' to='me@kx.test/kx'><xqExtension xmlns='" +
                                StringHelper::CStringToUtf8(VizDefine::kNsOnlineFile) + "'>" + text + "</xqExtension></iq>";
    for (const std::string* stanza : {&text, &wrapped}) {
        const std::size_t answers = s->viz->SentOfKind(RecordingVizClient::Kind::Xml).size();
        const int handled = s->viz->InjectIqRequest(VizDefine::kNsOnlineFile, *stanza);
        const std::size_t after = s->viz->SentOfKind(RecordingVizClient::Kind::Xml).size();
        if (after != answers + (handled == 1 ? 1 : 0)) std::abort();
    }
    s->viz->ClearSent();
    return 0;
}
