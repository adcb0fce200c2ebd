/*
 * Holds the state that transfer requests share: the token, the limits, the running list merges and
 * the four handlers. Callers use the ICtrl_FileTransfer side, while the handlers get a pointer to
 * this same object in Load and come back through the ICmnFileService side for addresses, digests
 * and offsets. Signals from the session, the engine and the handlers end in the private On...
 * methods, which update this state or pass the event on. Load must come before any transfer
 * request, as the handlers have no modules to work with until then.
 */
#pragma once
// The service-layer transfer controller (ICtrl_FileTransfer), the common file service of its four
// handlers with the file-service token (ICmnFileService), and their owner. The token is asked for once
// per login as a level-0 login task and whenever a URL needs one; downloads that waited for it start
// when it comes. A lost connection cancels the transfers that move and forgets the token.
#include <map>
#include <memory>

#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/FileTransfer/NormalFileHandler.h"
#include "Module/FileTransfer/OfflineHandler.h"
#include "Module/FileTransfer/OnlineFolderHandler.h"
#include "Module/FileTransfer/OnlineHandler.h"
#include "Module/FileTransfer/TransferAuth.h"
#include "Module/Service/IModule.h"

class FileDigest;
class FileUrl;
class ICtrl_UserSession;
class IData_FileTransfer;
class IFileTransfer;
class IHttpServer;
class IProto_FileTransfer;
class IStorage_FileTransfer;
class ITrdDispatch;

class CCtrl_FileTransfer : public ICtrl_FileTransfer, public ICmnFileService, public ModuleImpl<CCtrl_FileTransfer> {
public:
    static constexpr int kTokenTaskLevel = 0;

    // Constructor and destructor are defined in the .cpp, where FileDigest is a complete type; the
    // unique_ptr to it could not be destroyed with only the declaration above.
    CCtrl_FileTransfer();
    ~CCtrl_FileTransfer() override;

    // IModule
    void Load() override;
    void Clear() override;

    // ICtrl_FileTransfer
    bool GetFileInfo(const CString& id, TransferTask& out) override;
    TransferTask* FindFileByPath(const CString& path) override;
    // True only while the online handler still holds the offer. It says nothing about the type of
    // a task in the table, and the same goes for IsOnlineFolder.
    bool IsOnlineFile(const CString& id) override { return m_online.FindPendingOffer(id) != nullptr; }
    bool IsOnlineFolder(const CString& id) override { return m_folder.FindPendingOffer(id) != nullptr; }
    // Hands out the member itself, not a copy. OnProperties overwrites it after a login, so a kept
    // reference shows the new values.
    FileTransferLimits& GetLimits() override { return m_limits; }
    void GetRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) override;
    void GetRoomSharedFiles(const TransferListRequest& request, ReplyFn completion, AsyContext* context) override;
    void GetAllFile(const TransferListRequest& request, ReplyFn completion, AsyContext* context) override;
    bool Download(const CString& id, const CString& path, const CString& url, const CString& query, ReplyFn completion,
                  AsyContext* context) override;
    using ICtrl_FileTransfer::StartDownload;
    // The base class has further StartDownload overloads; without the using-declaration above,
    // this override would hide them from callers that hold the concrete class.
    CString StartDownload(const CString& path, const CString& url, const CString& query,
                          const UrlHelper::RedirectRule& redirects, ReplyFn completion, AsyContext* context) override;
    void Ping(const CString& peer, ReplyFn completion, AsyContext* context) override;
    void Stop(const CString& id) override;
    void Cancel(const CString& id) override;
    void Resume(const CString& id) override;
    void IgnoreOfflineFiles(const std::vector<CString>& fileIds) override;
    CString Upload(const CString& path, int kind, ReplyFn completion, AsyContext* context) override;
    int Send(const CString& id, const TransferFileDesc& file, const FileSessionInfo& session, int type,
             ReplyFn completion, AsyContext* context) override;
    int SendToPeer(const CString& id, const TransferFileDesc& file, const FullJid& peer, int type, ReplyFn completion,
                   AsyContext* context) override;
    void ReceiveFile(const ServerFile* file, const CString& target) override;
    CString ToOnline(const CString& id) override;
    bool CheckOnlineFolder(const CString& path) override { return m_folder.IsSendingFolder(path); }
    CString GetDownloadToken() override;
    void SetFileInfo(const TransferTask& task, ICtrl_FileTransfer::Callback completion, AsyContext* context) override;
    void SetUserData(const CString& id, const CString& data, ICtrl_FileTransfer::Callback completion,
                     AsyContext* context) override;
    void GetAllFileInfo(TasksFn completion, AsyContext* context) override;
    void DelFileInfo(const CString& id, ICtrl_FileTransfer::Callback completion, AsyContext* context) override;

    // ICmnFileService
    void AdjUploadUrl(CString& address) override;
    bool AdjDownloadUrl(CString& address, const CString& id) override;
    void AppendToken(CString& address, const CString& param) override;
    void GetFileDigestAsync(const CString& id, const CString& path, ICmnFileService::Callback completion,
                            AsyContext* context) override;
    bool CancelDigest(const CString& id, int value) override;
    void QueryUploadedOffset(const CString& uploadAddress, FileUrl::Callback completion, AsyContext* context) override;
    bool GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) override;
    // No callback is needed, because the token reaches OnToken through the listener set in Load.
    // The call returns before there is a token, so code that needs one must wait for OnToken.
    void RequestToken() override { m_auth.GetDownloadToken(false, TransferAuth::Callback(), nullptr); }
    void ResetToken(const CString& id) override { m_auth.ResetToken(id); }
    int ToErrorCode(int status) override;

    // Asks for a token as the login task does (for tests: the task of the current login).
    void DoGetToken(std::intptr_t argument, int* reserved);
    const CString& Token() const { return m_auth.Token(); }

