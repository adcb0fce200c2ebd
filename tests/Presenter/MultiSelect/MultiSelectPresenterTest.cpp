// The multi-selection presenter against recording windows (made through the view registry), the
// in-memory message history, a scripted session, the scripted picker, the applications' extension items
// and the manual clock: pages of 100 read messages, forwarding (messages, voice and article texts, the
// question before leaving some out), deleting and saving with their answers, the one-second close after a
// success, the extension menu and the presenter's end.
#include "Presenter/MultiSelect/MultiSelectPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/InMemoryImHistory.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/MultiSelect/testing/RecordingMultiSelectView.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace multi_select_presenter_test {

namespace fs = std::filesystem;
// The default sender and conversation of every message made by Msg, and the conversation that Open
// shows, so stored messages belong to the opened window unless a test says otherwise.
constexpr const char16_t* kBob = u"bob@kx.test";

// Builds a stored message in Bob's conversation. A larger minutesAgo means an older message, so a
// test sets the age order with that number alone.
ImMsg Msg(const CString& id, int minutesAgo, std::vector<ImItem> items, const CString& from = kBob) {
    ImMsg m;
    m.Id = id;
    m.SessionId = kBob;
    m.From = from;
    // One minute is added so that even minutesAgo 0 lies in the past: 0 gives one minute ago, 3
    // gives four.
    m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, minutesAgo + 1, 0, 0);
    m.CItems = std::move(items);
    return m;
}
ImItem Text(const char16_t* text) { return ImItem{{u"Type", u"Text"}, {u"Text", text}}; }
// The Id is what ties the item to a transfer record: AddFile stores its record under the same id.
ImItem Item(const char16_t* type, const CString& id) { return ImItem{{u"Type", type}, {u"Id", id}}; }

