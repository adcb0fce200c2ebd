/*
 * Runs the conversation list controller against a storage that only records requests, and checks
 * the order the list keeps, what it writes and what it announces. Entries are built with
 * millisecond offsets and compared as short strings, so one comparison covers id, pin, time and
 * content. A change goes into the list, from there to the store and then to the listeners. The
 * first fixture loads the modules without threads or a session. The second signs in, so that the
 * list is loaded by a login task which stays open until the test answers the read.
 */
#include "Module/Conversation/ConversationCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/TimeHelper.h"
#include "tests/Module/Conversation/RecordingConversationStorage.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// An entry whose last message came `ms` milliseconds (and `us` microseconds) after 2023-11-14.
ConversationInfo E(const char* id, std::int64_t ms, bool top = false, const char* content = "", std::int64_t us = 0) {
    ConversationInfo entry;
    entry.Id = W(id);
    entry.InnerId = u"bob@kx.test";
    entry.Content = W(content);
    entry.IsTop = top;
    // Timestamps count microseconds. E("a", 1000, false, "newest", 500) gets the base plus 1000 *
    // 1000 + 500, so `us` has to stay below 1000 for the entry to remain in its millisecond.
    entry.Time = TimeHelper::ToTime(1700000000000000LL + ms * 1000 + us);
    return entry;
}

// The division drops the microseconds: entries at 1000 ms + 500 us and 1000 ms + 100 us both give
// 1000. Tests that depend on the rest have to tell the entries apart by their content.
std::int64_t Ms(const ConversationInfo& entry) {
    return (TimeHelper::ToTimestamp(entry.Time) - 1700000000000000LL) / 1000;
}

// "id@ms", "*" after the id when pinned, ":content" when there is one.
std::string Describe(const ConversationInfo& entry) {
    std::string text = U(entry.Id) + (entry.IsTop ? "*" : "") + "@" + std::to_string(Ms(entry));
    return entry.Content.IsEmpty() ? text : text + ":" + U(entry.Content);
}
Strings Describe(const std::vector<ConversationInfo>& entries) {
    Strings out;
    for (const ConversationInfo& entry : entries) out.push_back(Describe(entry));
    return out;
}
Strings Texts(const std::vector<CString>& ids) {
    Strings out;
    for (const CString& id : ids) out.push_back(U(id));
    return out;
}

// What the list announced: "<kind> id id ...", and the list's order as a handler saw it.
struct Announcements {
    // The handlers are bound to this object's address, so the fixtures keep it behind a pointer
    // and create it once the list exists.
    explicit Announcements(IConversationCtrl* list) : list(list) {
        list->Changed.Connect(this, &Announcements::OnChanged);
        list->Loaded.Connect(this, &Announcements::OnLoaded);
    }
    void OnChanged(const ConversationChange& change) {
        std::string text = std::to_string(change.Kind);
        // The index is asked while the change is being announced, so the text proves the list had
        // its new order by then. An id that has left the list shows as "#-1".
        for (const CString& id : change.Ids) text += " " + U(id) + "#" + std::to_string(list->IndexOf(id));
        changes.push_back(text);
    }
    void OnLoaded() { ++loaded; }
    IConversationCtrl* list;
    Strings changes;
    int loaded = 0;
};

class ConversationCtrlTest : public ::testing::Test {
protected:
    // The modules are registered first, then loaded, and only then looked up. The store is taken
    // by its concrete type, since its record of calls is not part of the storage interface.
    // Listening starts last.
    void SetUp() override {
        RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
        RegisterModuleOf<IConversationStorage, RecordingConversationStorage>();
        env.LoadModules<AppEnvironment::Threads::None>();
        list = GetModule<IConversationCtrl>();
        store = ModuleSingleton<RecordingConversationStorage>::s_instance;
        heard = std::make_unique<Announcements>(list);
    }
    // GetAll appends to what it is given, so each call starts from an empty vector.
    Strings Order() {
        std::vector<ConversationInfo> all;
        list->GetAll(all);
        return Describe(all);
    }
    // The last request to the store: "set a@1 b@2", "del a b", "clr".
    std::string LastCall() const {
        // "none" keeps a store that was not asked apart from one asked with an empty request,
        // which reads as the bare "set" or "del".
        if (store->calls.empty()) return "none";
        const auto& call = store->calls.back();
        std::string text = call.op;
        for (const std::string& e : Describe(call.entries)) text += " " + e;
        for (const std::string& id : Texts(call.ids)) text += " " + id;
        return text;
    }
    // Goes through the ordinary update, so the entries are merged and sorted like any others, then
    // forgets what that wrote and announced. A test can then compare its own changes from an empty
    // record.
    void Fill(const std::vector<ConversationInfo>& entries) {
        list->Update(entries, false);
        store->calls.clear();
        heard->changes.clear();
    }

