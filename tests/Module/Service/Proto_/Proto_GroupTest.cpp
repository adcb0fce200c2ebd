// The older chat-room protocol against the recording XMPP client: its request texts, the reading of its
// three replies, and the chat-room pushes as group events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_Group.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using GroupStrings = std::vector<std::string>;

// The envelope around the body comes from VizHelper::FormatIq itself, so a comparison against this
// text pins the type, the service name, the namespace and the body that the protocol class chose,
// not the layout of the envelope.
std::string RoomIq(const std::string& type, const std::string& body) {
    return U(VizHelper::FormatIq(W(type), u"xqconference", u"kx.test", VizDefine::kNsChatRoom, W(body)));
}

// Joins texts with commas so that a whole list fits one comparison: {"a", "b"} gives "a,b" and an
// empty list gives "". The separator depends on what has been collected so far, so an empty first
// text leaves no leading comma.
std::string Line(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += (line.empty() ? "" : ",") + U(t);
    return line;
}

// Slot for GroupEventReceived. Events arrive by reference, so each one is copied and can be
// examined after the push has returned.
struct GroupEvents {
    std::vector<GroupEvent> events;
    void On(const GroupEvent& e) { events.push_back(e); }
};

// A full room with its edge cases built in: two users carry the admin role, one has no role, the
// two privilege flags spell false with different capitals, and isCreateConfEnabled is left out.
// The tests below depend on these details, so changing one changes the expected AdminId and flag
// strings.
const std::string kRoom =
    "<chatRoom jid='r1@xqconference.kx.test'><subject>S</subject><icon>i</icon><description>d</description>"
    "<creationDate>2030-01-02T03:04:05.000Z</creationDate><modificationDate>2030-01-03T03:04:05.000Z</modificationDate>"
    "<privileges><isMemberInviteEnabled>false</isMemberInviteEnabled><isMemberExitEnabled>False</isMemberExitEnabled>"
    "</privileges><users><user jid='a@kx.test' role='admin'/><user jid='b@kx.test'/><user jid='c@kx.test' role='admin'/>"
    "</users></chatRoom>";

class Proto_GroupTest : public ::testing::Test {
protected:
    // Both modules are registered before LoadAll, so the recording client is in place of a network
    // client when the modules load. The static_cast relies on the registration in the first line:
    // IVizClient has to be a RecordingVizClient here. The members, SignedInUser among them, are
    // already constructed when this body runs.
    Proto_GroupTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Group, CProto_Group>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_Group>();
        proto->GroupEventReceived.Connect(&pushed, &GroupEvents::On);
    }
    // Wraps an event in the envelope of a service push with a fixed id and delay stamp, which the
    // event test reads back. InjectMessage has to return true for dropped events too, so its
    // result does not tell whether an event was raised. A failing ASSERT_TRUE leaves only this
    // helper, and the calling test goes on.
    void Push(const std::string& event, const std::string& ns, const std::string& from = "xqconference.kx.test") {
        ASSERT_TRUE(viz->InjectMessage("<message from='" + from + "' id='m1'><delay stamp='2030-01-02T03:04:05.000Z'/>"
                                       "<xqEvent xmlns='" + ns + "'>" + event + "</xqEvent></message>"));
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IProto_Group* proto = nullptr;
    GroupEvents pushed;
};