// Each test raises window events into the presenter and then reads what the recording window and
// the in-memory history kept. Two things move only when told to: timers through Pass, and the copy
// work through the dispatcher's RunUntilIdle. That is how a test can look at the state between two
// steps.
class MultiSelectPresenterTest : public CommonCallFixture {
protected:
    // The scripted modules and the recording window are registered before LoadModules and before
    // any Open, so the presenter finds them instead of the real ones. The "saved" folder is the
    // target of the save tests.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, InMemoryImHistory>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IMultiSelectView, RecordingMultiSelectView>();
        StartUi("EN");
        Session().SignIn();
        fs::create_directories(env.dir / "saved");
    }
    // Presenters go first because they still use the windows that DeleteMade frees. Remove is also
    // called for conversations that were never opened or have already closed, so it has to accept
    // an id without a presenter.
    void TearDown() override {
        for (const char16_t* id : {kBob, u"carol@kx.test"}) MultiSelectPresenter::Remove(id);
        ViewRegistry::Instance().Reset();
        RecordingMultiSelectView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    InMemoryImHistory& Im() { return *ModuleSingleton<InMemoryImHistory>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // Opens Bob's conversation and reports the page as loaded, which starts the first read of
    // messages. The window returned is the newest one made, so a test that wants a fresh window
    // must first let the previous one close.
    RecordingMultiSelectView& Open(const CString& msgId = u"m0") {
        MultiSelectPresenter::Open(kBob, msgId);
        RecordingMultiSelectView& view = *RecordingMultiSelectView::Made().back();
        view.Raise(IMultiSelectView::kPageLoaded);
        return view;
    }
    // Moving the clock only makes timers due; pumping the messages then runs them on this thread.
    // Both are needed, in this order, before a test can look at a timer's effect.
    void Pass(std::uint64_t ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // The event carries a pointer to a local list that ends with this call. Forwarding opens its
    // picker later, from a timer, so the handler has to keep its own copy of the ids.
    void Raise(RecordingMultiSelectView& view, int code, std::vector<CString> ids) { view.Raise(code, &ids); }
    void Answer(RecordingMultiSelectView& view, int code, int answer) { view.Raise(code, &answer); }
    // Puts a transfer record into the history. With empty content no file is written and Path
    // stays empty, as for a transfer still under way. Calling it again for the same id replaces
    // the record.
    void AddFile(const CString& id, int state, const std::string& content, const CString& name) {
        ImFileInfo info;
        info.Id = id;
        info.State = state;
        info.Name = name;
        if (!content.empty()) {
            // The stored file is called after the id, not the display name, so a test can tell
            // which of the two names a saved copy took: "store-i1" or "photo.png".
            const std::string path = env.dir / ("store-" + U(id));
            TempDir::Write(path, content);
            info.Path = W(path);
        }
        Im().files[id] = info;
    }

    win32::ManualTickSource clock;
};

TEST_F(MultiSelectPresenterTest, PagesOfAHundredReadMessagesSkipWhatWasReadListedOrNot) {
    // 199 messages, newest first m0..m198; every tenth is recalled and gives no item
    for (int i = 0; i < 199; ++i) {
        ImMsg m = Msg(W("m" + std::to_string(i)), i, {Text(u"hi")});
        // Recalled are m5, m15 and so on up to m195: ten among m0 to m99 and ten among m100 to
        // m198. The two pages therefore list 90 and 89 messages.
        if (i % 10 == 5) m.MsgType = ImMsg::kMsgRecalled;
        Im().stored.push_back(m);
    }
    RecordingMultiSelectView& view = Open(u"m3");
    EXPECT_EQ(view.CallsOf("InitFunction"), std::vector<std::string>{"InitFunction 11"});
    ASSERT_EQ(view.lists.size(), 1u);
    EXPECT_EQ(view.lists[0].hasMore, 1);  // a full page of 100
    EXPECT_EQ(view.lists[0].messages.size(), 90u);
    EXPECT_EQ(view.CallsOf("InitMultiSelectInfo"), std::vector<std::string>{"InitMultiSelectInfo 90 1 m3"});
    // The history holds the newest first, but the window gets each page turned round: the first
    // page covers m0 to m99, so m99 leads.
    EXPECT_EQ(U(view.lists[0].messages.front().msgId), "m99");  // oldest first
    view.Raise(IMultiSelectView::kMoreMessages);
    // Counting the listed messages instead would start the second read at 90 and bring m90 to m99
    // a second time.
    EXPECT_EQ(Im().reads.back().offset, 100);  // the messages read, not the 90 listed
    ASSERT_EQ(view.lists.size(), 2u);
    // The second read returns 99 messages, one short of a full page, so nothing more is offered.
    EXPECT_EQ(view.lists[1].hasMore, 0);  // 99
    EXPECT_EQ(view.lists[1].messages.size(), 89u);
    EXPECT_EQ(view.CallsOf("AddMultiSelectInfo"), std::vector<std::string>{"AddMultiSelectInfo 89 0 m100"});
    // Each of the two reads switches the loading state on and off again, so it does not stay on
    // after a page has arrived.
    EXPECT_EQ(view.CallsOf("ShowLoading"), (std::vector<std::string>{"ShowLoading 1", "ShowLoading 0", "ShowLoading 1", "ShowLoading 0"}));

    // opened again: the same window to the front; another conversation has its own
    MultiSelectPresenter::Open(kBob, u"m1");
    EXPECT_EQ(view.CallsOf("Activate").size(), 1u);
    MultiSelectPresenter::Open(u"carol@kx.test", u"x");
    EXPECT_EQ(RecordingMultiSelectView::Made().size(), 2u);
}

TEST_F(MultiSelectPresenterTest, ForwardSendsMessagesAndTextsAsksForLeftOutOnesAndFollowsTheAnswers) {
    ImMsg article = Msg(u"news", 3, {});
    // An article message has no ordinary items; its title sits inside NewsItems, and that title is
    // what the forwarded text is built from.
    article.NewsItems = {ImNews{u"n1", u"News", {ImItem{{u"Type", u"News"}, {u"Title", u"Quarterly"}}}}};
    ImMsg recalled = Msg(u"gone", 4, {Text(u"x")});
    recalled.MsgType = ImMsg::kMsgRecalled;
    Im().stored = {Msg(u"plain", 1, {Text(u"hello")}), Msg(u"voice", 2, {Item(u"Voice", u"v1")}), article, recalled};
    RecordingMultiSelectView& view = Open();
    ScriptedPicker picker;
    // The answer is laid down beforehand because the picker is answered while Pass runs, with no
    // chance for the test to step in.
    picker.Confirm({u"carol@kx.test"});
    Raise(view, IMultiSelectView::kForward, {u"plain", u"voice", u"news"});
    EXPECT_TRUE(picker.requests.empty());  // the picker opens from a timer
    Pass(10);
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].mode, SelectMode::Forward);
    // Only the plain message is forwarded as a message. The voice message and the article go out
    // as texts instead, which is why one forward and two texts are expected.
    ASSERT_EQ(Im().forwards.size(), 1u);
    EXPECT_EQ(U(Im().forwards[0].MsgId), "plain");
    ASSERT_EQ(Im().texts.size(), 2u);
    EXPECT_EQ(U(Im().texts[0].Text), "[Voice]");
    EXPECT_EQ(U(Im().texts[1].Text), "[news]Quarterly");
    EXPECT_EQ(view.toasts, std::vector<int>{IMultiSelectView::kForwardSuccess});
    // Success alone does not end the presenter; it lives on until the one-second timer has run.
    EXPECT_NE(MultiSelectPresenter::Find(kBob), nullptr);
    Pass(1000);  // the toast stays a second, then the window goes
    EXPECT_EQ(MultiSelectPresenter::Find(kBob), nullptr);
    EXPECT_EQ(view.CallsOf("CloseView").size(), 1u);

    // a ticked message that is not listed: asked first; "yes" forwards the rest; a failure keeps the window
    RecordingMultiSelectView& again = Open();
    // The history still records a forward that fails, so the count of forwards goes up below
    // although the toast reports a failure.
    Im().sendResult = -1;
    picker.Confirm({u"carol@kx.test"});
    Raise(again, IMultiSelectView::kForward, {u"plain", u"gone"});
    Pass(10);
    EXPECT_EQ(again.CallsOf("ConfirmForward").size(), 1u);
    // Still the one forward from the first part: while the question is open, even the listed
    // message "plain" is held back.
    EXPECT_EQ(Im().forwards.size(), 1u);
    Answer(again, IMultiSelectView::kForwardAnswer, 1);
    EXPECT_EQ(Im().forwards.size(), 2u);
    EXPECT_EQ(again.toasts, std::vector<int>{IMultiSelectView::kForwardFail});
    Pass(1000);
    EXPECT_NE(MultiSelectPresenter::Find(kBob), nullptr);
    // "no" sends nothing; a cancelled picker changes nothing
    picker.Confirm({u"carol@kx.test"});
    Raise(again, IMultiSelectView::kForward, {u"gone"});
    Pass(10);
    Answer(again, IMultiSelectView::kForwardAnswer, 0);
    Answer(again, IMultiSelectView::kForwardAnswer, 1);  // nothing pending any more
    picker.Cancel();
    Raise(again, IMultiSelectView::kForward, {u"plain"});
    Pass(10);
    // The count stays at two, so neither the refused question, the late second answer nor the
    // cancelled picker sent anything.
    EXPECT_EQ(Im().forwards.size(), 2u);
}

