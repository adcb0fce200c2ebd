// The group protocol against the recording XMPP client: the texts, time-outs and sends of its six
// requests, the reading of the synchronisation's three reply types and of a room, the failures, and the
// chat-room service's pushes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Group/GroupProto.h"
#include "Module/Hz2Py.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Builds the expected request with the same FormatIq helper, so the comparisons are about the
// type, the service and the body; the form of the envelope is taken as the helper gives it.
std::string RoomIq(const char16_t* type, const std::string& body) {
    return U(VizHelper::FormatIq(type, u"xqconference", u"kx.test", VizDefine::kNsChatRoom, W(body)));
}

// An empty list gives an empty text. The comma depends on what has been written so far, so empty
// entries at the front leave no trace.
std::string Join(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += (line.empty() ? "" : ",") + U(t);
    return line;
}

// A room in one line: id, subject, spellings, flags, members and admin, tenement, agent.
std::string Describe(const GroupInfo& r) {
    // The order of the fields is what the expected texts below rely on. A room with nothing in it
    // reads "||||||iec-|||||": six empty fields, the flags for inviting, leaving, conferences and
    // certification, then five more empty fields.
    return U(r.Id) + "|" + U(r.Subject) + "|" + Join(r.FullPy) + "|" + Join(r.ShortPy) + "|" + U(r.Icon) + "|" +
           U(r.Description) + "|" + (r.IsMemberInviteEnabled ? "i" : "-") + (r.IsMemberExitEnabled ? "e" : "-") +
           (r.IsCreateConfEnabled ? "c" : "-") + (r.IsCertified ? "C" : "-") + "|" + Join(r.Users) + "|" + U(r.Admin) +
           "|" + U(r.TenementId) + "|" + U(r.AgentId) + "|" + U(r.AgentUrl);
}

// Lists the rooms by the list they were put in, not by their place in the reply, and leaves empty
// lists out. A refresh with a and d unchanged and b and c new reads "0 refresh refresh:b refresh:c
// same:a same:d".
std::string Describe(const ChatRoomSyncResult& r) {
    std::string line = std::to_string(r.Status) + " " + U(r.Type);
    auto rooms = [&](const char* name, const std::vector<GroupInfo>& list) {
        for (const GroupInfo& room : list) line += std::string(" ") + name + ":" + U(room.Id);
    };
    auto ids = [&](const char* name, const std::vector<CString>& list) {
        for (const CString& id : list) line += std::string(" ") + name + ":" + U(id);
    };
    rooms("all", r.Rooms);
    rooms("refresh", r.RefreshRooms);
    ids("same", r.UnchangedIds);
    rooms("update", r.UpdatedRooms);
    ids("deleted", r.DeletedIds);
    return line;
}

std::string Describe(const ChatRoomOpResult& r) {
    // The separators stay even when the text is empty, so a time-out reads "1 0 " with a space at
    // its end.
    return std::to_string(r.Status) + " " + std::to_string(r.Code) + " " + U(r.Text);
}

