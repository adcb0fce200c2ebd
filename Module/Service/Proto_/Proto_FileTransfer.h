#pragma once
// The protocol module of the older file stack (IProto_FileTransfer): request texts, the reading of
// replies, the file ids the file service hands out in batches (kept per kind until used, dropped when
// the user signs out), and other clients' requests of this stack. User-interface thread only.
//
// Other clients' requests share the online-file namespace with the newer file stack (FileProto): this
// module takes the operations only this stack speaks, and cancelOnlineFile, toOnline and toOffline only
// for offers it sent or received; a ping only when it has a hook and the newer stack has none. Whatever
// neither takes is refused by the XMPP bridge.
#include <deque>
#include <map>
#include <string>

#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/PeerOffers.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class ICtrl_UserSession;
class IVizClient;

class CProto_FileTransfer : public IProto_FileTransfer, public ModuleImpl<CProto_FileTransfer> {
public:
    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;
    static constexpr int kPingTimeoutMs = 1200;
    static constexpr int kFolderOfferTimeoutMs = 80000;

    CProto_FileTransfer();
    ~CProto_FileTransfer() override;

    // IModule: finds IVizClient (requests, other clients' requests) and the session controller (its
    // logout drops the kept file ids).
    void Load() override;
    // Frees the kept file ids.
    void Clear() override;

    // IProto_FileTransfer
    void ApplyDownloadToken(ReplyFn completion, AsyContext* context) override;
    void ApplyUploadImage(const CString& name, int kind, const CString& mimeType, std::uint64_t size,
                          const CString& digest, ReplyFn completion, AsyContext* context) override;
    void AppFileId(int kind, ReplyFn completion, AsyContext* context) override;
    void AppFileUpload(const AppFileUploadArgs& args, ReplyFn completion, AsyContext* context) override;
    void GetSystemProperties(ReplyFn completion, AsyContext* context) override;
    void SendHttp(const CString& address) override;

    void ApplySendOfflineFile(const CString& name, const CString& receiver, std::uint64_t size, const CString& digest,
                              ReplyFn completion, AsyContext* context) override;
    void ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void RefuseOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void DelOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void IgnoreOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) override;
    void TranspondOfflineFile(const CString& srcId, const CString& receiver, ReplyFn completion,
                              AsyContext* context) override;
    void GetUnProcessedOfflineFiles(ReplyFn completion, AsyContext* context) override;
    void GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber, ReplyFn completion,
                           AsyContext* context) override;
    void GetOwnChatRoomShared(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end, bool ascending,
                              int startIndex, int maxNumber, ReplyFn completion, AsyContext* context) override;
    void GetOfflineFilesCount(const CString& peer, std::int64_t start, std::int64_t end, ReplyFn completion,
                              AsyContext* context) override;
    void GetOfflineFile(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) override;
    void GetOfflineFiles(const CString& peer, const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                         bool ascending, int startIndex, int maxNumber, int statuses, ReplyFn completion,
                         AsyContext* context) override;
    void ApplySendChatRoomShared(const CString& name, std::uint64_t size, const CString& roomJid, const CString& digest,
                                 ReplyFn completion, AsyContext* context) override;
    void DownloadedChatRoomShared(const CString& sharedId, ReplyFn completion, AsyContext* context) override;
    void GetChatRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) override;
    void SearchFile(const CString& key, const std::list<CString>& excludedIds, ReplyFn completion,
                    AsyContext* context) override;
    std::unique_ptr<FTRAN::NormalFile> MakeOfflineChatFile(const TiXmlElement* file, const CString& resource) override;
    std::unique_ptr<FTRAN::NormalFile> MakeRoomSharedChatFile(const TiXmlElement* share, const CString& roomJid) override;

    void SendOnlineFile(const OnlineFile& file, const CString& peer, ReplyFn completion, AsyContext* context) override;
    void CancelOnlineFile(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void PingHttpServer(const CString& peer, const std::vector<CString>& addresses, ReplyFn completion,
                        AsyContext* context) override;
    void SendOnlineFolderFile(const OnlineFolderFile& file, const CString& peer, ReplyFn completion,
                              AsyContext* context) override;
    void CancelOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                AsyContext* context) override;
    void GetOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                             AsyContext* context) override;
    void RemoteFileSend(const FTRAN::BaseFile& file, const CString& address, ReplyFn completion,
                        AsyContext* context) override;
    void OnlineFileSend(const FTRAN::BaseFile& file, ReplyFn completion, AsyContext* context) override;
    void RemoteUploadProgress(const CString& fileId, const CString& peer, int rate, std::int64_t currentSize,
                              ReplyFn completion, AsyContext* context) override;
    void UpdateRemoteState(const RemoteStateArgs& args, ReplyFn completion, AsyContext* context) override;
    void CancelRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void ToOnline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void ToOffline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void ToOfflineEx(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void QueryRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void UpdateOnlineState(const OnlineStateArgs& args, ReplyFn completion, AsyContext* context) override;

    // Texts shared with the tests.
    // The name of a file kind in requests: "chatImg", "avatar", "offline", "chatroom", else "temp".
    static CString KindName(int kind);
    // The peer's desktop client: its bare JID followed by "/kx".
    static CString ResourceAddress(const CString& peer);
    // `op` holding one `child` element with the attributes in order (values escaped), laid out with a
    // four-space indent and line breaks.
    static CString OneChildDocument(const char16_t* op, const char16_t* child,
                                    const std::vector<std::pair<const char16_t*, CString>>& attributes);
    // The offline-file status of a status text.
    static int StatusOf(const CString& text);

    enum class Reply;
    class ReplyContext;

private:
    void SendToService(const CString& service, const CString& ns, const CString& body, Reply reply,
                       ReplyFn completion, AsyContext* context, int extra = 0);
    void SendFile(const CString& body, Reply reply, ReplyFn completion, AsyContext* context, int extra = 0);
    void SendRoom(const CString& body, Reply reply, ReplyFn completion, AsyContext* context);
    // A set IQ to another client; `text` travels back in the reply's record where one carries it.
    void SendToPeer(const CString& to, const CString& body, Reply reply, int timeoutMs, ReplyFn completion,
                    AsyContext* context, const CString& text = CString(), bool withId = false);
    bool PeerOfChatFile(const FTRAN::BaseFile& file, CString& peer) const;
    void OnReply(AsyContext* context, void* result);
    std::deque<CString>* IdsOf(int kind);

    void OnIqRequest(IqRequest* request, const std::string& stanza, int* handled);
    void OnLogout(int reason);

    IVizClient* m_viz = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    CallbackMap m_replies;
    std::map<int, std::deque<CString>> m_fileIds;  // kind → ids not yet handed out, newest last
    PeerOffers m_offers;
};
