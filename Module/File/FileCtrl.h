#pragma once
// The file controller: one record per file id, driven through numbered steps — a download from 0 to 6,
// an upload from 7 to 15, 16 for reusing a file already on disk with the same digest — with at most two
// downloads and one upload (of the kinds that wait for it) moving bytes at once; small pictures (avatars)
// download on slots of their own, six at once, so that many of them neither queue two by two nor wait
// behind large files. Every change is saved
// to the file store and reported; the caller of Receive, Send or Resume is answered once, when the file
// has ended or failed. It also answers peers that probe this client's local file server.
//
//  download: 0 begin → 1 slot → 2 token → 3 offset → 4 transfer → (5 unpack a folder) → 6 end
//            (online and plain-HTTP files skip 2 and 3; images and videos with a digest try 16 first)
//  upload:   7 begin → 8 slot → 9 digest | 10 pack → 11 upload address (service) or peer ping →
//            12 token → 13 offset → 14 transfer (HTTP, or the peer fetching from the local server) → 15 end
//
// Everything runs on the user-interface thread; the components do blocking work on temporary threads
// and answer there. A request's answer counts only while its file is still at the step, and in the run,
// that asked (each request carries a ticket): answers for files that were deleted, replaced, set,
// cancelled or resumed meanwhile are logged and dropped, and a slot they hold is given back.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/File/Component/FileDigestNew.h"
#include "Module/File/Component/FileUrl.h"
#include "Module/File/IFileCtrl.h"
#include "Module/Service/IModule.h"
#include "common/Utility/VizHelper.h"

class DownloadTokenCache;
class FilePackager;
class FileServer;
class FileTransferNew;
class HandleReqContext;
class ICtrl_UserSession;
class IFileProto;
class ITrdDispatch;
class IVizClient;
class TransferSlotLimiter;
struct AppFileUploadResult;
struct FileIdListResult;
struct FileTokenResult;
struct OnlineFileOffer;
struct ServedFileUrls;
struct ServeResult;
struct ServerProgress;
struct TransferProgress;
struct TransferResult;
namespace HttpHelper {
struct SendHttpResult;
}

class FileCtrl : public IFileCtrl, public ModuleImpl<FileCtrl> {
public:
    static constexpr int kDownloadSlots = 2;
    static constexpr int kPictureDownloadSlots = 6;
    static constexpr int kUploadSlots = 1;
    static constexpr int kProbeTimeoutMs = 500;
    // A peer's ping offer: at most this many addresses are probed. Probes of all offers run at most
    // kProbesAtOnce at a time, at most kProbesWaiting more wait for their turn; an offer beyond that,
    // or from a peer whose earlier offer is still probed, is refused.
    static constexpr std::size_t kMaxProbes = 16;
    static constexpr std::size_t kProbesAtOnce = 4;
    static constexpr std::size_t kProbesWaiting = 64;
    // Peers (and offers) whose reached addresses are remembered, the oldest going first.
    static constexpr std::size_t kMaxLanPeers = 256;
    static constexpr std::size_t kMaxOffers = 1024;
    // A download answered 401 asks for a new token at most this many times in a row.
    static constexpr int kMaxTokenRenewals = VizHelper::kMaxTokenRenewals;

    FileCtrl();
    ~FileCtrl() override;

    // IModule: finds the file protocol, the store and the session, and makes the components.
    void Load() override;
    // Lets go of the other modules and ends the components (running transfers are cut, the local file
    // server stops) while those modules still exist.
    void Clear() override;

    // IFileCtrl
    void Receive(const FileReceiveRequest* request, FileCallback completion, AsyContext* context) override;
    void Send(const FileSendRequest* request, FileCallback completion, AsyContext* context) override;
    void Resume(const CString& id, FileCallback completion, AsyContext* context) override;
    void Cancel(const CString& id, const int* error, CodeCallback completion, AsyContext* context) override;
    void GetFiles(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) override;
    void Set(const FileSetRequest* request, IFileStorage::Callback completion, AsyContext* context) override;
    void Del(const CString& id, IFileStorage::Callback completion, AsyContext* context) override;
    void IsLanUser(const CString& peer, CodeCallback completion, AsyContext* context) override;
    FileInfo* FindFile(const CString& id) override;
    void GetOldFile(const std::vector<CString>& ids, IFileStorage::OldFileListCallback completion,
                    AsyContext* context) override;

    // "http://A.B.C.D:PORT/ping" (an IPv4 address, a port, and nothing else) gives its base
    // "http://A.B.C.D:PORT/"; anything else an empty text. Shared with the tests and the fuzz target.
    static CString ProbeBase(const CString& address);

