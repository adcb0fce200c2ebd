#pragma once
// The records of one-to-one calls: a line's state as every call event carries it (CallInfo), a call's
// history row (CallRecord), and the replies and push of the call service "cti". Plain values.
#include <cstdint>

#include "base/CString.h"

// Call event codes (CallInfo::event).
enum CallEventCode : int {
    kCallOutgoing = 0,       // the library started an outgoing call
    kCallIncoming = 1,       // an incoming call rings
    kCallEarly = 2,          // the outgoing call rings at the far end
    kCallFailed = 3,         // the call failed
    kCallConnected = 4,      // connected
    kCallHeld = 5,           // put on hold
    kCallResumed = 6,        // resumed
    kCallDisconnected = 7,   // ended
    kCallAnswering = 8,      // being answered
    kCallAnswerFailed = 9,   // answering failed
    kCallAnswerNoAudio = 10, // answering failed: the audio device could not be opened
    kCallDialling = 11,      // being dialled (line 1000)
    kCallDialFailed = 12,    // the library refused to dial (line 1000)
    kCallMedia13 = 13,       // remote video came or went (ev13Value, ev13Flag, ev13Extra1/2)
    kCallMedia14 = 14,       // local video came or went (ev14Value, ev14Flag)
    kCallMedia15 = 15,       // video failed (ev15Value)
    kCallMedia16 = 16,       // never produced
    kCallMedia17 = 17,       // the own shared screen (ev17Flag)
    kCallMedia18 = 18,       // the remote shared screen (ev18Flag)
};

// The state of one line, carried by every call event.
struct CallInfo {
    int line = 0;       // the library's line; 1000 while an outgoing call is dialled
    int event = 0;      // CallEventCode
    CString number;     // the remote number, a conference's meeting id, or the dialled number
    int reasonFlag = 0; // 1 when the call ended with disconnect reason 602
    int ev13Value = 0;
    int ev14Value = 0;
    bool ev13Flag = false;
    bool ev14Flag = false;
    int ev13Extra1 = 0, ev13Extra2 = 0;  // only when ev13Flag
    bool ev18Flag = false;
    bool ev17Flag = false;
    int ev15Value = 0;
};

// Call record types (CallRecord::Type).
enum CallRecordType : int {
    kRecordIncomingConnected = 0,
    kRecordIncomingMissed = 1,
    kRecordOutgoingConnected = 2,
    kRecordOutgoingUnanswered = 3,
    kRecordRejected602 = 4,
    kRecordIncomingFailed = 5,
};

// One finished call (one row of Call.db). Times are seconds since 1970 of the server clock.
struct CallRecord {
    CString Id;      // a GUID made when the call starts
    CString UserId;  // the other party's user id (empty for a plain number); filled by the main window
    CString CorpId;  // the other party's tenement id
    CString Item;    // the key of the number in the party's contact data
    CString Number;
    std::int64_t StartTime = 0;
    std::int64_t ConnectTime = 0;  // in memory only
    int TimeLen = 0;
    int Type = 0;  // CallRecordType

    bool operator==(const CallRecord&) const = default;
};

// The push "updatePrivacySipConfig": the texts of its children, empty when absent (= no change).
struct SipAccountInfo {
    CString sipAccount, authAccount, password, sipServer, sbcServer, state, useDTMFInnerFlag, speechCodec,
        callPrefix, conferenceEnabled, conferenceVideoEnabled, videoEnabled;
};

// Reply of "getPrivacyConfig". code 0 success, -1 failure (the fields then stay empty).
struct PrivacyConfig {
    int code = -1;
    bool isExtCallLimitEnabled = false;
    int availableMinute = 0;
    CString cityCallLimitEnabled;
    int cityAvailableMinute = 0;
    CString countryCallLimitEnabled;
    int countryAvailableMinute = 0;
    CString internationalCallLimitEnabled;
    int internationalAvailableMinute = 0;
};

// Reply of "startCallRecord" and "stopCallRecord".
struct CtiResult {
    static constexpr int kOk = 0;
    static constexpr int kTimeout = 1;
    static constexpr int kDisconnected = 2;
    static constexpr int kOther = 3;
    static constexpr int kErrorReply = 4;
    int status = kOther;
    int code = 0;   // the error element's "code" child (status 4 only)
    CString text;   // the error element's "text" child (status 4 only)
};

// Reply of "makeCall": flag 0 only for an error reply (then its "text").
struct ServerCallResult {
    int flag = 1;
    CString text;
};
