// The chat window's history part against a recording chat window, a message controller whose store
// reads wait for the test, the pickers' and the windows' doubles, the shell layer's launcher and the
// manual timer.
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatHistory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Chat/ChatHistoryExport.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Select/SelectPresenter.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace chat_history_part_test {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kRoom = u"r1@xqconference.kx.test";

// Store reads wait until the test answers them.
class HistoryImCtrl : public RecordingImFilesCtrl {
public:
    // A day count that was asked for and not yet answered. The callback is kept with its user
    // value, because the answer has to hand that same value back.
    struct Count {
        CString id;
        int kind = 0;
        DayCountsFn done;
        int user = 0;
    };
    // A page read that waits for its answer. The context belongs to this double from the call on:
    // AnswerRead deletes it after the callback, the destructor deletes what was left unanswered.
    struct Read {
        CString id;
        CString type;
        int offset = 0;
        int limit = 0;
        MsgsFn done;
        AsyContext* context = nullptr;
    };
    struct One {
        CString id, messageId;
        OneMsgFn done;
        int user = 0;
    };
    // Questions wait here in the order they were asked. The Answer methods take the front one, so
    // a test must answer in the same order; the size shows how many are outstanding.
    std::vector<Count> counts;
    std::vector<Read> reads;
    std::vector<One> ones;
    std::vector<ForwardRequest> forwards;
    std::vector<std::string> fileCalls;  // "<op> <item>"
    std::vector<CString> archives, abandoned;

    // A test may end with reads it did not answer, and their contexts have no other owner by then.
    ~HistoryImCtrl() override {
        for (Read& r : reads) delete r.context;
    }
    void Release() override { ModuleSingleton<HistoryImCtrl>::Destroy(); }
    void CountImDate(const CString& id, int kind, DayCountsFn done, int user) override { counts.push_back({id, kind, done, user}); }
    void GetLocalMsg(const CString& id, const Poco::LocalDateTime&, MsgsFn done, const CString& type, int offset, int limit,
                     bool, AsyContext* context) override {
        reads.push_back({id, type, offset, limit, done, context});
    }
    void GetOneMsg(const CString& id, const CString& messageId, OneMsgFn done, int user) override {
        ones.push_back({id, messageId, done, user});
    }
    // The request counts as sent once it is recorded. The result callback is dropped, so nothing a
    // test sees may depend on a forward's result, and the context is deleted here because no
    // answer will come to do it.
    void ForwardMsg(const ForwardRequest& request, ResultFn, AsyContext* context) override {
        forwards.push_back(request);
        delete context;
    }
    void QueryArchive(const CString& id) override { archives.push_back(id); }
    void AddOpenSession(const CString& id) override { abandoned.push_back(id); }
    // As with the forward, the done callback is not kept and the context ends here. Only the order
    // and the item of the reset and cancel calls can be checked.
    void ResetFile(const CString& id, bool, FileDoneFn, AsyContext* context) override {
        fileCalls.push_back("reset " + U(id));
        delete context;
    }
    void CancelFile(const CString& id, bool, FileDoneFn, AsyContext* context) override {
        fileCalls.push_back("cancel " + U(id));
        delete context;
    }

    // Answers the oldest waiting count. The ASSERT leaves only this helper, not the test that
    // called it, so a missing question is reported here and the test runs on.
    void AnswerCount(std::vector<MsgDayCount> days) {
        ASSERT_FALSE(counts.empty());
        Count c = counts.front();
        // The entry is copied and removed before the callback runs, because the callback may ask
        // the next count at once: answering kind 0 pushes kind 1. A reference into the vector
        // could dangle then, and an erase afterwards would have to find the right entry again.
        counts.erase(counts.begin());
        c.done(c.user, days);
    }
    void AnswerRead(std::vector<ImMsg> msgs) {
        ASSERT_FALSE(reads.empty());
        Read r = reads.front();
        reads.erase(reads.begin());
        r.done(r.context, msgs);
        // Deleted only after the callback returned, which may read the context while it handles
        // the page.
        delete r.context;
    }
    void AnswerOne(const ImMsg& msg) {
        ASSERT_FALSE(ones.empty());
        One o = ones.front();
        ones.erase(ones.begin());
        o.done(o.user, msg);
    }
};

// Export only records the request and leaves the running flag alone, so a test sets the flag
// itself to act out an export in progress. Cancel clears it, which lets a test see that a cancel
// reached the exporter.
class RecordingExporter : public IHistoryExporter {
public:
    bool running = false;
    std::vector<HistoryExportRequest> started;
    bool IsRunning() const override { return running; }
    void Export(const HistoryExportRequest& request) override { started.push_back(request); }
    void Cancel() override { running = false; }
    void ForgetView(IChatView*) override {}
};

// Notes each opening as "id|keyword", so an empty keyword shows as a trailing bar.
class RecordingImMgr : public IMainWindows {
public:
    std::vector<std::string> calls;
    void ShowImMgr(const CString& id, const CString& keyword) override { calls.push_back(U(id) + "|" + U(keyword)); }
};

// A file record as the store double would hold it. State and result together decide which menu the
// file gets; TheMenusOfferWhatTheItemsStateAllows lists the combinations in use.
ImFileInfo Info(const CString& id, bool remote, int state, int result, const CString& path = CString()) {
    ImFileInfo info;
    info.Id = id;
    info.IsRemote = remote;
    info.State = state;
    info.Result = result;
    info.Path = path;
    return info;
}

// All dates lie in December 2026, so tests need to give only the day, and the hour where the order
// within a day matters.
Poco::LocalDateTime Day(int day, int hour = 10) { return Poco::LocalDateTime(2026, 12, day, hour, 0); }

// Without items the message gets one text item "hi", so an empty list cannot be used to build a
// message with no content. Sender and session are bob in all cases, whatever the id.
ImMsg Msg(const CString& id, const Poco::LocalDateTime& time, std::vector<ImItem> items = {}) {
    ImMsg msg;
    msg.Id = id;
    msg.From = kBob;
    msg.To = u"me@kx.test";
    msg.SessionId = kBob;
    msg.DateTime = time;
    msg.CItems = items.empty() ? std::vector<ImItem>{{{u"Type", u"Text"}, {u"Text", u"hi"}}} : std::move(items);
    return msg;
}

ImMsg FileMsg(const CString& id, const CString& itemId, const CString& name) {
    return Msg(id, Day(3), {{{u"Type", u"File"}, {u"Id", itemId}, {u"Name", name}, {u"Size", u"10"}}});
}

// Makes n text messages with the ids prefix0, prefix1 and so on. The hour runs from 10 to 19 and
// starts over after ten, so it stays a valid hour for larger n: message 12 is at 12 o'clock again.
std::vector<ImMsg> Many(const char* prefix, int n) {
    std::vector<ImMsg> out;
    for (int i = 0; i < n; ++i) out.push_back(Msg(W(std::string(prefix) + std::to_string(i)), Day(1, 10 + i % 10)));
    return out;
}

class ChatHistoryPartTest : public CommonCallFixture {
protected:
    // The order counts: modules are registered before they are loaded, and the exporter, the
    // windows and the test hooks are in place before the part is made, so that it meets no real
    // ones.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_Im, HistoryImCtrl>();
        // The history interface leads to the same object as ICtrl_Im, so Im() sees the calls made
        // through either of them.
        RegisterModuleAlias<ICtrl_ImHistory, HistoryImCtrl>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        HistoryExporter::Set(&exporter);
        MainWindows::Set(&windows);
        // Stands in for the modal picker. It notes the mode, fills in the prepared choice and
        // returns 1, or 0 for a cancelled picker when the choice is empty.
        SelectPresenter::SetRunForTesting([this](HWND, SelectParam& param) {
            pickerModes.push_back(static_cast<int>(param.mode));
            param.selectedIds = pickerAnswer;
            // Only the forward picker's parameters have this field; for the other pickers the cast
            // gives null and the value is left out.
            if (auto* forward = dynamic_cast<SelectForwardParam*>(&param)) forward->mergeForward = mergeForward;
            return pickerAnswer.empty() ? 0 : 1;
        });
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString&) { opened.push_back(U(id)); });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            launched.push_back(uri);
            // Counts as a successful start. AFileManagerThatCannotStartLeavesTheFileRecordAlone
            // answers 2 instead to make the start fail, after the shell convention that values up
            // to 32 are errors.
            return std::intptr_t{42};
        });
        part = std::make_unique<ChatHistory>(&view);
    }
    // The part goes first, while the view, the exporter and the modules it works with are still
    // there. The hooks captured this fixture and are emptied before it dies; the modules stop
    // last.
    void TearDown() override {
        part.reset();
        win32::SetDefaultProgramLauncherForTesting({});
        ChatPresenter::SetOpenChatSessionForTesting({});
        SelectPresenter::SetRunForTesting({});
        MainWindows::Set(nullptr);
        HistoryExporter::Set(nullptr);
        StopUi();
    }

    HistoryImCtrl& Im() { return *ModuleSingleton<HistoryImCtrl>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // Raises a view event the way the window would. The argument is a bare pointer, so its type
    // must be the one that belongs to the code, which the compiler cannot check.
    void Emit(int code, void* argument) { view.Event.Emit2(code, argument); }
    void EmitId(int code, const CString& id) {
        // The event wants a pointer to a non-const string. The copy lives until Emit returns,
        // which is enough as long as handlers copy what they keep.
        CString copy = id;
        Emit(code, &copy);
    }
    // Opens the panel of bob's conversation and answers the load: the day counts, then each page.
    void OpenLoaded(std::vector<MsgDayCount> all, std::vector<MsgDayCount> images, std::vector<ImMsg> day,
                    std::vector<ImMsg> imagePage, std::vector<ImMsg> files) {
        EmitId(ChatViewEvent::kHistoryLoaded, kBob);
        Im().AnswerCount(all);
        Im().AnswerCount(images);
        // The reads depend on the counts: the day page and the file page are asked only when there
        // are days at all, the image page only when there are image days. Answering a read that
        // was not asked would fail in AnswerRead, so the conditions here have to follow the load
        // chain, in the order day, images, files.
        if (!all.empty()) Im().AnswerRead(day);
        if (!images.empty()) Im().AnswerRead(imagePage);
        if (!all.empty()) Im().AnswerRead(files);
    }
    // Moves the manual clock and then drains the message queue, so that what a due timer does has
    // happened when this returns.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // The target is "session:message", the context string a menu was shown with.
    void Menu(int command, const CString& target) {
        ChatMenuCommand c{command, target};
        Emit(ChatViewEvent::kMenuCommand, &c);
    }

    win32::ManualTickSource clock;
    RecordingChatView view;
    RecordingExporter exporter;
    RecordingImMgr windows;
    std::vector<int> pickerModes;
    // Left empty, the picker counts as cancelled.
    std::vector<CString> pickerAnswer;
    int mergeForward = 0;
    std::vector<std::string> opened, launched;
    // Declared last and so destroyed first, should it still exist when the fixture's members go.
    std::unique_ptr<ChatHistory> part;
};

