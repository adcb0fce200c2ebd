#pragma once
// One message on the receive and synchronisation roads, with what the road learnt about it: whether it
// still needs unread handling, whether the server deleted or recalled it, whether it came from the
// server's archive, and how many recipients have not read it. A plain value.
#include "Module/Component/ImMsg.h"

struct ImEvent {
    int Handled = 0;       // 1: needs no unread handling (read already, sent by the user, held elsewhere)
    int IsNew = 0;         // 1 for received, sent, synchronised and archived messages
    int IsDeleted = 0;     // the server deleted it
    int IsCanceled = 0;    // its sender recalled it
    int FromArchive = 0;   // read from an archive answer
    int UnreadCount = -1;  // the user's own messages: recipients that have not read it; -2 sending, -1 unknown
    ImMsg Msg;
};
