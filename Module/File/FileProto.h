#pragma once
// The protocol module of the newer file stack: request texts, the reading of replies, the answers to
// other clients' file requests, and the file service's pushes. Keeps its pending completions and the
// peer of every recent peer offer, sent or received (so that updates, cancels and requests to go online
// or offline are taken only from that peer, and no other peer can offer the same id). Used on the
// user-interface thread only.
#include <string>

#include "Module/File/IFileProto.h"
#include "Module/PeerOffers.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class FileProto : public IFileProto, public ModuleImpl<FileProto> {
public:
    // Offers remembered for the updates and cancels that follow them; the oldest go first.
    static constexpr std::size_t kMaxRememberedOffers = PeerOffers::kMaxRemembered;

    FileProto() = default;
    ~FileProto() override;

    // IModule: finds IVizClient and listens to its messages (pushes) and IQ requests (peers).
    void Load() override;

    // IFileProto
    void ApplyDownloadToken(ReplyFn completion, AsyContext* context) override;
    void AppFileId(int kind, ReplyFn completion, AsyContext* context) override;
    void AppFileUpload(const AppFileUploadRequest& request, ReplyFn completion, AsyContext* context) override;
    void PingHttpServer(const PingRequest& request, ReplyFn completion, AsyContext* context) override;
    void ToOnline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) override;
    void ToOffline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) override;
    void SendRemoteFile(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) override;
    void UpdateRemoteFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) override;
    void SendOnlineFileEx(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) override;
    void UpdateOnlineFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) override;
    void CancelOnlineFile(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) override;
    void ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) override;
    void DownloadedChatRoomShared(const CString& shareId, ReplyFn completion, AsyContext* context) override;
    void ReceivedOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) override;

    // The texts, without sending (shared with the tests). Every value is escaped.
    static CString AppFileUploadBody(const AppFileUploadRequest& request);
    static CString FileKindText(int kind);

private:
    enum class ReplyKind { Token, FileIds, Upload, ServerAddrs, Plain };
    class ReplyContext;

    // Registers the completion under a new request number and sends the IQ.
    void Send(const CString& iq, ReplyKind kind, int sends, ReplyFn completion, AsyContext* context);
    void SendToService(const CString& type, const CString& body, ReplyKind kind, ReplyFn completion,
                       AsyContext* context);
    void SendToPeer(const CString& peer, const CString& body, int sends, ReplyFn completion, AsyContext* context);
    void OnReply(AsyContext* context, void* argument);

    void OnIqRequest(IqRequest* request, const std::string& stanza, int* handled);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
    PeerOffers m_offers;
};
