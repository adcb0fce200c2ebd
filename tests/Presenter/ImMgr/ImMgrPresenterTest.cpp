// The message manager's presenter against recording manager windows (made through the view registry),
// the in-memory message history, a scripted session, the scripted picker, recording media actions, the
// manual dispatcher (the export's writer is a queue the test runs) and the manual clock: the day and the
// range on display, the search within it and the located message, changed messages, voice, files and
// pictures, the menu and forwarding, the export of the range with its progress, and the presenter's end.
#include "Presenter/ImMgr/ImMgrPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/InMemoryImHistory.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatImMedia.h"
#include "Presenter/Chat/MessageExporter.h"
#include "Presenter/ImMgr/testing/RecordingImMgrView.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/text/Encoding.h"
#include "common/Utility/VizHelper.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace immgr_presenter_test {

namespace fs = std::filesystem;
// The conversation partner in nearly all tests. It is also the session id of each message that
// Msg() builds.
constexpr const char16_t* kBob = u"bob@kx.test";

// Takes the place of the actions that would leave the manager: opening files, pictures, previews
// and chats. The ones these tests do not look at are left empty.
class RecordingActions : public IChatMediaActions {
public:
    std::vector<std::string> calls;
    // What OpenFileOrFolder reports back. A test sets it to kFileMissing to play a file that has
    // gone from disk.
    unsigned openResult = CommonCall::kOpened;
    void OpenBrowserPage(const CString&, const CString&) override {}
    void NavigateBrowser(const CString&, const CString&) override {}
    void OpenSessionImage(const CString& sessionId, const CString& itemId, const CString&) override {
        calls.push_back("image " + U(sessionId) + " " + U(itemId));
    }
    void OpenMessageImage(const CString&, const CString&) override {}
    void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString& name) override {
        calls.push_back("preview " + U(messageId) + " " + U(fileId) + " " + U(name));
    }
    unsigned OpenFileOrFolder(const CString& path) override {
        calls.push_back("open " + U(path));
        return openResult;
    }
    void OpenChatSession(const CString& userId) override { calls.push_back("chat " + U(userId)); }
    void ShowInfo(const CString&) override {}
};

ImItem Text(const char16_t* text) { return ImItem{{u"Type", u"Text"}, {u"Text", text}}; }
ImItem Picture(const CString& id) { return ImItem{{u"Type", u"Image"}, {u"Id", id}}; }

// A time on a day counted back from the server's today, with seconds at zero. A negative count
// goes forward: DaysAgo(-1, 9) is tomorrow at nine.
Poco::LocalDateTime DaysAgo(int days, int hour, int minute = 0) {
    // The server's clock and not the machine's, because the manager's today is checked against the
    // same source.
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    const Poco::LocalDateTime day = now - Poco::Timespan(days, 0, 0, 0, 0);
    // Only the date is taken from the shifted time. Hour and minute come from the caller, so a
    // message's place within its day does not depend on when the test runs.
    return Poco::LocalDateTime(day.year(), day.month(), day.day(), hour, minute);
}

// From defaults to bob, an incoming message. Passing kMe makes it the user's own; the session
// stays bob's either way.
ImMsg Msg(const CString& id, const Poco::LocalDateTime& when, std::vector<ImItem> items, const CString& from = kBob) {
    ImMsg m;
    m.Id = id;
    m.SessionId = kBob;
    m.From = from;
    m.To = u"me@kx.test";
    m.DateTime = when;
    m.CItems = std::move(items);
    return m;
}