// ---- the load chain

TEST_F(ChatHistoryPartTest, AConversationWithoutMessagesShowsEmptyTabsAfterTheTwoCountsOnly) {
    EmitId(ChatViewEvent::kHistoryLoaded, kBob);
    // The two counts are asked one after the other: the second, of kind 1, appears only when the
    // first was answered, even though that answer was empty.
    ASSERT_EQ(Im().counts.size(), 1u);
    EXPECT_EQ(Im().counts[0].kind, 0);
    Im().AnswerCount({});
    ASSERT_EQ(Im().counts.size(), 1u);
    EXPECT_EQ(Im().counts[0].kind, 1);
    Im().AnswerCount({});
    EXPECT_TRUE(Im().reads.empty());
    ASSERT_EQ(view.histories.size(), 1u);
    const HistoryViewData& data = view.histories[0];
    EXPECT_TRUE(data.days.empty());
    EXPECT_TRUE(data.dayPage.items.empty());
    EXPECT_TRUE(data.images.page.days.empty());
    EXPECT_EQ(data.images.page.hasMore, 0);
    EXPECT_EQ(data.files.page.hasMore, 1);  // 0 files against an offset of 0
    // more files: an empty page that says there is no more
    EmitId(ChatViewEvent::kHistoryMoreFiles, kBob);
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].type, CString(u"File"));
    EXPECT_EQ(Im().reads[0].offset, 0);
    EXPECT_EQ(Im().reads[0].limit, 7);
    Im().AnswerRead({});
    ASSERT_EQ(view.filePages.size(), 1u);
    // The flag was 1 while nothing had been read yet; a real read that brings 0 of 7 files turns
    // it to 0.
    EXPECT_EQ(view.filePages[0].page.hasMore, 0);
}

