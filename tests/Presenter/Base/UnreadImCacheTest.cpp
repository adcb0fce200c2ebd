// The cache of unread messages as one sequence of operations, each with the signals it emits and the
// counts after it: separate and quiet adds, dismissing and the replay of the next ordinary add, removals
// down to an empty conversation, batches grouped by conversation, clearing; and the oldest unread time.
#include "Presenter/Base/UnreadImCache.h"

#include <functional>
#include <string>
#include <vector>

#include "common/Utility/VizHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class UnreadImCacheTest : public CommonCallFixture {
protected:
    void SetUp() override {
        CommonCallFixture::SetUp();
        cache = UnreadImCache::Instance();
        cache->Added.Connect(this, &UnreadImCacheTest::OnAdded);
        cache->Removed.Connect(this, &UnreadImCacheTest::OnRemoved);
        cache->Cleared.Connect(this, &UnreadImCacheTest::OnCleared);
    }
    void TearDown() override {
        UnreadImCache::DestroyInstance();
        CommonCallFixture::TearDown();
    }

    // One line an emission: "added A a1 a2; B b1".
    void OnAdded(const std::vector<UnreadImCache::Group>& groups, bool quiet) {
        std::string line = "added";
        for (const UnreadImCache::Group& group : groups) {
            line += std::string(line == "added" ? " " : "; ") + U(group.sessionId);
            for (const ImMsg& m : group.msgs) line += " " + U(m.Id);
        }
        if (quiet) line += " (quiet)";
        log.push_back(line);
    }
    void OnRemoved(const CString& sessionId, const std::vector<CString>& ids) {
        std::string line = "removed " + U(sessionId);
        for (const CString& id : ids) line += " " + U(id);
        log.push_back(line);
    }
    void OnCleared() { log.push_back("cleared"); }

    static ImMsg Msg(const char16_t* session, const char16_t* id, int minute = 0) {
        ImMsg msg;
        msg.SessionId = session;
        msg.Id = id;
        msg.DateTime = Poco::LocalDateTime(2026, 12, 1, 10, minute);
        return msg;
    }
    // "A:n B:m" of the unread counts of A, B and C.
    std::string Counts() const {
        return "A:" + std::to_string(cache->GetCount(u"A")) + " B:" + std::to_string(cache->GetCount(u"B")) +
               " C:" + std::to_string(cache->GetCount(u"C"));
    }

    UnreadImCache* cache = nullptr;
    std::vector<std::string> log;
};

TEST_F(UnreadImCacheTest, OperationsInSequenceWithTheirSignalsAndCounts) {
    const struct Step {
        const char* what;
        std::function<int(UnreadImCache&)> run;
        int result;
        std::vector<std::string> signals;
        const char* counts;
    } steps[] = {
        {"two separate adds", [](UnreadImCache& c) { return c.Add(Msg(u"A", u"a1"), false) + c.Add(Msg(u"A", u"a2"), false) - 1; },
         1, {"added A a1", "added A a2"}, "A:2 B:0 C:0"},
        {"a quiet add signals without counting", [](UnreadImCache& c) { return c.Add(Msg(u"B", u"b0"), true); }, 1,
         {"added B b0 (quiet)"}, "A:2 B:0 C:0"},
        {"dismiss", [](UnreadImCache& c) { c.Dismiss(); return 1; }, 1, {"cleared"}, "A:2 B:0 C:0"},
        {"a second dismiss", [](UnreadImCache& c) { c.Dismiss(); return 1; }, 1, {}, "A:2 B:0 C:0"},
        {"a quiet add does not replay", [](UnreadImCache& c) { return c.Add(Msg(u"C", u"c0"), true); }, 1,
         {"added C c0 (quiet)"}, "A:2 B:0 C:0"},
        {"the next add replays every conversation", [](UnreadImCache& c) { return c.Add(Msg(u"B", u"b1"), false); }, 1,
         {"added A a1 a2; B b1"}, "A:2 B:1 C:0"},
        {"and then adds as usual", [](UnreadImCache& c) { return c.Add(Msg(u"B", u"b2"), false); }, 1,
         {"added B b2"}, "A:2 B:2 C:0"},
        {"a batch C, B, C in one emission", [](UnreadImCache& c) { return c.AddBatch({Msg(u"C", u"c1"), Msg(u"B", u"b3"), Msg(u"C", u"c2")}); },
         1, {"added C c1 c2; B b3"}, "A:2 B:3 C:2"},
        {"removing some", [](UnreadImCache& c) { return c.Remove(u"A", {u"a1", u"zz"}); }, 1, {"removed A a1 zz"},
         "A:1 B:3 C:2"},
        {"removing the last unread", [](UnreadImCache& c) { return c.Remove(u"A", {u"a2"}); }, 0, {"removed A a2"},
         "A:0 B:3 C:2"},
        {"an unknown conversation", [](UnreadImCache& c) { return c.Remove(u"A", {u"a2"}); }, 0, {}, "A:0 B:3 C:2"},
        {"a conversation at once", [](UnreadImCache& c) { c.RemoveSession(u"B"); return 1; }, 1,
         {"removed B b1 b2 b3"}, "A:0 B:0 C:2"},
        {"dismiss, then a batch replays", [](UnreadImCache& c) { c.Dismiss(); return c.AddBatch({Msg(u"A", u"a9")}); }, 1,
         {"cleared", "added C c1 c2; A a9"}, "A:1 B:0 C:2"},
        {"clear", [](UnreadImCache& c) { c.Clear(); return 1; }, 1, {"cleared"}, "A:0 B:0 C:0"},
        {"clear keeps no replay pending", [](UnreadImCache& c) { return c.Add(Msg(u"A", u"a10"), false); }, 1,
         {"added A a10"}, "A:1 B:0 C:0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        log.clear();
        EXPECT_EQ(s.run(*cache), s.result);
        EXPECT_EQ(log, s.signals);
        EXPECT_EQ(Counts(), s.counts);
    }
    EXPECT_TRUE(cache->GetIms(u"B").empty());
    ASSERT_EQ(cache->GetIms(u"A").size(), 1u);
    EXPECT_EQ(cache->GetIms(u"A")[0].Id, u"a10");
}

TEST_F(UnreadImCacheTest, TheOldestUnreadTimeIsNeverLaterThanNow) {
    const Poco::LocalDateTime before = VizHelper::GetServerTime();
    const Poco::LocalDateTime empty = cache->GetOldestTime(u"A");
    EXPECT_GE(empty, before);
    EXPECT_LE(empty, VizHelper::GetServerTime());

    cache->Add(Msg(u"A", u"a1", 30), false);
    cache->Add(Msg(u"A", u"a2", 10), false);
    cache->Add(Msg(u"A", u"q", 5), true);  // kept, but not unread
    cache->Add(Msg(u"A", u"a3", 20), false);
    EXPECT_EQ(cache->GetOldestTime(u"A"), Poco::LocalDateTime(2026, 12, 1, 10, 10));
    ImMsg future = Msg(u"B", u"b1");
    future.DateTime = Poco::LocalDateTime(2999, 1, 1);
    cache->Add(future, false);
    const Poco::LocalDateTime oldest = cache->GetOldestTime(u"B");
    EXPECT_LE(oldest, VizHelper::GetServerTime());
}

TEST_F(UnreadImCacheTest, GoingAwayClearsAndTheNextUseStartsFresh) {
    cache->Add(Msg(u"A", u"a1"), false);
    UnreadImCache::DestroyInstance();
    EXPECT_EQ(log.back(), "cleared");
    EXPECT_EQ(UnreadImCache::Instance()->GetCount(u"A"), 0);
}

}  // namespace
