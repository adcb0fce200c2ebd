#pragma once
// The older file stack's requests: to the file service ("zadoz"), the chat-room service ("xqconference")
// and the privacy service ("ruzirezad"), and to other clients (the online-file namespace); and the other
// clients' requests of that stack as they reach this client.
//
// Every asynchronous operation ends with (completion, context): the completion runs exactly once on the
// user-interface thread with the context and a pointer to the reply record named beside the operation
// (valid only during the call; Code 0 success, -1 for an error reply, a missing answer element, a
// time-out or a lost connection), and the context is deleted right after. Nothing fails synchronously.
// Every value placed into a request is escaped. User-interface thread only.
//
// Other clients' requests come out through the signals and hooks below, with records valid during the
// call. Requests about an offer are taken only from the peer of that offer (one this module sent or
// received); each is answered by the module (an empty result, or a stanza error when refused) unless it
// goes to a hook, which answers it through its HandleReqContext.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "Module/File/IFileProto.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/FileTransfer/FileTransferLimits.h"
#include "Module/FileTransfer/ServerFile.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

class HandleReqContext;
class TiXmlElement;

// ---- requests

// File kinds of appFileId and appFileUpload.
namespace FileKind {
constexpr int kTemp = 0;  // any value other than 1 to 4
constexpr int kChatImage = 1;
constexpr int kAvatar = 2;
constexpr int kOffline = 3;
constexpr int kChatRoom = 4;
}  // namespace FileKind

// What appFileUpload asks an upload address for.
struct AppFileUploadArgs {
    CString FileId;
    int Kind = FileKind::kTemp;
    CString Name;
    CString Note;  // not sent
    std::int64_t Size = 0;
    CString Id, Url, Digest, MimeType;  // each sent only when not empty
    CString Receiver;                   // FileKind::kOffline
    CString ChatRoomJid;                // FileKind::kChatRoom
    bool IsHighQuality = false;         // FileKind::kChatImage and kAvatar
};

// The end of a transfer between peers, sent to the peer (updateRemoteState) or received from it (Peer is
// then the sender).
struct RemoteStateArgs {
    CString FileId;
    CString Peer;
    bool IsEnd = false;
    bool IsSuccess = false;
};

struct OnlineStateArgs {
    CString FileId;
    CString Peer;
    bool IsSuccess = false;
};

// Statuses of offline files; the same numbers are the flags of GetOfflineFiles' filter.
enum OfflineFileStatus { kOfflineActive = 1, kOfflineDead = 2, kOfflineReceived = 4, kOfflineRefused = 8, kOfflineIgnored = 16 };

// ---- reply records

struct ProtoCodeResult {
    int Code = -1;
};

struct TextResult {
    int Code = -1;
    CString Text;
};

struct UploadAddressResult {
    int Code = -1;
    int IsExist = 0;  // 1: the service holds the file already and Url is where it is; else Url takes the upload
    CString FileId;
    CString Url;
};

struct SystemPropertiesResult {
    int Code = -1;
    FileTransferLimits Limits;
};

struct OfflineFileEntry {
    CString Id, Name, Sender, Receiver, AccessableUrl, Digest;
    std::int64_t Size = 0;
    Poco::LocalDateTime CreationDate;
    CString Operator;  // the answer's "operator", the same for every entry of one answer
    int Status = kOfflineDead;
};

struct OfflineFileListResult {
    int Code = -1;
    std::vector<OfflineFileEntry> Files;
};

struct CountResult {
    int Code = -1;
    int Count = 0;
};

// transpondOfflineFile: the forwarded file's new id, its source and its receiver.
struct StrTriple {
    int Code = -1;
    CString NewId, SrcId, Receiver;
};

struct RoomSharedEntry {
    CString Id, Name, Uploader, AccessableUrl, Digest;
    std::int64_t Size = 0;
    Poco::LocalDateTime CreationDate;
    int DownloadCount = 0;
    bool IsProcessed = true;
    CString ChatRoomJid;
};

struct RoomSharedListResult {
    int Code = -1;
    std::vector<RoomSharedEntry> Entries;
};

struct DownloadedSharedResult {
    int Code = -1;
    CString Id;
    int DownloadCount = 0;
};

// pingHttpServer: the addresses the peer reached, in its order.
struct PingResult {
    int Code = -1;
    std::vector<CString> Addresses;
};

struct RemoteFileStateResult {
    int Code = -1;
    CString FileId;
    bool IsOnline = false;
    bool IsCancel = false;
};