// The newest day first in the All tab (its messages oldest first), the days oldest first, image days by
// pages of seven with the more flag false at exactly seven, the file flag after a full page only.
TEST_F(ChatHistoryPartTest, TheLoadShowsTheNewestDayImagesBySevenDaysAndFilesBySeven) {
    struct Case {
        int imageDays;
        int files;
        int imageMore;
        int fileMore;
    };
    // Seven image days fit one page, so nothing is left; eight leave one day and fourteen a full
    // second page. Seven files fill the page and may be followed by more, six or none cannot.
    // Without image days the image read is left out altogether.
    for (const Case c : {Case{7, 7, 0, 1}, Case{8, 6, 1, 0}, Case{14, 0, 1, 0}, Case{0, 7, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.imageDays) + " image days, " + std::to_string(c.files) + " files");
        // All cases reopen the panel on the same part. Clearing the list lets the size check below
        // count this case's load alone.
        view.histories.clear();
        std::vector<MsgDayCount> images;
        // Day d of the list holds d + 1 images. With unequal counts an offset or limit taken from
        // the wrong days gives a different sum and is noticed.
        for (int d = 0; d < c.imageDays; ++d) images.push_back({Day(28 - d), d + 1});  // newest first
        EmitId(ChatViewEvent::kHistoryLoaded, kBob);
        Im().AnswerCount({{Day(5), 2}, {Day(4), 3}});
        Im().AnswerCount(images);
        ASSERT_EQ(Im().reads.size(), 1u);
        EXPECT_EQ(Im().reads[0].type, CString());
        EXPECT_EQ(Im().reads[0].offset, 0);
        EXPECT_EQ(Im().reads[0].limit, 2);  // the newest day's count
        // The store answers newest first, while the page is shown oldest first, so "early" has to
        // come out in front.
        Im().AnswerRead({Msg(u"late", Day(5, 12)), Msg(u"early", Day(5, 9))});
        if (c.imageDays > 0) {
            ASSERT_EQ(Im().reads.size(), 1u);
            EXPECT_EQ(Im().reads[0].type, CString(u"Image"));
            EXPECT_EQ(Im().reads[0].offset, 0);
            // The limit counts messages, not days: the sum 1 + 2 + ... + n over the first n image
            // days, with n at most 7. For 8 and for 14 days it is 7 * 8 / 2 = 28, for both the
            // same first page.
            EXPECT_EQ(Im().reads[0].limit, std::min(c.imageDays, 7) * (std::min(c.imageDays, 7) + 1) / 2);
            // Three pictures on two dates. The answer is shorter than the limit on purpose: the
            // groups come from the messages' own dates, not from the counts.
            Im().AnswerRead({Msg(u"i2", Day(28, 12), {{{u"Type", u"Image"}, {u"Id", u"p2"}}}),
                             Msg(u"i1", Day(28, 9), {{{u"Type", u"Image"}, {u"Id", u"p1"}}}),
                             Msg(u"i0", Day(27), {{{u"Type", u"Image"}, {u"Id", u"p0"}}})});
        }
        ASSERT_EQ(Im().reads.size(), 1u);  // without image days the file page comes at once
        EXPECT_EQ(Im().reads[0].type, CString(u"File"));
        // Plain text messages will do, since the more flag follows from how many messages came
        // back and not from what they carry.
        Im().AnswerRead(Many("f", c.files));
        ASSERT_EQ(view.histories.size(), 1u);
        const HistoryViewData& data = view.histories[0];
        ASSERT_EQ(data.days.size(), 2u);
        EXPECT_EQ(data.days[0].day(), 4);  // oldest first
        ASSERT_EQ(data.dayPage.items.size(), 2u);
        EXPECT_EQ(data.dayPage.items[0].msgId, CString(u"early"));
        EXPECT_EQ(data.images.page.hasMore, c.imageMore);
        EXPECT_EQ(data.files.page.hasMore, c.fileMore);
        if (c.imageDays > 0) {
            ASSERT_EQ(data.images.page.days.size(), 2u);  // one group per date, oldest first
            EXPECT_EQ(data.images.page.days[0].date, CString(u"2026-12-27"));
            ASSERT_EQ(data.images.page.days[1].images.size(), 2u);
            EXPECT_EQ(data.images.page.days[1].images[0].id, CString(u"p1"));
        }
        if (c.imageDays == 14) {
            // the next seven days: offset the first seven's counts, count the next seven's
            EmitId(ChatViewEvent::kHistoryMoreImages, kBob);
            ASSERT_EQ(Im().reads.size(), 1u);
            EXPECT_EQ(Im().reads[0].offset, 28);
            // Together 77, which with the offset of 28 makes 105, the sum over all fourteen days.
            EXPECT_EQ(Im().reads[0].limit, 8 + 9 + 10 + 11 + 12 + 13 + 14);
            // An empty answer is still passed on as a page. Its flag is 0 because the fourteen
            // days are used up, not because the page was empty.
            Im().AnswerRead({});
            ASSERT_EQ(view.imagePages.size(), 1u);
            EXPECT_EQ(view.imagePages[0].page.hasMore, 0);
            EmitId(ChatViewEvent::kHistoryMoreImages, kBob);  // none left
            EXPECT_TRUE(Im().reads.empty());
        }
    }
}

