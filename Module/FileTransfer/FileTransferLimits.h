#pragma once
// The file service's limits and the client's file settings, filled from the server's system
// properties; held by value by the transfer controllers.
#include <cstdint>

#include "base/CString.h"

struct FileTransferLimits {
    std::int64_t TempMaxUploadSize = 52428800;               // 50 MiB
    std::int64_t ImageMaxUploadSize = 52428800;              // 50 MiB
    std::int64_t OfflineMaxUploadSize = 1610612736;          // 1.5 GiB
    std::int64_t ChatRoomSharedMaxUploadSize = 1610612736;   // 1.5 GiB
    int MaxTransmittingConnections = 10;
    std::int64_t FastSendFileSize = 20971520;  // 20 MiB
    int SendAbortFileNumber = 500;
    CString LogBakboxUploadUrl;
    CString LogErrorUploadUrl;
    CString UserIdentify;

    // Takes the value of one system property when the name is one of the ten above: sizes as 64-bit
    // and the two counts as 32-bit decimal integers. False, and the field unchanged, for another name
    // and for a number that is malformed or out of range.
    bool Apply(const CString& name, const CString& value);
};
