#pragma once
// The records of the subscription service: one presence as the service reports it, the reply of its
// requests, and the cached presence of one user's resources.
#include <map>
#include <vector>

#include "base/CString.h"

// One resource's presence as the service reports it.
struct ClientPresenceItem {
    CString jid;       // bare JID
    CString resource;
    CString show;      // "available", "away", "chat", "dnd", "unavailable", "xa"
    CString clientType;
    CString clientVersion;
};

// The reply of the subscription requests: code 0 or -1, and the presences listed (document order).
struct ClientPresenceReply {
    int code = -1;
    std::vector<ClientPresenceItem> items;
};

struct ResourcePresence {
    CString show, clientType, clientVersion;
};

// The last known presence of each resource of one user.
class SubscribedPresence {
public:
    // The show text stored for the resource; "unavailable" when it has none.
    CString GetShowText(const CString& resource) const;

    std::map<CString, ResourcePresence> resources;
};