TEST_F(ChatHistoryPartTest, ADayOfTheListIsReadAtItsOffsetAndOtherDaysDoNothing) {
    OpenLoaded({{Day(5), 2}, {Day(4), 3}, {Day(2), 4}}, {}, {Msg(u"a", Day(5))}, {}, {});
    // The 3rd lies between two days of the list but has no messages, so there is no offset to read
    // at.
    HistoryDayEvent missing{kBob, Day(3)};
    Emit(ChatViewEvent::kHistoryDay, &missing);
    EXPECT_TRUE(Im().reads.empty());
    // Asked at midnight while the list holds 10 o'clock: the days are matched by date alone.
    HistoryDayEvent second{kBob, Day(2, 0)};
    Emit(ChatViewEvent::kHistoryDay, &second);
    ASSERT_EQ(Im().reads.size(), 1u);
    // The newer days come first in the store's order, so the offset is their sum, 2 + 3 = 5, and
    // the limit is the day's own count of 4.
    EXPECT_EQ(Im().reads[0].offset, 5);
    EXPECT_EQ(Im().reads[0].limit, 4);
    Im().AnswerRead({Msg(u"d2", Day(2, 11)), Msg(u"d1", Day(2, 9))});
    ASSERT_EQ(view.dayPages.size(), 1u);
    // The event said hour 0, so this value comes from the answered messages.
    EXPECT_EQ(view.dayPages[0].day.hour(), 9);  // the page's oldest message
    EXPECT_EQ(view.dayPages[0].items.front().msgId, CString(u"d1"));
}

// A second opening replaces the first load: the first one's answers do nothing; closing while a load
// runs leaves no state and the load's answers do nothing either.
TEST_F(ChatHistoryPartTest, OnlyTheLatestLoadOfASessionIsShown) {
    EmitId(ChatViewEvent::kHistoryLoaded, kBob);
    Im().AnswerCount({{Day(5), 1}});
    Im().AnswerCount({});
    ASSERT_EQ(Im().reads.size(), 1u);  // the first load's day read is in flight
    EmitId(ChatViewEvent::kHistoryLoaded, kBob);
    // This is the read of the replaced load. Had it been accepted, the file read of that load
    // would follow and the old message could reach the view.
    Im().AnswerRead({Msg(u"old", Day(5))});
    EXPECT_TRUE(Im().reads.empty());  // the first load went no further
    // Both counts of the first load were answered above, so the front entry is the second load's.
    Im().AnswerCount({{Day(6), 1}});
    Im().AnswerCount({});
    Im().AnswerRead({Msg(u"new", Day(6))});
    Im().AnswerRead({});
    ASSERT_EQ(view.histories.size(), 1u);
    EXPECT_EQ(view.histories[0].dayPage.items[0].msgId, CString(u"new"));

    EmitId(ChatViewEvent::kHistoryLoaded, kBob);
    EmitId(ChatViewEvent::kHistoryClosed, kBob);
    // The answer to a count that was waiting when the panel closed. It must not lead to the count
    // of kind 1.
    Im().AnswerCount({{Day(6), 1}});
    EXPECT_TRUE(Im().counts.empty());
    EXPECT_FALSE(part->IsOpen(kBob));  // however often its page loaded
    HistoryDayEvent day{kBob, Day(6)};
    Emit(ChatViewEvent::kHistoryDay, &day);  // no state: nothing read
    EXPECT_TRUE(Im().reads.empty());
}

