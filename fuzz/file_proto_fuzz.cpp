// libFuzzer target: any byte string as what reaches the newer file stack from outside: the reply to
// each of the file protocol's requests, another client's file request, a pushed message (each only
// when it passes the stanza limits, as the bridge passes it on), the file service's HTTP answers read
// by the transfer engine and the upload offset query, a peer's Range header read by the file server, a
// peer's probe address read by the file controller, and a file name from a peer. Beyond the sanitizers
// it checks that every request completes exactly once, with code 0 or -1, that every claimed request of
// another client is answered once, that a range to serve lies within the file, that a probe address
// yields only a base "http://" IPv4 ":" port "/", and that a cleaned name stays one element of a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Module/File/Component/FileRequestHandler.h"
#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/Component/FileUrl.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/HandleReqContext.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

struct Counter {
    int completions = 0;
    void On(AsyContext*, void* result) {
        ++completions;
        const int code = *static_cast<int*>(result);  // every reply record starts with its code
        if (code != 0 && code != -1) std::abort();
    }
    void Ping(const std::vector<CString>&, HandleReqContext* request) { request->ReplyResult(CString()); }
    void Peer(const CString&, HandleReqContext* request) { request->ReplyError(CString()); }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileProto, FileProto>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IFileProto>();
        proto->PingRequested = IFileProto::PingHandler(&counter, &Counter::Ping);
        proto->ToOnlineRequested = IFileProto::PeerRequestHandler(&counter, &Counter::Peer);
        proto->ToOfflineRequested = IFileProto::PeerRequestHandler(&counter, &Counter::Peer);
    }
    RecordingVizClient* viz;
    IFileProto* proto;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IFileProto::ReplyFn done(&s->counter, &Counter::On);

    if (XmlHelper::WithinLimits(text)) {
        IFileProto& p = *s->proto;
        OnlineFileOffer offer;
        offer.id = u"f1";
        offer.peer = u"bob@kx.test/kx";
        const std::function<void()> requests[] = {
            [&] { p.ApplyDownloadToken(done, nullptr); },
            [&] { p.AppFileId(1, done, nullptr); },
            [&] { p.AppFileUpload(AppFileUploadRequest(), done, nullptr); },
            [&] { p.PingHttpServer(PingRequest{u"bob@kx.test/kx", {u"http://a/ping"}}, done, nullptr); },
            [&] { p.SendOnlineFileEx(offer, done, nullptr); },
            [&] { p.ReceivedOfflineFiles({u"a", u"b"}, done, nullptr); },
        };
        for (const auto& request : requests) {
            const int before = s->counter.completions;
            request();
            s->viz->Answer(s->viz->LastIq().id, text);
            if (s->counter.completions != before + 1) std::abort();
        }
        const std::size_t answers = s->viz->SentOfKind(RecordingVizClient::Kind::Xml).size();
        const int handled = s->viz->InjectIqRequest(VizDefine::kNsOnlineFile, text);
        const std::size_t after = s->viz->SentOfKind(RecordingVizClient::Kind::Xml).size();
        if (handled == 1 && after != answers + 1) std::abort();
        s->viz->InjectMessage(text);
        s->viz->ClearSent();
    }

    CString id, url;
    if (!FileTransferNew::ReadUploadAnswer(text, id, url) && (!id.IsEmpty() || !url.IsEmpty())) std::abort();
    std::uint64_t bytes = 0;
    FileTransferNew::ReadUploadedBytes(text, bytes);
    FileTransferNew::ContentRange contentRange;
    if (FileTransferNew::ReadContentRange(text, contentRange) &&
        ((contentRange.satisfied && contentRange.last < contentRange.first) ||
         (contentRange.satisfied && contentRange.totalKnown && contentRange.last >= contentRange.total) ||
         (!contentRange.satisfied && !contentRange.totalKnown))) {
        std::abort();
    }
    std::int64_t offset = 0;
    if (FileUrl::ReadOffset(text, offset) && offset < 0) std::abort();

    // A peer's probe address: a base is the address without its "ping", in the one form served.
    const CString wide = StringHelper::Utf8ToCString(text.c_str());
    const CString base = FileCtrl::ProbeBase(wide);
    if (!base.IsEmpty() && (base + u"ping" != wide || base.Left(7) != u"http://" || base.Right(1) != u"/" ||
                            base.FindOneOf(u"@?#\\[]") >= 0)) {
        std::abort();
    }
    // A file name from a peer: one element, no leading dot, bounded.
    const CString name = FileHelper::SafeFileName(wide);
    if (name.IsEmpty() || name.FindOneOf(u"/\\") >= 0 || name[0] == u'.' ||
        FileHelper::NameBytes(name) > FileHelper::kMaxNameBytes - FileHelper::kNameSuffixBytes) {
        std::abort();
    }

    // A peer's Range header, against a few file sizes: what is served lies within the file.
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, ~std::uint64_t{0}}) {
        FileRequestHandler::Range range;
        const auto check = FileRequestHandler::ParseRange(text, size, range);
        if (check == FileRequestHandler::RangeCheck::Unsatisfiable) continue;
        if (range.first > size || range.count > size - range.first) std::abort();
        if (check == FileRequestHandler::RangeCheck::Whole && (range.first != 0 || range.count != size)) std::abort();
        if (check == FileRequestHandler::RangeCheck::Part && (range.count == 0 || range.count == size)) std::abort();
    }
    return 0;
}
