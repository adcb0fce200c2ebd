#pragma once
// The records of presence: one presence of one resource, the reply of a subscription, and what the own
// presence tells about this computer.
#include <vector>

#include "base/CString.h"

// One presence of one resource of a person.
struct PresenceItem {
    CString jid;       // bare JID
    CString resource;
    int show = 0;      // show value (PresenceHelper::kShow*)
};

// The reply of a subscription: code 0 or -1, and the presences the service listed (none on failure).
struct SubscribeReply {
    int code = -1;
    std::vector<PresenceItem> items;
};

// What the own presence carries, in this order.
struct DeviceInfo {
    int status = 0;        // show value
    CString version;       // the client's version
    bool firstLogin = false;  // the first presence after the first login on this computer
    CString network;       // "WIFI" or "WiredNetwork"; empty when unknown
    CString deviceId;      // the first adapter's hardware address, "00-1A-2B-3C-4D-5E"; empty when unknown
    CString deviceName;    // the computer's name
    CString system;        // the operating system
};
