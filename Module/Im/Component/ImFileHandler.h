#pragma once
// The file parts of chat messages: ties the images, voice messages, files, folders, short videos and the
// pictures of news and function items of messages to the records of the file controller (IFileCtrl), one
// record per file key, and turns the file offers and notices of peers and of the file service into
// messages. Owned by the message controller, which calls it from its send, receive, history and file
// roads and follows its four signals.
//
// File keys: an item's file is known by the item's "Id", its thumbnail (or a short video's first frame)
// by the "Id" followed by "_thumbnail" (FileKey). The same text is the id of the file controller's record,
// so a record finds its message through the messages kept here under each key (each key its own copy).
// A file offered to a peer through the file service is announced under the record id + "_remote".
//
// User-interface thread only: every operation, completion, hook and signal runs there. An operation with
// a completion (ReplyFn, may be empty) and a caller context answers exactly once with a pointer to the
// record named beside it (valid only during the call; its first field is the code, 0 success, -1
// failure); the context is deleted right after. Signal arguments live only during the emission. File
// names that come with messages and offers become paths only through FileHelper::SafeFileName, inside the
// user's folders.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/File/IFileCtrl.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class HandleReqContext;
class ICtrl_UserSession;
class IConfigCtrl;
class IFileProto;
class ITrdDispatch;
struct OnlineFileOffer;
struct OnlineFileUpdate;
struct PeerFileRequest;
struct SharedFileEvent;

// The file of an item that ReceiveFile, ResumeFile, CancelFile and ResetFile act on.
struct ItemFileRequest {
    CString ItemId;
    bool Thumbnail = false;  // the thumbnail (or first frame) rather than the file
    CString Path;            // the target of a download; empty: the item's default place
    bool PlainKey = false;   // find the message under the item key even for a thumbnail
};

// The settings of chat images that the server tunes (general configuration "image.…").
struct ImageSettings {
    bool thumbnailGeneratedByLocal = false;          // a thumbnail made here is announced and uploaded
    int thumbnailSize = 300;                         // longest side of a thumbnail, in pixels
    std::int64_t thumbnailGeneratingLimit = 102400;  // bytes above which an image gets a thumbnail
    std::int64_t gifGeneratingLimit = 1048576;       // the same for a GIF
    std::int64_t asFileLimit = 10485760;             // bytes above which an image is sent as a file
};

// GetOldFiles: the messages whose first item was completed from the older store.
struct OldFileMsgsResult {
    int code = -1;
    std::vector<ImMsg> msgs;
};

class ImFileHandler {
public:
    // The user's setting for where received files are saved.
    static constexpr const char16_t* kSaveFolderSetting = u"User_Profile.DefaultFileSavePath";
    using ReplyFn = CallbackMap::Callback;  // (caller context, result record*)

    // Failure reasons the handler writes into a record's error (Process.Error).
    static constexpr int kReasonUser = 1;          // the user cancelled; a folder that cannot go to its peer; an old peer transfer left unfinished
    static constexpr int kReasonPeer = 2;          // the peer reported the end of the transfer, or cancelled it
    static constexpr int kReasonOfferFailed = 3;   // the peer did not take the offer of a local-network transfer
    static constexpr int kReasonReset = 4;         // the user reset an unfinished local-network transfer
    static constexpr int kReasonToOnline = 9;      // the peer moved the transfer from the file service to the local network
    static constexpr int kReasonToOffline = 10;    // the peer moved it from the local network to the file service

    // Names of the general configuration read at every login and reconnection, in this order.
    static const std::vector<CString>& ImageSettingNames();

    // A message made from a peer's offer or the file service's push; the controller takes it as a newly
    // received message (one whose id is stored already replaces it).
    Signal<const ImMsg*> MsgArrived;
    // The file parts of an outgoing message are finished (success flag); the controller saves the
    // message and sends it, records it as sent (its first item went to the peer directly) or as not sent.
    // Always emitted after the SendFile call that started them has returned.
    Signal<const ImMsg*, bool> PartsDone;
    // The file state of a message changed; with the flag the controller saves the message first.
    Signal<const ImMsg*, bool> FileChanged;
    // A file of the message moved bytes.
    Signal<const ImMsg*> Progress;