TEST_F(MultiSelectPresenterTest, DeleteFollowsTheControllersAnswerAndNeedsTheNetwork) {
    Im().stored = {Msg(u"a", 1, {Text(u"a")}), Msg(u"b", 2, {Text(u"b")}), Msg(u"c", 3, {Text(u"c")})};
    RecordingMultiSelectView& view = Open();
    // The controller refuses the deletion. The window must then outlive the second after which a
    // success would have closed it, so the user can try again.
    Im().deleteResult = -1;
    Raise(view, IMultiSelectView::kDelete, {u"a"});
    EXPECT_EQ(view.toasts, std::vector<int>{IMultiSelectView::kDeleteFail});
    Pass(1000);
    EXPECT_NE(MultiSelectPresenter::Find(kBob), nullptr);
    Session().Drop();
    Raise(view, IMultiSelectView::kDelete, {u"a", u"b"});
    EXPECT_EQ(view.toasts.back(), IMultiSelectView::kNetworkUnavailable);
    // Only the refused attempt was recorded: without a connection the request stops in the
    // presenter and never reaches the controller.
    EXPECT_EQ(Im().deletions.size(), 1u);
    Session().SignIn();
    Im().deleteResult = 0;
    Raise(view, IMultiSelectView::kDelete, {u"a", u"b"});
    // Of a, b and c only c is left. Deleting goes by the ticked ids, not by everything listed.
    EXPECT_EQ(Im().stored.size(), 1u);
    EXPECT_EQ(view.toasts.back(), IMultiSelectView::kDeleteSuccess);
    Pass(1000);
    EXPECT_EQ(MultiSelectPresenter::Find(kBob), nullptr);
}

