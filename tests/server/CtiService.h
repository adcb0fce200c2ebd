#pragma once
// The call service "cti" of the test company server, on the component: the SIP account of each asker
// (getPrivacySipConfig: the account's number at the SIP server, its password, and the SBC entries the
// test sets), the privacy configuration, server-side call recording (startCallRecord, stopCallRecord:
// kept for the test to read; answered with an error when the test asks for one) and calls placed by the
// server (makeCall, kept), and the push updatePrivacySipConfig.
//
// Conferences (CtiConferences.cpp): created with a serial number from 100, the conference id
// "conf-<serial>", the SIP number "met<serial>" (also the dial-in number) and a chat room
// "confroom<serial>" (made where SetRoomMaker says); queried by
// serial number and by SIP number (with the participants and the version of their data), listed for their
// chairman and members (queryOwn), extended (queryConfExt), muted (controlConference: conferenceState 3 to
// the members and the participants' roles silenced, 4 and speaking again), deleted, and changed by the five
// participant requests, bindChatRoom, createVideoConference (an SSRC) and setMainVideo. The test turns
// participants' states, cameras (vState) and screen sharing (svState). Every change of
// the participants raises the version and pushes conferenceMemberState to the members; the end pushes
// conferenceOver; a conference that starts at its creation is announced with conferenceState 5 (after
// the creation's reply). With BringMembersIn, each participant is called through the registrar by SIPp (as
// the conference service's account, SipServer::kConferenceService) with the extension "meet=<SIP number>",
// called again at his new number when updateParticipator moves him (his old call ends), and those calls
// end when the conference ends: a BYE once answered, a CANCEL while they ring. A conference created with a start a minute or more ahead
// is booked (state 1): kept with that start, nobody called; delConference cancels it (its conferenceOver
// says finishStatus 0).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gloox {
class Tag;
}

namespace kxtest {

class TestComponent;
class SipServer;
class SippParty;

class CtiService {
public:
    // The SIP numbers of the test accounts (those of SipServer).
    static const std::map<std::string, std::string>& Numbers();

    CtiService(TestComponent& component, std::string domain, std::string ns);
    ~CtiService();
    void Install();

    // The "sbcServer" text every later getPrivacySipConfig carries ("entry 1;entry 2"); at first
    // one entry, "127.0.0.1:5062". `sipServer` is the account's server part ("localhost").
    void SetSbcServer(const std::string& sbcServer);
    void SetSipServer(const std::string& sipServer);
    // Whether later answers offer video calls ("videoEnabled"; at first false).
    void SetVideoEnabled(bool enabled);
    // startCallRecord and stopCallRecord are answered with this error element from now on (empty: result).
    void SetRecordError(const std::string& errorElement);

    struct Request {
        std::string op, from, callId, serialNumber, number;
    };
    // The recording and makeCall requests so far, in order.
    std::vector<Request> Requests() const;

    // "updatePrivacySipConfig" with these children (their texts escaped) from the call service to `to`.
    bool PushSipConfig(const std::string& to, const std::vector<std::pair<std::string, std::string>>& children);