// Runs the manager with manual time and manual threads: timers fire in Settle(), the export's
// writer runs when the dispatcher is told to, and downloads can be held back until a test finishes
// them.
class ImMgrPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, InMemoryImHistory>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IImMgrView, RecordingImMgrView>();
        // The presenter gets a pointer to a member of this fixture, so TearDown takes it back
        // before the member is destroyed.
        ImMgrPresenter::SetActionsForTesting(&actions);
        Card(kBob, {{u"name", u"", u"Bob"}});
        // The export tests search for English words such as "Date:" and "recalled a message", so
        // the language is fixed.
        StartUi("EN");
        fs::create_directories(env.dir / "out");
    }
    void TearDown() override {
        while (ImMgrPresenter::OpenCount()) ImMgrPresenter::Close(ImMgrPresenter::Find(kBob) ? kBob : u"carol@kx.test");
        // The managers are closed first, then a running export is cancelled, and the queue is
        // emptied last. A writer task left in it would otherwise run into the next test.
        MessageExporter::Cancel();
        env.Dispatcher().RunUntilIdle();
        ImMgrPresenter::SetActionsForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        RecordingImMgrView::DeleteMade();
        // Asks first, so that ending a test without voice does not touch a player that was never
        // made.
        if (AudioPlayer::Exists()) AudioPlayer::DestroyInstance();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    InMemoryImHistory& Im() { return *ModuleSingleton<InMemoryImHistory>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // Windows in the order they were made. A closed one keeps its place, so its calls can be read
    // afterwards; a wrong index throws.
    RecordingImMgrView& View(std::size_t i = 0) { return *RecordingImMgrView::Made().at(i); }
    // Opens bob's manager and lets its page load.
    RecordingImMgrView& Open(const CString& search = CString()) {
        ImMgrPresenter::ShowImMgr(kBob, search);
        RecordingImMgrView& view = *RecordingImMgrView::Made().back();
        // The history is read only once the page reports itself loaded. ShowImMgr alone asks for
        // nothing, which the closing test relies on.
        view.Raise(IImMgrView::kPageLoaded);
        return view;
    }
    // Both days belong to the range. The presenter turns them into an offset and a limit by the
    // day counts.
    void Range(RecordingImMgrView& view, const Poco::LocalDateTime& start, const Poco::LocalDateTime& end) {
        ImMgrRange range{start, end};
        view.Raise(IImMgrView::kRange, &range);
    }
    static std::vector<std::string> Ids(const std::vector<CString>& ids) {
        std::vector<std::string> out;
        for (const CString& id : ids) out.push_back(U(id));
        return out;
    }
    void SetPreview(bool on) {
        // Preview needs two settings. The server's stays on, so this one alone decides.
        Config().generalConfig[u"onlinePreview.enable"] = on ? u"true" : u"false";
        Config().systemProperties[u"custom.desktop.onlinePreview"] = u"true";
    }
    // A record with content also gets a file on disk. With empty content there is a record but no
    // path, like a download that has not finished. A second call with the same id replaces the
    // record.
    void AddFile(const CString& id, int state, int result, const std::string& content, const std::string& name) {
        ImFileInfo info;
        info.Id = id;
        info.State = state;
        info.Result = result;
        if (!content.empty()) {
            TempDir::Write(env.dir / name, content);
            info.Path = W(env.dir / name);
        }
        Im().files[id] = info;
    }
    void Settle() {
        // Both steps are needed: the advance makes the deferred work due, the pump lets it run.
        clock.Advance(10);  // the timers' 10 ms floor
        win32::PumpPendingMessages();
    }
    // Reads an exported page so that it can be searched with this source's own literals: carriage
    // returns are dropped and the system code page is turned into UTF-8.
    std::string Written(const std::string& name) {
        std::string bytes = TempDir::Read(env.dir / ("out/" + name)), text;
        for (char c : bytes)
            if (c != '\r') text += c;
        return encoding::Utf16ToUtf8(encoding::AnsiToUtf16(text));
    }

    win32::ManualTickSource clock;
    // Handed to the presenter by pointer in SetUp. Recorded calls add up during a test, so one
    // that checks twice clears them in between.
    RecordingActions actions;
};

TEST(ImMgrCountRange, CountsTheDaysAfterTheRangeAndWithinIt) {
    // Newest day first, ten messages in all. Days without messages have no entry.
    const std::vector<MsgDayCount> counts = {{Poco::LocalDateTime(2026, 3, 9, 8, 0), 4},
                                             {Poco::LocalDateTime(2026, 3, 7, 23, 0), 3},
                                             {Poco::LocalDateTime(2026, 3, 5, 1, 0), 2},
                                             {Poco::LocalDateTime(2025, 12, 31, 9, 0), 1}};
    struct Case {
        Poco::LocalDateTime start, end;
        int newer, within;
    } cases[] = {
        {Poco::LocalDateTime(2026, 3, 7), Poco::LocalDateTime(2026, 3, 7, 5, 0), 4, 3},  // hours do not count
        {Poco::LocalDateTime(2026, 3, 5), Poco::LocalDateTime(2026, 3, 9), 0, 9},
        {Poco::LocalDateTime(2026, 3, 6), Poco::LocalDateTime(2026, 3, 6), 7, 0},        // a day without messages
        {Poco::LocalDateTime(2025, 1, 1), Poco::LocalDateTime(2025, 12, 31), 9, 1},      // across the year
        {Poco::LocalDateTime(2027, 1, 1), Poco::LocalDateTime(2027, 1, 2), 0, 0},
    };
    // For 6 March, which has no entry, the newer days hold 4 + 3 = 7 and the day itself 0. For the
    // whole of 2025 the newer ones are 4 + 3 + 2 = 9 and 31 December gives 1, which fails if only
    // month and day are compared.
    for (const Case& c : cases) {
        // Started at -1 so that a result left unset cannot pass for the expected 0.
        int newer = -1, within = -1;
        ImMgrPresenter::CountRange(counts, c.start, c.end, newer, within);
        EXPECT_EQ(newer, c.newer) << c.start.day();
        EXPECT_EQ(within, c.within) << c.start.day();
    }
}

TEST_F(ImMgrPresenterTest, WithoutMessagesTheServersTodayIsAnEmptyDayAlsoWithASearchText) {
    // A search text normally opens the whole history. With nothing stored there is no first day to
    // start from, so both passes must end on today.
    for (const char16_t* search : {u"", u"hello"}) {
        RecordingImMgrView& view = Open(search);
        ASSERT_EQ(view.days.size(), 1u);
        const ImMgrDayContent& day = view.days[0];
        const Poco::LocalDateTime today = VizHelper::GetServerTime();
        EXPECT_TRUE(day.days.empty());
        EXPECT_TRUE(day.ids.empty());
        EXPECT_EQ(day.start.dayOfYear(), today.dayOfYear());
        EXPECT_EQ(day.end.dayOfYear(), today.dayOfYear());
        EXPECT_EQ(U(day.name), "Bob");
        // Closed so that the next pass gets a window of its own; otherwise ShowImMgr would bring
        // this one forward.
        ImMgrPresenter::Close(kBob);
    }
}

TEST_F(ImMgrPresenterTest, OpensOnTheNewestDayUpToTodayAndLoadsRangesByTheDayCounts) {
    // By day, newest first, the counts are 1 for tomorrow, 2 for today, 2 for yesterday and 1 for
    // three days ago. The offsets below are sums of these.
    Im().stored = {Msg(u"d3a", DaysAgo(3, 9), {Text(u"three")}), Msg(u"d1a", DaysAgo(1, 9), {Text(u"one a")}),
                   Msg(u"d1b", DaysAgo(1, 10), {Text(u"one b")}), Msg(u"d0a", DaysAgo(0, 0, 1), {Text(u"today")}),
                   Msg(u"d0z", DaysAgo(0, 23, 59), {Text(u"later today")}), Msg(u"f1", DaysAgo(-1, 9), {Text(u"a clock ahead")})};
    RecordingImMgrView& view = Open();
    ASSERT_EQ(view.days.size(), 1u);
    // today's messages, the one stamped later than now too (not yesterday's in its place); tomorrow's is
    // never read
    EXPECT_EQ(Ids(view.days[0].ids), (std::vector<std::string>{"d0z", "d0a"}));
    // Tomorrow is among the four, although its message is not loaded.
    EXPECT_EQ(view.days[0].days.size(), 4u);  // every day that holds messages, oldest first
    EXPECT_EQ(view.days[0].days.front().dayOfYear(), DaysAgo(3, 0).dayOfYear());
    EXPECT_EQ(Im().reads.back().offset, 1);  // skipping tomorrow's message: the counts include it
    EXPECT_EQ(Im().reads.back().limit, 2);

    // yesterday and the day before: skipping today's (and tomorrow's), newest first
    Range(view, DaysAgo(2, 0), DaysAgo(1, 0));
    ASSERT_EQ(view.ranges.size(), 1u);
    EXPECT_EQ(Ids(view.ranges[0].ids), (std::vector<std::string>{"d1b", "d1a"}));
    // One for tomorrow and two for today are skipped. The day before yesterday holds nothing, so
    // the limit of 2 is yesterday's alone.
    EXPECT_EQ(Im().reads.back().offset, 3);
    EXPECT_EQ(Im().reads.back().limit, 2);
    // the page asks for its ids: items oldest first; an id not loaded is skipped
    std::vector<CString> page = {u"d1b", u"gone", u"d1a"};
    view.Raise(IImMgrView::kShowPage, &page);
    ASSERT_EQ(view.pages.size(), 1u);
    ASSERT_EQ(view.pages[0].size(), 2u);
    EXPECT_EQ(U(view.pages[0][0].msgId), "d1a");
}

TEST_F(ImMgrPresenterTest, SearchesTheRangeToNowOrMidnightAndLocatesAFoundMessage) {
    // today's message at midnight: at no time of the day is it later than the manager's now
    Im().stored = {Msg(u"a", DaysAgo(2, 9), {Text(u"lunch <at> 12 & more 😀")}), Msg(u"b", DaysAgo(2, 11), {Text(u"lunch again")}),
                   Msg(u"c", DaysAgo(0, 0), {Text(u"lunch today")})};
    RecordingImMgrView& view = Open();
    // Five days back takes in all three messages, and the end falls on today.
    Range(view, DaysAgo(5, 0), VizHelper::GetServerTime());
    CString text = u"lunch";
    view.Raise(IImMgrView::kSearch, &text);
    ASSERT_EQ(Im().searches.size(), 1u);
    const SessionSearchQuery& query = Im().searches[0];
    // a range that ends today: up to the manager's now, not midnight
    EXPECT_FALSE(Poco::LocalDateTime(VizHelper::GetServerTime()) < query.End);
    EXPECT_EQ(query.Start.hour(), 0);
    EXPECT_EQ(query.Limit, 100);
    ASSERT_EQ(view.searches.size(), 1u);
    ASSERT_EQ(view.searches[0].items.size(), 3u);
    EXPECT_EQ(U(view.searches[0].items[0].msgId), "a");  // oldest first

    // an earlier range ends at its last microsecond
    Range(view, DaysAgo(5, 0), DaysAgo(1, 0));
    view.Raise(IImMgrView::kSearch, &text);
    EXPECT_EQ(Im().searches[1].End.hour(), 23);
    // Poco splits the fraction of a second into milliseconds and microseconds, so 999 here is the
    // last three digits of .999999.
    EXPECT_EQ(Im().searches[1].End.microsecond(), 999);
    // The message from today lies after the new end, which leaves the two from the day before
    // yesterday.
    EXPECT_EQ(view.searches[1].items.size(), 2u);

    // a found message is shown in its day, marked
    CString locate = u"a";
    view.Raise(IImMgrView::kLocate, &locate);
    // Two ranges were asked for by the test; the third comes from locating the message.
    ASSERT_EQ(view.ranges.size(), 3u);
    EXPECT_EQ(U(view.ranges[2].highlight), "a");
    // The whole day is loaded, not only the message found, and newest first as for any other
    // range.
    EXPECT_EQ(Ids(view.ranges[2].ids), (std::vector<std::string>{"b", "a"}));
    // The display has just been narrowed to the day of message a, so today's message is outside
    // it.
    CString unknown = u"c";  // not on display: nothing
    view.Raise(IImMgrView::kLocate, &unknown);
    EXPECT_EQ(view.ranges.size(), 3u);
}

TEST_F(ImMgrPresenterTest, OpenedAgainItComesForwardAndASearchTextReloadsTheCountsAndSearches) {
    Im().stored = {Msg(u"a", DaysAgo(4, 9), {Text(u"budget")}), Msg(u"b", DaysAgo(0, 0, 1), {Text(u"hello")})};
    RecordingImMgrView& view = Open();
    EXPECT_EQ(Im().countRequests, 1);
    ImMgrPresenter::ShowImMgr(kBob, CString());
    EXPECT_EQ(view.CallsOf("ActivateWindow").size(), 1u);
    // Without a search text the existing window is only brought forward; the history is not
    // counted again.
    EXPECT_EQ(Im().countRequests, 1);
    ImMgrPresenter::ShowImMgr(kBob, u"budget");
    EXPECT_EQ(RecordingImMgrView::Made().size(), 1u);
    EXPECT_EQ(Im().countRequests, 2);
    // the whole history is the range, the text in the box and searched
    ASSERT_EQ(view.days.size(), 2u);
    // From four days ago to today, so both messages are loaded although only one contains the
    // text.
    EXPECT_EQ(view.days[1].ids.size(), 2u);
    EXPECT_EQ(view.CallsOf("InitSearch"), std::vector<std::string>{"InitSearch budget"});
    ASSERT_EQ(view.searches.size(), 1u);
    ASSERT_EQ(view.searches[0].items.size(), 1u);
    EXPECT_EQ(U(view.searches[0].items[0].msgId), "a");
    // the text is searched once: a later load shows the day alone
    view.Raise(IImMgrView::kPageLoaded);
    EXPECT_EQ(view.searches.size(), 1u);
}

TEST_F(ImMgrPresenterTest, APictureIsRedrawnOnceDownloadedAndOtherChangesAtOnce) {
    Im().stored = {Msg(u"p", DaysAgo(0, 0, 1), {Picture(u"img1")}), Msg(u"t", DaysAgo(0, 0, 2), {Text(u"x")})};
    RecordingImMgrView& view = Open();
    // A record exists but there is no picture yet. Redrawing now would change nothing on the page.
    AddFile(u"img1", 3, 0, "", "");
    Im().ImChanged.Emit(Im().stored[0]);
    EXPECT_TRUE(view.replaced.empty());
    // The same id with a finished state and a file on disk: the same change signal now leads to a
    // redraw.
    AddFile(u"img1", 4, 0, "png", "img1.png");
    Im().ImChanged.Emit(Im().stored[0]);
    ASSERT_EQ(view.replaced.size(), 1u);
    EXPECT_EQ(U(view.replaced[0].msgId), "p");
    // a message not on display, or one without a file record, is not drawn
    AddFile(u"other", 4, 0, "png", "other.png");
    // The picture of this message is ready, so only its absence from the display can keep it from
    // being drawn.
    Im().ImChanged.Emit(Msg(u"elsewhere", DaysAgo(9, 1), {Picture(u"other")}));
    Im().ImChanged.Emit(Im().stored[1]);
    EXPECT_EQ(view.replaced.size(), 1u);
}

TEST_F(ImMgrPresenterTest, AVoiceClickedTwiceStops) {
    // Set up before the first click, so that playing opens a player of this backend, which counts
    // them.
    sound::testing::FakePlayerBackend backend;
    backend.SetTimes(3000, 0);
    Im().stored = {Msg(u"v", DaysAgo(0, 0, 1), {ImItem{{u"Type", u"Voice"}, {u"Id", u"vi"}, {u"IsRead", u"True"}}})};
    AddFile(u"vi", 4, 0, "RIFFvoice", "vi.wav");
    RecordingImMgrView& view = Open();
    CString id = u"v";
    view.Raise(IImMgrView::kPlayVoice, &id);
    ASSERT_EQ(backend.OpenedCount(), 1);
    AudioPlayInfo info;
    ASSERT_TRUE(AudioPlayer::GetInstance()->GetPlayState(u"v", info));
    EXPECT_EQ(info.state, AudioPlayInfo::kPlaying);
    view.Raise(IImMgrView::kPlayVoice, &id);
    // False means that no voice is open at all, not that this one is paused.
    EXPECT_FALSE(AudioPlayer::GetInstance()->GetPlayState(u"v", info));  // stopped: none is open
    // Still one: the second click stopped the running player and did not start a new one.
    EXPECT_EQ(backend.OpenedCount(), 1);
    EXPECT_EQ(backend.LivePlayers(), 0);
    // a voice not on disk is fetched first
    Im().files.clear();
    view.Raise(IImMgrView::kPlayVoice, &id);
    ASSERT_EQ(Im().requests.size(), 1u);
    // The request names the voice item, not the message that holds it.
    EXPECT_EQ(U(Im().requests[0].ItemId), "vi");
}

TEST_F(ImMgrPresenterTest, FilesPicturesAndTheMenuWithAndWithoutOnlinePreview) {
    // Two ids with different uses: Id finds the local file record, FileId is what the online
    // preview is given.
    ImItem file{{u"Type", u"File"}, {u"Id", u"fi"}, {u"FileId", u"F1"}, {u"Name", u"plan.pdf"}};
    Im().stored = {Msg(u"f", DaysAgo(0, 0, 1), {file}), Msg(u"p", DaysAgo(0, 0, 2), {Picture(u"pi")})};
    AddFile(u"fi", 4, 0, "pdf", "plan.pdf");
    // The picture has only a thumbnail record, which borrows the record of the file above.
    Im().thumbnails[u"pi"] = Im().files[u"fi"];
    RecordingImMgrView& view = Open();
    CString fileMsg = u"f";
    ImMgrImageRef image{u"p", u"pi"};
    ImMgrMenuAsk ask{u"f", 1, 1};

    SetPreview(false);
    view.Raise(IImMgrView::kOpenFile, &fileMsg);
    view.Raise(IImMgrView::kOpenImage, &image);
    view.Raise(IImMgrView::kMenuRequest, &ask);
    // Without preview a file opens from its local path, while a picture opens by its session and
    // item.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"open " + std::string(env.dir / "plan.pdf"), "image bob@kx.test pi"}));
    ASSERT_EQ(view.menus.size(), 1u);
    ASSERT_EQ(view.menus[0].entries.size(), 2u);
    EXPECT_EQ(view.menus[0].entries[1].id, IImMgrView::kMenuForward);
    // the file is gone from disk: its part is marked not received
    actions.openResult = CommonCall::kFileMissing;
    view.Raise(IImMgrView::kOpenFile, &fileMsg);
    // The missing file is found only when opening fails. The item is then reset, so that it no
    // longer counts as received.
    EXPECT_EQ(Im().fileOps, std::vector<std::string>{"Reset fi"});

    SetPreview(true);
    actions.calls.clear();
    view.Raise(IImMgrView::kOpenFile, &fileMsg);
    view.Raise(IImMgrView::kOpenImage, &image);
    view.Raise(IImMgrView::kMenuRequest, &ask);
    // A picture has neither a file id nor a name, so its line ends in two spaces.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"preview f F1 plan.pdf", "preview p  "}));
    // The same question as before: with preview on, the menu for this file has nothing to offer.
    EXPECT_TRUE(view.menus[1].entries.empty());
    // a file not known here goes to the preview too
    Im().files.clear();
    actions.calls.clear();
    view.Raise(IImMgrView::kOpenFile, &fileMsg);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"preview f F1 plan.pdf"});
    // The preview needs no local file, so nothing is asked to be downloaded.
    EXPECT_TRUE(Im().requests.empty());
}

