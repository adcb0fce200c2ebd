#pragma once
// One transfer of the service-layer transfer controller and its handlers, and one row of the
// FileTransfer table of the transfer store. A plain value, copied whole; it is shared between threads
// only under its owner's lock.
#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "Module/ChatSession/Codec/FileSessionInfo.h"
#include "base/CString.h"

struct TransferTask {
    static constexpr int kDownload = 1;
    static constexpr int kUpload = 2;

    CString Id;        // a new GUID text when the caller gave none
    CString Name;      // file name without folder
    CString Sender;    // the user's own id on an upload
    CString Receiver;  // the user's own id on a download
    FileSessionInfo Session;  // only FromAs and ToAs are stored
    CString Url;
    CString FilePath;  // local folder of the file
    CString GroupId;   // chat room of a room-shared file
    CString XmppId;    // the file's id on the server
    // Not stored; the handlers hand Extra on in their ServerFile result.
    CString Note1;
    CString Note2;
    CString Extra;
    CString UserData;  // the caller's free text
    int Direction = 0;
    int Type = 0;
    int State = 0;
    int Stage = 0;
    int Result = 0;
    int Flag = 1;  // not stored
    int UIState = 0;
    std::int64_t CompleteSize = 0;
    int DownloadCount = 0;
    std::int64_t Size = 0;
    Poco::LocalDateTime CreateDate;  // now
    int Tail = 0;                    // not stored
};
