// The call service's conferences (see CtiService.h).
#include <gloox/tag.h>

#include <algorithm>
#include <chrono>

#include "tests/server/CtiService.h"
#include "tests/server/Fixtures.h"
#include "tests/server/SipPeers.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestComponent.h"

namespace kxtest {

namespace {

constexpr const char* kCtiService = "cti";
constexpr const char* kConferenceCaller = SipServer::kConferenceService;
constexpr const char* kMemberCallEnd = "Q.850;cause=16";
constexpr int kCallerWaitMs = 20000;
constexpr int kCallerAttempts = 3;
// How long a participant's call may ring before he is given up, and how often that wait looks at the end.
constexpr int kAnswerWaitMs = 120000;
// Also bounds how long the destructor waits for a watcher, since m_stopping is looked at between
// two slices.
constexpr int kAnswerSliceMs = 250;
// The state a conferenceState push gives a conference that has just started.
constexpr int kStarted = 5;
// A conference whose members were all silenced, or all let speak again.
constexpr int kAllMuted = 3;
constexpr int kAllSpeaking = 4;
// A participant being called.
constexpr int kCalling = 2;
// A participant who hung up his call: out of the conference (his client offers to join again).
constexpr int kHungUp = 1;
// Sent for an unknown conference and also when an update names an unknown participant.
const char* const kNoConference = "<error type='cancel'><code>404</code><text>no such conference</text></error>";

// A missing element reads like a missing attribute, so the branches of OnConference can pass a
// null participator.
std::string Attr(const gloox::Tag* tag, const std::string& name) { return tag ? tag->findAttribute(name) : ""; }

// Text without leading digits gives 0. Participant ids are handed out from 1 up, so a missing id
// attribute matches nobody.
int Number(const std::string& text) { return std::atoi(text.c_str()); }

// A negative vState or svState means there is nothing to report, and the attribute is left out
// altogether rather than sent as 0.
std::string ParticipatorXml(const CtiService::Participant& m, int role) {
    return "<participator" + XmlAttribute("id", std::to_string(m.id)) + XmlAttribute("role", std::to_string(role)) +
           XmlAttribute("state", std::to_string(m.state)) + XmlAttribute("sipAccount", m.sipAccount) +
           XmlAttribute("callNumber", m.callNumber) + XmlAttribute("name", m.name) + XmlAttribute("jid", m.jid) +
           (m.vState >= 0 ? XmlAttribute("vState", std::to_string(m.vState)) : "") +
           (m.svState >= 0 ? XmlAttribute("svState", std::to_string(m.svState)) : "") + "/>";
}

// A conferenceState push: the conference's state and its attribute lines.
std::string StateXml(const CtiService::Conference& conf, int state, const std::string& attributes = "") {
    // The element is "attibutes" on the wire, the same spelling the controlConference branch looks
    // up in requests.
    return "<conferenceState><serialNumber>" + std::to_string(conf.serial) + "</serialNumber><conferenceId>" +
           conf.conferenceId + "</conferenceId><state>" + std::to_string(state) + "</state><attibutes>" + attributes +
           "</attibutes></conferenceState>";
}

}  // namespace

CtiService::~CtiService() {
    // Set before joining, as the watchers' loops end on it. m_mutex must not be held here: a
    // watcher may be waiting for it in SetMemberState, and the join would then never return.
    m_stopping = true;
    for (std::thread& watcher : m_answerWatchers) watcher.join();
}

void CtiService::BringMembersIn(const SipServer* sip, int readyCallers, const std::string& answerLogs) {
    {
        // Set before any caller is started, because NextCallerLog reads it for each of them.
        std::lock_guard<std::mutex> lock(m_answerLogsMutex);
        m_answerLogs = answerLogs;
    }
    std::vector<std::unique_ptr<SippParty>> ready;
    // The callers are started before m_mutex is taken, so requests are not held up meanwhile. One
    // that fails to start is left out and the pool is just smaller. With a null sip none is
    // started, and CallMemberLocked then places no calls.
    for (int i = 0; sip && i < readyCallers; ++i) {
        auto party = std::make_unique<SippParty>();
        if (party->StartCallerOnSignal(*sip, kConferenceCaller, kMemberCallEnd, kCallerWaitMs, NextCallerLog()))
            ready.push_back(std::move(party));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sip = sip;
    for (auto& party : ready) m_readyCallers.push_back(std::move(party));
}

void CtiService::SkipNextVersion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Used up by the next PushMember, which raises the version by 2 instead of 1. From version 5
    // the clients then see 7 and can notice that 6 is missing.
    m_skipVersion = true;
}

bool CtiService::FindConference(int serial, Conference& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller gets a copy, which later changes do not reach; out is untouched when the serial
    // is unknown.
    auto it = m_conferences.find(serial);
    if (it == m_conferences.end()) return false;
    out = it->second;
    return true;
}

int CtiService::LastSerial() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With the counter at 102 the last serial is 101. It stays the answer after that conference
    // has ended.
    return m_nextSerial > 100 ? m_nextSerial - 1 : 0;
}