TEST_F(Proto_GroupTest, EveryRequestSendsItsGoldenText) {
    const Poco::LocalDateTime t(2030, 1, 2, 3, 4, 5, 6);
    // The expected stamp is made by the helper from the same time value, so the rows check where
    // the stamp is placed and not how it is written.
    const std::string ts = U(VizHelper::ServerTimeToString(t));
    // Filled by position: a is invited, b is removed, and the trailing 1, 0, 1 become true, false,
    // true for invite, exit and conference in the expected text. The angle brackets in the subject
    // show that it is escaped.
    ChatRoomModifyRequest modify{u"r1@xqconference.kx.test", u"S<1>", u"D", {u"a@kx.test"}, {u"b@kx.test"}, 1, 0, 1};
    // Each row pairs a call with the type and body it must produce. std::function gives the
    // differently typed lambdas one common type. They capture by reference, which works because
    // the rows are run while the locals still exist.
    const struct {
        std::function<void()> call;
        std::string type, body;
    } rows[] = {
        {[&] { proto->CreateChatRoom(u"S&", u"D", {u"a@kx.test", u"b@kx.test"}, true); }, "set",
         "<createChatRoom><subject>S&amp;</subject><description>D</description><inviteUsers><user jid='a@kx.test'/>"
         "<user jid='b@kx.test'/></inviteUsers><applyAdmin>true</applyAdmin></createChatRoom>"},
        {[&] { proto->ModifyChatRoom(modify); }, "set",
         "<updateChatRoom><chatRoom jid='r1@xqconference.kx.test'><subject>S&lt;1&gt;</subject><description>D</description>"
         "<inviteUsers><user jid='a@kx.test'/></inviteUsers><removeUsers><user jid='b@kx.test'/></removeUsers></chatRoom>"
         "<privileges><isMemberInviteEnabled>true</isMemberInviteEnabled><isMemberExitEnabled>false</isMemberExitEnabled>"
         "<isCreateConfEnabled>true</isCreateConfEnabled></privileges></updateChatRoom>"},
        {[&] { proto->ExitChatRoom(u"r1"); }, "set", "<exitChatRoom><chatRoom jid='r1'/></exitChatRoom>"},
        {[&] { proto->DelChatRoom(u"r1"); }, "set", "<delChatRoom><chatRoom jid='r1'/></delChatRoom>"},
        {[&] { proto->ApplyAdmin(u"r1"); }, "set", "<applyAdmin><chatRoom jid='r1'/></applyAdmin>"},
        {[&] { proto->GiveUpAdmin(u"r'1"); }, "set", "<giveUpAdmin><chatRoom jid='r&apos;1'/></giveUpAdmin>"},
        {[&] { proto->TransferAdmin(u"r1", u"b@kx.test"); }, "set",
         "<transferAdmin><chatRoom jid='r1'/><user jid='b@kx.test'/></transferAdmin>"},
        {[&] { proto->GetById({{u"r1", t}, {u"r2", t}}, {}, nullptr); }, "set",
         "<getById><chatRoom jid='r1'><localTimestamp>" + ts + "</localTimestamp></chatRoom><chatRoom jid='r2'>"
         "<localTimestamp>" + ts + "</localTimestamp></chatRoom></getById>"},
        {[&] { proto->GetChatRooms(u"incremental", t, {}, nullptr); }, "get",
         "<getChatRooms type='incremental'><lastLocalTimestamp>" + ts + "</lastLocalTimestamp></getChatRooms>"},
    };
    // LastIq is read right after each call, so a row sees its own request. The timeout and the
    // sends value have to be the same for each method in the table.
    for (const auto& row : rows) {
        row.call();
        EXPECT_EQ(viz->LastIq().text, RoomIq(row.type, row.body));
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }
    // This request goes to the xqmessage service under the message namespace, so RoomIq cannot
    // build it. The chat-room namespace appears inside the body instead, as the filter on what is
    // pulled.
    proto->PullNotification(t, {}, nullptr);
    EXPECT_EQ(viz->LastIq().text,
              U(VizHelper::FormatIq(u"get", u"xqmessage", u"kx.test", VizDefine::kNsMessage,
                                    W("<pullNotification><startTime>" + ts + "</startTime><withProtocol><namespace>" +
                                      U(VizDefine::kNsChatRoom) + "</namespace></withProtocol><maxNumber>10000</maxNumber>"
                                      "<isASC>true</isASC></pullNotification>"))));
    // The requests above were made without a completion, some with an explicit empty function and
    // null context. Answering them with an empty payload checks that a reply to such a request
    // does not call into nothing.
    for (int id : viz->PendingIds()) viz->AnswerResult(id, "");  // unanswered requests ignore their replies
}

