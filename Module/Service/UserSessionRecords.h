#pragma once
// The records of the signed-in session's requests (IProto_UserSession, partly reached through
// ICtrl_UserSession). Plain values; "code" is 0 for a usable reply and -1 for an error reply, a missing
// element, a time-out or a lost connection, and the other fields are to be read only when it is 0.
#include "Module/Service/ConfigRecords.h"
#include "base/CString.h"

// The account query of the login ("utils.client.searchUsername", synchronous).
struct AccountLookupResult {
    int status = -1;       // 0 when the reply carried a result object with an account
    int networkError = 0;  // 1 when no server answered the HTTPS request
    CString errorText;     // "error"."message"
    int errorCode = 0;     // "error"."code"
    CString account;       // "result"."username": the XMPP user
    CString name;          // "result"."name"
    CString state;         // "result"."status"
};

// The SIP account ("querysipaccount"): the attributes of its "accountitem" element.
struct SipAccountReply {
    int code = -1;
    CString type, username, password, server, port;
};

// The SIP and privacy configuration ("getPrivacySipConfig").
struct PrivacySipConfig {
    int code = -1;
    CString sipAccount, authAccount, password;
    CString sipServer;
    CString sbcHost, sbcPort;  // "sbcServer" split at its first ";"
    int state = 0;
    int dtmfInner = 1;  // 1 unless "useDTMFInnerFlag" is "false"
    CString speechCodec;
    CString callPrefix;
    int conferenceEnabled = 1;       // 1 unless "conferenceEnabled" is "false"
    int conferenceVideoEnabled = 0;  // 1 only when "conferenceVideoEnabled" is "true"
    int videoEnabled = 0;            // 1 only when "videoEnabled" is "true"
};

// Server properties asked by key list or all at once. The three texts are the requester's own: handed
// in with the request and returned unchanged.
struct SystemPropertyReply {
    int code = -1;
    CString tag1, tag2, tag3;
    PropertyList properties;
};

// "isForcePwdChange": forced unless "isForce" reads "false".
struct ForcePwdReply {
    int code = -1;
    int isForce = 0;
    CString text;
};

// "getCustomerServiceState": the "state" attribute of "customerService".
struct CustomerServiceReply {
    int code = -1;
    CString state;
};

// A customer-service associate's availability for a public account (reply or push).
struct SupportAssociateState {
    CString operatorJid;  // bare JID
    CString publicAccountJid;
    int available = 1;  // 1 unless the state text was "busy"
};