int CtiService::SerialQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts the queryConference requests that carry a serialNumber, including those for unknown
    // serials; lookups by SIP account are not counted.
    return m_serialQueries;
}

// Searches the user-to-number table backwards. An empty result marks a participant without an
// account here, whom PushToMembers and the room maker pass over.
std::string CtiService::JidOfNumber(const std::string& number) const {
    for (const auto& [user, n] : Numbers())
        if (n == number) return user + "@" + m_domain;
    return "";
}

void CtiService::BookWhenLater(const gloox::Tag* body, Conference& conf) {
    const std::string start = ChildText(body, "startTimeUTC");
    const long long startMs = start.empty() ? 0 : ParseUtc(start);
    // Only a start at least 60 seconds ahead makes a booking: 90 seconds ahead sets state 1, while
    // 30 seconds ahead, a past time or no time leaves the conference to start at once.
    if (startMs < NowMs() + 60 * 1000) return;
    conf.state = 1;
    conf.startMs = startMs;
}

// The short form serves the queryOwn list, the one with version and participants serves
// queryConference. A conference that was not booked has no startMs and reports the current time.
std::string CtiService::ConferenceXml(const Conference& conf, bool withMembers) const {
    std::string xml = "<conferenceId>" + conf.conferenceId + "</conferenceId><serialNumber>" +
                      std::to_string(conf.serial) + "</serialNumber><type>" + std::to_string(conf.type) +
                      "</type><subject>" + XmlEscaped(conf.subject) + "</subject><chairman>" + XmlEscaped(conf.chairman) +
                      "</chairman><state>" + std::to_string(conf.state) + "</state><startTimeUTC>" +
                      UtcText(conf.startMs ? conf.startMs : NowMs()) +
                      "</startTimeUTC><duration>30</duration><chatRoomId>" + conf.chatRoomId +
                      "</chatRoomId><confWireNumber>" + conf.sipNumber + "</confWireNumber>";
    if (!withMembers) return xml;
    xml += "<version>" + std::to_string(conf.version) + "</version><participators>";
    for (const Participant& m : conf.members) xml += ParticipatorXml(m, m.role);
    return xml + "</participators>";
}

// Called with m_mutex held. Participants without a jid are skipped, and the owner is added when he
// is not among the members, so the creator hears of a conference he does not take part in.
void CtiService::PushToMembers(const Conference& conf, const std::string& event) {
    std::vector<std::string> to;
    for (const Participant& m : conf.members)
        if (!m.jid.empty()) to.push_back(m.jid);
    if (std::find(to.begin(), to.end(), conf.owner) == to.end()) to.push_back(conf.owner);
    for (const std::string& jid : to) m_component.Push(kCtiService, jid, m_ns, event);
}

// Raises the version once per changed member, then tells everybody. The member is passed apart
// from conf.members because one who has left is already erased there. onlineCount counts state 3
// only: members in states 3, 3 and 2 give 2.
void CtiService::PushMember(Conference& conf, const Participant& member) {
    conf.version += m_skipVersion ? 2 : 1;
    m_skipVersion = false;
    int online = 0;
    for (const Participant& m : conf.members) online += m.state == 3;
    PushToMembers(conf, "<conferenceMemberState><serialNumber>" + std::to_string(conf.serial) +
                            "</serialNumber><version>" + std::to_string(conf.version) + "</version><conferenceId>" +
                            conf.conferenceId + "</conferenceId><onlineCount>" + std::to_string(online) +
                            "</onlineCount>" + ParticipatorXml(member, member.role) +
                            "</conferenceMemberState>");
}