TEST_F(Proto_GroupTest, RepliesAreReadIntoRoomsAndIds) {
    Completions<ChatRoomsById> byId;
    // Three ids are asked for, and the reply treats each differently: r1 comes with its content,
    // r2 as a bare element, and r3 is missing. They must end up in rooms, bareIds and unknownIds
    // in that order.
    proto->GetById({{u"r1@xqconference.kx.test", {}}, {u"r2@xqconference.kx.test", {}}, {u"r3@xqconference.kx.test", {}}},
                   byId.Fn(), byId.New());
    viz->AnswerResult(viz->LastIq().id, "<getById>" + kRoom + "<chatRoom jid='r2@xqconference.kx.test'/></getById>");
    ASSERT_EQ(byId.replies.size(), 1u);
    const ChatRoomsById& r = byId.Last();
    ASSERT_EQ(r.rooms.size(), 1u);
    const ChatRoomInfo& room = r.rooms[0];
    EXPECT_EQ(U(room.AdminId), "c@kx.test");  // the last admin wins
    EXPECT_EQ(Line(room.Members), "a@kx.test,b@kx.test,c@kx.test");
    // The digits are invite, exit and conference. "false" gives 0, "False" still gives 1, and the
    // absent isCreateConfEnabled gives 1, so a flag is on unless the text is exactly the
    // lower-case word.
    EXPECT_EQ(std::to_string(room.CanInvite) + std::to_string(room.CanExit) + std::to_string(room.CanConf), "011");
    EXPECT_EQ(U(room.Subject) + U(room.Desc) + U(room.AvatarAddr), "Sdi");
    EXPECT_EQ(Line(r.bareIds), "r2@xqconference.kx.test");
    EXPECT_EQ(Line(r.unknownIds), "r3@xqconference.kx.test");

    Completions<ChatRoomList> lists;
    // Sends a request, answers it at once and returns a copy of the reply, so earlier results stay
    // valid when the next one arrives. The requested type is "x" each time, so the sorting into
    // lists has to come from the reply.
    auto list = [&](const std::string& payload) {
        proto->GetChatRooms(u"x", {}, lists.Fn(), lists.New());
        viz->AnswerResult(viz->LastIq().id, payload);
        return lists.Last();
    };
    // The update part holds two chatRoom elements, but the one with nothing except its jid does
    // not count as an updated room, hence one and not two.
    const ChatRoomList inc = list("<getChatRooms type='incremental'><update>" + kRoom +
                                  "<chatRoom jid='bare'/></update><deletion><chatRoom jid='gone'/></deletion></getChatRooms>");
    EXPECT_EQ(inc.updatedRooms.size(), 1u);
    EXPECT_EQ(Line(inc.deletedIds), "gone");
    // In a refresh, isNeedUpdate='false' marks a room that is still current: its id is reported as
    // unchanged and it yields no room record.
    const ChatRoomList refresh = list("<getChatRooms type='refresh'><chatRoom jid='same' isNeedUpdate='false'/>" + kRoom +
                                      "</getChatRooms>");
    EXPECT_EQ(Line(refresh.unchangedIds), "same");
    EXPECT_EQ(refresh.refreshedRooms.size(), 1u);
    const ChatRoomList all = list("<getChatRooms type='all'>" + kRoom + "</getChatRooms>");
    EXPECT_EQ(all.allRooms.size(), 1u);

    // A request that times out still completes, with code -1. The four deletions match the four
    // contexts handed out by New(): three answered lists and this timeout.
    proto->GetChatRooms(u"x", {}, lists.Fn(), lists.New());
    viz->TimeOut(viz->LastIq().id);
    EXPECT_EQ(lists.Last().code, -1);
    EXPECT_EQ(lists.deleted, 4);
}

