// The older avatar store: its flush timer follows the session, queued writes go in one transaction on the
// stores' thread and their completions say whether they were written; closed, as the client leaves it,
// reads answer false and flushes report failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ITimer.h"
#include "Module/Service/Storage_/Storage_Avatar.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// A timer service whose ticks the test fires.
class ManualTimer : public ITimer, public ModuleImpl<ManualTimer> {
public:
    // Owns the data and deletes it at once, since Fire passes null to the callback. There is one
    // slot, so a second call replaces the first callback. The first number given is 1 + 1023 =
    // 1024.
    int SetTimer(int intervalMs, TimerDelegate callback, int repeatCount, AsyContext* data) override {
        delete data;
        interval = intervalMs;
        repeat = repeatCount;
        m_callback = callback;
        return ++m_id + 1023;
    }
    int ModifyTimer(int, int, TimerDelegate, AsyContext*) override { return 0; }
    void ResetCount(int) override {}
    // The number is ignored because there is only one timer; an empty callback is what marks it as
    // stopped for Exists, Armed and Fire.
    void KillTimer(int) override { m_callback = TimerDelegate(); }
    bool Exists(int) override { return !m_callback.empty(); }
    bool Armed() const { return !m_callback.empty(); }
    void Fire() {
        TimerTick tick;
        // The callback runs here on the caller's thread, before Fire returns.
        if (!m_callback.empty()) m_callback(nullptr, &tick);
    }
    int interval = 0, repeat = 0;

private:
    TimerDelegate m_callback;
    int m_id = 0;
};

// Receives the store's AvatarSaved signal and keeps the ids in the order they were announced, for
// comparison with the completions.
struct Saved {
    std::vector<std::string> ids;
    void On(const CString& id) { ids.push_back(U(id)); }
};

class Storage_AvatarTest : public ::testing::Test {
protected:
    Storage_AvatarTest() {
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<ITimer, ManualTimer>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IStorage_Avatar, CStorage_Avatar>();
        ModuleRegistry::Instance().LoadAll();
        // The casts down from the interfaces hold only because the constructor itself registered
        // these classes; they give the tests the fakes' own controls, such as Fire and SignOut.
        dispatcher = static_cast<ManualDispatcher*>(GetModule<ITrdDispatch>());
        timer = static_cast<ManualTimer*>(GetModule<ITimer>());
        session = static_cast<ScriptedUserSession*>(GetModule<ICtrl_UserSession>());
        store = static_cast<CStorage_Avatar*>(GetModule<IStorage_Avatar>());
        store->AvatarSaved.Connect(&saved, &Saved::On);
        // Comes last, when the modules are loaded and the receiver is connected. The login alone
        // arms the timer, without a file attached, and the closed-store test relies on that.
        session->LoginSignal.Emit();
    }
    static IStorage_Avatar::Bytes Bytes(const std::string& text) { return IStorage_Avatar::Bytes(text.begin(), text.end()); }
    // One line per completion, as id:code, where 0 means written and -1 failed.
    std::vector<std::string> Codes(const Completions<AvatarSaveResult>& got) {
        std::vector<std::string> lines;
        for (const auto& r : got.replies) lines.push_back(U(r.id) + ":" + std::to_string(r.code));
        return lines;
    }

    SignedInUser user;
    TempDir dir;
    ManualDispatcher* dispatcher = nullptr;
    ManualTimer* timer = nullptr;
    ScriptedUserSession* session = nullptr;
    CStorage_Avatar* store = nullptr;
    Saved saved;
};

TEST_F(Storage_AvatarTest, QueuedWritesAreFlushedTogetherAndReported) {
    ASSERT_TRUE(store->Attach(W(dir / "Avatar.db"), u"key"));
    EXPECT_TRUE(timer->Armed());
    EXPECT_EQ(timer->interval, 2000);
    EXPECT_EQ(timer->repeat, ITimer::kForever);

    timer->Fire();  // an empty queue dispatches nothing
    EXPECT_EQ(dispatcher->Pending(LogicalThread::Store), 0u);

    Completions<AvatarSaveResult> got;
    const CString hostile = u"a'); DROP TABLE Avatar; --";
    store->QueueSet(hostile, u"http://x/1.png", Bytes("one"), got.Fn(), got.New());
    store->QueueSet(u"b@kx.test", u"http://x/2.png", Bytes("two"), got.Fn(), got.New());
    // The tick empties the queue at once but only hands the writes to the dispatcher; the file is
    // written and the completions run during RunUntilIdle.
    timer->Fire();
    EXPECT_EQ(store->Queued(), 0u);
    dispatcher->RunUntilIdle();
    EXPECT_EQ(Codes(got), (std::vector<std::string>{U(hostile) + ":0", "b@kx.test:0"}));
    // Each queued write owns the context passed with it, so two writes mean two deletions.
    EXPECT_EQ(got.deleted, 2);
    EXPECT_EQ(saved.ids, (std::vector<std::string>{U(hostile), "b@kx.test"}));

    CString version;
    IStorage_Avatar::Bytes bytes;
    EXPECT_TRUE(store->GetVersion(hostile, version));
    // The version is the second argument of QueueSet, here the picture's address.
    EXPECT_EQ(U(version), "http://x/1.png");
    EXPECT_TRUE(store->GetContent(u"b@kx.test", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
    EXPECT_TRUE(store->Exists(u"b@kx.test"));

    // An empty picture reads as none; a deletion removes the row.
    EXPECT_TRUE(store->Write(u"c@kx.test", u"v", {}, false));
    // The write itself succeeded, yet reading reports no picture. The buffer still held "two" from
    // the read above, so the next check shows that a failed read empties it.
    EXPECT_FALSE(store->GetContent(u"c@kx.test", bytes));
    EXPECT_TRUE(bytes.empty());
    store->Delete(u"b@kx.test");
    EXPECT_FALSE(store->Exists(u"b@kx.test"));
}

TEST_F(Storage_AvatarTest, TheClosedStoreReportsItsFlushesAsFailed) {
    Completions<AvatarSaveResult> got;
    // No Attach came before, so the store has no file. The write is queued all the same, and the
    // failure shows only in the completion after the flush; AvatarSaved stays silent.
    store->QueueSet(u"a@kx.test", u"v", Bytes("x"), got.Fn(), got.New());
    timer->Fire();
    dispatcher->RunUntilIdle();
    EXPECT_EQ(Codes(got), (std::vector<std::string>{"a@kx.test:-1"}));
    EXPECT_TRUE(saved.ids.empty());
    CString version;
    IStorage_Avatar::Bytes bytes;
    EXPECT_FALSE(store->GetVersion(u"a@kx.test", version));
    EXPECT_FALSE(store->GetContent(u"a@kx.test", bytes));
    EXPECT_FALSE(store->Exists(u"a@kx.test"));
    EXPECT_FALSE(store->Write(u"a@kx.test", u"v", Bytes("x"), true));
}

TEST_F(Storage_AvatarTest, LogoutStopsTheTimerAndDropsTheQueue) {
    Completions<AvatarSaveResult> got;
    store->QueueSet(u"a@kx.test", u"v", Bytes("x"), got.Fn(), got.New());
    session->SignOut();
    EXPECT_FALSE(timer->Armed());
    EXPECT_EQ(store->Queued(), 0u);
    EXPECT_TRUE(got.replies.empty());
    // The dropped write gets no completion, but its context must still be deleted, or each logout
    // with a filled queue would leak.
    EXPECT_EQ(got.deleted, 1);
}

}  // namespace