    // For tests.
    TransferSlotLimiter& DownloadSlots() { return *m_downloadSlots; }
    TransferSlotLimiter& PictureDownloadSlots() { return *m_pictureSlots; }
    TransferSlotLimiter& UploadSlots() { return *m_uploadSlots; }
    FileServer* Server() { return m_server.get(); }
    DownloadTokenCache* Tokens() { return m_tokens.get(); }

    class IdContext;

private:
    struct Entry;
    struct Waiter {
        FileCallback completion;
        AsyContext* context;
    };
    struct Life;
    class GetFileContext;
    class IsLanUserContext;
    struct PingProbe;
    class ProbeContext;

    // Before Load or after Clear: the caller is answered -1 at once and true is returned.
    bool Refused(FileCallback completion, AsyContext* context);

    // ---- records
    Entry* Find(const CString& id);
    // The entry a request's answer is for: the id still there, in the same run, at the step that
    // asked. Otherwise logged, a slot it stood for given back, and null.
    Entry* Current(const IdContext& context);
    IdContext* NewContext(Entry& e);
    // The entry an answer is for (Current) when `ok`; otherwise the file fails with `error`, logged as
    // "<failure> : id = <id>", and null.
    Entry* Answered(AsyContext* context, bool ok, const char16_t* failure, int error);
    // A slot granted to the request of `context`: the entry now holding it, or null (the slot given back).
    Entry* Granted(AsyContext* context, TransferSlotLimiter& slots);
    void Save(const Entry& e);
    // Emits Changed; the entry when it is still there unchanged afterwards (a listener may have
    // cancelled, set or deleted it), else null.
    Entry* Report(Entry& e);
    // Puts a new entry under its id with the caller waiting for it; a running one there fails first
    // (kErrorFailed) and its callers are answered. The entry, unless those callers replaced it again.
    Entry* Insert(std::unique_ptr<Entry> e, FileCallback completion, AsyContext* context);
    // Stops driving the entry: answers to its requests are dropped from now on, and with `stop` its
    // transfer is cancelled. A slot it holds is kept for its transfer while one runs (given back when
    // it ends); otherwise it is returned, for the caller to give back once it is done.
    TransferSlotLimiter* Detach(Entry& e, bool stop);
    void AddWaiter(const CString& id, FileCallback completion, AsyContext* context);
    std::vector<Waiter> TakeWaiters(const CString& id);
    void ReleaseOrphan(std::uint64_t ticket);
    // Stops a running file as Cancel does (its error already set).
    void StopFile(Entry& e);

    // ---- the steps
    void ToNextProcess(Entry& e);
    void ExecuteProcess(Entry& e, int step);
    void BeginWhenDownload(Entry& e);
    void ApplyThreadWhenDownload(Entry& e);
    void GetTokenWhenDownload(Entry& e);
    void RequireOffsetWhenDownload(Entry& e);
    void TransferWhenDownload(Entry& e);
    void UnpackFolderWhenDownload(Entry& e);
    void CheckDigestWhenDownload(Entry& e);
    void EndWhenDownload(Entry& e);
    void FailWhenDownload(Entry& e, int error);
    void BeginWhenUpload(Entry& e);
    void ApplyThreadWhenUpload(Entry& e);
    void GetDigestWhenUpload(Entry& e);
    void PackFolderWhenUpload(Entry& e);
    void RequireUrlWhenUpload(Entry& e);
    void GetTokenWhenUpload(Entry& e);
    void RequireOffsetWhenUpload(Entry& e);
    void TransferWhenUpload(Entry& e);
    void EndWhenUpload(Entry& e);
    void FailWhenUpload(Entry& e, int error);
    // As a download or an upload, by the step the file is at.
    void Fail(Entry& e, int error);
    void Finish(Entry& e, int endStep, bool finished, int error);
    // Steps 2 and 12: the token; the file of the answer with its transfer URL resolved, or null when
    // the answer was dropped or the file failed.
    void GetToken(Entry& e, int step, fastdelegate::FastDelegate<void(AsyContext*, const FileTokenResult*)> done);
    Entry* WithToken(AsyContext* context, const FileTokenResult* result);
    // The step a failed upload continues with.
    int ResumeUploadStep(Entry& e, int lastStep);
    bool TryCopyFinished(Entry& e, const FileInfo& other);
    bool PeerOffered(const FileInfo& file) const;