TEST_F(Proto_GroupTest, PushesBecomeGroupEvents) {
    const std::string ns = U(VizDefine::kNsChatRoom);
    const struct {
        std::string event;
        std::string expected;  // type|room|operator/resource|extra
    } rows[] = {
        {"<createChatRoom><operator jid='a@kx.test/kx'/>" + kRoom + "</createChatRoom>",
         "0|r1@xqconference.kx.test|a@kx.test/kx|c@kx.test"},
        {"<updateChatRoom><operator jid='a@kx.test'/><chatRoom jid='r1'><subject>T</subject><privileges>"
         "<isCreateConfEnabled>false</isCreateConfEnabled></privileges><inviteUsers><user jid='n@kx.test'/></inviteUsers>"
         "<removeUsers><user jid='o@kx.test'/></removeUsers></chatRoom></updateChatRoom>",
         "1|r1|a@kx.test/|T 110 n@kx.test o@kx.test"},
        {"<removeChatRoom><operator jid='a@kx.test'/><chatRoom jid='r1'/></removeChatRoom>", "2|r1|a@kx.test/|"},
        {"<exitChatRoom><operator jid='b@kx.test'/><chatRoom jid='r1'/></exitChatRoom>", "3|r1|b@kx.test/|"},
        {"<delChatRoom><operator jid='a@kx.test'/><chatRoom jid='r1'><subject>Old</subject></chatRoom></delChatRoom>",
         "4|r1|a@kx.test/|Old"},
        {"<applyAdmin><operator jid='a@kx.test'/><chatRoom jid='r1'><privileges><isMemberExitEnabled>false"
         "</isMemberExitEnabled></privileges></chatRoom></applyAdmin>",
         "5|r1|a@kx.test/|101"},
        {"<giveUpAdmin><operator jid='a@kx.test'/><chatRoom jid='r1'/></giveUpAdmin>", "6|r1|a@kx.test/|111"},
        {"<transferAdmin><operator jid='a@kx.test'/><chatRoom jid='r1'/><user jid='b@kx.test'/></transferAdmin>",
         "7|r1|a@kx.test/|b@kx.test"},
    };
    for (const auto& row : rows) {
        // Cleared for each row, so the size check below proves that one push raises exactly one
        // event.
        pushed.events.clear();
        Push(row.event, ns);
        ASSERT_EQ(pushed.events.size(), 1u) << row.event;
        const GroupEvent& e = pushed.events[0];
        std::string extra;
        // Adds the fields that matter for this type. The update row sets only the conference flag
        // to false, so its flags read 110, the two others keeping their default of 1; the
        // applyAdmin row turns exit off and reads 101. Types without a case leave the last part
        // empty.
        switch (e.type) {
            case GroupEvent::kCreate: extra = U(e.room.AdminId); break;
            case GroupEvent::kUpdate:
                extra = U(e.subject) + " " + std::to_string(e.canInvite) + std::to_string(e.canExit) +
                        std::to_string(e.canConf) + " " + Line(e.invitedUsers) + " " + Line(e.removedUsers);
                break;
            case GroupEvent::kDelete: extra = U(e.roomSubject); break;
            case GroupEvent::kAdminApplied:
            case GroupEvent::kAdminGivenUp:
                extra = std::to_string(e.canInvite) + std::to_string(e.canExit) + std::to_string(e.canConf);
                break;
            case GroupEvent::kAdminTransferred: extra = U(e.userJid); break;
            default: break;
        }
        EXPECT_EQ(std::to_string(e.type) + "|" + U(e.roomJid) + "|" + U(e.operatorJid) + "/" + U(e.operatorResource) +
                      "|" + extra,
                  row.expected);
        // The id and the time belong to the surrounding message that Push builds, not to the event
        // element, and have to be carried into each event.
        EXPECT_EQ(U(e.messageId), "m1");
        EXPECT_EQ(U(VizHelper::ServerTimeToString(e.delayStamp)), "2030-01-02T03:04:05.000Z");
    }

    // Dropped: an update or admin change without its room, an unknown event, another namespace, another sender.
    pushed.events.clear();
    Push("<updateChatRoom><operator jid='a@kx.test'/></updateChatRoom>", ns);
    Push("<applyAdmin><operator jid='a@kx.test'/></applyAdmin>", ns);
    Push("<somethingElse/>", ns);
    // The body of this push and the next is a known event. Neither names an operator, but the
    // pulled exitChatRoom below has none either and is still read, so the namespace and the sender
    // are what decide here.
    Push("<exitChatRoom><chatRoom jid='r1'/></exitChatRoom>", U(VizDefine::kNsPublic));
    Push("<exitChatRoom><chatRoom jid='r1'/></exitChatRoom>", ns, "mallory@kx.test");
    EXPECT_TRUE(pushed.events.empty());

    // Pulled notifications are read the same way.
    Completions<ChatRoomEvents> pulled;
    // Two notifications come back but one event is expected: the unknown element x is skipped
    // without failing the rest of the batch.
    proto->PullNotification({}, pulled.Fn(), pulled.New());
    viz->AnswerResult(viz->LastIq().id,
                      "<pullNotification><notifications><notification><content><message id='n1'><xqEvent xmlns='" + ns +
                          "'><exitChatRoom><chatRoom jid='r9'/></exitChatRoom></xqEvent></message></content></notification>"
                          "<notification><content><message><xqEvent xmlns='" + ns + "'><x/></xqEvent></message></content>"
                          "</notification></notifications></pullNotification>");
    ASSERT_EQ(pulled.Last().events.size(), 1u);
    EXPECT_EQ(U(pulled.Last().events[0].roomJid), "r9");
}

}  // namespace
