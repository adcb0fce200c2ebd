// The older chat-room controller: registered and inert (no collaborator, so every operation does nothing),
// and, once wired to the older protocol, store and dispatcher, the flow of a room that is not cached.
#include <gtest/gtest.h>

#include "Module/Service/Ctrl_/Ctrl_Group.h"
#include "Module/Service/Proto_/Proto_Group.h"
#include "Module/Service/Storage_/Storage_Group.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// Both signals write to one list, so a test can check their order relative to each other as well
// as their content.
struct RoomSignals {
    std::vector<std::string> lines;
    void Fetched(int found, const CString& jid) { lines.push_back("fetched " + std::to_string(found) + " " + U(jid)); }
    void Loaded(const CString& jid) { lines.push_back("loaded " + U(jid)); }
};

class Ctrl_GroupTest : public ::testing::Test {
protected:
    // All modules are registered before LoadAll and fetched after it. The casts to the concrete
    // classes hold only because those same classes are registered above; a change to a
    // registration needs the matching cast changed.
    Ctrl_GroupTest() {
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Group, CProto_Group>();
        RegisterModuleOf<IStorage_Group, CStorage_Group>();
        RegisterModuleOf<ICtrl_Group, CCtrl_Group>();
        ModuleRegistry::Instance().LoadAll();
        dispatcher = static_cast<ManualDispatcher*>(GetModule<ITrdDispatch>());
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        store = static_cast<CStorage_Group*>(GetModule<IStorage_Group>());
        groups = static_cast<CCtrl_Group*>(GetModule<ICtrl_Group>());
        groups->RoomFetched.Connect(&signals, &RoomSignals::Fetched);
        groups->RoomLoaded.Connect(&signals, &RoomSignals::Loaded);
    }

    // Members are built before the constructor's body runs, so the signed-in user already exists
    // when the modules load.
    SignedInUser user;
    TempDir dir;
    // Queued work runs only when a test calls RunUntilIdle, which lets a test look at the state
    // before and after it.
    ManualDispatcher* dispatcher = nullptr;
    RecordingVizClient* viz = nullptr;
    CStorage_Group* store = nullptr;
    CCtrl_Group* groups = nullptr;
    RoomSignals signals;
};

TEST_F(Ctrl_GroupTest, RegisteredButInert) {
    ChatRoomInfo room;
    // The list starts with one room, so finding it empty after LoadAll proves that the call
    // cleared it and did not merely leave it alone.
    std::vector<ChatRoomInfo> rooms{room};
    groups->CreateChatRoom(u"s", u"d", {}, false);
    groups->ModifyChatRoom({});
    groups->ExitChatRoom(u"r");
    groups->DelChatRoom(u"r");
    groups->ApplyAdmin(u"r");
    groups->GiveUpAdmin(u"r");
    groups->TransferAdmin(u"r", u"u");
    EXPECT_FALSE(groups->GetGroup(u"r", room));
    EXPECT_EQ(groups->GetMembers(u"r", room), 0);
    EXPECT_EQ(groups->LoadAll(rooms), 0);
    EXPECT_TRUE(rooms.empty());
    groups->GetGroups(rooms);
    EXPECT_TRUE(rooms.empty());
    // Runs whatever the calls might have queued; without this, a request or signal still waiting
    // in the queue would go unnoticed by the two checks below.
    dispatcher->RunUntilIdle();
    EXPECT_TRUE(viz->SentTable().empty());
    EXPECT_TRUE(signals.lines.empty());
}

TEST_F(Ctrl_GroupTest, WiredARoomComesFromTheStoreOrTheServer) {
    // The store needs its database attached before the room can be written to it.
    ASSERT_TRUE(store->Attach(W(dir / "Group.db"), u"k"));
    groups->Wire();
    // This room goes straight into the store and not through the controller, so the controller's
    // cache does not know it yet.
    ChatRoomInfo stored;
    stored.Id = u"r1@xqconference.kx.test";
    stored.Members = {u"me@kx.test", u"a@kx.test"};
    ASSERT_EQ(store->Set(stored), 1);

    ChatRoomInfo room;
    // GetGroup answers from the cache alone: a miss returns false at once and queues the lookup,
    // whose outcome arrives later as a signal.
    EXPECT_FALSE(groups->GetGroup(u"r1@xqconference.kx.test", room));
    EXPECT_FALSE(groups->GetGroup(u"r2@xqconference.kx.test", room));
    dispatcher->RunUntilIdle();
    // Only r1 has been announced. The lookup of r2 found nothing in the store and went on to the
    // server, whose answer is still to come.
    EXPECT_EQ(signals.lines, (std::vector<std::string>{"loaded r1@xqconference.kx.test"}));
    ASSERT_TRUE(groups->GetGroup(u"r1@xqconference.kx.test", room));
    EXPECT_EQ(room.Members.size(), 2u);

    // r2 was not stored: fetched by id, kept and stored.
    ASSERT_NE(viz->LastIq().text.find("<getById><chatRoom jid='r2@xqconference.kx.test'>"), std::string::npos);
    // The answer carries the id of the request just sent, which is how it is matched to the
    // question about r2.
    viz->AnswerResult(viz->LastIq().id, "<getById><chatRoom jid='r2@xqconference.kx.test'><subject>Two</subject><users>"
                                        "<user jid='me@kx.test'/></users></chatRoom></getById>");
    // The answer is handled through the dispatcher too, so the signal, the cached room and the
    // stored copy are checked only after this run.
    dispatcher->RunUntilIdle();
    EXPECT_EQ(signals.lines.back(), "fetched 1 r2@xqconference.kx.test");
    ASSERT_TRUE(groups->GetGroup(u"r2@xqconference.kx.test", room));
    EXPECT_EQ(U(room.Subject), "Two");
    // Reads the store directly, since the successful GetGroup above shows only that the cache has
    // the room.
    ASSERT_EQ(store->Get(u"r2@xqconference.kx.test", room), 1);

    // A room answered without details is found but not kept; an unknown one is not found.
    EXPECT_FALSE(groups->GetGroup(u"r3@xqconference.kx.test", room));
    dispatcher->RunUntilIdle();
    viz->AnswerResult(viz->LastIq().id, "<getById><chatRoom jid='r3@xqconference.kx.test'/></getById>");
    EXPECT_FALSE(groups->GetGroup(u"r4@xqconference.kx.test", room));
    // Handles r3's answer and also takes the lookup of r4 as far as its request, so that LastIq
    // below is the one for r4.
    dispatcher->RunUntilIdle();
    // No answer at all is reported as 0, not found, so a listener still hears the end of its
    // question.
    viz->TimeOut(viz->LastIq().id);
    dispatcher->RunUntilIdle();
    EXPECT_EQ(signals.lines, (std::vector<std::string>{"loaded r1@xqconference.kx.test", "fetched 1 r2@xqconference.kx.test",
                                                       "fetched 1 r3@xqconference.kx.test",
                                                       "fetched 0 r4@xqconference.kx.test"}));
    std::vector<ChatRoomInfo> cached;
    groups->GetGroups(cached);
    // r1 from the store and r2 from the server. r3 was announced as found but came without
    // details, and r4 was never found, so neither is in the cache.
    EXPECT_EQ(cached.size(), 2u);
}

}  // namespace
