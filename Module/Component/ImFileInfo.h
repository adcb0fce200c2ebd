#pragma once
// What the windows read of the files of message items through the message controller: the transfer
// state of one item's file or thumbnail (ICtrl_Im::GetFileInfo, from the file controller's record) and
// the image settings the server tunes (ICtrl_Im::GetImageConfig). Plain values.
#include <cstdint>

#include "base/CString.h"

struct ImFileInfo {
    CString Id;                  // the file key: the item's "Id", with "_thumbnail" for its thumbnail
    bool IsOnline = false;       // straight between the peers on the local network
    bool IsRemote = false;       // the peer uploads the file through the file service
    bool IsUpload = false;       // being sent rather than received
    int State = 0;               // 0 not started, 1 waiting, 2 preparing, 3 transferring, 4 ended
    int Result = 0;              // 0 success, 1 reset by the user, 3 not found on the service, 2 any other failure
    CString Path;                // the local file
    std::int64_t TransferSize = 0;
    std::int64_t TotalSize = 0;
    std::uint32_t Speed = 0;     // bytes per second, last measured
    CString FileId;              // the file's id on the file service
    CString Name;

    // A received file may be opened, saved or forwarded: not a transfer between peers, not offered by
    // a peer, and not ended as missing on the service.
    bool IsUsable() const { return !IsOnline && !IsRemote && !(State == 4 && Result == 3); }
};

struct ImageConfig {
    int ThumbnailSize = 300;              // longest side of a thumbnail, in pixels
    std::int64_t AsFileLimit = 10485760;  // bytes above which an image is sent as a file
};
