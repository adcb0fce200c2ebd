#pragma once
// The chat files of archived file messages: an offline file ("file" element) or a chat room's shared
// file ("chatRoomShared" element) as the message service lists them, read into a chat file with its
// message id and route. Reads the signed-in user's JID (IData_UserSession). Never fails: missing
// attributes give empty texts, 0 and the epoch.
#include <memory>

#include "Module/FileTransfer/ChatMsgFile.h"
#include "base/CString.h"

class TiXmlElement;

namespace FTRAN {

// An offline file between two users. An empty sender is the user's own bare JID with `resource`, an
// empty receiver the user's own bare JID; the route runs from the user to the receiver when the user
// sent it, else from the sender. Status "dead" means the service no longer holds the file.
std::unique_ptr<NormalFile> MakeOfflineChatFile(const TiXmlElement* file, const CString& resource);
// A file shared in a chat room by its uploader; an empty `roomJid` is read from the element's
// "chatRoomJID".
std::unique_ptr<NormalFile> MakeRoomSharedChatFile(const TiXmlElement* share, const CString& roomJid);

}  // namespace FTRAN
