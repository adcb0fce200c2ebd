#pragma once
// One file sent straight to a peer client on the local network (task type 6): the sender asks the peer
// which of its server's addresses it reaches (ping), publishes the file on its HTTP server and offers it;
// the receiver downloads it from there. Both sides report through the handler's signals. The sender's
// task ends when the peer fetched the whole file, withdrew the offer, or on Cancel; the receiver's at
// the end of its download. User-interface thread only.
#include <cstdint>
#include <list>
#include <vector>

#include "Module/FileTransfer/ITransferHandler.h"
#include "base/CallbackMap.h"
#include "Module/Service/VizRecords.h"

class ICmnFileService;
class ICtrl_UserSession;
class IData_FileTransfer;
class IFileTransfer;
class IHttpServer;
class IProto_FileTransfer;
struct HttpTransferJob;
struct PeerFileNotice;
struct TransferProgressInfo;
struct TransferTask;

// What a ping's completion receives: code 0 and the base addresses of this client's server the peer
// reached.
struct PingReachable {
    int code = -1;
    std::vector<CString> addresses;
};

class OnlineHandler : public ITransferHandler {
public:
    using Callback = CallbackMap::Callback;

    // A send waiting for its ping: the task, what it sends, to whom (the folder handler's too).
    class SendOnlineContext : public AsyContext {
    public:
        SendOnlineContext(CString id, TransferFileDesc file, FullJid peer)
            : m_id(std::move(id)), m_file(std::move(file)), m_peer(std::move(peer)) {}
        CString m_id;
        TransferFileDesc m_file;
        FullJid m_peer;
    };

    OnlineHandler() = default;
    ~OnlineHandler();
    OnlineHandler(const OnlineHandler&) = delete;
    OnlineHandler& operator=(const OnlineHandler&) = delete;

    void Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine, IHttpServer* server,
              ICtrl_UserSession* session, ICmnFileService* service);
    // Lets go of the modules it listens to (they go first).
    void Detach();

    // Stop is Cancel: an offer cannot be resumed.
    void Stop(CString id) override { Cancel(id); }
    void Cancel(CString id) override;
    void Resume(CString) override {}

    // 1 when the offer was started, 0 without a path. The peer's desktop client ("kx") is addressed.
    int SendOnline(const CString& id, const TransferFileDesc& file, const FullJid& peer);
    // Downloads an offered file into `path`.
    void ReceiveOnline(const OnlineFile& offer, const CString& path);
    // Asks the peer (a full JID) which base addresses of this client's server it reaches; the completion
    // gets a PingReachable.
    void Ping(const CString& peer, Callback completion, AsyContext* context);
    OnlineFile* FindPendingOffer(const CString& id);
    void RemovePendingOffer(const CString& id);

    // The "kx" address of a peer.
    static CString PeerAddress(const FullJid& peer);
    // The own full JID.
    static FullJid Own();
    // True when `url` is a plain HTTP address of a peer's server for the file `id`.
    static bool IsPeerFileUrl(const CString& url, const CString& id);

    void OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job);

private:
    class PingContext;

    void End(const CString& id, int result);
    void OnPingReply(AsyContext* context, void* result);
    void OnPingAnswer(AsyContext* context, void* reply);
    void OnCancelReply(AsyContext* context, void* reply);
    void OnOfferReceived(const OnlineFile* offer);
    void OnOfferWithdrawn(const PeerFileNotice* notice);
    void OnDisconnected(int reason);
    void OnServeStarted(const CString* transfer, const CString* file);
    void OnServeProgress(const CString* transfer, const CString* file, std::uint64_t done, std::uint64_t total,
                         std::uint32_t speed);
    void OnServeEnded(const CString* transfer, const CString* file, int code, int reason, std::uint64_t done,
                      const CString* info);

    IProto_FileTransfer* m_proto = nullptr;
    IData_FileTransfer* m_table = nullptr;
    IFileTransfer* m_engine = nullptr;
    IHttpServer* m_server = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICmnFileService* m_service = nullptr;
    std::list<OnlineFile> m_offers;
};
