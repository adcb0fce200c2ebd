#pragma once
// A whole folder sent straight to a peer client (task type 7). The sender offers a description of the
// folder; when the receiver asks for it, the sender packs it into one ZIP archive, publishes the archive
// on its HTTP server and offers it; the receiver downloads the archive next to its target, unpacks it
// into the target (nothing may land outside it; the archive limits apply) and deletes it once the unpack
// succeeded. Packing and unpacking report a percentage of their own. User-interface thread only; the
// archive work runs on temporary threads.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/FileTransfer/ITransferHandler.h"
#include "Module/Service/VizRecords.h"
#include "base/CallbackMap.h"

class FilePackager;
class ICmnFileService;
class IData_FileTransfer;
class IFileTransfer;
class IHttpServer;
class IProto_FileTransfer;
class ITimer;
class ITrdDispatch;
class OnlineHandler;
struct HttpTransferJob;
struct PeerFileNotice;
struct TimerTick;
struct TransferProgressInfo;
struct TransferTask;

class OnlineFolderHandler : public ITransferHandler {
public:
    using Callback = CallbackMap::Callback;

    static constexpr std::uint64_t kUnit = 104857600;  // progress ticks slow down beyond 13 of these
    static constexpr int kBusyIdle = 0, kBusyPacking = 1, kBusyUnpacking = 2;

    OnlineFolderHandler();
    ~OnlineFolderHandler();
    OnlineFolderHandler(const OnlineFolderHandler&) = delete;
    OnlineFolderHandler& operator=(const OnlineFolderHandler&) = delete;

    // `online` pings the peer for this handler too.
    void Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine, IHttpServer* server,
              ITimer* timer, ITrdDispatch* dispatcher, OnlineHandler* online, ICmnFileService* service);
    // Lets go of the modules it listens to (they go first).
    void Detach();

    // Stop is Cancel, except while the task packs or unpacks (then nothing happens).
    void Stop(CString id) override;
    void Cancel(CString id) override;
    // Resumes a folder whose offer still stands: a receiver asks for the archive again.
    void Resume(CString id) override;

    // 1 when started, 0 without a path. `folder.Digest` is the text carried to the offers.
    int SendOnlineFolder(const CString& id, const TransferFileDesc& folder, const FullJid& peer);
    // Accepts an offered folder into `target` (the folder to create or fill).
    void ReceiveOnlineFolder(const OnlineFolderFile& offer, const CString& target);
    OnlineFolderFile* FindPendingOffer(const CString& id);
    bool IsSendingFolder(const CString& path) const;

    // The tick of the packing and unpacking progress (and, with `waiting`, of the receiver's wait).
    static int TickMs(std::int64_t size, bool waiting);

    void OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job);
    // The session's connection was lost: nothing is served any more.
    void OnDisconnected();

private:
    class FolderContext;

    TransferTask* Pending(const CString& id);
    void RemovePending(const CString& id);
    void RemoveOffer(const CString& id);
    void EndTask(const CString& id, int result);
    int Busy(const CString& id) const;
    // A repeating tick that raises the task's percentage by one, up to `cap`.
    int StartTimer(const CString& id, int ms, int cap);
    void KillTimer(int& timerId);
    void EmitPercent(const CString& id, int percent, std::uint32_t rate);
    CString ArchiveOf(const TransferTask& task) const;
    CString ReceiveFolder() const;

    void OnPingReply(AsyContext* context, void* result);
    void OnSendDescription(AsyContext* context, void* reply);
    void OnSendArchive(AsyContext* context, void* reply);
    void OnRequested(const PeerFileNotice* notice);
    void OnPacked(AsyContext* context, int* result);
    void OnOffered(const OnlineFolderFile* offer);
    void OnAskReply(AsyContext* context, void* reply);
    void OnUnpacked(AsyContext* context, int* result);
    void OnWithdrawn(const PeerFileNotice* notice);
    void OnCancelReply(AsyContext* context, void* reply);
    void OnServeStarted(const CString* transfer, const CString* file);
    void OnServeProgress(const CString* transfer, const CString* file, std::uint64_t done, std::uint64_t total,
                         std::uint32_t speed);
    void OnServeEnded(const CString* transfer, const CString* file, int code, int reason, std::uint64_t done,
                      const CString* info);
    void OnEngineProgress(const CString* id, std::uint64_t done, std::uint64_t total, std::uint32_t speed);
    void OnTick(AsyContext* data, TimerTick* tick);

    IProto_FileTransfer* m_proto = nullptr;
    IData_FileTransfer* m_table = nullptr;
    IFileTransfer* m_engine = nullptr;
    IHttpServer* m_server = nullptr;
    ITimer* m_timer = nullptr;
    OnlineHandler* m_online = nullptr;
    ICmnFileService* m_service = nullptr;
    std::unique_ptr<FilePackager> m_packager;
    std::list<OnlineFolderFile> m_offers;
    std::list<TransferTask> m_pending;   // one per folder being sent or received
    std::map<CString, int> m_busy;       // id → kBusy…
    std::vector<CString> m_sending;      // folder paths being sent
    std::map<CString, int> m_progress;   // id → percentage
    std::map<CString, int> m_timers;     // id → its progress timer
};