TEST_F(ImMgrPresenterTest, ForwardGoesThroughThePickerAndShowsTheControllersAnswer) {
    Im().stored = {Msg(u"m", DaysAgo(0, 0, 1), {Text(u"pass it on")})};
    RecordingImMgrView& view = Open();
    ScriptedPicker picker;
    // The answer is laid down in advance and given when the presenter opens the picker, so no test
    // code runs in between.
    picker.Confirm({u"carol@kx.test", u"room1@conference.kx.test"}, 1);
    ImMgrMenuCommand forward{IImMgrView::kMenuForward, u"m"};
    view.Raise(IImMgrView::kMenuCommand, &forward);
    EXPECT_TRUE(picker.requests.empty());  // not inside the page's event
    // The picker is opened from deferred work, so it only appears once the timers have run.
    Settle();
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].mode, SelectMode::Forward);
    EXPECT_EQ(picker.requests[0].maxCount, 10);
    ASSERT_EQ(Im().forwards.size(), 1u);
    EXPECT_EQ(U(Im().forwards[0].MsgId), "m");
    EXPECT_EQ(Ids(Im().forwards[0].Targets), (std::vector<std::string>{"carol@kx.test", "room1@conference.kx.test"}));
    // After sending, the chat of each target is opened, in the order they were chosen.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"chat carol@kx.test", "chat room1@conference.kx.test"}));
    EXPECT_EQ(view.CallsOf("ShowForwardResult"), std::vector<std::string>{"ShowForwardResult 0"});
    // a failed send is shown as one
    Im().sendResult = -1;
    picker.Confirm({u"carol@kx.test"});
    view.Raise(IImMgrView::kMenuCommand, &forward);
    Settle();
    EXPECT_EQ(view.CallsOf("ShowForwardResult").back(), "ShowForwardResult -1");
    // cancelled, or refused by the server's setting: nothing sent
    picker.Cancel();
    view.Raise(IImMgrView::kMenuCommand, &forward);
    Settle();
    Config().systemProperties[u"custom.sendFileEnabled"] = u"false";
    view.Raise(IImMgrView::kMenuCommand, &forward);
    Settle();
    // Two confirmed and one cancelled. The fourth command is refused by the setting before any
    // picker opens.
    EXPECT_EQ(picker.requests.size(), 3u);
    EXPECT_EQ(Im().forwards.size(), 2u);
    // the chat button reopens the conversation
    view.Raise(IImMgrView::kOpenChat);
    EXPECT_EQ(actions.calls.back(), "chat bob@kx.test");
}