    AppEnvironment env;
    IConversationCtrl* list = nullptr;
    RecordingConversationStorage* store = nullptr;
    std::unique_ptr<Announcements> heard;
};

TEST_F(ConversationCtrlTest, NewEntriesAreAppendedSortedWrittenAndAnnouncedOnceEach) {
    // "b" comes twice: 100 is new and 200 is later, so it takes the place of 100. The list ends
    // with two entries although three copies are written.
    EXPECT_TRUE(list->Update({E("b", 100), E("a", 300), E("b", 200)}, false));
    EXPECT_EQ(Order(), (Strings{"a@300", "b@200"}));
    // One copy per merged entry, in input order; the ids announced ascending, once, sorted already.
    EXPECT_EQ(LastCall(), "set b@100 a@300 b@200");
    EXPECT_EQ(heard->changes, Strings{"0 a#0 b#1"});
}

TEST_F(ConversationCtrlTest, AnEntryOlderByAMillisecondIsSkippedUnlessForced) {
    Fill({E("a", 1000, false, "newest", 500), E("b", 800)});

    // The stored time is 1000.500 ms and this one 999.999 ms. They are only 501 microseconds
    // apart, but the whole milliseconds, 1000 and 999, are what is compared, so the entry counts
    // as older.
    EXPECT_FALSE(list->Update({E("a", 999, false, "older", 999)}, false));
    EXPECT_EQ(Order(), (Strings{"a@1000:newest", "b@800"}));
    EXPECT_EQ(LastCall(), "set") << "the empty write still goes to the store";
    EXPECT_EQ(heard->changes, Strings{"0"}) << "and the empty change is announced";

    // Earlier within the same millisecond is not older.
    EXPECT_TRUE(list->Update({E("a", 1000, false, "same ms", 100)}, false));
    EXPECT_EQ(Order(), (Strings{"a@1000:same ms", "b@800"}));

    // Forced, the older message wins and the entry moves down behind later ones.
    EXPECT_TRUE(list->Update({E("a", 500, false, "after a deletion")}, true));
    EXPECT_EQ(Order(), (Strings{"b@800", "a@500:after a deletion"}));
    EXPECT_EQ(heard->changes.back(), "0 a#1");
}

TEST_F(ConversationCtrlTest, SeveralEntriesOfOneConversationMergeInTurn) {
    // 100 is new and 300 replaces it. 200 is then compared with the 300 just merged, not with the
    // list as it was before the call, and is skipped.
    EXPECT_TRUE(list->Update({E("x", 100, false, "1"), E("x", 300, false, "3"), E("x", 200, false, "2")}, false));
    EXPECT_EQ(Order(), Strings{"x@300:3"});
    EXPECT_EQ(LastCall(), "set x@100:1 x@300:3") << "the older third one is skipped";

    // With force no times are compared, so each of the three is merged and written, and the last
    // in input order stays even though 300 is later.
    EXPECT_TRUE(list->Update({E("y", 100), E("y", 300, false, "3"), E("y", 200, false, "2")}, true));
    EXPECT_EQ(Order(), (Strings{"x@300:3", "y@200:2"})) << "forced, the last one wins";
    EXPECT_EQ(LastCall(), "set y@100 y@300:3 y@200:2");
}

TEST_F(ConversationCtrlTest, PinnedEntriesComeFirstEachGroupLatestFirstTiesKeepTheirOrder) {
    Fill({E("p1", 100), E("u1", 500), E("tie1", 300), E("p2", 400), E("tie2", 300)});
    // Both calls sort the list again. "tie1" and "tie2" share the time 300 and must come out as
    // they went in, so the sort has to be stable.
    EXPECT_TRUE(list->SetTop(u"p1", true));
    EXPECT_TRUE(list->SetTop(u"p2", true));
    EXPECT_EQ(Order(), (Strings{"p2*@400", "p1*@100", "u1@500", "tie1@300", "tie2@300"}));

    // A message into a pinned conversation keeps it pinned; the flag of the message's entry is ignored.
    EXPECT_TRUE(list->Update({E("p1", 600, false, "news")}, false));
    EXPECT_EQ(Order(), (Strings{"p1*@600:news", "p2*@400", "u1@500", "tie1@300", "tie2@300"}));
    EXPECT_EQ(LastCall(), "set p1*@600:news");
}