TEST_F(MultiSelectPresenterTest, SaveCopiesAttachmentsUnderPlainNamesAsksForTextsAndSkipsTransfers) {
    Im().stored = {Msg(u"pic", 1, {Item(u"Image", u"i1")}), Msg(u"doc", 2, {Item(u"File", u"f1")}),
                   Msg(u"busy", 3, {Item(u"File", u"f2")}), Msg(u"txt", 4, {Text(u"words")}),
                   Msg(u"far", 5, {Item(u"File", u"f3")})};
    // In these records state 4 is a finished transfer whose file can be copied, and state 3 is one
    // still running. The id f3 gets no record at all, which makes the presenter fetch it.
    AddFile(u"i1", 4, "picture", u"photo.png");
    AddFile(u"f1", 4, "secret plan", u"../../plan.txt");  // a name from the message is made plain
    AddFile(u"f2", 3, "", u"big.iso");
    // A file of the same name is already there with other content, so the later read shows whether
    // it was replaced.
    TempDir::Write(env.dir / "saved/photo.png", "old");
    // Holds the download open until FinishReceive, so the test can see the save waiting for it.
    Im().keepReceives = true;
    RecordingMultiSelectView& view = Open();
    const CString folder = W(env.dir / "saved") + u"/";
    MultiSelectSaveRequest request{folder, {u"pic", u"doc", u"busy", u"txt", u"far"}};
    view.Raise(IMultiSelectView::kSave, &request);
    Pass(10);
    EXPECT_EQ(view.CallsOf("ConfirmSave").size(), 1u);  // the text cannot be saved
    Answer(view, IMultiSelectView::kSaveAnswer, 1);
    EXPECT_EQ(view.CallsOf("ShowSaving"), std::vector<std::string>{"ShowSaving 1"});
    // One request only: f2 has a record in transfer and is skipped rather than fetched a second
    // time.
    ASSERT_EQ(Im().receives.size(), 1u);  // f3 is not here: fetched
    // The record is put in place before the download is reported as finished, since the presenter
    // needs the path from it to make the copy.
    AddFile(u"f3", 4, "far away", u"far.txt");
    Im().FinishReceive(0);
    EXPECT_TRUE(view.toasts.empty()) << "the copies run on a thread of their own";
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(TempDir::Read(env.dir / "saved/photo.png"), "picture");  // overwritten
    // Each slash of "../../plan.txt" has become an underscore and the two leading dots are gone,
    // so the name can no longer lead out of the chosen folder.
    EXPECT_EQ(TempDir::Read(env.dir / "saved/_.._plan.txt"), "secret plan");
    EXPECT_EQ(TempDir::Read(env.dir / "saved/far.txt"), "far away");
    EXPECT_FALSE(fs::exists(env.dir / "plan.txt"));
    // The skipped transfer and the text left out do not turn the result into a failure, as other
    // attachments were saved.
    EXPECT_EQ(view.toasts, std::vector<int>{IMultiSelectView::kSaveSuccess});

    Pass(1000);
    EXPECT_EQ(MultiSelectPresenter::Find(kBob), nullptr);
    // only a file in transfer: skipped, nothing saved, the window stays
    RecordingMultiSelectView& again = Open();
    MultiSelectSaveRequest busy{folder, {u"busy"}};
    again.Raise(IMultiSelectView::kSave, &busy);
    Pass(10);
    EXPECT_EQ(again.toasts, std::vector<int>{IMultiSelectView::kSaveFail});
    Pass(1000);
    EXPECT_NE(MultiSelectPresenter::Find(kBob), nullptr);
}

