#pragma once
// A file as the file service knows it, handed by the transfer handlers to their callers; the session
// file adds the chat message it belongs to. Consumers switch on GetType. Destroyed through the base by
// whoever holds the pointer.
#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "Module/ChatSession/Codec/FileSessionInfo.h"
#include "base/CString.h"

class ServerFile {
public:
    enum Type {
        kServerFile = 0,
        kOfflineFile = 2,
        kOnlineFile = 3,
        kChatRoomFile = 4,
        kSessionFile = 5,
        kOnlineFolderFile = 6
    };

    ServerFile() = default;
    ServerFile(const ServerFile&) = default;
    ServerFile& operator=(const ServerFile&) = default;
    virtual ~ServerFile() = default;

    virtual int GetType() const { return kServerFile; }
    virtual int GetFlag() const { return Flag; }
    // Copies FileId, Name, Url, Extra, Flag, Size and Date (not Note); nothing for a null target.
    virtual void CopyTo(ServerFile* target) const;

    CString FileId;
    CString Name;
    CString Note;  // not copied by CopyTo
    CString Url;
    CString Extra;
    int Flag = 1;
    std::int64_t Size = 0;
    Poco::LocalDateTime Date;  // now
};

class SessionFile : public ServerFile {
public:
    int GetType() const override { return kSessionFile; }

    FileSessionInfo Session;
};

// A file offered to a peer on the local network.
class OnlineFile : public SessionFile {
public:
    int GetType() const override { return kOnlineFile; }
};

// A folder offered to a peer on the local network, packed as one archive.
class OnlineFolderFile : public SessionFile {
public:
    int GetType() const override { return kOnlineFolderFile; }

    CString Text;  // carried unchanged from the sender's folder description to its offers
};

// A file sent to one user through the file service, with its state there (OfflineFileStatus).
class OfflineFile : public SessionFile {
public:
    int GetType() const override { return kOfflineFile; }

    int State = 0;
};

// A file shared in a chat room (the room is Session.FromAs), with its download count.
class ChatRoomFile : public SessionFile {
public:
    int GetType() const override { return kChatRoomFile; }

    int DownloadCount = 0;
};
