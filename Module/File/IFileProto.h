#pragma once
// The newer file stack's requests to the file service ("zadoz") and to other clients (the online-file
// namespace), the answers to other clients' file requests, and the file service's pushes about offline
// and chat-room files.
//
// Every operation takes its request, a completion (may be empty) and a caller context (or null). The
// completion runs exactly once on the user-interface thread with that context and a pointer to the
// reply record named beside the operation (valid only during the call; code 0 success, -1 for an error
// reply, a missing answer element, a time-out or a lost connection); the context is deleted right after.
// Nothing fails synchronously. Call on the user-interface thread only.
//
// Received requests and pushes come out through the hooks and signals below, on the user-interface
// thread, with records that live only during the call.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <list>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

class HandleReqContext;

// ---- requests

// What the file service is asked for an upload address.
struct AppFileUploadRequest {
    enum Kind { kChatImage = 1, kAvatar = 2, kOffline = 3, kChatRoom = 4, kTemp = 0 };
    int kind = kTemp;       // any value other than 1 to 4 is a temporary file
    CString fileId;         // the server's id of the file; empty for a new file
    CString digest, name;
    std::int64_t size = 0;
    CString receiver;       // kOffline: the receiver's JID; kChatRoom: the chat room's JID
    std::int64_t smallSize = -1;  // kChatImage: the size of the small picture; -1: none
    CString mimeType;       // kTemp
};

// A file offered to a peer (sendRemoteFile, sendOnlineFileEx), or by one (peer = the sender).
struct OnlineFileOffer {
    CString id;
    CString peer;  // a full JID
    CString type, msgId, name;
    CString url;   // sendOnlineFileEx only
    std::int64_t size = 0;
    Poco::LocalDateTime createTime;
};

// The end of a peer transfer (updateRemoteFile, updateOnlineFile); received ones carry the sender as peer.
struct OnlineFileUpdate {
    CString id;
    CString peer;  // a full JID
    bool hasResult = false;  // updateRemoteFile only
    bool isSuccess = false;
};

// toOnline, toOffline, cancelOnlineFile; received ones carry the sender as peer.
struct PeerFileRequest {
    CString id;
    CString peer;  // a full JID
};

// The addresses of this client's file server offered to a peer for probing.
struct PingRequest {
    CString peer;  // a full JID
    std::vector<CString> urls;
};

// ---- reply records

struct FileTokenResult {
    int code = -1;
    CString token;
};

// File ids (appFileId) or reachable server addresses (pingHttpServer), in reply order.
struct FileIdListResult {
    int code = -1;
    std::vector<CString> items;
};

struct AppFileUploadResult {
    int code = -1;
    bool alreadyStored = false;  // the service holds the file already: no upload is needed
    CString fileId;
    CString url;  // the upload URL, or the download URL when alreadyStored
};

struct FilePlainResult {
    int code = -1;
};

// ---- pushes

// sendOfflineFile, createOfflineFile and createChatRoomShared of the file service.
struct SharedFileEvent {
    CString id;
    CString operatorJid;  // for a chat-room share: the uploader
    CString peer;         // sendOfflineFile: the receiver; createOfflineFile: the sender; createChatRoomShared: the room
    CString kind;         // always "File"
    CString msgId;        // a copy of id
    CString name, url, digest;
    std::int64_t size = 0;
    Poco::LocalDateTime creationDate;
};

class IFileProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)
    // A peer's pingHttpServer: the addresses it offers, and the request to answer (the receiver owns it
    // and answers it exactly once with ReplyResult or ReplyError).
    using PingHandler = fastdelegate::FastDelegate<void(const std::vector<CString>&, HandleReqContext*)>;
    // A peer's toOnline or toOffline: the file id, and the request to answer as above (its sender is in
    // the request record). Only requests from the peer of the offer they name reach the handler.
    using PeerRequestHandler = fastdelegate::FastDelegate<void(const CString&, HandleReqContext*)>;

    // Installed by their users; installing replaces the one before. While a hook is empty, its requests
    // are answered with an error.
    PingHandler PingRequested;
    PeerRequestHandler ToOnlineRequested;
    PeerRequestHandler ToOfflineRequested;

    // Peers' offers and notices. An update or cancel is emitted only when it comes from the peer of the
    // offer it names (an offer this module sent or received); others are refused with an error. An offer
    // whose id is remembered with another peer is refused too: nobody takes over another's offer.
    Signal<const OnlineFileOffer*> RemoteFileOffered;    // sendRemoteFile
    Signal<const OnlineFileUpdate*> RemoteFileUpdated;   // updateRemoteFile
    Signal<const OnlineFileOffer*> OnlineFileOffered;    // sendOnlineFileEx
    Signal<const OnlineFileUpdate*> OnlineFileUpdated;   // updateOnlineFile
    Signal<const PeerFileRequest*> OnlineFileCancelled;  // cancelOnlineFile
    // The file service's pushes, only from the file service (or, in the chat-room namespace, the
    // chat-room service) of the signed-in account's domain.
    Signal<const SharedFileEvent*> OfflineFilePushed;

    // To the file service.
    virtual void ApplyDownloadToken(ReplyFn completion, AsyContext* context) = 0;          // FileTokenResult
    virtual void AppFileId(int kind, ReplyFn completion, AsyContext* context) = 0;         // FileIdListResult
    virtual void AppFileUpload(const AppFileUploadRequest& request, ReplyFn completion,
                               AsyContext* context) = 0;                                   // AppFileUploadResult
    // To a peer.
    virtual void PingHttpServer(const PingRequest& request, ReplyFn completion, AsyContext* context) = 0;  // FileIdListResult
    virtual void ToOnline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) = 0;   // FilePlainResult
    virtual void ToOffline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) = 0;  // FilePlainResult
    virtual void SendRemoteFile(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) = 0;
    virtual void UpdateRemoteFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) = 0;
    virtual void SendOnlineFileEx(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) = 0;
    virtual void UpdateOnlineFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) = 0;
    virtual void CancelOnlineFile(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // To the file service again (FilePlainResult).
    virtual void ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void DownloadedChatRoomShared(const CString& shareId, ReplyFn completion, AsyContext* context) = 0;
    virtual void ReceivedOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IFileProto() = default;
};