// ---- other clients' requests

// A request about one offer (cancelOnlineFile, cancelOnlineFolderFile, getOnlineFolderFile, cancel,
// toOnline, toOffline): its file id and the sender (a full JID).
struct PeerFileNotice {
    CString FileId;
    CString Peer;
};

// remoteUploadProgress.
struct RemoteProgressNotice {
    CString FileId;
    CString Peer;
    int Rate = 0;
    std::int64_t CurrentSize = 0;
};

// A chat file offered by a peer (remoteFileSend, onlineFileSend).
struct PeerChatFileOffer {
    CString FileId;
    CString Type;  // "voice", "image", "folder" or "normal"
    CString Name;
    std::int64_t Size = 0;
    std::int64_t CreateTimeMicros = 0;  // since 1970-01-01 00:00 UTC
    CString Addr;  // where the file can be fetched
    CString Peer;  // the sender, a full JID
};

class IProto_FileTransfer {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller's context, reply record*)
    // A peer's request that needs an answer with data: the request's record and the request to answer
    // (the receiver owns it and answers it exactly once with ReplyResult or ReplyError).
    using PingHandler = fastdelegate::FastDelegate<void(const std::vector<CString>&, HandleReqContext*)>;
    using QueryHandler = fastdelegate::FastDelegate<void(const PeerFileNotice&, HandleReqContext*)>;

    // The end of GetOwnChatRoomShared that means "no end": microseconds since 1970, in the year 2952.
    static constexpr std::int64_t kOpenEndMicros = 31000000000000000;

    // Installed by their users (installing replaces the one before). A ping goes to the newer file
    // stack's hook when that has one; while both are empty it is refused. A queryRemoteFile while the
    // hook is empty is refused.
    PingHandler PingRequested;
    QueryHandler RemoteFileQueried;

    // Peers' offers and notices, each answered with an empty result after the emission.
    Signal<const OnlineFile*> OnlineFileOffered;           // sendOnlineFile (Session.From: the sender)
    Signal<const PeerFileNotice*> OnlineFileWithdrawn;     // cancelOnlineFile
    Signal<const OnlineFolderFile*> FolderOffered;         // sendOnlineFolderFile
    Signal<const PeerFileNotice*> FolderRequested;         // getOnlineFolderFile
    Signal<const PeerFileNotice*> FolderWithdrawn;         // cancelOnlineFolderFile
    Signal<const PeerChatFileOffer*> RemoteFileOffered;    // remoteFileSend
    Signal<const PeerChatFileOffer*> OnlineChatFileOffered;  // onlineFileSend
    Signal<const RemoteProgressNotice*> RemoteUploadProgressed;  // remoteUploadProgress
    Signal<const RemoteStateArgs*> RemoteStateUpdated;     // updateRemoteState
    Signal<const OnlineStateArgs*> OnlineStateUpdated;     // updateOnlineState
    Signal<const PeerFileNotice*> RemoteFileCancelled;     // cancel
    Signal<const PeerFileNotice*> ToOnlineRequested;       // toOnline
    Signal<const PeerFileNotice*> ToOfflineRequested;      // toOffline

    // ---- the file service: tokens, upload addresses, file ids, limits

    virtual void ApplyDownloadToken(ReplyFn completion, AsyContext* context) = 0;  // FileTokenResult
    // kind 4: "applyUploadImg" with type "headImg"; 2: "applyUploadTempFile" type "chatImg"; else type "temp".
    virtual void ApplyUploadImage(const CString& name, int kind, const CString& mimeType, std::uint64_t size,
                                  const CString& digest, ReplyFn completion, AsyContext* context) = 0;  // UploadAddressResult
    // An id of the batch the service handed out before, or a new batch's last (TextResult).
    virtual void AppFileId(int kind, ReplyFn completion, AsyContext* context) = 0;
    virtual void AppFileUpload(const AppFileUploadArgs& args, ReplyFn completion, AsyContext* context) = 0;  // UploadAddressResult
    virtual void GetSystemProperties(ReplyFn completion, AsyContext* context) = 0;  // SystemPropertiesResult
    // An empty POST to the address; nothing is reported.
    virtual void SendHttp(const CString& address) = 0;

    // ---- offline files, chat-room shared files, search