// Works without a network: a recording client takes the place of the XMPP one, keeps what the
// protocol sends, and lets the test answer, time out or disconnect by hand. Nothing completes
// until the test makes it.
class GroupProtoTest : public ::testing::Test {
protected:
    GroupProtoTest() {
        // Registration has to come before LoadAll, which brings the modules up. The cast further
        // down is valid because this very class is what was registered for the interface.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IGroupProto, GroupProto>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        ModuleRegistry::Instance().LoadAll();
        // The table is loaded from its source path through the concrete class, whose instance is
        // there once the modules are loaded. The expected spellings below depend on it.
        ModuleSingleton<CHz2Py>::s_instance->LoadFrom(W(KX_PINYIN_TABLE));
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IGroupProto>();
    }
    // The room of a chatRoom element.
    static GroupInfo Read(const std::string& xml) {
        TiXmlDocument doc;
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        return GroupProto::ReadRoom(doc.RootElement(), GetModule<IHz2Py>());
    }
    // GetChatRooms answered with `payload`.
    ChatRoomSyncResult Synced(const std::string& payload) {
        Completions<ChatRoomSyncResult> got;
        proto->GetChatRooms(TimeHelper::kEpoch, got.Fn(), got.New());
        viz->AnswerResult(viz->LastIq().id, payload);
        EXPECT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        return got.replies.empty() ? ChatRoomSyncResult() : got.Last();
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IGroupProto* proto = nullptr;
};

// Each row makes a call, compares the text, the time-out and the number of sends with what the
// client recorded, and then answers to see the call complete. The two synchronisations may take
// 180,000 ms and are sent up to three times; creating and updating get 30,000 ms, the other
// operations 20,000 ms, with a single send.
TEST_F(GroupProtoTest, EveryRequestSendsItsTextWithItsTimeOutAndSends) {
    using Call = std::function<void(IGroupProto&, IGroupProto::ReplyFn, AsyContext*)>;
    ChatRoomUpdateRequest update;
    // The apostrophe in the id, and the "&" and the angle brackets in the subject, show that
    // attributes and texts are both escaped: r'1 has to go out as r&apos;1.
    update.Jid = u"r'1@xqconference.kx.test";
    update.Subject = u"A & <B>";
    update.Description = u"d";
    update.TenementId = u"kx-t1";
    update.InviteUsers = {u"c@kx.test"};
    update.RemoveUsers = {u"d@kx.test", u"e'@kx.test"};
    // Differs from the other two privileges, so the row would notice if their values were mixed
    // up.
    update.IsMemberExitEnabled = false;
    ChatRoomUpdateRequest withTenement = update;
    // The first request has a tenement id as well, yet its expected text has no tenement element:
    // this flag decides whether the id is sent, not the id itself.
    withTenement.WithTenement = true;
    withTenement.IsCertified = true;
    // Turned into local time here and written as server time by the request. The text has to come
    // out the same to the millisecond, in whatever time zone the test runs.
    const Poco::LocalDateTime since = VizHelper::SvrFmtTimeToLocalTime(u"2020-01-02T03:04:05.678Z");
    const struct {
        const char* name;
        Call call;
        std::string text;
        int timeoutMs, sends;
    } rows[] = {
        {"first sync", [](IGroupProto& p, auto done, auto c) { p.GetChatRooms(TimeHelper::kEpoch, done, c); },
         RoomIq(u"get", "<getChatRooms type='all'><lastLocalTimestamp>" +
                            U(VizHelper::ServerTimeToString(TimeHelper::kEpoch)) +
                            "</lastLocalTimestamp></getChatRooms>"),
         180000, 3},
        {"later sync", [since](IGroupProto& p, auto done, auto c) { p.GetChatRooms(since, done, c); },
         RoomIq(u"get",
                "<getChatRooms type='incremental'><lastLocalTimestamp>2020-01-02T03:04:05.678Z"
                "</lastLocalTimestamp></getChatRooms>"),
         180000, 3},
        {"create",
         [](IGroupProto& p, auto done, auto c) {
             // The fields are the subject, the description, the people to invite and, last, the
             // wish to be admin, which goes out as applyAdmin.
             p.CreateChatRoom({u"研发 & <测试>", u"it's", {u"b@kx.test", u"o'neil@kx.test"}, true}, done, c);
         },
         RoomIq(u"set",
                "<createChatRoom><subject>研发 &amp; &lt;测试&gt;</subject><description>it&apos;s</description>"
                "<inviteUsers><user jid='b@kx.test'/><user jid='o&apos;neil@kx.test'/></inviteUsers>"
                "<applyAdmin>true</applyAdmin></createChatRoom>"),
         30000, 1},
        {"update without tenement", [update](IGroupProto& p, auto done, auto c) { p.UpdateChatRoom(update, done, c); },
         RoomIq(u"set",
                "<updateChatRoom><chatRoom jid='r&apos;1@xqconference.kx.test'><subject>A &amp; &lt;B&gt;"
                "</subject><description>d</description><certified>false</certified><inviteUsers>"
                "<user jid='c@kx.test'/></inviteUsers><removeUsers><user jid='d@kx.test'/>"
                "<user jid='e&apos;@kx.test'/></removeUsers><privileges><isMemberInviteEnabled>true"
                "</isMemberInviteEnabled><isMemberExitEnabled>false</isMemberExitEnabled>"
                "<isCreateConfEnabled>true</isCreateConfEnabled></privileges></chatRoom></updateChatRoom>"),
         30000, 1},
        {"update with tenement",
         [withTenement](IGroupProto& p, auto done, auto c) { p.UpdateChatRoom(withTenement, done, c); },
         RoomIq(u"set",
                "<updateChatRoom><chatRoom jid='r&apos;1@xqconference.kx.test'><subject>A &amp; &lt;B&gt;"
                "</subject><description>d</description><tenement id='kx-t1'/><certified>true</certified>"
                "<inviteUsers><user jid='c@kx.test'/></inviteUsers><removeUsers><user jid='d@kx.test'/>"
                "<user jid='e&apos;@kx.test'/></removeUsers><privileges><isMemberInviteEnabled>true"
                "</isMemberInviteEnabled><isMemberExitEnabled>false</isMemberExitEnabled>"
                "<isCreateConfEnabled>true</isCreateConfEnabled></privileges></chatRoom></updateChatRoom>"),
         30000, 1},
        {"exit", [](IGroupProto& p, auto done, auto c) { p.ExitChatRoom(u"r1@xqconference.kx.test", done, c); },
         RoomIq(u"set", "<exitChatRoom><chatRoom jid='r1@xqconference.kx.test' /></exitChatRoom>"), 20000, 1},
        {"delete", [](IGroupProto& p, auto done, auto c) { p.DelChatRoom(u"r1'/><x a='", done, c); },
         RoomIq(u"set", "<delChatRoom><chatRoom jid='r1&apos;/&gt;&lt;x a=&apos;' /></delChatRoom>"), 20000, 1},
        {"transfer",
         [](IGroupProto& p, auto done, auto c) { p.TransferAdmin(u"r1@xqconference.kx.test", u"b@kx.test", done, c); },
         RoomIq(u"set",
                "<transferAdmin><chatRoom jid='r1@xqconference.kx.test' /><user jid='b@kx.test' />"
                "</transferAdmin>"),
         20000, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Reading any reply as an int works because the status is the first member of both result
        // types. Moving it in either of them would make this test read something else.
        Completions<int> got;  // each reply record starts with its status
        row.call(*proto, got.Fn(), got.New());
        const RecordingVizClient::Sent& iq = viz->LastIq();
        EXPECT_EQ(iq.text, row.text);
        EXPECT_EQ(iq.timeoutMs, row.timeoutMs);
        EXPECT_EQ(iq.sends, row.sends);
        // Sending alone must not call back; the reply belongs to the answer that follows.
        EXPECT_TRUE(got.replies.empty());
        // The payload is chosen by the row's name: one containing "sync" gets a getChatRooms
        // element, because a synchronisation counts any other content as a failure, while the
        // operations succeed on an empty result. Keep that in mind when naming a new row.
        ASSERT_TRUE(viz->AnswerResult(
            iq.id, std::string(row.name).find("sync") != std::string::npos ? "<getChatRooms type='all'/>" : ""));
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.Last(), 0);
        EXPECT_EQ(got.deleted, 1);
    }
}

// An operation tells its endings apart by status: 0 for a result, 1 for a time-out, 2 for a lost
// connection and 4 for an error reply. Code and text are filled from the error reply alone.
TEST_F(GroupProtoTest, OperationsReportTimeOutsLostConnectionsErrorRepliesAndTheirCodes) {
    const struct {
        const char* name;
        // Takes the id of the request to end. Losing the connection has no use for it, as that
        // isn't aimed at a single request.
        std::function<void(RecordingVizClient&, int)> end;
        std::string seen;
    } endings[] = {
        {"result with anything", [](RecordingVizClient& v, int id) { v.AnswerResult(id, "<whatever/>"); }, "0 0 "},
        {"time-out", [](RecordingVizClient& v, int id) { v.TimeOut(id); }, "1 0 "},
        {"lost connection", [](RecordingVizClient& v, int) { v.Disconnect(1); }, "2 0 "},
        {"error reply",
         [](RecordingVizClient& v, int id) {
             // Both children are read, and the entity in the text is decoded on the way: "&amp;"
             // arrives as "&". In the case after this one, where both are missing, the code is 0
             // and the text empty.
             v.AnswerError(id, "<error type='cancel'><code>403</code><text>不是管理员 &amp; no</text></error>");
         },
         "4 403 不是管理员 & no"},
        {"error without code", [](RecordingVizClient& v, int id) { v.AnswerError(id, "<error type='cancel'/>"); },
         "4 0 "},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        Completions<ChatRoomOpResult> got;
        proto->ExitChatRoom(u"r1@xqconference.kx.test", got.Fn(), got.New());
        // The ending is applied to the request just sent, which is the latest one the client has
        // recorded.
        ending.end(*viz, viz->LastIq().id);
        viz->TimeOut(viz->LastIq().id);  // a second ending finds nothing to complete
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(Describe(got.Last()), ending.seen);
        EXPECT_EQ(got.deleted, 1);
    }
}

// The type of the reply decides how its rooms are sorted into the lists, and status -1 stands for
// any synchronisation that gave nothing usable.
TEST_F(GroupProtoTest, TheSynchronisationReadsEachReplyTypeIntoItsLists) {
    // In a full reply the isNeedUpdate mark has no effect: b carries "false" and is still listed
    // with the others.
    EXPECT_EQ(Describe(Synced("<getChatRooms type='all'><chatRoom jid='a'/><chatRoom jid='b' isNeedUpdate='false'/>"
                              "</getChatRooms>")),
              "0 all all:a all:b");
    // Here the mark counts. An explicit "false" means that the client's copy is still good, so
    // just the id is kept; c, which has no mark, is treated as changed.
    EXPECT_EQ(Describe(Synced("<getChatRooms type='refresh'><chatRoom jid='a' isNeedUpdate='false'/>"
                              "<chatRoom jid='b' isNeedUpdate='true'/><chatRoom jid='c'/>"
                              "<chatRoom jid='d' isNeedUpdate='false'/></getChatRooms>")),
              "0 refresh refresh:b refresh:c same:a same:d");
    EXPECT_EQ(Describe(Synced("<getChatRooms type='refresh'><chatRoom jid='a' isNeedUpdate='false'/></getChatRooms>")),
              "0 refresh same:a");
    // The rooms are taken from the update and deletion elements. One that stands directly under
    // getChatRooms belongs to neither and is passed over.
    EXPECT_EQ(Describe(Synced("<getChatRooms type='incremental'><update><chatRoom jid='a'/><chatRoom jid='b'/>"
                              "</update><deletion><chatRoom jid='c'/></deletion><chatRoom jid='ignored'/>"
                              "</getChatRooms>")),
              "0 incremental update:a update:b deleted:c");
    // No changes is a success with empty lists, status 0. The unknown element in the next check
    // gives -1 and no type, so a caller can tell "nothing new" from "not understood".
    EXPECT_EQ(Describe(Synced("<getChatRooms type='incremental'/>")), "0 incremental");
    EXPECT_EQ(Describe(Synced("<other/>")), "-1 ");

    // Unlike the operations, a synchronisation doesn't say how it failed: time-out, lost
    // connection and error reply all come out as -1, with no type and no rooms.
    for (const auto& end :
         std::vector<std::function<void(int)>>{[&](int id) { viz->TimeOut(id); }, [&](int) { viz->Disconnect(1); },
                                               [&](int id) { viz->AnswerError(id, "<error/>"); }}) {
        Completions<ChatRoomSyncResult> got;
        proto->GetChatRooms(TimeHelper::kEpoch, got.Fn(), got.New());
        end(viz->LastIq().id);
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(Describe(got.Last()), "-1 ");
        EXPECT_EQ(got.deleted, 1);
    }
}

TEST_F(GroupProtoTest, ARoomIsReadWithItsSpellingsAndDefaults) {
    // Some values are odd on purpose. "FALSE" and "True" check that letter case doesn't matter,
    // "yes" is no boolean and leaves the privilege at its default, and two members carry the admin
    // role.
    const GroupInfo full = Read(
        "<chatRoom jid='r1@xqconference.kx.test'><subject>研发部 &amp; QA</subject><icon>eimfs://file_id=i</icon>"
        "<description>d</description><creationDate>2020-01-02T03:04:05.678Z</creationDate>"
        "<modificationDate>2020-01-03T00:00:00Z</modificationDate>"
        "<privileges><isMemberInviteEnabled>FALSE</isMemberInviteEnabled><isMemberExitEnabled>yes"
        "</isMemberExitEnabled><isCreateConfEnabled>false</isCreateConfEnabled></privileges>"
        "<users><user jid='a@kx.test' role='admin'/><user jid='b@kx.test'/><user jid='c@kx.test' role='admin'/>"
        "</users><tenement "
        "id='kx-t1'/><certified>True</certified><agentId>ag</agentId><url>https://x/?a=1&amp;b=2</url>"
        "</chatRoom>");
    // Four spellings come from 2 readings of 研, 1 of 发 and 2 of 部, with the first character
    // changing fastest; " & QA" is carried along as it stands. The flags read "-e-C": inviting is
    // switched off, leaving keeps its default, conferences are switched off, and the room is
    // certified.
    EXPECT_EQ(Describe(full),
              "r1@xqconference.kx.test|研发部 & QA|YanFaBu & QA,XingFaBu & QA,YanFaPou & QA,XingFaPou & QA|"
              "yfb & QA,xfb & QA,yfp & QA,xfp & QA|eimfs://file_id=i|d|-e-C|"
              "a@kx.test,b@kx.test,c@kx.test|c@kx.test|kx-t1|ag|https://x/?a=1&b=2")
        << "the last admin owns the room; an unreadable flag keeps its default";
    EXPECT_EQ(VizHelper::ServerTimeToString(full.CreationDate), u"2020-01-02T03:04:05.678Z");
    // The time came without milliseconds and is written with them, so ".000" is added.
    EXPECT_EQ(VizHelper::ServerTimeToString(full.ModificationDate), u"2020-01-03T00:00:00.000Z");

    // Missing children: empty texts, privileges allowed, not certified.
    EXPECT_EQ(Describe(Read("<chatRoom/>")), "||||||iec-|||||");
    // An empty privileges element means the same as none at all, and "no" can't be read as a
    // boolean, so certified stays at its default, which is false.
    EXPECT_EQ(Describe(Read("<chatRoom jid='r'><privileges/><certified>no</certified></chatRoom>")),
              "r||||||iec-|||||");
    // A polyphone name has one spelling per combination.
    EXPECT_EQ(Join(Read("<chatRoom><subject>乐长</subject></chatRoom>").FullPy), "LeZhang,YueZhang,LeChang,YueChang");
}

// ---- pushes

struct Events {
    // The signals of all kinds write into this one list, so it also shows their order and any
    // signal that shouldn't have come.
    Strings seen;
    // Shared by the three events that carry a whole room. The name in front is what tells them
    // apart, so a push that raised the wrong signal would show.
    void Room(const char* name, const ChatRoomEvent* e) {
        seen.push_back(std::string(name) + " " + U(e->Operator) + " " + Describe(e->Room));
    }
    void Created(const ChatRoomEvent* e) { Room("created", e); }
    void Exited(const ChatRoomEvent* e) { Room("exited", e); }
    void Deleted(const ChatRoomEvent* e) { Room("deleted", e); }
    void Updated(const ChatRoomUpdateEvent* e) {
        // An update has fields of its own instead of a room: members appear as those added, after
        // "+", and those removed, after "-", and there is neither a full member list nor an admin.
        seen.push_back("updated " + U(e->Operator) + " " + U(e->Jid) + "|" + U(e->Subject) + "|" + Join(e->FullPy) +
                       "|" + Join(e->ShortPy) + "|" + U(e->Icon) + "|" + U(e->Description) + "|" +
                       (e->IsMemberInviteEnabled ? "i" : "-") + (e->IsMemberExitEnabled ? "e" : "-") +
                       (e->IsCreateConfEnabled ? "c" : "-") + (e->IsCertified ? "C" : "-") + "|+" +
                       Join(e->InviteUsers) + "|-" + Join(e->RemoveUsers) + "|" + U(e->TenementId) + "|" +
                       U(e->AgentId) + "|" + U(e->AgentUrl) + "|" +
                       U(VizHelper::ServerTimeToString(e->ModificationDate)));
    }
    // A removal brings no more than the operator and the room's id, so the receiver has to find
    // the rest in its own copy.
    void Removed(const ChatRoomRemoveEvent* e) { seen.push_back("removed " + U(e->Operator) + " " + U(e->Jid)); }
    void Transferred(const ChatRoomTransferEvent* e) {
        seen.push_back("transferred " + U(e->Operator) + " " + U(e->Jid) + " " + U(e->NewAdmin) + " " +
                       U(VizHelper::ServerTimeToString(e->ModificationDate)));
    }
};

// The event is put in as raw XML. Sender and namespace are parameters because the protocol judges
// a push by these two before it looks at the content.
std::string Push(const std::string& from, const std::string& ns, const std::string& event) {
    return "<message from='" + from + "' to='me@kx.test/kx' id='p1'><xqEvent xmlns='" + ns + "'>" + event +
           "</xqEvent></message>";
}

class GroupPushTest : public GroupProtoTest {
protected:
    // The base class's constructor has already run, so the protocol module exists and can be
    // connected to here.
    GroupPushTest() {
        proto->ChatRoomCreated.Connect(&events, &Events::Created);
        proto->ChatRoomUpdated.Connect(&events, &Events::Updated);
        proto->ChatRoomRemoved.Connect(&events, &Events::Removed);
        proto->ChatRoomExited.Connect(&events, &Events::Exited);
        proto->ChatRoomDeleted.Connect(&events, &Events::Deleted);
        proto->ChatRoomAdminTransferred.Connect(&events, &Events::Transferred);
    }
    // Clears the log first, so the result belongs to this push alone. InjectMessage is expected to
    // give true for pushes that are dropped as well: it doesn't tell whether a signal was raised,
    // and the returned list does.
    Strings Pushed(const std::string& from, const std::string& ns, const std::string& event) {
        events.seen.clear();
        EXPECT_TRUE(viz->InjectMessage(Push(from, ns, event)));
        return events.seen;
    }
    Events events;
    const std::string ns = U(VizDefine::kNsChatRoom);
    // The chat-room service of the signed-in user's own domain, kx.test, which is the sender the
    // protocol accepts.
    static constexpr const char* kService = "xqconference.kx.test";
};

// The expected lines show how missing parts are read. A creation without a chatRoom still raises
// its signal, with an empty room. In the update only leaving is mentioned, as false, and the flags
// read "i-cC": a privilege that isn't named counts as allowed, so the event can't tell "allowed"
// from "not mentioned".
TEST_F(GroupPushTest, EachEventOfTheChatRoomServiceEmitsItsSignalWithItsFields) {
    // An empty second text means that the push must raise no signal. This holds for an unknown
    // event and for a known one that isn't the first element.
    const struct {
        const char* event;
        const char* seen;
    } cases[] = {
        {"<createChatRoom><operator jid='me@kx.test/kx'/><chatRoom jid='r1'><subject>张三</subject><users>"
         "<user jid='me@kx.test' role='admin'/></users></chatRoom></createChatRoom>",
         "created me@kx.test/kx r1|张三|ZhangSan|zs|||iec-|me@kx.test|me@kx.test|||"},
        {"<createChatRoom><operator jid='b@kx.test/kx'/></createChatRoom>", "created b@kx.test/kx ||||||iec-|||||"},
        {"<exitChatRoom><operator jid='b@kx.test/m'/><chatRoom jid='r1'/></exitChatRoom>",
         "exited b@kx.test/m r1||||||iec-|||||"},
        {"<delChatRoom><operator jid='b@kx.test/m'/><chatRoom jid='r1'/></delChatRoom>",
         "deleted b@kx.test/m r1||||||iec-|||||"},
        {"<updateChatRoom><operator jid='b@kx.test/kx'/><chatRoom jid='r1'><subject>乐</subject><icon>i2</icon>"
         "<description>d2</description><modificationDate>2020-02-01T00:00:00.000Z</modificationDate>"
         "<privileges><isMemberExitEnabled>false</isMemberExitEnabled></privileges><inviteUsers><user jid='c@kx.test'/>"
         "<user jid='d@kx.test'/></inviteUsers><tenement id='t2'/><agentId>a</agentId><url>u</url>"
         "<certified>true</certified><removeUsers><user jid='e@kx.test'/></removeUsers></chatRoom></updateChatRoom>",
         "updated b@kx.test/kx r1|乐|Le,Yue|l,y|i2|d2|i-cC|+c@kx.test,d@kx.test|-e@kx.test|t2|a|u|"
         "2020-02-01T00:00:00.000Z"},
        {"<removeChatRoom><operator jid='b@kx.test/kx'/><chatRoom jid='r1'/></removeChatRoom>",
         "removed b@kx.test/kx r1"},
        {"<transferAdmin><operator jid='a@kx.test/kx'/><chatRoom jid='r1'><modificationDate>2020-03-01T00:00:00Z"
         "</modificationDate></chatRoom><user jid='b@kx.test'/></transferAdmin>",
         "transferred a@kx.test/kx r1 b@kx.test 2020-03-01T00:00:00.000Z"},
        {"<chatRoom jid='r1'/><removeChatRoom><chatRoom jid='r9'/></removeChatRoom>", ""},  // the first element counts
        {"<somethingNew><chatRoom jid='r1'/></somethingNew>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const Strings seen = Pushed(kService, ns, c.event);
        // Compares whole lists, so a second signal for the same push fails the case just as a
        // missing one does.
        EXPECT_EQ(seen, *c.seen ? Strings{c.seen} : Strings{});
    }
}

TEST_F(GroupPushTest, PushesFromAnotherSenderOrOfAnotherNamespaceAreDropped) {
    // The same valid event goes into every check below, so the sender or the namespace is the one
    // thing that can make the difference.
    const std::string removal = "<removeChatRoom><operator jid='x'/><chatRoom jid='r1'/></removeChatRoom>";
    // Another service of the same domain, a user of that domain, and a service with the right name
    // on a different domain are all refused: the sender must match as a whole, not in its first or
    // last part.
    EXPECT_TRUE(Pushed("xqutils.kx.test", ns, removal).empty());
    EXPECT_TRUE(Pushed("bob@kx.test", ns, removal).empty());
    EXPECT_TRUE(Pushed("xqconference.evil.test", ns, removal).empty());
    EXPECT_TRUE(Pushed(kService, U(VizDefine::kNsOrg), removal).empty());
    // This also shows that the event itself is good and does raise its signal, so the empty
    // results above come from the check of sender and namespace and not from the content.
    EXPECT_EQ(Pushed("XQConference.kx.test", ns, removal), Strings{"removed x r1"}) << "letter case aside";
}

}  // namespace