// The common path of the setters below: find the member under the lock, apply the change, push the
// result. An unknown serial or member returns false and pushes nothing.
template <typename Change>
bool CtiService::ChangeMember(int serial, int memberId, Change change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_conferences.find(serial);
    if (it == m_conferences.end()) return false;
    Conference& conf = it->second;
    auto m = std::find_if(conf.members.begin(), conf.members.end(), [&](const Participant& p) { return p.id == memberId; });
    if (m == conf.members.end()) return false;
    change(*m);
    // Copied before the erase, which invalidates m. State 5 means he has left, so he is dropped
    // first and the push neither counts him nor keeps him in the list.
    const Participant changed = *m;
    if (changed.state == 5) conf.members.erase(m);
    PushMember(conf, changed);
    return true;
}

// Needs m_mutex held, as it changes the pool of ready callers, the placed calls and the list of
// watcher threads. Without a SIP server or a number it does nothing.
void CtiService::CallMemberLocked(const Conference& conf, const Participant& m) {
    if (!m_sip || m.callNumber.empty()) return;
    // A caller started ahead is told to call; without one left, one is started now. A caller whose ports
    // another process took meanwhile has ended: the next one is tried.
    for (int attempt = 0; attempt < kCallerAttempts; ++attempt) {
        // Owned by this round of the loop, so a caller whose Call fails is destroyed before the
        // next one is tried.
        std::unique_ptr<SippParty> party;
        if (!m_readyCallers.empty()) {
            party = std::move(m_readyCallers.back());
            m_readyCallers.pop_back();
        } else {
            party = std::make_unique<SippParty>();
            if (!party->StartCallerOnSignal(*m_sip, kConferenceCaller, kMemberCallEnd, kCallerWaitMs, NextCallerLog()))
                continue;
        }
        if (party->Call(m.callNumber, "meet=" + conf.sipNumber, kCallerWaitMs)) {
            // Must come before the move below, which empties party. The watcher may see an answer
            // at once, but it needs m_mutex to record it, and by the time the lock is released the
            // call is in m_memberCalls.
            WatchAnswer(conf.serial, m.id, party->MessageLog());
            m_memberCalls[conf.serial].push_back(MemberCall{m.id, std::move(party)});
            return;
        }
    }
}

std::string CtiService::NextCallerLog() {
    // Has a mutex of its own because it is called both without m_mutex, from BringMembersIn, and
    // with it, from CallMemberLocked; locking m_mutex here would deadlock the second.
    std::lock_guard<std::mutex> lock(m_answerLogsMutex);
    if (m_answerLogs.empty()) return std::string();
    return m_answerLogs + "/caller-" + std::to_string(++m_callerLogs) + ".log";
}

void CtiService::WatchAnswer(int serial, int memberId, const std::string& messageLog) {
    // Without a log there is nothing to watch, and the member's state changes only when a test or
    // a request sets it.
    if (messageLog.empty()) return;
    // The thread works on its own copies of the ids and the log name, since the conference and the
    // call may be gone before it ends.
    m_answerWatchers.emplace_back([this, serial, memberId, messageLog] {
        // the log is the caller's own: any answer in it is this call's
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        // Waits in slices, about 480 of 250 ms for the full 120 seconds, so that m_stopping is
        // noticed between them.
        while (!m_stopping && std::chrono::steady_clock::now() < end) {
            if (SippParty::WaitAnswered(messageLog, {}, kAnswerSliceMs) >= 0) {
                // State 3 is what onlineCount counts as taking part. The same thread then goes on
                // to watch for the hang-up, so the destructor's join covers both phases.
                SetMemberState(serial, memberId, 3);
                WatchHangUp(serial, memberId, messageLog);
                return;
            }
        }
    });
}