TEST_F(ChatHistoryPartTest, AnAnswerAfterThePartWentDoesNothing) {
    EmitId(ChatViewEvent::kHistoryLoaded, kBob);
    part.reset();
    // The store double outlives the part and still holds its callback. The call has to notice that
    // the part is gone instead of reaching into it.
    Im().AnswerCount({{Day(5), 1}});
    EXPECT_TRUE(Im().counts.empty());
    EXPECT_TRUE(view.histories.empty());
}

// ---- locate

TEST_F(ChatHistoryPartTest, ALocateOnAClosedPanelOpensItThenLocatesAfterTheLoad) {
    part->LocateIm(kBob, u"m7");
    EXPECT_TRUE(view.Saw("OpenHistory bob@kx.test"));
    // The locate is held back until the load is through, since there is no panel yet to scroll in.
    EXPECT_TRUE(Im().ones.empty());
    OpenLoaded({{Day(5), 1}}, {}, {Msg(u"a", Day(5))}, {}, {});
    ASSERT_EQ(Im().ones.size(), 1u);
    EXPECT_EQ(Im().ones[0].messageId, CString(u"m7"));
    // The answer is needed for the message's time: it names the day to read, and only when that
    // page is shown can the view be told to go to the message.
    Im().AnswerOne(Msg(u"m7", Day(5, 9)));
    ASSERT_EQ(Im().reads.size(), 1u);  // the day of the message
    Im().AnswerRead({Msg(u"m7", Day(5, 9))});
    EXPECT_TRUE(view.Saw("LocateHistoryMessage bob@kx.test m7"));
    EXPECT_EQ(view.dayPages.size(), 1u);

    // open: at once; a deleted message: the tip
    part->LocateIm(kBob, u"gone");
    ASSERT_EQ(Im().ones.size(), 1u);
    // An empty message is the store's way of saying that it has none with this id. It brings the
    // tip, with no day read and no second OpenHistory.
    Im().AnswerOne(ImMsg());
    EXPECT_EQ(view.Count("Toast bob@kx.test"), 1);
    EXPECT_EQ(view.Count("OpenHistory"), 1);
}

// ---- synchronisation

TEST_F(ChatHistoryPartTest, SynchronisingNeedsTheConnectionAndReloadsAnOpenPanelAtTheEnd) {
    EmitId(ChatViewEvent::kSyncArchive, kBob);
    EXPECT_EQ(view.Count("Toast bob@kx.test"), 1);
    EXPECT_TRUE(Im().archives.empty());
    // The first request came before this and was refused with a tip. Only from here on does the
    // archive get asked.
    ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
    // An opened panel, even an empty one, is what makes the end of the synchronisation start a new
    // load below.
    OpenLoaded({}, {}, {}, {}, {});
    EmitId(ChatViewEvent::kSyncArchive, kBob);
    EXPECT_TRUE(view.Saw("SyncProgress bob@kx.test 0"));
    EXPECT_EQ(Im().archives, std::vector<CString>{kBob});
    Im().ArchiveProgress.Emit(ArchiveProgressInfo{kBob, 10, 5});
    EXPECT_TRUE(view.Saw("SyncProgress bob@kx.test 1"));
    Im().ArchiveQueryEnded.Emit(ArchiveQueryEnd{kBob, ArchiveQueryEnd::kFinished});
    EXPECT_TRUE(view.Saw("SyncProgress bob@kx.test 4"));
    // The opening's two counts were answered already, so this one is the first step of a fresh
    // load chain.
    EXPECT_EQ(Im().counts.size(), 1u);  // loading again
    EmitId(ChatViewEvent::kSyncCancelled, kBob);
    EXPECT_EQ(Im().abandoned, std::vector<CString>{kBob});
}

// ---- changed messages

TEST_F(ChatHistoryPartTest, AChangedMessageIsShownAgainInEachTabThatHoldsIt) {
    const ImMsg file = FileMsg(u"f1", u"fi1", u"a.txt");
    // The same message is answered for the day page and for the file page, so two tabs hold it and
    // two replacements are expected.
    OpenLoaded({{Day(3), 1}}, {}, {file}, {}, {file});
    Im().ImChanged.Emit(file);
    EXPECT_TRUE(view.Saw("ReplaceHistoryIm bob@kx.test f1"));
    EXPECT_TRUE(view.Saw("ReplaceHistoryFile bob@kx.test f1"));
    EXPECT_EQ(view.Count("ReplaceHistoryImage"), 0);
    // an image message only once its picture arrived
    const ImMsg image = Msg(u"i1", Day(3), {{{u"Type", u"Image"}, {u"Id", u"p1"}}});
    Im().ImChanged.Emit(image);
    // The shorter text matches the Im, File and Image calls alike. The total is still the two from
    // the file message, so the image message added none.
    EXPECT_EQ(view.Count("ReplaceHistory"), 2);
}

// ---- menus