    // Looks up the file controller and protocol, the session and the configuration controller (those
    // missing are left out), follows their signals and hooks, and registers the level-0 login task that
    // asks for the image settings.
    ImFileHandler();
    // Lets go of all of them (also the login task); completions still due are not called.
    ~ImFileHandler();
    ImFileHandler(const ImFileHandler&) = delete;
    ImFileHandler& operator=(const ImFileHandler&) = delete;

    // ---- item rules
    static CString FileKey(const CString& itemId, bool thumbnail);
    // 1 image (also news and function pictures), 2 voice, 4 file, 5 folder, 6 short video, 0 other.
    static int FileTypeOf(const ImItem& item);
    static bool HasFilePart(const ImItem& item);
    static CString LocalPathOf(const ImItem& item, bool thumbnail);
    static CString DigestOf(const ImItem& item);
    static CString FileIdOf(const ImItem& item, bool thumbnail);
    static CString DownloadUrlOf(const ImItem& item, bool thumbnail);
    // The content item with that "Id", else the article of the news groups with it; null when none.
    static ImItem* FindItem(ImMsg& msg, const CString& itemId);
    // A free path for the item's file or thumbnail in the user's folders (images, voice, videos, the save
    // folder for files and folders), named after the item's "Name" made safe or a new GUID. For an image
    // an empty file is created there at once, so that the next call gets another name.
    CString DefaultLocalPath(const ImItem& item, bool thumbnail) const;
    // A file, message file or folder to a user of the own company (not a chat room, not the user).
    bool CanSendOnline(const ImItem& item, const CString& sessionId) const;
    // The picture at `path` deserves a thumbnail of its own (by its bytes or its size in pixels).
    bool NeedsThumbnail(const CString& path) const;
    // Writes the item's thumbnail of `source` (upright by its EXIF orientation, the longest side at most
    // thumbnailSize) to its default place; false (nothing left there) when it cannot be made.
    bool MakeThumbnail(const ImItem& item, const CString& source, CString& target) const;

    // ---- state
    FileInfo* FindFile(const CString& itemId, bool thumbnail) const;
    const ImMsg* FindMsg(const CString& itemId, bool thumbnail) const;
    // Keeps a copy of the message under the key; without `overwrite` only when the key is free (false
    // when it was taken).
    bool RememberMsg(const CString& key, const ImMsg& msg, bool overwrite);
    const ImageSettings& Settings() const { return m_settings; }

    // ---- sending
    // Completes the first content item of the outgoing message in place (a new "Id", thumbnail or first
    // frame, an image above asFileLimit becomes a "File") and starts its upload. `done` gets an int: 0
    // when the upload ended, -1 when nothing was sent (no file part, a function item, a folder for a peer
    // that cannot take it — that one also gets PartsDone with failure).
    void SendFile(ImMsg& msg, ReplyFn done = ReplyFn(), AsyContext* context = nullptr);

    // ---- receiving
    // GetFiles and GetOldFiles read `msgs` only before they answer (which may be at once) and keep copies.
    // Keeps the messages under their file keys and asks the file controller for their records
    // (FileListResult; code 0 and no records when no message had a file part).
    void GetFiles(const std::vector<ImMsg>& msgs, ReplyFn done, AsyContext* context);
    // Replaces the copies kept under the message's file keys (after the controller saved it).
    void UpdateMsg(const ImMsg& msg);
    // Completes file items without a record from the older file store (OldFileMsgsResult; code -1 and no
    // messages when there was nothing to look up).
    void GetOldFiles(const std::vector<ImMsg>& msgs, ReplyFn done, AsyContext* context);
    // Downloads, resumes, cancels or resets an item's file or thumbnail. An int: ReceiveFile and
    // ResumeFile 0 when the file ended well; CancelFile as the file controller answers; ResetFile the
    // store's code. -1 for an item without a kept message.
    void ReceiveFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context);
    void ResumeFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context);
    void CancelFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context);
    void ResetFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context);
    // Asks the sender of the item's file to send it over the local network (saved to `path` when it
    // comes) or through the file service. FilePlainResult.
    void ToOnline(const CString& itemKey, const CString& path, ReplyFn done, AsyContext* context);
    void ToOffline(const CString& itemKey, ReplyFn done, AsyContext* context);

    // ---- handlers (public for the tests)
    void RequestImageConfig(std::intptr_t argument, int* reserved);
    void OnFileChanged(FileInfo* file);
    void OnFileProgress(FileInfo* file);