// The copies run off the user-interface thread, one after another, with the saving state's progress; two
// ticked attachments of one name each keep a copy; a window closed before a copy ran leaves no copy.
TEST_F(MultiSelectPresenterTest, SavedCopiesRunOffTheUiThreadWithProgressAndTwoOfOneNameKeepOneEach) {
    Im().stored = {Msg(u"a", 1, {Item(u"File", u"f1")}), Msg(u"b", 2, {Item(u"File", u"f2")}),
                   Msg(u"c", 3, {Item(u"Image", u"i1")}), Msg(u"t", 4, {Text(u"words")})};
    // The three sizes, 300, 100 and 600 bytes, add up to 1000, so the progress values expected
    // below can be read straight from them.
    AddFile(u"f1", 4, std::string(300, 'a'), u"report.pdf");
    AddFile(u"f2", 4, std::string(100, 'b'), u"report.pdf");
    AddFile(u"i1", 4, std::string(600, 'c'), u"");  // no name: the stored file's
    RecordingMultiSelectView& view = Open();
    const CString folder = W(env.dir / "saved") + u"/";
    // a save whose question (a text among the ticks) was turned down saves nothing, and keeps no other out
    MultiSelectSaveRequest withText{folder, {u"a", u"t"}};
    view.Raise(IMultiSelectView::kSave, &withText);
    Pass(10);
    Answer(view, IMultiSelectView::kSaveAnswer, 0);
    EXPECT_TRUE(view.CallsOf("ShowSaving").empty());
    MultiSelectSaveRequest request{folder, {u"a", u"b", u"c"}};
    view.Raise(IMultiSelectView::kSave, &request);
    Pass(10);
    EXPECT_EQ(view.CallsOf("ShowSaving"), std::vector<std::string>{"ShowSaving 1"});
    EXPECT_FALSE(fs::exists(env.dir / "saved/report.pdf")) << "nothing copied on the user-interface thread";
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(TempDir::Read(env.dir / "saved/report.pdf"), std::string(300, 'a'));
    // A name already used in the same save gets a number, here "(1)", while a file that was in the
    // folder before is overwritten, as the test above shows.
    EXPECT_EQ(TempDir::Read(env.dir / "saved/report(1).pdf"), std::string(100, 'b'));
    EXPECT_EQ(TempDir::Read(env.dir / "saved/store-i1"), std::string(600, 'c'));
    // Progress follows bytes, not files: 300 of 1000 is 30, 400 is 40 and 1000 is 100. Counting
    // files would have given about 33 and 67 first.
    EXPECT_EQ(view.CallsOf("ShowSaveProgress"),
              (std::vector<std::string>{"ShowSaveProgress 30", "ShowSaveProgress 40", "ShowSaveProgress 100"}));
    EXPECT_EQ(view.CallsOf("ShowSaving"), (std::vector<std::string>{"ShowSaving 1", "ShowSaving 0"}));
    EXPECT_EQ(view.toasts, std::vector<int>{IMultiSelectView::kSaveSuccess});
    // Lets the window close after its success, so that the next Open makes a new one.
    Pass(1000);

    // closed while its copy waits for its thread: the copy stops and nothing of it stays
    fs::remove_all(env.dir / "saved");
    fs::create_directories(env.dir / "saved");
    RecordingMultiSelectView& again = Open();
    MultiSelectSaveRequest one{folder, {u"a"}};
    again.Raise(IMultiSelectView::kSave, &one);
    Pass(10);
    // The presenter goes after the copy was queued but before the dispatcher runs it. The queued
    // work must therefore cope with a presenter that no longer exists.
    MultiSelectPresenter::Remove(kBob);
    env.Dispatcher().RunUntilIdle();
    EXPECT_TRUE(fs::is_empty(env.dir / "saved"));
}

TEST_F(MultiSelectPresenterTest, TheExtensionMenuOffersAtMostFifteenItemsAndLogoutClosesEveryWindow) {
    AppInfo app;
    app.jid = u"app1@kx.test";
    // Two more items than the menu takes, so the limit has something to cut off.
    for (int i = 0; i < 17; ++i) {
        AppExtItem item;
        item.appJid = app.jid;
        item.id = W("ext" + std::to_string(i));
        item.name = W("Item " + std::to_string(i));
        item.order = W(std::to_string(i));
        item.availableOnWindows = 1;
        app.msgExt.push_back(item);
    }
    Applications().lists.apps[app.jid] = app;
    Im().stored = {Msg(u"a", 1, {Text(u"a")})};
    RecordingMultiSelectView& view = Open();
    Raise(view, IMultiSelectView::kMore, {u"a"});
    ASSERT_EQ(view.menus.size(), 1u);
    ASSERT_EQ(view.menus[0].entries.size(), 15u);
    // Command ids run on without gaps from 116, so the fifteenth entry has 116 + 14 = 130.
    EXPECT_EQ(view.menus[0].entries.front().id, 116);
    EXPECT_EQ(view.menus[0].entries.back().id, 130);
    EXPECT_EQ(U(view.menus[0].entries.front().text), "Item 0");

    // A second conversation, so that the logout has more than one window to close.
    MultiSelectPresenter::Open(u"carol@kx.test", u"x");
    EXPECT_EQ(MultiSelectPresenter::OpenCount(), 2u);
    Session().SignOut();
    EXPECT_EQ(MultiSelectPresenter::OpenCount(), 0u);
    // The recording windows stay alive until DeleteMade in TearDown, so their calls can still be
    // read after the presenters have gone.
    for (RecordingMultiSelectView* made : RecordingMultiSelectView::Made()) EXPECT_EQ(made->CallsOf("CloseView").size(), 1u);
}

}  // namespace multi_select_presenter_test
