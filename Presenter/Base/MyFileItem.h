#pragma once
// One entry of the my-files list: a file, picture, video or folder of a chat message, with its
// transfer's display state. A plain value.
#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "base/CString.h"

struct MyFileItem {
    CString msgId;
    CString sessionId;
    int received = 0;  // 1 when the signed-in user is not the sender
    CString sessionName;
    CString fileItemId;  // "Id" of the message's first content item
    int isOffline = 0;
    CString sizeText;
    std::int64_t size = 0;
    CString kindText;
    CString percent;
    int notLanOrPeer = 0;
    CString name;
    int displayState = 0;
    Poco::LocalDateTime time;  // the message's
    CString extra;
    CString fileId;
};