    // ---- completions
    // Waits for a download slot of the file's kind (`resume`: a resumed download).
    void AcquireDownloadSlot(Entry& e, bool resume);
    void DoneApplyThreadWhenDownload(AsyContext* context, int* granted);
    void DoneApplyThreadWhenDownloadResume(AsyContext* context, int* granted);
    void DoneApplyThreadWhenPictureDownload(AsyContext* context, int* granted);
    void DoneApplyThreadWhenPictureDownloadResume(AsyContext* context, int* granted);
    void Downloading(Entry* e);
    void ResumeDownloading(Entry* e);
    void DoneGetTokenWhenDownload(AsyContext* context, const FileTokenResult* result);
    void DoneTransferWhenDownload(AsyContext* context, const TransferResult* result);
    void DoneUnpackFolderWhenDownload(AsyContext* context, int* result);
    void DoneCheckDigestWhenDownload(AsyContext* context, IFileStorage::FileListResult* result);
    void DoneApplyThreadWhenUpload(AsyContext* context, int* granted);
    void DoneApplyThreadWhenUploadResume(AsyContext* context, int* granted);
    void DoneGetDigestWhenUpload(AsyContext* context, FileDigestNew::Result* result);
    void DonePackFolderWhenUpload(AsyContext* context, int* result);
    void DonePingServerWhenUpload(AsyContext* context, void* result);
    void DoneAddServerFileWhenUpload(AsyContext* context, const ServedFileUrls* result);
    void DoneRequireUrlWhenUpload(AsyContext* context, void* result);
    void DoneGetTokenWhenUpload(AsyContext* context, const FileTokenResult* result);
    void DoneRequireOffsetWhenUpload(AsyContext* context, const FileUrl::Result* result);
    void DoneUploadServerFileWhenUpload(AsyContext* context, const ServeResult* result);
    void DoneTransferWhenUpload(AsyContext* context, const TransferResult* result);
    void DoneCancelTransfer(AsyContext* context, int* result);
    void DoneGetFiles(AsyContext* context, IFileStorage::FileListResult* result);
    void DoneIsLanUser(AsyContext* context, void* result);

    // ---- events
    void OnTransferProgress(const TransferProgress* progress);
    void OnServerProgress(const ServerProgress* progress);
    void OnDisconnected(int reason);
    void OnLogout(int reason);
    void OnPingHttpServer(const std::vector<CString>& addresses, HandleReqContext* request);
    static void DonePingHttp(AsyContext* context, HttpHelper::SendHttpResult* result);
    // Whether the sender of a ping offer may be a peer of a transfer: the desktop client of another
    // person of the user's own server.
    bool MayBeTransferPeer(const CString& sender) const;
    void StartProbes();
    void RememberLanPeer(const CString& peer, const std::vector<CString>& bases);
    void OnOnlineFileOffered(const OnlineFileOffer* offer);
    // The probe addresses this client's server offers now (base URL + "ping").
    std::vector<CString> OfferedProbes() const;

    IFileProto* m_proto = nullptr;
    IFileStorage* m_storage = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IVizClient* m_viz = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    std::unique_ptr<TransferSlotLimiter> m_downloadSlots;
    std::unique_ptr<TransferSlotLimiter> m_pictureSlots;
    std::unique_ptr<TransferSlotLimiter> m_uploadSlots;
    std::unique_ptr<FileDigestNew> m_digest;
    std::unique_ptr<DownloadTokenCache> m_tokens;
    std::unique_ptr<FilePackager> m_packager;
    std::unique_ptr<FileUrl> m_fileUrl;
    std::unique_ptr<FileTransferNew> m_engine;
    std::unique_ptr<FileServer> m_server;

    std::map<CString, std::unique_ptr<Entry>> m_files;  // the running map, by id
    std::map<CString, std::vector<Waiter>> m_waiters;  // callers of Receive, Send and Resume, by id
    std::map<std::uint64_t, TransferSlotLimiter*> m_orphanSlots;  // slots of dropped transfers, by ticket
    std::uint64_t m_lastTicket = 0;
    // Peers that offered this client their servers: full JID → base URLs reached, oldest peer first.
    std::map<CString, std::vector<CString>> m_lanPeers;
    // Probes of peers' ping offers waiting for their turn, the number running, and the peers probed.
    std::deque<std::unique_ptr<ProbeContext>> m_probeQueue;
    std::size_t m_probesRunning = 0;
    std::set<CString> m_pingingPeers;
    std::deque<CString> m_lanPeerOrder;
    // Online files offered by peers: id → full JID of the peer that offered it.
    std::map<CString, CString> m_offers;
    std::deque<CString> m_offerOrder;
    std::shared_ptr<Life> m_life;  // probes find the controller only while it lives
};