TEST_F(ChatHistoryPartTest, TheMenusOfferWhatTheItemsStateAllows) {
    const std::filesystem::path dir = env.dir / "files";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "shown.png") << "png";
    // Both pictures have a record, but only the first one's file was written to the disk.
    Im().thumbnails[u"p1"].Path = W(dir / "shown.png");
    Im().thumbnails[u"p2"].Path = W(dir / "missing.png");
    std::vector<ImMsg> files;
    // A file in state 4 with result 0 gets the full menu for received files; result 2 leaves only
    // 153. A remote file in state 0 has no menu. One without a record, as t6, is treated like a
    // local one in state 0, as t4.
    struct Case {
        const char16_t* item;
        int state;
        int result;
        bool remote;
        bool known;
        const char* menu;  // "" for no menu
    };
    const Case cases[] = {
        {u"t1", 3, 0, false, true, "150,153"}, {u"t2", 4, 0, false, true, "151,152,153"}, {u"t3", 4, 2, false, true, "153"},
        {u"t4", 0, 0, false, true, "147,148,153"}, {u"t5", 0, 0, true, true, ""}, {u"t6", 0, 0, false, false, "147,148,153"},
    };
    for (const Case& c : cases) {
        files.push_back(FileMsg(CString(u"m") + c.item, c.item, u"a.txt"));
        if (c.known) Im().files[c.item] = Info(c.item, c.remote, c.state, c.result);
    }
    OpenLoaded({{Day(3), 1}}, {}, {Msg(u"d", Day(3))}, {}, files);
    // Clears the recorded calls, asks for a menu and returns the call that showed it, or an empty
    // string when none was shown. Kind 0 is asked for the message tab, 1 for files and 2 for
    // images.
    auto menu = [&](int kind, const CString& message, const CString& item, int forward) {
        view.calls.clear();
        HistoryMenuRequest request{kBob, kind, message, 1, item, forward};
        Emit(ChatViewEvent::kHistoryMenu, &request);
        return view.Count("ShowMenu") ? view.calls.back() : std::string();
    };
    // The last argument decides whether forwarding is offered: with 1 the menu has 142 as well,
    // with 0 only 141.
    EXPECT_EQ(menu(0, u"d", u"", 1), "ShowMenu bob@kx.test:d 141,142");
    EXPECT_EQ(menu(0, u"d", u"", 0), "ShowMenu bob@kx.test:d 141");
    EXPECT_EQ(menu(2, u"i", u"p1", 0), "ShowMenu bob@kx.test:i 143,144,145");
    EXPECT_EQ(menu(2, u"i", u"p2", 0), "");  // known but not on disk
    EXPECT_EQ(menu(1, u"unknown", u"", 0), "");
    for (const Case& c : cases) {
        const std::string got = menu(1, CString(u"m") + c.item, u"", 0);
        EXPECT_EQ(got, *c.menu ? "ShowMenu bob@kx.test:m" + U(c.item) + " " + c.menu : std::string()) << U(c.item);
    }
}

// The forward waits for its timer; it is refused when the server forbids what the message carries, and
// the context splits at its last colon.
TEST_F(ChatHistoryPartTest, ForwardingChecksTheServersSwitchesThenAsksThePicker) {
    const CString room = CString(kRoom);
    const ImMsg image = Msg(u"i1", Day(3), {{{u"Type", u"Image"}, {u"Id", u"p1"}}});
    // The image has to be loaded into the panel, because the check looks at what the message
    // carries and the menu command brings only its id.
    OpenLoaded({{Day(3), 1}}, {{Day(3), 1}}, {Msg(u"d", Day(3))}, {image}, {});
    struct Case {
        const char16_t* value;
        bool refused;
    };
    // Only the word "false" forbids sending; an empty value allows it like "true".
    for (const Case c : {Case{u"false", true}, Case{u"true", false}, Case{u"", false}}) {
        Config().systemProperties[u"custom.sendImageEnabled"] = c.value;
        pickerAnswer = {room};
        Im().forwards.clear();
        view.calls.clear();
        Menu(ChatHistory::kCmdForwardImage, CString(kBob) + u":i1");
        EXPECT_TRUE(Im().forwards.empty());  // not before the timer
        Advance(10);  // the timers' 10 ms floor
        EXPECT_EQ(view.Saw("ShowNotice 7 bob@kx.test"), c.refused) << U(c.value);
        ASSERT_EQ(Im().forwards.size(), c.refused ? 0u : 1u);
        if (!c.refused) {
            EXPECT_EQ(Im().forwards[0].MsgId, CString(u"i1"));
            EXPECT_EQ(Im().forwards[0].Targets, std::vector<CString>{room});
        }
    }
    // Three commands but two pickers: the refused one ended with the notice before the picker was
    // shown.
    EXPECT_EQ(pickerModes, (std::vector<int>{4, 4}));
    // two colons: the session keeps the first; the picker's choice opens the conversations
    mergeForward = 1;
    Im().forwards.clear();
    // The message m9 is in no loaded page, and the forward goes out all the same.
    Menu(ChatHistory::kCmdForward, u"a:b:m9");
    Advance(10);
    ASSERT_EQ(Im().forwards.size(), 1u);
    EXPECT_EQ(Im().forwards[0].SessionId, CString(u"a:b"));
    EXPECT_EQ(Im().forwards[0].MsgId, CString(u"m9"));
    // The two forwards before this ran with mergeForward 0 and opened nothing, so the single entry
    // comes from this one.
    EXPECT_EQ(opened, std::vector<std::string>{U(room)});
    // cancelled in the picker: nothing sent
    pickerAnswer.clear();
    Menu(ChatHistory::kCmdForward, CString(kBob) + u":d");
    Advance(10);
    // Still the forward from before the cancel.
    EXPECT_EQ(Im().forwards.size(), 1u);
}

// ---- opening files