TEST_F(ImMgrPresenterTest, TheWindowsCloseAndLogoutEndThePresenters) {
    // Both managers are opened without their pages being loaded, so any count request seen later
    // must come from the event raised below.
    ImMgrPresenter::ShowImMgr(kBob, CString());
    ImMgrPresenter::ShowImMgr(u"carol@kx.test", CString());
    EXPECT_EQ(ImMgrPresenter::OpenCount(), 2u);
    View(0).Raise(IImMgrView::kClose);
    EXPECT_EQ(View(0).CallsOf("CloseView").size(), 1u);
    EXPECT_EQ(ImMgrPresenter::Find(kBob), nullptr);
    // The recorded window still exists and can raise events, but the presenter behind it has gone.
    View(0).Raise(IImMgrView::kPageLoaded);  // a window gone is no longer answered
    EXPECT_EQ(Im().countRequests, 0);
    Session().SignOut();
    // Logging out ends the managers that are left, here carol's.
    EXPECT_EQ(ImMgrPresenter::OpenCount(), 0u);
    EXPECT_EQ(View(1).CallsOf("CloseView").size(), 1u);
}

// ---- the export of the range on display

TEST_F(ImMgrPresenterTest, ExportWithoutPicturesGoesZeroTenHundredAndDatesEachDayOlderFirst) {
    // A recalled message has no items. Its type alone makes the export write the recall row.
    ImMsg recalled = Msg(u"r", DaysAgo(1, 10), {});
    recalled.MsgType = ImMsg::kMsgRecalled;
    // One text with markup signs, a Chinese character and an emoji to test the escaping, and one
    // message of the user's own for the other row style.
    Im().stored = {Msg(u"a", DaysAgo(2, 9), {Text(u"<b>早</b> & 😀")}), recalled, Msg(u"c", DaysAgo(1, 11), {Text(u"after")}, kMe)};
    RecordingImMgrView& view = Open();
    Range(view, DaysAgo(2, 0), DaysAgo(1, 0));
    ASSERT_EQ(view.ranges.back().ids.size(), 3u);
    CString path = W(env.dir / "out/bob.html");
    view.Raise(IImMgrView::kExport, &path);
    // The writer only runs here. Until then the export has been started, but its file is not
    // written.
    env.Dispatcher().RunUntilIdle();
    // Start, pictures settled (there are none to wait for), file written, and -1 to close the
    // progress box.
    EXPECT_EQ(view.exportSteps, (std::vector<int>{0, 10, 100, -1}));
    const std::string html = Written("bob.html");
    char first[32], second[32];
    const Poco::LocalDateTime d2 = DaysAgo(2, 0), d1 = DaysAgo(1, 0);
    std::snprintf(first, sizeof first, "Date: %d-%02d-%02d", d2.year(), d2.month(), d2.day());
    std::snprintf(second, sizeof second, "Date: %d-%02d-%02d", d1.year(), d1.month(), d1.day());
    ASSERT_NE(html.find(first), std::string::npos) << html;
    // The display lists messages newest first, so the export has to turn the order round.
    EXPECT_LT(html.find(first), html.find(second));
    // Markup signs are escaped so that message text cannot become part of the page. The emoji is
    // written as a number, U+1F600 being 128512 in decimal, while the Chinese character stays as
    // it is.
    EXPECT_NE(html.find("<font>&lt;b&gt;早&lt;/b&gt; &amp; &#128512;</font>"), std::string::npos);
    // the recall row closed like the others
    EXPECT_NE(html.find("recalled a message</font></div></td></tr>"), std::string::npos);
    // The last message is from the user and must carry the class for own messages.
    EXPECT_NE(html.find("container_me"), std::string::npos);
    EXPECT_TRUE(html.ends_with("</table></body></html>\n"));
    EXPECT_FALSE(ImMgrPresenter::Find(kBob)->IsExporting());
}