    // ---- conferences
    struct Participant {
        int id = 0;
        std::string sipAccount, callNumber, name, jid;
        int state = 0;  // 3 taking part, 2 being called, 1 hung up, 5 gone
        int role = 1;   // 1 speaking, 0 silenced; the chairman's 2 and 3
        // camera and screen sharing: 1 on, 0 off; -1 not reported (no attribute)
        int vState = -1;
        int svState = -1;
    };
    struct Conference {
        int serial = 0;
        int type = 0;
        std::string conferenceId, sipNumber, subject, chairman, chatRoomId, owner;
        int version = 1;
        int state = 0;  // 0 running, 1 booked
        long long startMs = 0;  // a booked conference's start; 0: it started when created
        bool mute = false;
        std::vector<Participant> members;
    };
    // From now on each created conference calls its participants through `sip` (null: no calls).
    // `readyCallers` SIPp callers are started now and wait, so that a conference's calls start without
    // a process start; later calls start their own. With `answerLogs` (a folder), the callers log their
    // messages there and a participant takes part (state 3, pushed) once his call is answered, and is out
    // (state 1, pushed) once he hangs it up, as the company's conference service tells it; without, the
    // test turns the states.
    void BringMembersIn(const SipServer* sip, int readyCallers = 0, const std::string& answerLogs = "");
    // The next participant push skips one version number.
    void SkipNextVersion();
    // The conference as it stands; false when there is none of that serial number.
    bool FindConference(int serial, Conference& out) const;
    // The newest conference's serial number; 0 when none was created.
    int LastSerial() const;
    // How many queryConference requests asked by serial number.
    int SerialQueries() const;
    // A participant's state changes (raising the version): conferenceMemberState to every member.
    bool SetMemberState(int serial, int memberId, int state);
    // A participant's camera (vState) or screen sharing (svState) turns on or off (raising the version):
    // conferenceMemberState to every member; later queries carry it too.
    bool SetMemberCamera(int serial, int memberId, bool on);
    bool SetMemberSharing(int serial, int memberId, bool on);
    // "conferenceVolumeState" with one participator per (id, sampling text) to every member.
    bool PushVolume(int serial, const std::vector<std::pair<int, std::string>>& samplings);
    // Ends the conference as the server would (its member calls end): conferenceOver with `finishStatus`
    // to every member; false when there is none of that serial number.
    bool EndConference(int serial, int finishStatus);
    // Where the chat rooms of conferences live: each created conference's room "confroom<serial>" (the
    // id its creation and bindChatRoom answer) is made there with the members that have an account.
    using RoomMaker = std::function<void(const std::string& id, const std::string& subject,
                                         const std::vector<std::string>& users)>;
    void SetRoomMaker(RoomMaker maker);

private:
    std::string SipConfig(const std::string& asker) const;
    void InstallConferences();
    std::string OnConference(const std::string& op, const std::string& from, const std::string& stanza);
    // Called with m_mutex held: the participant push of `member` (version raised) to every member.
    void PushMember(Conference& conf, const Participant& member);
    void PushToMembers(const Conference& conf, const std::string& event);
    // Changes one participant through `change` and pushes it; false when there is no such one.
    template <typename Change>
    bool ChangeMember(int serial, int memberId, Change change);
    std::string ConferenceXml(const Conference& conf, bool withMembers) const;
    std::string JidOfNumber(const std::string& number) const;
    // A creation whose start lies ahead books the conference: state 1, kept with its start, nobody called.
    static void BookWhenLater(const gloox::Tag* body, Conference& conf);
    // Called with m_mutex held: conferenceOver to every member, the conference gone; its calls to `ended`.
    void EndLocked(int serial, int finishStatus, std::vector<std::unique_ptr<SippParty>>& ended);
    // Called with m_mutex held: the participant is called at his call number (with BringMembersIn).
    void CallMemberLocked(const Conference& conf, const Participant& m);
    // A new caller's message log in the answer folder; empty without one.
    std::string NextCallerLog();
    // Called with m_mutex held: a thread that has the participant take part once the log shows his answer.
    void WatchAnswer(int serial, int memberId, const std::string& messageLog);
    // Then, while that call is still the participant's, has him out (state 1, pushed) once he hangs it up.
    void WatchHangUp(int serial, int memberId, const std::string& messageLog);
    RoomMaker m_roomMaker;

    TestComponent& m_component;
    std::string m_domain, m_ns;
    mutable std::mutex m_mutex;
    std::string m_sbcServer = "127.0.0.1:5062";
    std::string m_sipServer = "localhost";
    std::string m_recordError;
    bool m_videoEnabled = false;
    std::vector<Request> m_requests;
    std::map<int, Conference> m_conferences;
    struct MemberCall {
        int memberId = 0;
        std::unique_ptr<SippParty> party;
    };
    std::map<int, std::vector<MemberCall>> m_memberCalls;
    std::vector<std::unique_ptr<SippParty>> m_readyCallers;
    int m_nextSerial = 100;
    int m_serialQueries = 0;
    bool m_skipVersion = false;
    const SipServer* m_sip = nullptr;
    std::mutex m_answerLogsMutex;  // the two below: callers are started with m_mutex held and without
    std::string m_answerLogs;
    int m_callerLogs = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_answerWatchers;
};

}  // namespace kxtest