void CtiService::WatchHangUp(int serial, int memberId, const std::string& messageLog) {
    // With false it only asks whether the call is still listed; with true it also takes the call
    // out. Both happen under m_mutex, so the watcher and a request ending the same call cannot
    // both take it.
    const auto listed = [&](bool remove) {
        // Declared before the lock guard and so destroyed after it: locals go in reverse order,
        // and the party is stopped once m_mutex is free again.
        std::unique_ptr<SippParty> ended;  // stopped outside the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        auto calls = m_memberCalls.find(serial);
        if (calls == m_memberCalls.end()) return false;
        for (auto call = calls->second.begin(); call != calls->second.end(); ++call)
            if (call->memberId == memberId && call->party && call->party->MessageLog() == messageLog) {
                // The log name had to match as well as the member id, because after
                // updateParticipator the same member may have a newer call with another log, which
                // an old watcher must leave alone.
                if (remove) {
                    ended = std::move(call->party);
                    calls->second.erase(call);
                }
                return true;
            }
        return false;
    };
    // while the call is still this member's (not moved to another number, nor ended with the conference)
    while (!m_stopping && listed(false)) {
        // The hang-up counts only if listed(true) still finds the call. If the conference ended or
        // the call was replaced in the meantime, the member's state is left as it is.
        if (SippParty::WaitHungUpByCalled(messageLog, kAnswerSliceMs)) {
            // he left by hanging up: no longer taking part, still a member (he can be called again)
            if (listed(true)) SetMemberState(serial, memberId, kHungUp);
            return;
        }
    }
}

bool CtiService::SetMemberState(int serial, int memberId, int state) {
    // Goes through ChangeMember, so setting state 5 also removes the member.
    return ChangeMember(serial, memberId, [state](Participant& m) { m.state = state; });
}

bool CtiService::SetMemberCamera(int serial, int memberId, bool on) {
    // Either value is non-negative, so from now on the attribute is present in the member's XML,
    // as 1 or 0. SetMemberSharing does the same with svState.
    return ChangeMember(serial, memberId, [on](Participant& m) { m.vState = on ? 1 : 0; });
}

bool CtiService::SetMemberSharing(int serial, int memberId, bool on) {
    return ChangeMember(serial, memberId, [on](Participant& m) { m.svState = on ? 1 : 0; });
}

bool CtiService::PushVolume(int serial, const std::vector<std::pair<int, std::string>>& samplings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_conferences.find(serial);
    if (it == m_conferences.end()) return false;
    // Carries the current version without raising it: volume is no change of the member list, and
    // clients following the versions see no step.
    std::string event = "<conferenceVolumeState><serialNumber>" + std::to_string(serial) + "</serialNumber><version>" +
                        std::to_string(it->second.version) + "</version><interval>200</interval><participators>";
    for (const auto& [id, sampling] : samplings)
        event += "<participator" + XmlAttribute("id", std::to_string(id)) + XmlAttribute("sampling", sampling) + "/>";
    PushToMembers(it->second, event + "</participators></conferenceVolumeState>");
    return true;
}

void CtiService::SetRoomMaker(RoomMaker maker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roomMaker = std::move(maker);
}

// Needs m_mutex held. The calls are handed over in ended rather than stopped here, so the caller
// can release the lock before the slow EndCall.
void CtiService::EndLocked(int serial, int finishStatus, std::vector<std::unique_ptr<SippParty>>& ended) {
    auto it = m_conferences.find(serial);
    if (it == m_conferences.end()) return;
    const Conference& conf = it->second;
    std::string members;
    for (const Participant& m : conf.members) members += ParticipatorXml(m, m.role);
    // Pushed before the erase below, since conf refers to the map entry and the recipients are
    // taken from its members.
    PushToMembers(conf, "<conferenceOver><serialNumber>" + std::to_string(conf.serial) +
                            "</serialNumber><confWireNumber>" + conf.sipNumber + "</confWireNumber><subject>" +
                            XmlEscaped(conf.subject) + "</subject><startTimeUTC>" + UtcText(NowMs()) +
                            "</startTimeUTC><endTimeUTC>" + UtcText(NowMs()) +
                            "</endTimeUTC><durationSeconds>1</durationSeconds><finishStatus>" +
                            std::to_string(finishStatus) + "</finishStatus><participators>" + members +
                            "</participators></conferenceOver>");
    // The index creates an empty list when no call was placed; the next line removes it again.
    // With the list gone, a watcher of these calls finds nothing and ends without reporting a
    // hang-up.
    for (auto& call : m_memberCalls[serial]) ended.push_back(std::move(call.party));
    m_memberCalls.erase(serial);
    m_conferences.erase(it);
}