TEST_F(ImMgrPresenterTest, ExportWaitsForThePicturesTenThirtyThreeFiftySixEightyHundred) {
    Im().stored = {Msg(u"p", DaysAgo(0, 0, 1), {Picture(u"i1"), Picture(u"i2"), Picture(u"i3")})};
    AddFile(u"i1", 4, 0, "one", "i1.png");
    // Holds the downloads open, so that the test decides when each one ends.
    Im().keepReceives = true;
    RecordingImMgrView& view = Open();
    CString path = W(env.dir / "out/pics.html");
    view.Raise(IImMgrView::kExport, &path);
    ASSERT_EQ(Im().receives.size(), 2u);  // the two not on disk
    // The record and the file must be in place before the download is reported finished, because
    // the export looks them up at that moment.
    AddFile(u"i2", 4, 0, "two", "i2.png");
    Im().FinishReceive(0);
    AddFile(u"i3", 4, 0, "three", "i3.png");
    // Index 0 again: the finished download has left the list, so the one for i3 is now first.
    Im().FinishReceive(0);
    env.Dispatcher().RunUntilIdle();
    // The pictures share the span from 10 to 80: 10 + 70/3 gives 33, 10 + 140/3 gives 56, and the
    // third gives 80. The one already on disk counts as the first step.
    EXPECT_EQ(view.exportSteps, (std::vector<int>{0, 10, 33, 56, 80, 100, -1}));
    // Pictures are copied into a folder named after the page, and the page refers to them by a
    // relative path.
    EXPECT_EQ(TempDir::Read(env.dir / "out/pics_files/i3.png"), "three");
    EXPECT_NE(Written("pics.html").find("pics_files/i2.png"), std::string::npos);
}

