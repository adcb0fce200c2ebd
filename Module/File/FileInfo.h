#pragma once
// The record the file controller keeps per file id, and the process part its transfer steps fill.
// Plain values, copied whole; the file store keeps a copy of each.
#include <cstdint>

#include "base/CString.h"

// How far the transfer of one file got.
struct FileProcess {
    CString TransferUrl;  // the URL the HTTP transfer uses (the url with the token, or an upload address)
    int Step = 0;         // 0..16; 6 and 15 are the end states of a download and an upload
    CString TempPath;     // the partial download, the tar of a folder, or the file to upload
    std::uint64_t Transferred = 0;  // bytes done, the resume offset included
    std::uint64_t Total = 1;        // never 0, so that a progress fraction can be taken
    std::uint32_t Speed = 0;        // bytes per second over the last progress interval
    bool Finished = false;          // ended with success
    int Error = 0;
    int LastStep = 0;               // the step at which the file failed
    CString ServerFileId;
    bool NeedUpload = true;
    std::int64_t SmallSize = -1;    // size of the small version of a chat image; -1 none
};

struct FileInfo {
    // Kinds of file.
    enum Type {
        kNoKind = 0,
        kChatImage = 1,
        kVoice = 2,
        kAvatar = 3,
        kChatFile = 4,
        kFolder = 5,
        kVideo = 6,
        kPackageToUrl = 7,
        kPlainHttp = 8,
    };

    CString Id;  // unique among the client's files; "_thumbnail" in it marks an image's thumbnail copy
    int Type = kNoKind;
    CString Url;
    CString Digest;
    CString Path;
    CString Name;
    std::int64_t Size = 0;
    bool Online = false;  // straight between this client and a peer on the local network
    bool Extra = false;   // kept for the caller, not read by the controller
    CString Receiver;     // the full JID of the receiving peer
    FileProcess Process;
};