bool CtiService::EndConference(int serial, int finishStatus) {
    std::vector<std::unique_ptr<SippParty>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked here because EndLocked returns silently for an unknown serial and the caller is
        // to get false.
        if (!m_conferences.count(serial)) return false;
        EndLocked(serial, finishStatus, ended);
    }
    // Each call may take up to kCallerWaitMs to end, so this runs after the lock is released.
    for (auto& party : ended) party->EndCall(kCallerWaitMs);
    return true;
}

void CtiService::InstallConferences() {
    for (const char* op : {"createConference", "queryConference", "queryOwn", "queryConfExt", "controlConference",
                           "delConference", "addParticipator", "removeParticipator", "updateParticipator",
                           "delParticipator", "modifyParticipator", "bindChatRoom", "createVideoConference",
                           "setMainVideo"}) {
        // One responder for each operation, all leading to OnConference. The captured op points to
        // a string literal and stays valid after the loop.
        m_component.SetResponder(kCtiService, op, [this, op](const TestComponent::Request& request) {
            return OnConference(op, request.from, request.stanza);
        });
    }
}

std::string CtiService::OnConference(const std::string& op, const std::string& from, const std::string& stanza) {
    std::unique_ptr<gloox::Tag> root;
    const gloox::Tag* body = RequestOperation(stanza, op, root);
    // Compared with the jids that JidOfNumber builds as user@domain, which have no resource part.
    const std::string asker = BareJid(from);
    std::vector<std::unique_ptr<SippParty>> ended;  // stopped outside the lock
    std::string reply;
    {
        // Held for the whole operation, so a change and its pushes are not mixed with others.
        // Branches that fill ended must set reply and leave this block normally: a return from
        // inside would skip the EndCall loop at the end.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (op == "createConference") {
            Conference conf;
            // The serial makes all the names unique: 101 gives "conf-101", "met101" and
            // "confroom101".
            conf.serial = m_nextSerial++;
            conf.type = Number(ChildText(body, "type"));
            conf.conferenceId = "conf-" + std::to_string(conf.serial);
            conf.sipNumber = "met" + std::to_string(conf.serial);
            conf.subject = ChildText(body, "subject");
            conf.chatRoomId = "confroom" + std::to_string(conf.serial);
            conf.owner = asker;
            BookWhenLater(body, conf);
            int id = 0;
            if (const gloox::Tag* list = body ? body->findChild("participators") : nullptr) {
                for (const gloox::Tag* p : list->findChildren("participator")) {
                    Participant m;
                    m.id = ++id;
                    m.sipAccount = Attr(p, "sipAccount");
                    m.callNumber = Attr(p, "callNumber");
                    m.name = Attr(p, "name");
                    m.jid = JidOfNumber(m.sipAccount);
                    // The asker becomes chairman with role 2 if he is in the list. If he is not,
                    // chairman stays empty and he is only the owner.
                    if (m.jid == asker) {
                        conf.chairman = m.sipAccount;
                        m.role = 2;
                    }
                    conf.members.push_back(m);
                }
            }
            // A booked conference, state 1, calls nobody yet. The calls are placed before the
            // conference is in m_conferences, which works because a watcher has to wait for
            // m_mutex before it looks the conference up.
            if (conf.state != 1)
                for (const Participant& m : conf.members) CallMemberLocked(conf, m);
            reply = "<createConference><serialNumber>" + std::to_string(conf.serial) + "</serialNumber><conferenceId>" +
                    conf.conferenceId + "</conferenceId><chatRoomId>" + conf.chatRoomId +
                    "</chatRoomId><confWireNumber>" + conf.sipNumber + "</confWireNumber></createConference>";
            // Stores a copy; the local conf used below stays equal to it, since nothing changes
            // either before the return.
            m_conferences[conf.serial] = conf;
            // a conference that starts now is announced to its members after this reply (pushes go out
            // behind it): their clients list it again, and its creator's opens its window
            if (conf.state != 1) PushToMembers(conf, StateXml(conf, kStarted));
            if (m_roomMaker) {
                std::vector<std::string> users;
                // The room takes user names, so "anna@host" becomes "anna". The maker runs with
                // m_mutex held and must not call methods of this class that lock it.
                for (const Participant& m : conf.members)
                    if (const auto at = m.jid.find('@'); at != std::string::npos) users.push_back(m.jid.substr(0, at));
                m_roomMaker(conf.chatRoomId, conf.subject, users);
            }
            return reply;
        }
        if (op == "queryOwn") {
            reply = "<queryOwn>";
            for (const auto& [serial, conf] : m_conferences) {
                // A conference is the asker's if he created it or takes part in it.
                const bool mine = conf.owner == asker || std::any_of(conf.members.begin(), conf.members.end(),
                                                                    [&](const Participant& m) { return m.jid == asker; });
                if (mine) reply += "<conference>" + ConferenceXml(conf, false) + "</conference>";
            }
            return reply + "</queryOwn>";
        }
        if (op == "queryConference") {
            const std::string serialText = ChildText(body, "serialNumber");
            const std::string sip = ChildText(body, "conferenceSipAccount");
            const Conference* found = nullptr;
            // A serial number takes precedence; the SIP account is looked at only when no serial
            // is given.
            if (!serialText.empty()) {
                ++m_serialQueries;
                auto it = m_conferences.find(Number(serialText));
                if (it != m_conferences.end()) found = &it->second;
            } else {
                for (const auto& [serial, conf] : m_conferences)
                    if (conf.sipNumber == sip) found = &conf;
            }
            if (!found) return kNoConference;
            return "<queryConference>" + ConferenceXml(*found, true) + "</queryConference>";
        }
        // The operations from here on all need an existing conference. A missing serialNumber is
        // read as 0.
        auto it = m_conferences.find(Number(ChildText(body, "serialNumber")));
        if (it == m_conferences.end()) return kNoConference;
        Conference& conf = it->second;
        const gloox::Tag* participator = body ? body->findChild("participator") : nullptr;
        // Gives an iterator into conf.members, which adding or erasing a member invalidates.
        auto member = [&](int id) {
            return std::find_if(conf.members.begin(), conf.members.end(), [&](const Participant& m) { return m.id == id; });
        };
        if (op == "queryConfExt") {
            return "<queryConfExt><serialNumber>" + std::to_string(conf.serial) + "</serialNumber><conferenceId>" +
                   conf.conferenceId + "</conferenceId><muteStatus>" + (conf.mute ? "1" : "0") +
                   "</muteStatus><recordStatus>0</recordStatus><startTimeUTC>" + UtcText(NowMs()) +
                   "</startTimeUTC><mainVideoUser>0</mainVideoUser></queryConfExt>";
        }
        if (op == "controlConference") {
            // everybody silenced (state 3) or let speak again (4), told to the members
            if (const gloox::Tag* atts = body->findChild("attibutes"))
                for (const gloox::Tag* att : atts->findChildren("att"))
                    if (Attr(att, "name") == "ConfMute") {
                        // Exactly "1" silences; any other text lets everybody speak again.
                        conf.mute = att->cdata() == "1";
                        PushToMembers(conf, StateXml(conf, conf.mute ? kAllMuted : kAllSpeaking));
                        // the participants (not the chairman, roles 2 and 3) silenced or speaking
                        for (Participant& m : conf.members) {
                            // Passes over roles 2 and 3 and those already in the wanted role, so
                            // the version rises only for real changes. Silencing roles 2, 1 and 0
                            // pushes one member, the one going from 1 to 0.
                            if (m.role > 1 || m.role == (conf.mute ? 0 : 1)) continue;
                            m.role = conf.mute ? 0 : 1;
                            PushMember(conf, m);
                        }
                    }
            return "<controlConference/>";
        }
        if (op == "delConference") {
            // Erases the conference, so conf must not be used after this call; the reply is a
            // fixed text for that reason.
            EndLocked(conf.serial, conf.state == 1 ? 0 : 2, ended);  // a booked one is cancelled
            reply = "<delConference/>";
        } else if (op == "addParticipator") {
            Participant m;
            // The new id is one above the highest in use: members 1, 2 and 4 give 5.
            for (const Participant& p : conf.members) m.id = std::max(m.id, p.id);
            ++m.id;
            m.sipAccount = Attr(participator, "sipAccount");
            m.callNumber = Attr(participator, "callNumber");
            m.name = Attr(participator, "name");
            m.jid = JidOfNumber(m.sipAccount);
            conf.members.push_back(m);
            PushMember(conf, m);
            reply = "<addParticipator/>";
        } else if (op == "removeParticipator" || op == "delParticipator") {
            // removeParticipator names one participant and delParticipator a list; both become a
            // list of ids for the loop below. Unknown ids are skipped and the reply is the same.
            std::vector<int> ids;
            if (op == "removeParticipator") ids.push_back(Number(Attr(participator, "id")));
            else if (const gloox::Tag* list = body->findChild("participators"))
                for (const gloox::Tag* p : list->findChildren("participator")) ids.push_back(Number(Attr(p, "id")));
            for (int id : ids) {
                auto m = member(id);
                if (m == conf.members.end()) continue;
                // Copied before the erase and pushed after it with state 5, in the same way as
                // ChangeMember, so onlineCount no longer includes him.
                Participant gone = *m;
                gone.state = 5;
                conf.members.erase(m);
                PushMember(conf, gone);
            }
            reply = "<" + op + "/>";
        } else if (op == "updateParticipator" || op == "modifyParticipator") {
            auto m = member(Number(Attr(participator, "id")));
            if (m == conf.members.end()) return kNoConference;
            if (op == "updateParticipator") {
                m->callNumber = Attr(participator, "newCallNumber");
                // called at it below: being called now, whatever he was (taking part, or out after hanging up)
                if (m_sip && !m->callNumber.empty()) m->state = kCalling;
            }
            // The role changes only when the request names one; otherwise Number("") would turn
            // him into role 0.
            if (op == "modifyParticipator" && !Attr(participator, "role").empty()) m->role = Number(Attr(participator, "role"));
            m->name = Attr(participator, "name");
            PushMember(conf, *m);
            if (op == "updateParticipator") {
                // the member's call moves to the new number: the old one ends, the new one is placed
                auto& calls = m_memberCalls[conf.serial];
                for (auto call = calls.begin(); call != calls.end();) {
                    if (call->memberId != m->id) {
                        ++call;
                        continue;
                    }
                    // Taken off the list now and ended after the lock is released. The old call's
                    // watcher no longer finds its log listed and stops, so the move to another
                    // number is not reported as a hang-up.
                    ended.push_back(std::move(call->party));
                    call = calls.erase(call);
                }
                CallMemberLocked(conf, *m);
            }
            reply = "<" + op + "/>";
        } else if (op == "bindChatRoom") {
            // Reports the room chosen at creation; nothing is changed.
            return "<bindChatRoom><serialNumber>" + std::to_string(conf.serial) + "</serialNumber><chatRoomId>" +
                   conf.chatRoomId + "</chatRoomId></bindChatRoom>";
        } else if (op == "createVideoConference") {
            // Echoes the request's values and derives the SSRC from the serial, 7101 for
            // conference 101.
            return "<createVideoConference><controlVideo>" + ChildText(body, "controlVideo") +
                   "</controlVideo><serialNumber>" + std::to_string(conf.serial) + "</serialNumber><participator id='" +
                   Attr(participator, "id") + "'/><participatorMonitored id='" +
                   Attr(body->findChild("participatorMonitored"), "id") + "'/><SSRC>" +
                   std::to_string(7000 + conf.serial) + "</SSRC></createVideoConference>";
        } else if (op == "setMainVideo") {
            // Sends the conference's present state along with the new main video user. The choice
            // itself is not stored, so queryConfExt goes on answering 0 for it.
            PushToMembers(conf, StateXml(conf, conf.state, "mainVideoUser=" + Attr(participator, "id")));
            reply = "<setMainVideo/>";
        }
    }
    // The reply is returned only after these calls have ended, but other requests can go on
    // meanwhile as m_mutex is free.
    for (auto& party : ended) party->EndCall(kCallerWaitMs);
    return reply;
}

}  // namespace kxtest