// Files open with the desktop's program for their type; programs, scripts and desktop entries are only
// shown in their folder, whatever their name says.
TEST_F(ChatHistoryPartTest, OpeningAFileNeverRunsIt) {
    const std::filesystem::path dir = env.dir / "received";
    std::filesystem::create_directories(dir);
    // Writes the file and returns its path for the file record. The content is the same for all,
    // so it cannot be what tells a program from a document.
    auto make = [&](const char* name, bool executable) {
        const std::filesystem::path p = dir / name;
        std::ofstream(p) << "echo x\n";  // what decides: the name and the execute bits
        if (executable) std::filesystem::permissions(p, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        return W(p);
    };
    struct Case {
        const char* name;
        bool executable;
        bool runnable;
    };
    // Either sign is enough: run.sh and app.desktop count as runnable without the execute bit,
    // setup.EXE in capitals too, while tool has no extension and report.pdf a harmless one, but
    // both have the bit.
    const Case cases[] = {{"notes.txt", false, false}, {"run.sh", false, true}, {"app.desktop", false, true},
                          {"setup.EXE", false, true}, {"tool", true, true}, {"report.pdf", true, true}};
    std::vector<ImMsg> files;
    for (const Case& c : cases) {
        const CString item = W(std::string("it-") + c.name);
        files.push_back(FileMsg(W(std::string("m-") + c.name), item, W(c.name)));
        Im().files[item] = Info(item, false, 4, 0, make(c.name, c.executable));
    }
    OpenLoaded({{Day(3), 1}}, {}, {Msg(u"d", Day(3))}, {}, files);
    const std::string folderUri = "file://" + dir.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared rule is checked on its own first, so a failure shows whether the rule or the
        // part's use of it is wrong.
        EXPECT_EQ(CommonCall::WouldRunIfOpened(W(dir / c.name)), c.runnable);
        launched.clear();
        HistoryItemRef ref{kBob, W(std::string("m-") + c.name), CString()};
        Emit(ChatViewEvent::kHistoryFileOpen, &ref);
        ASSERT_EQ(launched.size(), 1u);
        if (c.runnable) {
            // For a runnable file the address starts with the folder and must not contain the
            // file's name, which would hand the file itself to the desktop.
            EXPECT_EQ(launched[0].rfind(folderUri, 0), 0u) << launched[0];
            EXPECT_EQ(launched[0].find(c.name), std::string::npos) << launched[0];
        } else {
            EXPECT_EQ(launched[0], "file://" + (dir / c.name).string());
        }
    }
    // a file gone from the disk is reset and received again
    std::filesystem::remove(dir / "notes.txt");
    // Leaves only the request that the next command makes.
    Im().requests.clear();
    Menu(ChatHistory::kCmdOpenFile, CString(kBob) + u":m-notes.txt");
    // The record still says received and names the old path. It is reset first, since the new
    // request is for the same item.
    EXPECT_EQ(Im().fileCalls.back(), "reset it-notes.txt");
    ASSERT_EQ(Im().requests.size(), 1u);
    EXPECT_EQ(Im().requests[0].ItemId, CString(u"it-notes.txt"));
}

// A file manager that cannot be started says nothing about the file: the notice shows, and the file
// record stays (resetting it would forget a received file that is still on the disk).
TEST_F(ChatHistoryPartTest, AFileManagerThatCannotStartLeavesTheFileRecordAlone) {
    // With no bus address and a runtime directory that holds no bus socket, no file manager can be
    // reached over the session bus either.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    env.Set("XDG_RUNTIME_DIR", env.dir.path());
    // A low value means that the start failed, so the launcher is no way out.
    win32::SetDefaultProgramLauncherForTesting([](const std::string&) { return std::intptr_t{2}; });
    const std::filesystem::path dir = env.dir / "received";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "words";
    std::ofstream(dir / "run.sh") << "echo x\n";
    std::vector<ImMsg> files;
    for (const char* name : {"notes.txt", "run.sh"}) {
        const CString item = W(std::string("it-") + name);
        files.push_back(FileMsg(W(std::string("m-") + name), item, W(name)));
        Im().files[item] = Info(item, false, 4, 0, W(dir / name));
    }
    OpenLoaded({{Day(3), 1}}, {}, {Msg(u"d", Day(3))}, {}, files);
    // Two ways to the same folder view: the folder command on a document, and the open command on
    // a script that may only be shown.
    const struct {
        int command;
        const char16_t* message;
    } cases[] = {
        {ChatHistory::kCmdOpenFolder, u"m-notes.txt"},
        {ChatHistory::kCmdOpenFile, u"m-run.sh"},  // shown in its folder, not run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.message));
        view.calls.clear();
        Im().fileCalls.clear();
        Menu(c.command, CString(kBob) + u":" + c.message);
        EXPECT_TRUE(view.Saw("ShowNotice 14 bob@kx.test"));
        // The text after the check is evaluated only when it fails, and then the list has a front
        // entry; an empty list is not touched.
        EXPECT_TRUE(Im().fileCalls.empty()) << Im().fileCalls.front();
    }
}

// ---- saving and export

