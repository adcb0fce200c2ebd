#include "Module/FileTransfer/ChatMsgFile.h"

namespace FTRAN {

void ChatMsgFile::CopyMessageTo(ChatMsgFile& target) const {
    target.MsgId = MsgId;
    target.Route = Route ? Route->Clone() : nullptr;
    CopyTo(target);
}

std::unique_ptr<BaseFile> VoiceFile::Clone() const {
    auto clone = CloneAs<VoiceFile>();
    // The clone keeps the clip's length and played state too.
    clone->VoiceLength = VoiceLength;
    clone->IsPlayed = IsPlayed;
    return clone;
}

}  // namespace FTRAN