TEST_F(ConversationCtrlTest, PinningChangesOnlyTheFlagAndIsAnnouncedWhenItDoes) {
    Fill({E("a", 300), E("b", 200)});
    EXPECT_TRUE(list->SetTop(u"b", true));
    EXPECT_EQ(Order(), (Strings{"b*@200", "a@300"}));
    // The store gets the whole entry with its new flag, through the same "set" request as a
    // message.
    EXPECT_EQ(LastCall(), "set b*@200");
    EXPECT_EQ(heard->changes, Strings{"2 b#0"});

    store->calls.clear();
    // Nothing changes in either call, so there is neither a write nor an announcement. This
    // differs from an update that merges nothing, which still does both with an empty list.
    EXPECT_FALSE(list->SetTop(u"b", true)) << "pinned already";
    EXPECT_FALSE(list->SetTop(u"unknown", true));
    EXPECT_TRUE(store->calls.empty());
    EXPECT_EQ(heard->changes.size(), 1u);

    EXPECT_TRUE(list->SetTop(u"b", false));
    EXPECT_EQ(Order(), (Strings{"a@300", "b@200"}));
    EXPECT_EQ(heard->changes.back(), "2 b#1");
}

TEST_F(ConversationCtrlTest, RemovalKeepsTheOrderOfTheRestAndAlwaysReachesTheStore) {
    Fill({E("a", 300), E("b", 200), E("c", 100)});
    // True means at least one entry was removed. The id the list doesn't know still goes to the
    // store and into the announcement, and "b" has index -1 because it was taken out before the
    // listeners were told.
    EXPECT_TRUE(list->Remove({u"b", u"unknown"}));
    EXPECT_EQ(Order(), (Strings{"a@300", "c@100"}));
    EXPECT_EQ(LastCall(), "del b unknown");
    EXPECT_EQ(heard->changes, Strings{"1 b#-1 unknown#-1"});

    EXPECT_FALSE(list->Remove({}));
    EXPECT_EQ(LastCall(), "del");
    EXPECT_EQ(heard->changes.back(), "1");

    // The ids are announced although the list is empty by then, so they must be collected before
    // it is cleared. A second call finds nothing and returns false, but still announces.
    EXPECT_TRUE(list->RemoveAll());
    EXPECT_TRUE(Order().empty());
    EXPECT_EQ(LastCall(), "clr");
    EXPECT_EQ(heard->changes.back(), "1 a#-1 c#-1");
    EXPECT_FALSE(list->RemoveAll());
    EXPECT_EQ(heard->changes.back(), "1");
}

TEST_F(ConversationCtrlTest, LookupsCompareIdsExactlyAndGetAllAppends) {
    Fill({E("a@kx.test", 300), E("b@kx.test", 200)});
    ASSERT_NE(list->Find(u"b@kx.test"), nullptr);
    EXPECT_EQ(Ms(*list->Find(u"b@kx.test")), 200);
    // The ids here differ by case, and below by a missing last letter. Neither may match.
    EXPECT_EQ(list->Find(u"B@kx.test"), nullptr);
    EXPECT_EQ(list->IndexOf(u"b@kx.test"), 1);
    EXPECT_EQ(list->IndexOf(u"b@kx.tes"), -1);
    std::vector<ConversationInfo> all{E("mine", 1)};
    list->GetAll(all);
    EXPECT_EQ(Describe(all), (Strings{"mine@1", "a@kx.test@300", "b@kx.test@200"}));
}