private:
    class CallerContext;
    class SendFileContext;
    class GetFileContext;
    class GetOldFileContext;
    class KeyContext;
    class IsLanUserContext;
    struct Life;

    // The item keys (and thumbnail keys) of a message's file parts; `videoThumbnail` also for videos.
    static std::vector<CString> KeysOf(const ImMsg& msg, bool videoThumbnail);
    ImMsg* Kept(const CString& key);
    const ImMsg* Kept(const CString& key) const;
    bool PrepareItem(ImItem& item);
    bool MakeFirstFrame(ImItem& item);
    CString SaveFolder() const;
    // The peer's client address: the bare JID and this client's resource.
    static CString PeerOf(const ImMsg& msg);
    // A fresh message of a peer's offer, kept under its file id when free.
    ImMsg OfferMsg(const OnlineFileOffer& offer, bool online);
    // Whether the offer's file id is free for it: unknown, or the same peer's own transfer. An offer
    // whose id another transfer uses (another peer's, this client's own) is refused: offers are told
    // apart by their peer as well as their id.
    bool OfferIdFree(const OnlineFileOffer& offer) const;
    // Ends a peer transfer's record unless it has ended already.
    void EndPeerRecord(const ImItem& item, bool online, int step, bool success, int reason);
    // The peer told how its transfer of the file ended.
    void OnPeerUpdate(const OnlineFileUpdate& update, bool online);
    // PartsDone of a message after the current call has returned.
    void PostPartsDone(const ImMsg& msg, bool success);
    // A switch of roads asked by the peer: the transfer under `key` starts again under a new id.
    bool Reroute(const CString& key, bool online);

    void OnImageConfig(AsyContext* context, void* reply);
    void OnLoggedOut(int reason);
    void OnSent(AsyContext* context, FileResult* result);
    void OnGotFiles(AsyContext* context, FileListResult* result);
    void OnGotOldFiles(AsyContext* context, IFileStorage::OldFileListResult* result);
    void OnTransferDone(AsyContext* context, FileResult* result);
    void OnCode(AsyContext* context, int* code);
    void OnReset(AsyContext* context, IFileStorage::Result* result);
    void OnToOnlineRequested(const CString& fileId, HandleReqContext* request);
    void OnToOfflineRequested(const CString& fileId, HandleReqContext* request);
    void OnLanUserChecked(AsyContext* context, int* code);
    void OnRemoteFileOffered(const OnlineFileOffer* offer);
    void OnOnlineFileOffered(const OnlineFileOffer* offer);
    void OnOfflineFilePushed(const SharedFileEvent* event);
    void OnRemoteFileUpdated(const OnlineFileUpdate* update);
    void OnOnlineFileUpdated(const OnlineFileUpdate* update);
    void OnOnlineFileCancelled(const PeerFileRequest* request);
    void OnOnlineOfferSent(AsyContext* context, void* reply);

    IFileCtrl* m_fileCtrl = nullptr;
    IFileProto* m_fileProto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConfigCtrl* m_config = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    std::map<CString, ImMsg> m_msgs;               // file key → the message it belongs to
    std::map<CString, CString> m_onlineDownloads;  // message id → where its file goes when offered
    int m_configTask = 0;
    ImageSettings m_settings;
    std::shared_ptr<Life> m_life;  // posted steps find the handler only while it lives
};