    virtual void ApplySendOfflineFile(const CString& name, const CString& receiver, std::uint64_t size,
                                      const CString& digest, ReplyFn completion, AsyContext* context) = 0;  // UploadAddressResult
    virtual void ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) = 0;  // ProtoCodeResult
    virtual void RefuseOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) = 0;    // ProtoCodeResult
    virtual void DelOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) = 0;       // ProtoCodeResult
    virtual void IgnoreOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) = 0;  // ProtoCodeResult
    virtual void TranspondOfflineFile(const CString& srcId, const CString& receiver, ReplyFn completion,
                                      AsyContext* context) = 0;  // StrTriple
    virtual void GetUnProcessedOfflineFiles(ReplyFn completion, AsyContext* context) = 0;  // OfflineFileListResult
    virtual void GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber, ReplyFn completion,
                                   AsyContext* context) = 0;  // RoomSharedListResult
    // A start at the epoch and an end at kOpenEndMicros leave their elements out.
    virtual void GetOwnChatRoomShared(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end, bool ascending,
                                      int startIndex, int maxNumber, ReplyFn completion,
                                      AsyContext* context) = 0;  // RoomSharedListResult
    // Times as C time values; the end is sent as the last millisecond before it.
    virtual void GetOfflineFilesCount(const CString& peer, std::int64_t start, std::int64_t end, ReplyFn completion,
                                      AsyContext* context) = 0;  // CountResult
    virtual void GetOfflineFile(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) = 0;  // OfflineFileListResult
    // `statuses`: OfflineFileStatus flags (0: any); an empty peer: every peer. The end is not sent.
    virtual void GetOfflineFiles(const CString& peer, const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                                 bool ascending, int startIndex, int maxNumber, int statuses, ReplyFn completion,
                                 AsyContext* context) = 0;  // OfflineFileListResult
    virtual void ApplySendChatRoomShared(const CString& name, std::uint64_t size, const CString& roomJid,
                                         const CString& digest, ReplyFn completion, AsyContext* context) = 0;  // UploadAddressResult
    virtual void DownloadedChatRoomShared(const CString& sharedId, ReplyFn completion, AsyContext* context) = 0;  // DownloadedSharedResult
    virtual void GetChatRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) = 0;  // CountResult
    virtual void SearchFile(const CString& key, const std::list<CString>& excludedIds, ReplyFn completion,
                            AsyContext* context) = 0;  // OfflineFileListResult
    // Chat files of archived file messages (a "file" element of an offline file, a "chatRoomShared"
    // element); the caller owns them.
    virtual std::unique_ptr<FTRAN::NormalFile> MakeOfflineChatFile(const TiXmlElement* file, const CString& resource) = 0;
    virtual std::unique_ptr<FTRAN::NormalFile> MakeRoomSharedChatFile(const TiXmlElement* share,
                                                                      const CString& roomJid) = 0;

    // ---- other clients (ProtoCodeResult unless stated)

    virtual void SendOnlineFile(const OnlineFile& file, const CString& peer, ReplyFn completion, AsyContext* context) = 0;
    virtual void CancelOnlineFile(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void PingHttpServer(const CString& peer, const std::vector<CString>& addresses, ReplyFn completion,
                                AsyContext* context) = 0;  // PingResult
    // TextResult: the offered file's id, also when the offer failed.
    virtual void SendOnlineFolderFile(const OnlineFolderFile& file, const CString& peer, ReplyFn completion,
                                      AsyContext* context) = 0;
    virtual void CancelOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                        AsyContext* context) = 0;
    virtual void GetOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                     AsyContext* context) = 0;
    // A chat file of a one-to-one chat only; any other file is refused without a request and without
    // its completion (the context is deleted).
    virtual void RemoteFileSend(const FTRAN::BaseFile& file, const CString& address, ReplyFn completion,
                                AsyContext* context) = 0;
    virtual void OnlineFileSend(const FTRAN::BaseFile& file, ReplyFn completion, AsyContext* context) = 0;
    virtual void RemoteUploadProgress(const CString& fileId, const CString& peer, int rate, std::int64_t currentSize,
                                      ReplyFn completion, AsyContext* context) = 0;
    virtual void UpdateRemoteState(const RemoteStateArgs& args, ReplyFn completion, AsyContext* context) = 0;
    virtual void CancelRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void ToOnline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void ToOffline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void ToOfflineEx(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) = 0;
    virtual void QueryRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                 AsyContext* context) = 0;  // RemoteFileStateResult
    virtual void UpdateOnlineState(const OnlineStateArgs& args, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_FileTransfer() = default;
};