// The shared list is the list as GetAll copies it: the same one while nothing changes, a new one after
// every kind of change, and one handed out never changes.
TEST_F(ConversationCtrlTest, TheSharedListIsTheListMadeAnewOnlyAfterAChange) {
    Fill({E("a", 300), E("b", 200), E("c", 100)});
    // The changes run one after another on the same list, so their order matters. After the merge
    // it is c, a, b; after the pin b, c, a; after the removal b, c; and the last one empties it.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"merge", [&] { list->Update({E("c", 400, false, "new")}, false); }},
        {"pin", [&] { list->SetTop(u"b", true); }},
        {"removal", [&] { list->Remove({u"a"}); }},
        {"removal of all", [&] { list->RemoveAll(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // `before` is held across the change, so a list made anew cannot get the same address and
        // pass for the old one.
        const auto before = list->GetShared();
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(list->GetShared(), before);
        const Strings was = Order();
        // Each change here really alters the list. The two checks of contents after it show that
        // the new shared list matches GetAll and that the one handed out earlier still has the old
        // entries.
        c.change();
        const auto after = list->GetShared();
        EXPECT_NE(after, before);
        EXPECT_EQ(Describe(*after), Order());
        EXPECT_EQ(Describe(*before), was);
    }
}

TEST_F(ConversationCtrlTest, MessagesBecomeEntriesOfTheirConversation) {
    ImMsg image;
    image.Id = u"m1";
    image.SessionId = u"room@xqconference.kx.test";
    image.From = u"carol@kx.test";
    image.DateTime = TimeHelper::ToTime(1700000000000000LL + 42000);
    // The image carries nothing but its type, and the text starts with a space that has to
    // survive: "[Image]" and " look" join to "[Image] look".
    image.CItems = {ImItem{{u"Type", u"Image"}}, ImItem{{u"Type", u"Text"}, {u"Text", u" look"}}};
    std::map<CString, CString> asked;
    // The locale is a pair of functions, for the language index and for the translation. The first
    // is left empty because this preview needs the translation alone.
    list->SetLocale({{}, [&](const CString& key, const CString& context) {
                         asked[key] = context;
                         return CString(u"[Image]");
                     }});
    EXPECT_TRUE(list->UpdateByMsgs({image}, false));
    // Checked first, because the pointer from Find is dereferenced on the next line.
    ASSERT_EQ(Order().size(), 1u);
    const ConversationInfo& entry = *list->Find(u"room@xqconference.kx.test");
    EXPECT_EQ(entry.InnerId, u"carol@kx.test");
    EXPECT_EQ(entry.Content, u"[Image] look");
    EXPECT_EQ(entry.Type, ConversationInfo::kOrdinary);
    EXPECT_FALSE(entry.IsTop);
    EXPECT_EQ(Ms(entry), 42);
    // Comparing the whole map shows that a single key was looked up: the image's text is
    // translated, the text item is not.
    EXPECT_EQ(asked, (std::map<CString, CString>{{u"imageMsgPreview", u"ModuleCtx"}}));
}

TEST_F(ConversationCtrlTest, ABatchOfMessagesIsLoggedOnceWithItsCountAndEnds) {
    // The log has to be started before the batch, or its line would not be in the folder read
    // below.
    const std::string folder = env.StartLog();
    std::vector<ImMsg> msgs(500);
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        msgs[i].Id = W(("m" + std::to_string(i)).c_str());
        msgs[i].SessionId = u"alice@kx.test";
        msgs[i].From = u"alice@kx.test";
    }
    list->UpdateByMsgs(msgs, false);
    // An empty batch must add no line, which is why one line break is expected after two calls.
    // The count logged is that of the messages, 500, although they all belong to one conversation.
    list->UpdateByMsgs({}, false);
    const std::string log = env.LogText(folder);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("count = 500, first = m0 (session = alice@kx.test"), std::string::npos) << log;
    EXPECT_NE(log.find("last = m499 (session = alice@kx.test"), std::string::npos) << log;
}

// ---- the load at login, through the session controller over the recording XMPP client

class ConversationLoadTest : public SessionFixture {
protected:
    // The modules are registered before the base set-up, which loads them, and looked up after it.
    void SetUp() override {
        RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
        RegisterModuleOf<IConversationStorage, RecordingConversationStorage>();
        SessionFixture::SetUp();
        list = GetModule<IConversationCtrl>();
        store = ModuleSingleton<RecordingConversationStorage>::s_instance;
        heard = std::make_unique<Announcements>(list);
    }
    void TearDown() override {
        // The listener points at the list, so it goes before the base class takes the modules
        // down.
        heard.reset();
        SessionFixture::TearDown();
    }
    // Signs in and runs the login tasks up to the list's load.
    void SignInToTheLoad(std::size_t readsWaiting = 1) {
        // `readsWaiting` includes reads of earlier logins that were never answered. The load is a
        // task of queue level 2, and the queue stays there until the store answers.
        SignIn();
        AnswerLevelZero();
        ASSERT_EQ(store->WaitingReads(), readsWaiting);
        ASSERT_TRUE(controller->Queue().IsRunning());
        ASSERT_EQ(controller->Queue().CurrentLevel(), 2u);
    }
    Strings Order() {
        std::vector<ConversationInfo> all;
        list->GetAll(all);
        return Describe(all);
    }

    IConversationCtrl* list = nullptr;
    RecordingConversationStorage* store = nullptr;
    std::unique_ptr<Announcements> heard;
};