TEST_F(ChatHistoryPartTest, SaveAsAndExportAskForAPathAndTheExportIsRefusedWhileOneRuns) {
    OpenLoaded({{Day(3), 1}}, {}, {Msg(u"d", Day(3))}, {}, {FileMsg(u"f", u"fi", u"report.pdf")});
    Menu(ChatHistory::kCmdSaveFileAs, CString(kBob) + u":f");
    ASSERT_EQ(view.fileDialogs.size(), 1u);
    // The first filter is made from the extension of the file's name, report.pdf.
    EXPECT_EQ(view.fileDialogs[0].filter, CString(u"pdf Files(*.pdf)|*.pdf|All Files (*.*)|*.*||"));
    // The dialog carries the item's id, not the message's, and gives it back with the result.
    // Together with the purpose it tells the part what the chosen path is for.
    EXPECT_EQ(view.fileDialogs[0].context, CString(u"fi"));
    // The leading 1 means that a path was chosen; the cancelled dialog at the end of this test has
    // 0 and no paths.
    FileDialogResult chosen{1, {u"/tmp/out.pdf"}, u"fi", ChatHistory::kSaveFileAs};
    Emit(ChatViewEvent::kFileChosen, &chosen);
    // Saving is a request to the store with the chosen path as its target, not a copy made by the
    // part.
    ASSERT_EQ(Im().requests.size(), 1u);
    EXPECT_EQ(Im().requests[0].Path, CString(u"/tmp/out.pdf"));

    EmitId(ChatViewEvent::kExportHistory, kBob);
    ASSERT_EQ(view.fileDialogs.size(), 2u);
    EXPECT_EQ(view.fileDialogs[1].purpose, ChatHistory::kExportFile);
    EXPECT_EQ(view.fileDialogs[1].defaultExtension, CString(u"html"));
    FileDialogResult path{1, {u"/tmp/bob.html"}, kBob, ChatHistory::kExportFile};
    exporter.running = true;
    Emit(ChatViewEvent::kFileChosen, &path);
    EXPECT_TRUE(exporter.started.empty());
    // The running export is checked when the path arrives, not when the dialog is asked for: the
    // dialog above did open.
    EXPECT_EQ(view.Count("Toast bob@kx.test"), 1);
    EmitId(ChatViewEvent::kExportCancelled, kBob);  // the progress box closed: the export stops
    // The cancel cleared the running flag, so the same choice that was refused before now starts
    // the export.
    Emit(ChatViewEvent::kFileChosen, &path);
    ASSERT_EQ(exporter.started.size(), 1u);
    EXPECT_EQ(exporter.started[0].path, CString(u"/tmp/bob.html"));
    EXPECT_EQ(exporter.started[0].view, &view);
    FileDialogResult cancelled{0, {}, kBob, ChatHistory::kExportFile};
    Emit(ChatViewEvent::kFileChosen, &cancelled);
    EXPECT_EQ(exporter.started.size(), 1u);
}

// ---- voice

// A finished unread clip goes on with the next unread one after it: not a read one, not an earlier one.
TEST_F(ChatHistoryPartTest, AFinishedUnreadVoiceIsFollowedByTheNextUnreadOne) {
    sound::testing::FakePlayerBackend backend;
    backend.SetTimes(3000, 0);
    const std::filesystem::path dir = env.dir / "voice";
    std::filesystem::create_directories(dir);
    // Makes a received voice file whose content ends in its id, so a clip can be recognised by
    // what is in the opened file even when it is played from another path.
    auto voice = [&](const char* id, int minute, bool read) {
        const std::string path = (dir / (std::string(id) + ".wav")).string();
        std::ofstream(path) << "RIFF" << id;
        Im().files[W(std::string("it-") + id)] = Info(W(std::string("it-") + id), false, 4, 0, W(path));
        return Msg(W(id), Poco::LocalDateTime(2026, 12, 3, 10, minute),
                   {{{u"Type", u"Voice"}, {u"Id", W(std::string("it-") + id)}, {u"IsRead", read ? u"True" : u"False"}}});
    };
    // newest first, as the store answers
    OpenLoaded({{Day(3), 4}}, {}, {voice("v3", 10, false), voice("v2", 5, true), voice("v1", 0, false), voice("v0", 0, false)},
               {}, {});
    HistoryItemRef click{kBob, u"v1", CString()};
    Emit(ChatViewEvent::kHistoryVoice, &click);
    ASSERT_EQ(backend.OpenedCount(), 1);
    auto playing = [&](int opened) {
        std::ifstream in(backend.PathOf(opened));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(playing(0), "RIFFv1");  // what plays is a copy
    ASSERT_TRUE(backend.EndOfStream(0));
    // The next clip starts from the message loop some time after the end was reported, so the test
    // has to run the loop until it is there.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return backend.OpenedCount() == 2; }));
    EXPECT_EQ(playing(1), "RIFFv3");
    // a clip read before it played goes on with nothing when it ends
    Emit(ChatViewEvent::kHistoryVoice, &click);  // v1 again: read by now
    // Players are numbered in the order they were opened: 0 was v1, 1 was v3, and 2 is v1 again.
    ASSERT_TRUE(backend.EndOfStream(2));
    // Waiting for the last player to go gives a wrong follow-up the chance to open; the count
    // below then shows that there was none, although v0 is still unread.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return backend.LivePlayers() == 0; }));
    EXPECT_EQ(backend.OpenedCount(), 3);
    // The player is a singleton that would outlive this test, while the backend is a local that
    // ends with it.
    AudioPlayer::DestroyInstance();
}

TEST_F(ChatHistoryPartTest, TheSearchOpensTheMessageManagerWithoutTheTypedText) {
    HistoryTextEvent typed{kBob, u"secret"};
    Emit(ChatViewEvent::kHistorySearch, &typed);
    EmitId(ChatViewEvent::kHistorySearchButton, kBob);
    // The search event and the button lead to the same call; nothing after the bar means that the
    // typed word was left out.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"bob@kx.test|", "bob@kx.test|"}));
}

}  // namespace chat_history_part_test
