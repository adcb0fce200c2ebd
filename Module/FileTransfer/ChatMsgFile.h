#pragma once
// The files of the chat-message model that belong to one message: its id and its route.
#include <memory>

#include "Module/ChatSession/ChatRoute.h"
#include "Module/FileTransfer/BaseFile.h"

namespace FTRAN {

class ChatMsgFile : public BaseFile {
public:
    int GetType() const override = 0;
    bool IsChatMsgFile() const override { return true; }

    CString MsgId;
    std::unique_ptr<ChatRoute> Route;  // null until the message layer sets it

protected:
    // MsgId and a clone of the route, then the base fields (CopyTo).
    void CopyMessageTo(ChatMsgFile& target) const;
    template <class File>
    std::unique_ptr<File> CloneAs() const {
        auto clone = std::make_unique<File>();
        CopyMessageTo(*clone);
        return clone;
    }
};

class NormalFile final : public ChatMsgFile {
public:
    int GetType() const override { return kNormalFile; }
    std::unique_ptr<BaseFile> Clone() const override { return CloneAs<NormalFile>(); }
};

// A folder, transferred as one packed archive.
class FolderFile final : public ChatMsgFile {
public:
    int GetType() const override { return kFolderFile; }
    std::unique_ptr<BaseFile> Clone() const override { return CloneAs<FolderFile>(); }
};

// The attachment of an article message.
class NewsFile final : public ChatMsgFile {
public:
    int GetType() const override { return kNewsFile; }
    std::unique_ptr<BaseFile> Clone() const override { return CloneAs<NewsFile>(); }
};

class VoiceFile final : public ChatMsgFile {
public:
    int GetType() const override { return kVoiceFile; }
    std::unique_ptr<BaseFile> Clone() const override;

    int VoiceLength = 0;
    bool IsPlayed = false;
};

}  // namespace FTRAN