TEST_F(ConversationLoadTest, TheListIsReadAtLoginSortedAnnouncedAndTheTaskEnded) {
    // This entry was made before the read was asked for, so it is not a change to carry over: the
    // rows read replace it.
    list->Update({E("left from before", 900)}, false);
    SignInToTheLoad();
    EXPECT_EQ(heard->loaded, 0);
    const auto before = list->GetShared();
    // The rows come with the unpinned one first, so the expected order shows that the list sorts
    // them itself. The snapshot taken earlier must keep its old entry.
    store->AnswerRead({E("b", 300), E("a", 200, true)});
    EXPECT_EQ(Order(), (Strings{"a*@200", "b@300"}));
    EXPECT_EQ(Describe(*list->GetShared()), Order());
    EXPECT_EQ(Describe(*before), Strings{"left from before@900"});
    EXPECT_EQ(heard->loaded, 1);
    EXPECT_FALSE(controller->Queue().IsRunning()) << "the task ended, and the last level ran";
}

TEST_F(ConversationLoadTest, AFailedReadStillGivesTheRowsReadAndEndsTheTask) {
    SignInToTheLoad();
    // The code reports a failure, yet the row that came is used and the load is announced. If the
    // task did not end here, the login queue would stay at its level.
    store->AnswerRead({E("partial", 1)}, -1);
    EXPECT_EQ(Order(), Strings{"partial@1"});
    EXPECT_EQ(heard->loaded, 1);
    EXPECT_FALSE(controller->Queue().IsRunning());
}

TEST_F(ConversationLoadTest, AReconnectionKeepsTheListWithoutReadingIt) {
    SignInToTheLoad();
    store->AnswerRead({E("a", 1)});
    // This entry came after the load. It is still there after the reconnection, which shows that
    // the list in memory was kept.
    list->Update({E("b", 2)}, false);
    ReconnectAndAnswerLevelZero();
    ASSERT_EQ(session->IsLoginTaskRun(), 0);
    EXPECT_EQ(store->WaitingReads(), 0u);
    EXPECT_FALSE(controller->Queue().IsRunning()) << "the task ended at once";
    EXPECT_EQ(Order(), (Strings{"b@2", "a@1"}));
    EXPECT_EQ(heard->loaded, 1);
}

TEST_F(ConversationLoadTest, ChangesMadeWhileTheListIsReadAreAppliedToTheRowsRead) {
    // Between the read's request and its answer the list lacks the rows, so each change is written
    // at once from what it knows and applied again when the rows arrive.
    SignInToTheLoad();
    store->calls.clear();
    list->Update({E("pinned", 500, false, "new message")}, false);  // pinned in the store
    list->Update({E("fresh", 100)}, false);
    list->Update({E("kept", 50, false, "late echo")}, false);  // older than its row
    list->Remove({u"gone"});
    list->Update({E("pin me", 10)}, false);
    EXPECT_TRUE(list->SetTop(u"pin me", true));
    ASSERT_EQ(store->calls.size(), 6u);

    // "pinned" takes the message of 500 but the flag of its row. "gone" is dropped, since it was
    // removed meanwhile. "kept" stays at 200, because the echo of 50 is older. "fresh" and "pin
    // me" have no row and are added.
    store->AnswerRead({E("pinned", 400, true, "old message"), E("gone", 300), E("kept", 200, false, "row")});
    EXPECT_EQ(Order(), (Strings{"pinned*@500:new message", "pin me*@10", "kept@200:row", "fresh@100"}));
    EXPECT_EQ(heard->loaded, 1);
    // What the changes wrote without the rows is written again as the list now has it.
    ASSERT_EQ(store->calls.size(), 7u);
    // The store was sent "pinned" without its flag and "kept" with the older message, so both have
    // to be written again. The entries go in ascending order of id, and the removed one is not
    // among them.
    const auto& rewrite = store->calls.back();
    EXPECT_EQ(rewrite.op, "set");
    EXPECT_EQ(Describe(rewrite.entries),
              (Strings{"fresh@100", "kept@200:row", "pin me*@10", "pinned*@500:new message"}));
}

TEST_F(ConversationLoadTest, TheAnswerToAnEarlierLoginsReadIsIgnored) {
    SignIn();
    AnswerLevelZero();
    ASSERT_EQ(store->WaitingReads(), 1u);
    // The first login ends with its read unanswered, so after the second sign-in two reads wait.
    session->Logout(1, 0);
    viz->Disconnect(0);
    SignInToTheLoad(2);
    // The earlier read is answered first. Its rows must neither fill the list nor end the task of
    // the current login, or the first account's conversations would appear under the second.
    store->AnswerRead({E("first account", 1)});
    EXPECT_EQ(heard->loaded, 0);
    EXPECT_TRUE(Order().empty());
    EXPECT_TRUE(controller->Queue().IsRunning());
    store->AnswerRead({E("second account", 2)});
    EXPECT_EQ(Order(), Strings{"second account@2"});
    EXPECT_EQ(heard->loaded, 1);
    EXPECT_FALSE(controller->Queue().IsRunning());
}

}  // namespace
