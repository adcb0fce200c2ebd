#pragma once
// The files that travel inside chat messages (images, voice clips, ordinary files, folders, article
// attachments), as the older chat-file controller holds them and the transfer store keeps them. Each
// file owns at most one running transfer. Used on the user-interface thread; the store copies what it
// writes before it leaves that thread.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <memory>

#include "base/CString.h"

struct CurrentUserInfo;

namespace FTRAN {

class ChatFileTransfer;

class BaseFile {
public:
    // GetType values, shared with the store's Type column. 2 has no class.
    enum Type { kBaseFile = 0, kChatImageFile = 1, kVoiceFile = 3, kNormalFile = 4, kFolderFile = 5, kNewsFile = 6 };
    // The user folder PathRelate is relative to; any other value means PathRelate is the whole path.
    enum PathBaseFolder { kWholePath = 0, kImageTemp = 1, kVoiceTemp = 2, kFileRecv = 3, kHeadLogo = 4 };
    static constexpr int kUpload = 1;
    static constexpr int kDownload = 0;

    BaseFile();
    BaseFile(const BaseFile&) = delete;
    BaseFile& operator=(const BaseFile&) = delete;
    // Deletes the transfer.
    virtual ~BaseFile();

    virtual int GetType() const { return kBaseFile; }
    virtual bool IsChatMsgFile() const { return false; }
    virtual bool ExistsOnServer() const { return IsExistOnServer; }
    // A new file of the same class with the same contents; null where a class cannot be cloned alone
    // (the partner of an image).
    virtual std::unique_ptr<BaseFile> Clone() const;

    // Copies the fields of this class into the target and gives it its own copy of the transfer (or
    // none): the copy is not online, has no completion, and belongs to the target.
    void CopyTo(BaseFile& target) const;

    // The folder PathBase names in `user`'s folders, followed by PathRelate.
    CString GetFullPath(const CurrentUserInfo& user) const;
    // The same with the signed-in user's folders (user-interface thread).
    CString GetFullPath() const;

    CString Id;      // key of the local record: the message item's id
    CString FileId;  // the file service's id
    CString Name;
    CString Addr;    // address of the file on the server
    CString Digest;
    std::int64_t Size = 0;
    Poco::LocalDateTime CreateTime;  // now
    bool IsExistOnServer = true;
    bool HasResult = false;  // the last transfer ended
    bool IsSuccess = false;
    bool IsOnline = false;   // the last transfer went peer to peer
    int Direct = kDownload;
    int FailReason = 0;
    int PathBase = kWholePath;
    CString PathRelate;
    std::unique_ptr<ChatFileTransfer> Transfer;
};

}  // namespace FTRAN