// A file that cannot be written: the box closes and the manager tells the user to choose another place.
TEST_F(ImMgrPresenterTest, AnExportThatCannotWriteItsFileSaysSo) {
    Im().stored = {Msg(u"t", DaysAgo(0, 0, 2), {Text(u"x")})};
    RecordingImMgrView& view = Open();
    // A folder of that name makes opening the file for writing fail on any machine, whatever
    // rights the test has.
    std::filesystem::create_directories(env.dir / "out/taken.html");  // a folder where the file would go
    CString path = W(env.dir / "out/taken.html");
    view.Raise(IImMgrView::kExport, &path);
    env.Dispatcher().RunUntilIdle();
    // The box must be closed on failure as well, or the user would be left with progress that
    // never ends.
    EXPECT_EQ(view.exportSteps.back(), -1);
    EXPECT_EQ(view.CallsOf("ShowToast ").size(), 1u);
    // The manager is free for another attempt at a different place.
    EXPECT_FALSE(ImMgrPresenter::Find(kBob)->IsExporting());
}

TEST_F(ImMgrPresenterTest, ClosingTheBoxCancelsAndAManagerClosedWhileWritingLeavesNoJob) {
    Im().stored = {Msg(u"p", DaysAgo(0, 0, 1), {Picture(u"i1")}), Msg(u"t", DaysAgo(0, 0, 2), {Text(u"x")})};
    // The picture never arrives by itself, so the export is still waiting when the box is closed.
    Im().keepReceives = true;
    RecordingImMgrView& view = Open();
    CString path = W(env.dir / "out/cancel.html");
    view.Raise(IImMgrView::kExport, &path);
    EXPECT_TRUE(ImMgrPresenter::Find(kBob)->IsExporting());
    view.Raise(IImMgrView::kCancelExport);
    EXPECT_EQ(view.exportSteps.back(), -1);
    // Cancelling ends the shared job as well as the manager's own state; otherwise the next export
    // could not start.
    EXPECT_FALSE(MessageExporter::IsRunning());
    EXPECT_FALSE(ImMgrPresenter::Find(kBob)->IsExporting());
    // The download outlives the cancelled export. Its answer must not bring the progress box back.
    Im().FinishReceive(0);  // late: nothing
    EXPECT_EQ(view.exportSteps.back(), -1);

    // the writer is under way when the manager goes: the export ends on its own, reporting to nobody
    Im().stored.erase(Im().stored.begin());
    // Loads the display again after the picture message was removed, so this export has nothing to
    // wait for and goes straight to the writer.
    Range(view, DaysAgo(0, 0), DaysAgo(0, 0));
    CString second = W(env.dir / "out/closed.html");
    view.Raise(IImMgrView::kExport, &second);
    // The writer's task is queued but has not run, which is the moment the manager is closed.
    EXPECT_TRUE(MessageExporter::IsRunning());
    ImMgrPresenter::Close(kBob);
    env.Dispatcher().RunUntilIdle();
    EXPECT_FALSE(MessageExporter::IsRunning());
    // The page is complete even though its manager has gone, so the writer works on data of its
    // own.
    EXPECT_NE(Written("closed.html").find("<font>x</font>"), std::string::npos);
}

}  // namespace immgr_presenter_test
