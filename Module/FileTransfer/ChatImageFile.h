#pragma once
// The image of a chat message: a pair of linked records. The main record (made first) is downloaded as
// the small picture and owns its partner, the large one; each points to the other.
#include <memory>

#include "Module/FileTransfer/ChatMsgFile.h"

namespace FTRAN {

class ChatImageFile final : public ChatMsgFile {
public:
    // A main record without a partner yet.
    ChatImageFile() = default;
    // A main record deletes its partner; a partner deleted alone unlinks itself from its main.
    ~ChatImageFile() override;

    int GetType() const override { return kChatImageFile; }
    // Only a main record is cloned (a partner gives null): the clone gets the main's contents and a
    // partner of its own with the contents of this record's partner (when there is one).
    std::unique_ptr<BaseFile> Clone() const override;

    // Builds a partner for this main record from its contents (image fields, MsgId, a clone of the
    // route, the base fields), replacing the partner it had; the main owns it. Null when called on a
    // partner.
    ChatImageFile* AddPartner();

    bool IsMain() const { return m_isMain; }
    ChatImageFile* Partner() const { return m_partner; }

    bool IsHighQuality = false;
    int Width = 0;
    int Height = 0;

private:
    explicit ChatImageFile(ChatImageFile& main);

    bool m_isMain = true;
    ChatImageFile* m_partner = nullptr;  // owned by a main record
};

}  // namespace FTRAN