private:
    // Only declared here; its definition and its uses are all in the .cpp.
    class ListContext;

    void OnTokenTaskDone(AsyContext* context, void* code);
    void OnToken(const CString& token, const std::vector<CString>& waiting);
    void OnConnected();
    // The reason is not looked at: each kind of disconnect forgets the token and cancels moving
    // transfers alike.
    void OnDisconnected(int reason);
    void OnProperties(AsyContext* context, void* reply);
    void OnEngineBegan(const CString* id);
    void OnEngineProgress(const CString* id, std::uint64_t done, std::uint64_t total, std::uint32_t speed);
    void OnHandlerState(const CString* id, int stage);
    void OnHandlerProgress(const CString* text, const CString* id, std::uint64_t done, std::uint64_t total,
                           std::uint32_t rate);
    void OnHandlerOffer(const ServerFile* file);
    void OnHandlerClosed(const CString* id, const CString* peer);
    void OnHandlerIdChanged(const CString* old, const TransferTask* task);
    void OnRoomList(AsyContext* context, void* reply);
    void OnOfflineList(AsyContext* context, void* reply);
    // Asks for the lists named; the completion gets them merged once every answer came.
    void List(const TransferListRequest& request, bool offline, bool rooms, ReplyFn completion, AsyContext* context);
    void FinishList(int key);
    ITransferHandler& Owner(const CString& id);
    // The installer's address of the update information, when there is one.
    static CString InstallerUrl();

    // The module pointers from here to m_server are set by Load and not owned. A module may be
    // missing, so they are checked for null before use here.
    IData_FileTransfer* m_table = nullptr;
    IProto_FileTransfer* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IStorage_FileTransfer* m_storage = nullptr;
    IFileTransfer* m_engine = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IHttpServer* m_server = nullptr;
    // Declared before the handlers, so it is destroyed after them and is still there if one asks
    // for a token while it is being torn down.
    TransferAuth m_auth;
    std::unique_ptr<FileDigest> m_digest;
    std::unique_ptr<FileUrl> m_offsets;
    // Keeps the caller's completion and context under the list's key. The two maps below use the
    // same key, and FinishList clears all three together.
    CallbackMap m_lists;
    std::map<int, std::unique_ptr<TransferListResult>> m_merges;  // GetAllFile, until both replies came
    std::map<int, int> m_mergeDone;                               // key → replies still to come
    FileTransferLimits m_limits;
    // The order of the handlers matters: members are destroyed in reverse, so m_folder goes before
    // m_online, whose address it was given in Load.
    NormalFileHandler m_normal;
    OfflineHandler m_offline;
    OnlineHandler m_online;
    OnlineFolderHandler m_folder;
    // The number of the login task that fetches the token, or 0 when none is registered.
    int m_tokenTask = 0;
    // True between Load and Clear; it keeps either from running twice in a row.
    bool m_loaded = false;
};
