#pragma once
// The records of multi-party conferences: a conference and its participants (ConfInfo, ConfMember), a
// finished conference kept in the history (ConfRecord), the conference service's three kinds of push
// and the replies of its requests. Plain values, copied whole; lists keep the server's order.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

// One participant of a conference.
struct ConfMember {
    static constexpr std::uint8_t kStateIn = 3;        // taking part
    static constexpr std::uint8_t kStateInToo = 31;    // taking part
    static constexpr std::uint8_t kStateGone = 5;      // left: the controller removes the participant
    static constexpr std::uint8_t kVideoUnknown = 255; // the server did not report a video state

    int id = 0;          // participant index inside the conference
    CString sipAccount;
    CString callNumber;  // the number the server calls to bring the participant in
    CString email;       // only sent in creation and add requests, never read from the server
    CString name;
    CString jid;
    CString mobile;
    std::uint8_t role = 0;
    std::uint8_t state = 0;
    std::uint8_t errorCode = 0;
    std::uint8_t vState = kVideoUnknown;   // video
    std::uint8_t svState = kVideoUnknown;  // screen-sharing video

    bool IsTakingPart() const { return state == kStateIn || state == kStateInToo; }
    bool operator==(const ConfMember&) const = default;
};

// One conference.
struct ConfInfo {
    CString Id;                 // the serial number as decimal text; key of the active-conference table
    int serialNumber = 0;       // every request addresses the conference by it
    CString conferenceId;
    CString adminSipAccount;    // the creator's SIP account (filled by the creating window only)
    CString chairman;           // the chairman's SIP account
    CString subject = u"未命名会议";
    CString startTime;          // local text, as sent in the creation request
    CString startTimeUTC;       // UTC text, as sent in the creation request
    int duration = 30;          // planned duration, in the server's unit
    CString chatRoomId;
    std::int8_t type = 0;       // type 0: join-and-answer handling
    int state = 0;              // 0 running
    Poco::LocalDateTime startDateTime = TimeHelper::kEpoch;
    CString confWireNumber;     // dial-in number
    int sipLine = 0;            // SIP line of this client's call into the conference, 0 when none
    CString sipNumber;          // remote number of that call (the conference's SIP number)
    int version = 0;            // change counter of the participant data
    std::vector<ConfMember> members;

    // The participant of that index, null when none.
    ConfMember* FindMember(int memberId) {
        for (ConfMember& m : members)
            if (m.id == memberId) return &m;
        return nullptr;
    }
    const ConfMember* FindMember(int memberId) const { return const_cast<ConfInfo*>(this)->FindMember(memberId); }
    // The participant with exactly that JID, null when none.
    const ConfMember* FindMemberByJid(const CString& jid) const {
        for (const ConfMember& m : members)
            if (m.jid == jid) return &m;
        return nullptr;
    }
};

// One participant of a finished conference.
struct ConfRecordMember {
    int id = 0;
    CString sipAccount, callNumber, name, jid, mobile;
    int role = 0;

    bool operator==(const ConfRecordMember&) const = default;
};

// One finished conference of the history (one row of Conf.db with its participants).
struct ConfRecord {
    CString Id;  // "<serial number>_<Unix seconds when the end arrived>"
    CString subject;
    CString confWireNumber;
    Poco::LocalDateTime startDateTime = TimeHelper::kEpoch;
    Poco::LocalDateTime endDateTime = TimeHelper::kEpoch;
    int durationSeconds = 0;  // 0 when the server sent none
    int IsTop = 0;            // 1 pinned at the top of the record list
    int finishStatus = 1;     // 1 when the server sent none
    std::vector<ConfRecordMember> members;
};

// ---- pushes

// "conferenceState".
struct ConfStateEvent {
    CString Id;  // serial number as decimal text
    int serialNumber = 0;
    int state = 0;
    CString conferenceId;
    // From the push's attribute lines.
    CString StartTime, Theme, PreNotifyTime;
    int mainVideoUser = 0;  // participant index shown as main video; 0 when absent or empty
};

// "conferenceMemberState".
struct MemberStateEvent {
    CString Id;  // serial number as decimal text
    int serialNumber = 0;
    CString conferenceId;
    int version = 0;
    CString onlineCount;
    ConfMember member;
};

// "conferenceVolumeState".
struct VolumeStateEvent {
    struct Participator {
        int id = 0;
        std::vector<int> samples;  // levels 0 to 15, others dropped
        bool operator==(const Participator&) const = default;
    };
    CString serialNumber;
    CString version;
    int interval = 0;
    std::vector<Participator> participators;
};

// ---- replies

// Status of the changing requests.
enum ConfStatus : int {
    kConfOk = 0,
    kConfTimeout = 1,       // no reply within the time-out
    kConfDisconnected = 2,  // the connection was lost before the reply
    kConfOther = 3,         // any other failure (also: the conference is not in the table)
    kConfErrorReply = 4,    // an error reply (code, text) or a result without the expected element
};

// controlConference, delConference, the five participant requests and setMainVideo.
struct IqStatusReply {
    int status = kConfOther;
    int code = 0;  // the error element's "code" (status 4)
    CString text;  // the error element's "text" (status 4)
};

struct CreateConfReply : IqStatusReply {
    CString serialNumberText;  // as received
    int serialNumber = 0;
    CString conferenceId;
    CString chatRoomId;
    CString confWireNumber;
};

struct BindChatRoomReply : IqStatusReply {
    int serialNumber = 0;
    CString chatRoomId;
};

struct VideoConfReply : IqStatusReply {
    bool controlVideo = false;  // the server sent 1
    int serialNumber = 0;
    int participatorId = -1;    // -1 when absent
    int monitoredId = -1;       // -1 when absent
    int SSRC = 0;
};

// queryConference (by serial number or SIP number).
struct ConfQueryReply {
    int result = -1;  // 0 success, -1 any failure
    int found = 0;    // 1 when the reply held the conference
    ConfInfo conf;
};

// queryOwn: the user's active conferences, without participants and version.
struct OwnConfsReply {
    int result = -1;
    std::vector<ConfInfo> confs;
};

// queryConfExt.
struct ConfExtReply {
    int result = -1;
    int serialNumber = 0;
    CString conferenceId;
    Poco::LocalDateTime startDateTime = TimeHelper::kEpoch;
    Poco::LocalDateTime createDateTime = TimeHelper::kEpoch;
    Poco::LocalDateTime realStartDateTime = TimeHelper::kEpoch;
    int muteStatus = 0;    // 2 when the server sent 1, 1 when it sent 0, else 0
    int recordStatus = 0;  // the same
    int mainVideoUser = 0;
};
