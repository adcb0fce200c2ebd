// The chat presenter with its tab, title and message parts against a recording chat window, the
// presenter helpers' in-memory controllers, a message controller whose store reads wait for the test,
// a remote-assistance double, and the manual clock.
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Search/SearchRecords.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatImMedia.h"
#include "Presenter/Base/AudioPlayer.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/testing/RunLoop.h"
#include "Presenter/Chat/ChatTab.h"
#include "common/Constants.h"
#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Presenter/Chat/ChatEmoticonPicker.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "Presenter/MultiSelect/MultiSelectPresenter.h"
#include "Presenter/Select/SelectPresenter.h"
#include "platform/win32/ScreenCapture.h"
#include "platform/win32/Shell.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/Window.h"
#include "base/Base64.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace chat_presenter_test {

// Drives the chat presenter by emitting view events and controller signals, then reads the results
// from the call logs of the recording window and the doubles. Nothing completes by itself: opening
// a conversation queues a store read in ChatImCtrl, the first Answer makes the load queue its
// history read, and the second lets the page show; timers run when Advance moves the manual clock.
// The send and action fixtures build on the base one by signing in, opening bob and showing
// messages, and the media fixture logs what leaves the chat window. Doubles must be registered
// before the base SetUp loads the modules.
constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kCarol = u"carol@kx.test";
constexpr const char16_t* kDave = u"dave@kx.test";
// The domain part of an id decides the kind of its conversation: with the ids here, kx.test opens
// as kind 0, xqconference.kx.test as 1 and dururodi.kx.test as 2.
constexpr const char16_t* kRoom = u"r1@xqconference.kx.test";
constexpr const char16_t* kNews = u"news@dururodi.kx.test";

// Store reads wait in `reads` until the test answers them; read marks and unread counts are the test's.
class ChatImCtrl : public RecordingImFilesCtrl {
public:
    // One GetLocalMsg call held back. A load's first read has limit -1 and before false; its
    // history read has limit 5 and before true, and a later page has limit 20.
    struct Read {
        CString id;
        Poco::LocalDateTime time;
        MsgsFn done;
        int limit = 0;
        bool before = false;
        AsyContext* context = nullptr;
    };
    // Oldest first, over all conversations. When two loads overlap, their reads interleave here,
    // so a test has to answer them in the order in which they were queued.
    std::vector<Read> reads;
    std::vector<std::string> marks;  // "<id> <byIds>"
    std::map<CString, int> unread;
    std::map<CString, Poco::LocalDateTime> unreadStart;

    // Reads and forwards never answered end with the controller, which owns their contexts as the real one does.
    ~ChatImCtrl() override {
        // An answered read was erased from the list before its context was deleted, so no context
        // is deleted twice here.
        for (Read& r : reads) delete r.context;
        for (Forward& f : forwards) delete f.context;
    }
    void Release() override { ModuleSingleton<ChatImCtrl>::Destroy(); }
    std::vector<ImMsg> sent;
    std::vector<std::string> resent;  // "<message> <session> <mark>"
    void SendIm(const ImMsg& msg) override { sent.push_back(msg); }
    bool Resend(const CString& id, const CString& session, bool mark) override {
        resent.push_back(U(id) + " " + U(session) + " " + std::to_string(mark ? 1 : 0));
        return true;
    }
    void GetLocalMsg(const CString& id, const Poco::LocalDateTime& time, MsgsFn done, const CString&, int, int limit,
                     bool before, AsyContext* context) override {
        reads.push_back({id, time, done, limit, before, context});
    }
    // Answers the oldest waiting read.
    void Answer(std::vector<ImMsg> msgs) {
        // This ASSERT returns from Answer alone. The test goes on, so a missing read shows up as a
        // failure here and usually as further ones in the checks that follow.
        ASSERT_FALSE(reads.empty());
        Read r = reads.front();
        // The entry is copied and erased before the callback runs, because the callback may queue
        // the load's next read in this same vector. After the first answer of a load the list
        // therefore holds the history read and not the answered one. The context is deleted last,
        // since the callback still uses it.
        reads.erase(reads.begin());
        r.done(r.context, msgs);
        delete r.context;
    }
    void ReadSessionMsgs(const CString& id, bool byIds) override {
        marks.push_back(U(id) + " " + std::to_string(byIds ? 1 : 0));
    }
    int GetUnreadCount(const CString& id) override { return unread[id]; }
    std::vector<CString> archiveQueries;
    void QueryArchive(const CString& with) override { archiveQueries.push_back(with); }
    std::vector<std::string> identifies;  // "<key> <url> <extra>"
    void GetUserIdentify(const CString& key, const CString& url, const CString& extra) override {
        identifies.push_back(U(key) + " " + U(url) + " " + U(extra));
    }
    // The message actions: "<operation> <arguments>"; a forward waits in `forwards` for its answer.
    std::vector<std::string> ops;
    struct Forward {
        ForwardRequest request;
        ResultFn done;
        AsyContext* context = nullptr;
    };
    std::vector<Forward> forwards;
    bool collectEnabled = true;
    std::vector<ImMsg> direct;
    void SendImDirect(const ImMsg& msg) override { direct.push_back(msg); }
    void Recall(const CString& id, const CString& msgId) override { ops.push_back("Recall " + U(id) + " " + U(msgId)); }
    // The result callback is never run; the context is deleted at once because the controller owns
    // it. Only the first id is logged, so the list must not be empty.
    void DelArchive(const CString& id, const std::vector<CString>& ids, ResultFn, AsyContext* context) override {
        delete context;
        ops.push_back("DelArchive " + U(id) + " " + U(ids.front()));
    }
    void ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) override {
        forwards.push_back({request, done, context});
    }
    // Needs a waiting forward, as front() on an empty list is undefined. Like Answer, it erases
    // the entry before the callback and deletes the context after it, so the callback may start
    // another forward.
    void AnswerForward(int result) {
        Forward f = forwards.front();
        forwards.erase(forwards.begin());
        f.done(f.context, result);
        delete f.context;
    }
    void ReceiveFile(const CString& itemId, bool thumbnail, const CString& path, FileDoneFn done, AsyContext* context) override {
        // The path is logged even when empty, which leaves a blank at the end: expected entries
        // such as "ReceiveFile i1 " are meant to end so. The base class then records the request
        // and takes over the context.
        ops.push_back("ReceiveFile " + U(itemId) + " " + U(path));
        RecordingImFilesCtrl::ReceiveFile(itemId, thumbnail, path, done, context);
    }
    // Logged and dropped: done is not called, so a test sees which transfer operation was chosen
    // but no outcome of it. The same holds for the cancel, reset and online or offline switches
    // below.
    void ResumeFile(const CString& itemId, bool, FileDoneFn, AsyContext* context) override {
        ops.push_back("ResumeFile " + U(itemId));
        delete context;
    }
    void CancelFile(const CString& itemId, bool, FileDoneFn, AsyContext* context) override {
        ops.push_back("CancelFile " + U(itemId));
        delete context;
    }
    void ResetFile(const CString& itemId, bool, FileDoneFn, AsyContext* context) override {
        ops.push_back("ResetFile " + U(itemId));
        delete context;
    }
    void ToOnlineFile(const CString& itemId, const CString& path, FileDoneFn, AsyContext* context) override {
        ops.push_back("ToOnlineFile " + U(itemId) + " " + U(path));
        delete context;
    }
    void ToOfflineFile(const CString& itemId, FileDoneFn, AsyContext* context) override {
        ops.push_back("ToOfflineFile " + U(itemId));
        delete context;
    }
    bool IsEmoticonCollectEnabled() const override { return collectEnabled; }
    // GetOneMsg answers at once with `stored[msgId]` (empty when none).
    std::map<CString, ImMsg> stored;
    // The callback runs before this call returns, so a command that looks its message up in the
    // store has finished by the time Emit comes back to the test.
    void GetOneMsg(const CString&, const CString& msgId, OneMsgFn done, int userData) override {
        auto it = stored.find(msgId);
        done(userData, it == stored.end() ? ImMsg() : it->second);
    }
    // False leaves time untouched and tells the load that nothing is unread; tests that want a
    // load to begin at an earlier unread message set unreadStart before opening or reloading.
    bool GetEarliestUnreadTime(const CString& id, Poco::LocalDateTime& time) override {
        auto it = unreadStart.find(id);
        if (it == unreadStart.end()) return false;
        time = it->second;
        return true;
    }
};

// Remote control with the peers the test names; cancels are recorded.
class FakeRemoteAssist : public ICtrl_RemoteAssist, public ModuleImpl<FakeRemoteAssist> {
public:
    std::set<CString> peers;
    std::vector<CString> cancelled;
    void RequestRemoteAssist(const CString&, int) override {}
    void AcceptRemoteAssist(const CString&, const CString&) override {}
    void RefuseRemoteAssist(const CString&, const CString&) override {}
    // Cancelling also ends the control, so the next question about this peer is answered no. A
    // test that wants the question asked again has to insert the peer once more.
    void CancelRemoteAssist(const CString& peer) override {
        cancelled.push_back(peer);
        peers.erase(peer);
    }
    int IsToolRunning() override { return 0; }
    bool GetRemoteAssistState(const CString& peer) override { return peers.count(peer) != 0; }
    bool IsInRemoteAssist() override { return !peers.empty(); }
    void StopRemoteAssist(const CString& peer) override { peers.erase(peer); }
    int IsRemoteAssistEnabled() override { return 1; }
};

// A received text for "me", dated by its minute after 10:00. The minute alone orders messages in
// these tests: minute 5 comes before minute 10, whatever the ids say.
ImMsg Msg(const CString& session, const CString& id, int minute, const CString& from = kBob) {
    ImMsg msg;
    msg.Id = id;
    msg.From = from;
    msg.To = u"me@kx.test";
    msg.SessionId = session;
    msg.DateTime = Poco::LocalDateTime(2026, 12, 1, 10, 0);
    // Adding a time span lets the minute be negative or above 59: -10 gives 09:50, which is how
    // history older than the unread messages is made.
    msg.DateTime += Poco::Timespan(0, 0, minute, 0, 0);
    msg.CItems = {{{u"Type", u"Text"}, {u"Text", u"hi"}}};
    return msg;
}

// Oldest first: the prefix "h", count 5 and first minute -10 give h0 at 09:50 up to h4 at 09:54.
// The store answers a read backwards in time with the newest first, so tests reverse the list
// where that order matters.
std::vector<ImMsg> Msgs(const CString& session, const char* prefix, int count, int firstMinute) {
    std::vector<ImMsg> out;
    for (int i = 0; i < count; ++i) out.push_back(Msg(session, W(std::string(prefix) + std::to_string(i)), firstMinute + i));
    return out;
}

// Reduces shown items to their ids, so a whole page can be compared with a list in one check that
// covers order, gaps and repeats.
std::vector<std::string> Ids(const std::vector<ChatItem>& items) {
    std::vector<std::string> out;
    for (const ChatItem& i : items) out.push_back(U(i.msgId));
    return out;
}

class ChatPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_Im, ChatImCtrl>();
        // The alias makes the one ChatImCtrl serve the history interface too, so reads and
        // recorded calls end up in the same object whichever of the two interfaces the presenter
        // asks for.
        RegisterModuleAlias<ICtrl_ImHistory, ChatImCtrl>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_RemoteAssist, FakeRemoteAssist>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        // Settings that tests write, such as the close behaviour or the font size, go to a file in
        // the test's own folder and do not carry over to another test.
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        RecordingChatView::Register();
        for (const char16_t* id : {kBob, kCarol, kDave}) Card(id, {{u"name", u"", CString(u"N-") + id}});
    }
    void TearDown() override {
        // The presenter has to go while its window still exists, so the views are cleared after
        // it. Tests that signed out or closed the last tab have no presenter left, and deleting
        // null does nothing.
        delete ChatPresenter::Instance();
        views.clear();
        UnreadImCache::DestroyInstance();
        StopUi();
    }

    // Opens the conversation; the window made for it is kept by the test.
    RecordingChatView& Open(const CString& id, const CString& locate = CString()) {
        ChatPresenter::OpenChatSession(id, locate);
        // Opening a second conversation reuses the window, so last is unchanged and must not be
        // wrapped in another owner, which would delete it twice. A window made after the old one
        // closed is appended, and the older ones stay readable.
        if (views.empty() || views.back().get() != RecordingChatView::last) views.emplace_back(RecordingChatView::last);
        return *views.back();
    }
    // The window made last. It needs an Open before it, and after a reopening it no longer means
    // the first window; tests that check the closed one keep their own reference to it.
    RecordingChatView& View() { return *views.back(); }
    // The argument travels as an untyped pointer, so its type must be the one the event code
    // expects: a CString for session events, an int for kActivated, a struct for the others.
    void Emit(int code, void* argument) { View().Event.Emit2(code, argument); }
    // The copy gives the handlers a modifiable CString to point at. It lives until Emit returns,
    // which is enough because the handlers are called within Emit.
    void EmitId(int code, const CString& id) {
        CString copy = id;
        Emit(code, &copy);
    }
    // Moving the clock makes timers due, and pumping then delivers them, so their effects are
    // visible on return. Without the pump a due timer would still be waiting when the test checks.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    ChatImCtrl& Im() { return *ModuleSingleton<ChatImCtrl>::s_instance; }
    FakeRemoteAssist& Remote() { return *ModuleSingleton<FakeRemoteAssist>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // Goes through the current presenter, so it may be used only while a chat window is open:
    // after a sign-out or the last close Instance is null.
    static ChatIm& Part() { return *ChatPresenter::Instance()->GetIm(); }
    static std::vector<CString> OpenIds() { return ChatPresenter::Instance()->OpenIds(); }

    win32::ManualTickSource clock;
    std::vector<std::unique_ptr<RecordingChatView>> views;
};

// ---- the presenter

TEST_F(ChatPresenterTest, EachKindOpensOneTabAndASecondOpenOnlyActivatesIt) {
    struct Case {
        const char16_t* id;
        int kind;
        int clickable;
    };
    // The two news accounts show that the kind alone does not make a title clickable: news and
    // systemnotify both open as kind 2, but only the first has a title to click. With "~" and a
    // user's id appended, the account opens as kind 3.
    const Case cases[] = {
        {kBob, 0, 1},
        {kRoom, 1, 1},
        {kNews, 2, 1},
        {u"news@dururodi.kx.test~bob@kx.test", 3, 0},
        {u"a1@raroz.kx.test", 4, 0},
        {u"v1@xqvisitor.kx.test", 5, 0},
        {u"systemnotify@dururodi.kx.test", 2, 0},
    };
    for (const Case& c : cases) {
        RecordingChatView& view = Open(c.id);
        EXPECT_TRUE(view.Saw("AddSessionView " + U(c.id) + " " + std::to_string(c.kind))) << U(c.id);
        EXPECT_TRUE(view.Saw("EnableTitle " + U(c.id) + " " + std::to_string(c.clickable))) << U(c.id);
    }
    ASSERT_EQ(views.size(), 1u);  // one window for all
    // Clears the log of the openings, so the count of zero below speaks for the second opening of
    // bob alone.
    View().calls.clear();
    Open(kBob, u"m7");
    EXPECT_EQ(View().Count("AddSessionView"), 0);
    EXPECT_TRUE(View().Saw("ActivateSession bob@kx.test"));
    EXPECT_EQ(View().shown, CString(kBob));
    EXPECT_EQ(OpenIds().size(), std::size(cases));
}

// The command gives the short name "bob" and the kind "user"; the presenter's id is completed with
// the domain kx.test that SetUp put into the user folders.
TEST_F(ChatPresenterTest, AStartCommandOpensTheConversationOfItsIdAndKind) {
    ChatConversationWindows windows;
    windows.OpenChatSession(u"bob", u"user");
    ASSERT_NE(RecordingChatView::last, nullptr);
    // This window was not made through Open, so the test has to take ownership of it here for
    // TearDown to free it after the presenter.
    views.emplace_back(RecordingChatView::last);
    EXPECT_EQ(OpenIds(), std::vector<CString>{kBob});
}

// The main window's lists hand the messages of open conversations over: new ones flash and count, quiet
// ones do not, a read elsewhere refreshes the tab; conversations not open (or after the window went) are
// not taken.
TEST_F(ChatPresenterTest, TheMainWindowHandsMessagesOfOpenConversationsToTheChatWindow) {
    ChatConversationWindows windows;
    EXPECT_FALSE(windows.IsSessionOpen(kBob));  // no window yet
    Open(kBob);
    Open(kCarol);
    EXPECT_TRUE(windows.IsSessionOpen(kBob));
    EXPECT_FALSE(windows.IsSessionOpen(kDave));
    Im().unread = {{kBob, 1}};
    // The last argument marks a quiet message. The tab must not flash for it, although the
    // controller already reports one unread message for bob.
    windows.OnSessionActivated(kBob, Msg(kBob, u"m1", 1), true);
    EXPECT_EQ(View().flashing, 0);
    windows.OnSessionActivated(kBob, Msg(kBob, u"m2", 2), false);
    EXPECT_EQ(View().flashing, 1);
    EXPECT_EQ(View().tabInfos[kBob].unreadCount, 1);
    windows.OnSessionActivated(kDave, Msg(kDave, u"m3", 3), false);  // not open: nothing
    // Asks with count because indexing tabInfos would itself create an entry for dave and hide the
    // difference.
    EXPECT_EQ(View().tabInfos.count(kDave), 0u);
    // Stands for a read on another device: the controller's count drops first, then
    // SetActiveSession makes the tab read it again, which also ends the flashing.
    Im().unread[kBob] = 0;
    windows.SetActiveSession(kBob);
    EXPECT_EQ(View().tabInfos[kBob].unreadCount, 0);
    EXPECT_EQ(View().flashing, 0);
    delete ChatPresenter::Instance();
    EXPECT_FALSE(windows.IsSessionOpen(kBob));
    windows.OnSessionActivated(kBob, Msg(kBob, u"m4", 4), false);  // no presenter: nothing happens
    windows.SetActiveSession(kBob);
}

// The peer is under control before the tab exists, so the state can only come from the opening
// itself and not from a later change.
TEST_F(ChatPresenterTest, OpeningAUserUnderRemoteControlShowsItsState) {
    Remote().peers.insert(kBob);
    Open(kBob);
    EXPECT_TRUE(View().Saw("SetRemoteCtrlState bob@kx.test 9"));
}

TEST_F(ChatPresenterTest, TheCloseButtonFollowsAlwaysCloseAll) {
    struct Case {
        int setting;  // -1 absent
        int tabs;
        std::vector<std::string> expected;  // calls after the close button
        size_t remaining;
    };
    // Without the setting a single tab closes at once, while two tabs bring up the prompt and both
    // stay. The value 1 closes all of them, and 2 closes the shown tab alone, which is carol
    // because she was opened last.
    const Case cases[] = {
        {-1, 1, {"RemoveSessionView bob@kx.test", "CloseView"}, 0},
        {-1, 2, {"ShowClosingPrompt"}, 2},
        {1, 2, {"RemoveSessionView bob@kx.test", "RemoveSessionView carol@kx.test", "CloseView"}, 0},
        {2, 2, {"CloseActivateTab", "RemoveSessionView carol@kx.test"}, 1},
    };
    for (const Case& c : cases) {
        // Gives each row its own number in a failure: setting -1 with one tab traces as -9, with
        // two as -8, and the last two rows as 12 and 22.
        SCOPED_TRACE(c.setting * 10 + c.tabs);
        if (c.setting >= 0) GetUserConfig()->SetInt(ChatPresenter::kAlwaysCloseAll, c.setting);
        Open(kBob);
        if (c.tabs == 2) Open(kCarol);
        // The reference stays valid after the window closes, because views owns the object; the
        // calls made while closing can therefore still be read.
        RecordingChatView& view = View();
        view.calls.clear();
        EmitId(ChatViewEvent::kCloseWindow, view.shown);
        EmitId(ChatViewEvent::kCloseWindow, view.shown);  // ignored while the first waits
        EXPECT_TRUE(view.calls.empty());
        Advance(10);  // a 1 ms request waits for the timers' 10 ms floor
        std::vector<std::string> seen;
        // Keeps the calls that decide the outcome and drops the rest, such as tab and title
        // refreshes, so the comparison is about the closing and its order alone.
        for (const std::string& call : view.calls) {
            if (call.rfind("RemoveSessionView", 0) == 0 || call == "CloseView" || call == "ShowClosingPrompt" ||
                call == "CloseActivateTab") {
                seen.push_back(call);
            }
        }
        EXPECT_EQ(seen, c.expected);
        // Closing all tabs deletes the presenter, so a null Instance is counted as no open
        // conversation instead of being asked.
        EXPECT_EQ(ChatPresenter::Instance() ? OpenIds().size() : 0u, c.remaining);
        EXPECT_EQ(view.Count("ShowNotice"), 0);
        // Rows two and four leave tabs open. Deleting the presenter here makes the next row start
        // with a new window, which Open then keeps as the current one.
        delete ChatPresenter::Instance();
        GetUserConfig()->SetString(ChatPresenter::kAlwaysCloseAll, u"");
    }
}

TEST_F(ChatPresenterTest, UnsentInputAndRemoteControlAreConfirmedBeforeATabCloses) {
    Open(kBob);
    Open(kCarol);
    RecordingChatView& view = View();
    view.inputs[kBob] = {{{u"Type", u"Text"}, {u"Text", u"draft"}}};
    // The recorded answers are used up in order, one for each notice, so the length of this list
    // also says how many notices the step expects.
    view.answers = {ChatAnswer::kNo};
    EmitId(ChatViewEvent::kCloseSession, kBob);
    EXPECT_TRUE(view.Saw("ShowNotice 19 bob@kx.test"));
    EXPECT_EQ(OpenIds().size(), 2u);

    // 18 "Yes" stops the remote control at once; 19 "No" still keeps the tab
    Remote().peers.insert(kBob);
    view.calls.clear();
    view.answers = {ChatAnswer::kYes, ChatAnswer::kNo};
    EmitId(ChatViewEvent::kCloseSession, kBob);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowNotice 18 bob@kx.test", "ShowNotice 19 bob@kx.test"}));
    // The remote control was already cancelled by the first "Yes", before the second notice was
    // refused: that effect is not undone although the tab stays.
    EXPECT_EQ(Remote().cancelled, std::vector<CString>{kBob});
    EXPECT_EQ(OpenIds().size(), 2u);

    // 18 "No" asks nothing more
    Remote().peers.insert(kBob);
    view.calls.clear();
    view.answers = {ChatAnswer::kNo};
    EmitId(ChatViewEvent::kCloseSession, kBob);
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowNotice 18 bob@kx.test"});

    // The "No" of the step before left bob under remote control and the draft is still there, so
    // both notices come again and two answers are needed. Only now does the tab go, and carol
    // keeps the window open.
    view.answers = {ChatAnswer::kYes, ChatAnswer::kYes};
    EmitId(ChatViewEvent::kCloseSession, kBob);
    EXPECT_EQ(OpenIds(), std::vector<CString>{kCarol});
    EXPECT_TRUE(view.open);
}

TEST_F(ChatPresenterTest, ALeftRoomOrRemovedAccountClosesWithoutAsking) {
    Open(kRoom);
    Open(kNews);
    Open(kBob);
    RecordingChatView& view = View();
    // Drafts in both conversations would bring notice 19 if their tabs were closed by the user, so
    // the count of zero below shows that a removal skips the question.
    view.inputs[kRoom] = {{{u"Type", u"Text"}, {u"Text", u"draft"}}};
    view.inputs[kNews] = view.inputs[kRoom];
    // GroupRemoved passes the id by pointer, so it needs a variable that lives through the emit.
    CString room = kRoom;
    Groups().GroupRemoved.Emit(&room);
    PublicAccountInfo account;
    account.jid = kNews;
    PublicAccounts().AccountDeleted.Emit(account);
    EXPECT_EQ(view.Count("ShowNotice"), 0);
    EXPECT_EQ(OpenIds(), std::vector<CString>{kBob});
}

TEST_F(ChatPresenterTest, LogoutDeletesThePresenterAndClosesTheWindowWithoutAsking) {
    Open(kBob);
    RecordingChatView& view = View();
    view.inputs[kBob] = {{{u"Type", u"Text"}, {u"Text", u"draft"}}};
    // The request closes the window through a timer, not at once. It is still pending when the
    // sign-out deletes the presenter, and Advance below lets that timer fall due with nobody left.
    EmitId(ChatViewEvent::kCloseWindow, kBob);  // a close request still waits
    Session().SignOut();
    EXPECT_EQ(ChatPresenter::Instance(), nullptr);
    EXPECT_FALSE(view.open);
    EXPECT_EQ(view.Count("ShowNotice"), 0);
    Advance(10);  // the request's timer finds no presenter
    EXPECT_EQ(ChatPresenter::Instance(), nullptr);
}

TEST_F(ChatPresenterTest, ClosingTheLastTabFromItsOwnEventEndsThePresenterSafely) {
    Open(kBob);
    // Taken before the event, because the presenter is deleted while its own event is still being
    // delivered; the window object outlives it in views and can still be checked.
    RecordingChatView& view = View();
    EmitId(ChatViewEvent::kCloseSession, kBob);  // the parts after the presenter still get the event
    EXPECT_EQ(ChatPresenter::Instance(), nullptr);
    EXPECT_FALSE(view.open);
    Open(kCarol);  // a new window
    EXPECT_EQ(views.size(), 2u);
    EXPECT_EQ(OpenIds(), std::vector<CString>{kCarol});
}

// ---- tabs and taskbar

TEST_F(ChatPresenterTest, TheTaskbarNamesTheShownConversationAndHowManyWait) {
    // Loads the English texts, from which the words after the name in the window text come.
    StartUi("EN");
    Open(kBob);
    EXPECT_EQ(U(View().windowText), "N-bob@kx.test");
    Open(kCarol);
    Open(kDave);
    // The number counts the open tabs, not unread messages: none of the three has any. With a
    // single tab the text is the name alone, and switching to carol changes the name but not the
    // count.
    EXPECT_EQ(U(View().windowText), "N-dave@kx.testwait 3 Chats");
    Open(kCarol);
    EXPECT_EQ(U(View().windowText), "N-carol@kx.testwait 3 Chats");
    EXPECT_EQ(U(View().tabInfos[kBob].name), "N-bob@kx.test");
}

TEST_F(ChatPresenterTest, TheShownConversationIsReadAfter100msOnlyInTheActiveWindow) {
    Open(kBob);
    Open(kCarol);
    // Lets the reads that the two openings scheduled fall due, so that clearing the marks
    // afterwards leaves none to come in late.
    Advance(100);
    Im().marks.clear();
    int inactive = 0;
    Emit(ChatViewEvent::kActivated, &inactive);
    ChatPresenter::Instance()->OnSessionMessage(kCarol, Msg(kCarol, u"m1", 1, kCarol), 0);
    EXPECT_EQ(View().flashing, 1);
    Advance(200);
    EXPECT_TRUE(Im().marks.empty());  // inactive: stays unread

    int active = 1;
    Emit(ChatViewEvent::kActivated, &active);
    // Pins the delay from both sides: at 99 ms nothing is marked, one more millisecond makes the
    // read due.
    Advance(99);
    EXPECT_TRUE(Im().marks.empty());
    Advance(1);
    EXPECT_EQ(Im().marks, std::vector<std::string>{"carol@kx.test 0"});

    ChatPresenter::Instance()->OnSessionMessage(kCarol, Msg(kCarol, u"m2", 2, kCarol), 0);
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"m3", 3), 0);  // not shown: not read
    Advance(100);
    // Bringing the window to the front reads the whole conversation (0), whereas a message that
    // arrives in the shown tab is read by its id (1). The message for bob adds no entry because
    // his tab is not shown.
    EXPECT_EQ(Im().marks, (std::vector<std::string>{"carol@kx.test 0", "carol@kx.test 1"}));
}

// A read falls due 100 ms after a tab is shown: by then another tab may be shown, and messages that came
// to the first meanwhile were never seen.
TEST_F(ChatPresenterTest, AReadDueForATabNoLongerShownReadsNothing) {
    // Opening bob schedules his read, and carol is shown before it falls due. The timer must look
    // at which tab is shown when it fires, or the message below would be marked as read unseen.
    Open(kBob);
    Open(kCarol);
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"m1", 1), 0);
    Advance(100);
    // rfind with position 0 matches at the start alone, so this fails for a mark that begins with
    // "bob" and lets carol's pass.
    for (const std::string& mark : Im().marks) EXPECT_EQ(mark.rfind("bob", 0), std::string::npos) << mark;
}

TEST_F(ChatPresenterTest, FlashingStopsWhenTheLastUnreadConversationIsRead) {
    Open(kBob);
    Open(kCarol);
    // The counts are set before the messages arrive, since the presenter asks the controller for
    // them when it refreshes a tab.
    Im().unread = {{kBob, 1}, {kCarol, 2}};
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"m1", 1), 0);
    ChatPresenter::Instance()->OnSessionMessage(kCarol, Msg(kCarol, u"m2", 2, kCarol), 0);
    EXPECT_EQ(View().tabInfos[kCarol].unreadCount, 2);
    Im().unread[kBob] = 0;
    // Nothing tells the presenter that the count fell; RefreshAllTabs makes it ask again. The
    // window keeps flashing as long as one of the conversations that started it is unread.
    ChatPresenter::RefreshAllTabs();
    EXPECT_EQ(View().flashing, 1);  // one of two read
    EXPECT_EQ(View().tabInfos[kBob].unreadCount, 0);
    Im().unread[kCarol] = 0;
    ChatPresenter::RefreshAllTabs();
    EXPECT_EQ(View().flashing, 0);
    // The stop is sent once, at the second refresh. The first refresh, with carol still unread,
    // must not have sent one.
    EXPECT_EQ(View().Count("Flash 0"), 1);

    // closing a flashing conversation unread stops it too
    Im().unread[kBob] = 1;
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"m4", 4), 0);
    EXPECT_EQ(View().flashing, 1);
    EmitId(ChatViewEvent::kCloseSession, kBob);
    EXPECT_EQ(View().flashing, 0);
}

// ---- titles

TEST_F(ChatPresenterTest, TitlesFollowTheDirectoryAndAClickOpensTheAgentPageOrTheInformation) {
    std::vector<std::string> opened;
    // The replacement writes to the local list by reference, so it has to be taken out again at
    // the end of the test, before that list is gone. The same holds for the browser one.
    InfoPresenter::SetShowInfoForTesting([&](const CString& id, int kind) { opened.push_back("info " + U(id) + " " + std::to_string(kind)); });
    BrowserPresenter::SetOpenForTesting([&](const BrowserInfo& info) { opened.push_back("page " + U(info.key)); });
    // An agent's address is what sets this room apart from kRoom: a click on its title opens a
    // page and asks for the user's identity, while the plain room gets its information window.
    GroupInfo agentRoom;
    agentRoom.Id = u"r2@xqconference.kx.test";
    agentRoom.AgentId = u"agent";
    agentRoom.AgentUrl = u"https://kx.test/agent";
    Groups().AddGroup(agentRoom);
    Open(kBob);
    Open(kRoom);
    Open(agentRoom.Id);
    EXPECT_TRUE(View().Saw("UpdateTitle bob@kx.test N-bob@kx.test 0"));

    // A copy, because the stored card is replaced below. The signal carries both versions, and the
    // presenter finds out what changed by comparing them.
    VCard before = *Org().GetVCard(kBob, false);
    VCard after = before;
    after.SetName(u"Robert");
    Org().AddVCard(after);
    Org().VCardChanged.Emit(&before, &after);
    EXPECT_TRUE(View().Saw("UpdateTitle bob@kx.test Robert 0"));
    EXPECT_EQ(U(View().tabInfos[kBob].name), "Robert");
    // a card whose English name alone is new (the tab was made before it came): the tab shows it too
    before = after;
    after.AddAttr(VCardField::kEnglishName, u"", u"Bob Builder");
    Org().AddVCard(after);
    // The name is the same in both cards, so a comparison of names alone would miss this change
    // and leave the tab without the English name.
    Org().VCardChanged.Emit(&before, &after);
    EXPECT_EQ(U(View().tabInfos[kBob].englishName), "Bob Builder");
    EXPECT_EQ(U(View().tabInfos[kBob].name), "Robert");

    for (const CString& id : {CString(kBob), CString(kRoom), agentRoom.Id}) EmitId(ChatViewEvent::kTitleClicked, id);
    EXPECT_EQ(opened, (std::vector<std::string>{"info bob@kx.test 0", "info r1@xqconference.kx.test 0",
                                                "page r2@xqconference.kx.test"}));
    EXPECT_EQ(Im().identifies, std::vector<std::string>{"r2@xqconference.kx.test https://kx.test/agent CHAT_TITLE"});
    InfoPresenter::SetShowInfoForTesting(nullptr);
    BrowserPresenter::SetOpenForTesting(nullptr);
}

// ---- the message part

TEST_F(ChatPresenterTest, FirstLoadShowsTheUnreadAndFiveBefore) {
    // With an unread message known, the load begins at its time and reads forward without a limit,
    // so all twelve unread messages fit on the first page.
    Im().unreadStart[kBob] = Poco::LocalDateTime(2026, 12, 1, 10, 0);
    Open(kBob);
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_FALSE(Im().reads[0].before);
    EXPECT_EQ(Im().reads[0].limit, -1);
    Im().Answer(Msgs(kBob, "u", 12, 0));
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_TRUE(Im().reads[0].before);
    EXPECT_EQ(Im().reads[0].limit, 5);
    // Five messages from 09:50 to 09:54, exactly as many as were asked for. A full answer means
    // there may be more, hence moreHistory 1 below; the next test has four and gets 0.
    std::vector<ImMsg> older = Msgs(kBob, "h", 5, -10);
    std::reverse(older.begin(), older.end());  // newest first
    Im().Answer(older);
    ASSERT_EQ(View().pages.size(), 1u);
    const ChatMessagePage& page = View().pages[0];
    EXPECT_EQ(page.current.size(), 12u);
    // The answer came newest first and the page shows it oldest first, so the load has to turn the
    // history round before passing it on.
    EXPECT_EQ(Ids(page.history), (std::vector<std::string>{"h0", "h1", "h2", "h3", "h4"}));
    EXPECT_EQ(page.moreHistory, 1);
    EXPECT_NE(Part().FindCachedIm(kBob, u"h0"), nullptr);
    EXPECT_NE(Part().FindCachedIm(kBob, u"u11"), nullptr);

    // the next page reads before the oldest shown
    EmitId(ChatViewEvent::kLoadMoreHistory, kBob);
    ASSERT_EQ(Im().reads.size(), 1u);
    // After the reversal the last element is h0 at 09:50, the oldest message shown. The next page
    // has to start there, not at the oldest unread one at 10:00.
    EXPECT_EQ(Im().reads[0].time, older.back().DateTime);
    EXPECT_EQ(Im().reads[0].limit, 20);
}

TEST_F(ChatPresenterTest, FourStoredAndNoneUnreadTakeTwoReadsWithoutMoreHistory) {
    Open(kRoom);
    // An empty answer does not end the load: the history read follows even when there is nothing
    // unread, or the conversation would open blank.
    Im().Answer({});
    std::vector<ImMsg> older = Msgs(kRoom, "h", 4, 0);
    std::reverse(older.begin(), older.end());
    Im().Answer(older);
    ASSERT_EQ(View().pages.size(), 1u);
    EXPECT_TRUE(View().pages[0].current.empty());
    EXPECT_EQ(View().pages[0].history.size(), 4u);
    EXPECT_EQ(View().pages[0].moreHistory, 0);
    EXPECT_EQ(View().pages[0].roomNotSynced, 1);  // the room was never synchronised
    EXPECT_TRUE(Im().reads.empty());
}

TEST_F(ChatPresenterTest, APageOfTwentyOffersMoreAndOfNineteenDoesNot) {
    Open(kBob);
    Im().Answer({});
    Im().Answer({});
    // The page size is 20: a full page may have more behind it, one of 19 has reached the end of
    // the store.
    for (int size : {20, 19}) {
        EmitId(ChatViewEvent::kLoadMoreHistory, kBob);
        // The two pages get different prefixes so that the second does not repeat ids that the
        // first already put into the conversation.
        std::vector<ImMsg> page = Msgs(kBob, size == 20 ? "a" : "b", size, 0);
        Im().Answer(page);
        ASSERT_FALSE(View().morePages.empty());
        EXPECT_EQ(View().morePages.back().moreHistory, size == 20 ? 1 : 0) << size;
        EXPECT_EQ(View().morePages.back().items.size(), static_cast<size_t>(size));
    }
}

TEST_F(ChatPresenterTest, AMessageArrivingDuringTheFirstLoadShowsOnce) {
    Open(kBob);
    ImMsg arrived = Msg(kBob, u"new", 30);
    // Both roads deliver the same message: it is in the store's answer and also comes in live
    // while the history read is still waiting. It must end up on the page once.
    std::vector<ImMsg> current = {Msg(kBob, u"c0", 20), arrived};  // the store has it already
    Im().Answer(current);
    ChatPresenter::Instance()->OnSessionMessage(kBob, arrived, 0);
    // Same id as the stored c0 but other text. The change is held during the load and applied to
    // what was read, so the page and the cache get the edited text without a separate update.
    ImMsg changed = Msg(kBob, u"c0", 20);
    changed.CItems = {{{u"Type", u"Text"}, {u"Text", u"edited"}}};
    Im().ImChanged.Emit(changed);
    EXPECT_TRUE(View().added.empty());
    EXPECT_TRUE(View().updates.empty());
    // Ends the history read and with it the load. What was held is merged now: "new" is dropped as
    // already read, and c0 takes its changed content.
    Im().Answer({});
    ASSERT_EQ(View().pages.size(), 1u);
    EXPECT_EQ(Ids(View().pages[0].current), (std::vector<std::string>{"c0", "new"}));
    EXPECT_EQ(Part().FindCachedIm(kBob, u"c0")->CItems, changed.CItems);

    // once shown, arrivals go straight to the view
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"later", 31), 0);
    ASSERT_EQ(View().added.size(), 1u);
    EXPECT_EQ(Ids(View().added[0].items), std::vector<std::string>{"later"});
}

TEST_F(ChatPresenterTest, ClosingWhileLoadingDropsWhatWasHeld) {
    Open(kBob);
    Open(kCarol);
    // Arrives while bob's load is waiting, so it is held with that load. Closing the tab must
    // discard it, or it would appear on the page of the next opening.
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"stale", 30), 1);
    EmitId(ChatViewEvent::kCloseSession, kBob);
    Im().Answer({});  // bob's read of the closed opening: nothing follows
    Im().Answer({});  // carol's first read
    // Carol's history read is already queued, so the waiting reads are now carol's history, bob's
    // first read and then, once that is answered, bob's history. Three more answers empty the list
    // and give two pages, carol's first.
    Open(kBob);
    Im().Answer({});  // carol's second read
    Im().Answer({});
    Im().Answer({});
    EXPECT_TRUE(Im().reads.empty());
    ASSERT_EQ(View().pages.size(), 2u);
    EXPECT_EQ(View().pages.back().id, CString(kBob));
    EXPECT_TRUE(View().pages.back().current.empty());
}

TEST_F(ChatPresenterTest, ChangesOfUncachedMessagesAndOtherCardFieldsChangeNothing) {
    Open(kBob);
    // One message from each side, so that a change of bob's card can be seen to touch his message
    // and leave m2 alone.
    Im().Answer({Msg(kBob, u"m1", 1), Msg(kBob, u"m2", 2, kMe)});
    Im().Answer({});
    View().calls.clear();
    // The id zz was never loaded. Read details, changes and deletions are looked up in the cache
    // first, and an unknown id must not reach the view.
    Im().ReadDetailChanged.Emit({MsgReadDetail{u"zz", kBob, 0, {}}});
    Im().ImChanged.Emit(Msg(kBob, u"zz", 3));
    Im().ImDeleted.Emit(ArchiveRef{kBob, u"zz"});
    EXPECT_EQ(View().Count("UpdateMessage") + View().Count("DeleteMessages"), 0);

    VCard before = *Org().GetVCard(kBob, false);
    VCard after = before;
    // A field that the message list does not display; the presenter has to compare name and
    // avatar, not just react to the signal.
    after.AddAttr(u"position", u"", u"CTO");
    Org().VCardChanged.Emit(&before, &after);
    EXPECT_EQ(View().Count("UpdateMessage"), 0);

    after.SetName(u"Robert");
    Org().VCardChanged.Emit(&before, &after);
    ASSERT_EQ(View().updates.size(), 1u);
    // One update carries both flags for all messages of the sender, instead of one call for the
    // name and another for the avatar.
    EXPECT_EQ(View().updates[0].flags, ChatMessageUpdate::kSenderName | ChatMessageUpdate::kSenderAvatar);
    EXPECT_EQ(Ids(View().updates[0].items), std::vector<std::string>{"m1"});

    Im().ImDeleted.Emit(ArchiveRef{kBob, u"m1"});
    EXPECT_EQ(View().Count("DeleteMessages"), 1);
    EXPECT_EQ(Part().FindCachedIm(kBob, u"m1"), nullptr);
}

TEST_F(ChatPresenterTest, AServerFetchNeedsTheConnectionAndReadsTheNextPageWhenSynchronised) {
    Open(kRoom);
    Im().Answer({});
    Im().Answer({});
    // Not signed in yet, so the fetch ends in a toast and no query leaves. The toast shows the
    // text's key because this test loads no language.
    EmitId(ChatViewEvent::kFetchServer, kRoom);
    EXPECT_TRUE(View().Saw("Toast r1@xqconference.kx.test operateTimeOut"));
    EXPECT_TRUE(Im().archiveQueries.empty());

    Session().SignIn();
    EmitId(ChatViewEvent::kFetchServer, kRoom);
    EXPECT_TRUE(View().Saw("SyncProgress r1@xqconference.kx.test 0"));
    EXPECT_EQ(Im().archiveQueries, std::vector<CString>{kRoom});
    // The room counts as synchronised as soon as the query is sent, before its end is reported, so
    // the page that follows carries roomNotSynced 0.
    EXPECT_TRUE(Groups().IsSynced(kRoom));
    // The end of the query brings no messages with it. They are in the store by then, so the
    // presenter reads the next page of 20 before the oldest one shown.
    Im().ArchiveQueryEnded.Emit(ArchiveQueryEnd{kRoom, ArchiveQueryEnd::kFinished});
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_TRUE(Im().reads[0].before);
    EXPECT_EQ(Im().reads[0].limit, 20);
    Im().Answer({});
    ASSERT_EQ(View().morePages.size(), 1u);
    EXPECT_EQ(View().morePages[0].roomNotSynced, 0);
}

// Messages stored by a synchronisation (a reconnection's batch) reach an open conversation through the
// controller's reload: the pane reads the store again and shows every message once, in order; a live
// copy of one already read changes it in place. A reload asked for while one runs follows it; a
// conversation not open reads nothing; the view's wish for the newest reloads too.
TEST_F(ChatPresenterTest, AReloadShowsWhatASynchronisationStoredOnceAndInOrder) {
    Open(kBob);
    // Kept to show that a reload starts from the same time as the opening. Starting at the newest
    // message shown would miss stored messages that belong between those already there.
    const Poco::LocalDateTime firstRead = Im().reads.at(0).time;
    Im().Answer({Msg(kBob, u"c0", 0)});
    Im().Answer({});
    ASSERT_EQ(View().panes[kBob], std::vector<std::string>{"c0"});

    Im().SessionReload.Emit(kCarol);  // not open
    EXPECT_TRUE(Im().reads.empty());
    Im().SessionReload.Emit(kBob);
    // Two signals must not give two reads side by side. The second is remembered and starts when
    // both reads of the first are answered, so s3, stored in between, is still found.
    Im().SessionReload.Emit(kBob);  // while the first reload reads: once more after it
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].time, firstRead);  // from the first read's time on
    // The reload reads c0 again, since it starts from the beginning; the pane is rebuilt from the
    // answer and does not add to what it had.
    Im().Answer({Msg(kBob, u"c0", 0), Msg(kBob, u"s1", 5), Msg(kBob, u"s2", 6)});
    Im().Answer({});
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"c0", "s1", "s2"}));
    ASSERT_EQ(Im().reads.size(), 1u);  // the second reload
    EXPECT_EQ(Im().reads[0].time, firstRead);
    Im().Answer({Msg(kBob, u"c0", 0), Msg(kBob, u"s1", 5), Msg(kBob, u"s2", 6), Msg(kBob, u"s3", 7)});
    Im().Answer({});
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"c0", "s1", "s2", "s3"}));
    EXPECT_TRUE(Im().reads.empty());

    // the live copy of a message the reload read already
    const size_t added = View().added.size();
    ChatPresenter::Instance()->OnSessionMessage(kBob, Msg(kBob, u"s3", 7), 0);
    EXPECT_EQ(View().added.size(), added);
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"c0", "s1", "s2", "s3"}));

    // the view asks for the newest; messages still unread from before the first read's time are read too
    const Poco::LocalDateTime unreadSince(2020, 1, 1);
    Im().unreadStart[kBob] = unreadSince;
    EmitId(ChatViewEvent::kShowNewest, kBob);
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].time, unreadSince);
}

// A batch whose messages of an open conversation all come after what it shows adds them at once, as live
// ones come, and its reload reads nothing; a batch with an older one leaves it to the reload. A copy
// already shown is not shown again.
TEST_F(ChatPresenterTest, ABatchAfterWhatIsShownIsAddedAtOnceAndAnOlderOneReloads) {
    Open(kBob);
    Im().Answer({Msg(kBob, u"c0", 10)});
    Im().Answer({});
    // Emits the two signals in the order of a synchronisation: first the batch, then the reload of
    // the conversation. Whether the reload reads depends on what the batch already added.
    auto batch = [&](std::vector<ImMsg> msgs) {
        std::vector<ImEvent> events;
        for (ImMsg& m : msgs) events.push_back(ImEvent{}), events.back().Msg = std::move(m);
        Im().ImsArrived.Emit(events);
        Im().SessionReload.Emit(kBob);
    };
    // Out of order on purpose, with a copy of c0 and a message of a conversation that is not open.
    // The new ones are sorted by time to s1 at minute 11 and s2 at 12, and the other two add
    // nothing to bob's pane.
    batch({Msg(kBob, u"s2", 12), Msg(kBob, u"s1", 11), Msg(kBob, u"c0", 10), Msg(kCarol, u"x", 1)});
    EXPECT_TRUE(Im().reads.empty());
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"c0", "s1", "s2"}));
    EXPECT_NE(Part().FindCachedIm(kBob, u"s2"), nullptr);

    // The message at minute 5 is older than c0 at minute 10, so the whole batch is left to the
    // reload. Even s3 is not added, although it would fit at the end.
    batch({Msg(kBob, u"s3", 13), Msg(kBob, u"old", 5)});
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"c0", "s1", "s2"}));
    ASSERT_EQ(Im().reads.size(), 1u);  // the reload
    Im().Answer({Msg(kBob, u"c0", 10), Msg(kBob, u"s1", 11), Msg(kBob, u"s2", 12), Msg(kBob, u"s3", 13)});
    Im().Answer({Msg(kBob, u"old", 5)});
    EXPECT_EQ(View().panes[kBob], (std::vector<std::string>{"old", "c0", "s1", "s2", "s3"}));
}

// A reload that was overtaken (the conversation closed and opened again meanwhile) shows nothing.
TEST_F(ChatPresenterTest, AnOvertakenLoadShowsNothing) {
    Open(kBob);
    Open(kCarol);
    // Bob's first read stays queued after the close. Both openings have the same id, so the answer
    // must be matched to its opening and not just to the conversation.
    EmitId(ChatViewEvent::kCloseSession, kBob);
    Open(kBob);
    Im().Answer({Msg(kBob, u"stale", 1)});  // bob's first opening
    Im().Answer({});                         // carol's
    // The queue at this point is bob's second read followed by carol's history, because her
    // history read was queued when her first read was answered. Bob's overtaken answer queued no
    // history read at all.
    Im().Answer({Msg(kBob, u"fresh", 2)});   // bob's second opening
    Im().Answer({});                         // carol's history
    Im().Answer({});                         // bob's history
    EXPECT_TRUE(Im().reads.empty());
    EXPECT_EQ(View().panes[kBob], std::vector<std::string>{"fresh"});
    EXPECT_EQ(Part().FindCachedIm(kBob, u"stale"), nullptr);
}

// A connection back sets the input of every open conversation again; two server fetches at once each
// end with their own conversation's next page.
TEST_F(ChatPresenterTest, AConnectionRefreshesTheInputsAndTwoServerFetchesEachEndWithTheirPage) {
    const CString other = u"r2@xqconference.kx.test";
    Open(kRoom);
    Im().Answer({});
    Im().Answer({});
    Open(other);
    Im().Answer({});
    Im().Answer({});
    // Drops the input panels set while opening, so the counts of one belong to the sign-in.
    View().calls.clear();
    Session().SignIn();
    EXPECT_EQ(View().Count("InputPanel " + U(kRoom)), 1);
    EXPECT_EQ(View().Count("InputPanel " + U(other)), 1);

    EmitId(ChatViewEvent::kFetchServer, kRoom);
    EmitId(ChatViewEvent::kFetchServer, other);
    // The queries end in the reverse order of their start. If the presenter took the ends in the
    // order of the fetches, the read would name the wrong room.
    for (const CString& id : {other, CString(kRoom)}) {
        Im().ArchiveQueryEnded.Emit(ArchiveQueryEnd{id, ArchiveQueryEnd::kFinished});
        ASSERT_EQ(Im().reads.size(), 1u) << U(id);
        EXPECT_EQ(Im().reads[0].id, id);
        EXPECT_TRUE(Im().reads[0].before) << U(id);
        EXPECT_EQ(Im().reads[0].limit, 20) << U(id);
        Im().Answer({});
    }
    ASSERT_EQ(View().morePages.size(), 2u);
    // a synchronisation nobody fetched from here reloads the open conversation
    Im().ArchiveQueryEnded.Emit(ArchiveQueryEnd{kRoom, ArchiveQueryEnd::kFinished});
    ASSERT_EQ(Im().reads.size(), 1u);
    // No limit means a reload of what is shown, in contrast to the limit of 20 for a page that the
    // user asked for.
    EXPECT_EQ(Im().reads[0].limit, -1);
}

TEST_F(ChatPresenterTest, ACompletionAfterTheWindowClosedDoesNothing) {
    Open(kBob);
    RecordingChatView& view = View();
    Session().SignOut();
    // The sign-out deleted the presenter, but the read and its callback are still in the
    // controller. Answering it now must neither touch the old window nor queue a history read.
    Im().Answer({Msg(kBob, u"m1", 1)});
    EXPECT_TRUE(Im().reads.empty());
    EXPECT_TRUE(view.pages.empty());
}

// ---- sending

class ChatSendTest : public ChatPresenterTest {
protected:
    void SetUp() override {
        // Registered before the base SetUp, which loads the modules; the double supplies the
        // switches and limits that the send checks ask for.
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        ChatPresenterTest::SetUp();
        // Without a connection a send stops before any other outcome, so the fixture signs in.
        // Bob's first load stays unanswered, and a test that needs cached messages has to answer
        // both of its reads.
        Session().SignIn();
        Open(kBob);
        View().calls.clear();
    }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // A file of that many bytes in the test's folder; pictures start as PNG files do.
    CString File(const std::string& name, std::size_t bytes) {
        const std::filesystem::path path = env.dir / name;
        std::string data(bytes, 'x');
        // Overwrites the first eight bytes with the signature that PNG files begin with, so the
        // length stays as asked. Below eight bytes the content is left as it is.
        if (name.ends_with(".png") && bytes >= 8) data.replace(0, 8, "\x89PNG\r\n\x1a\n");
        std::ofstream(path, std::ios::binary) << data;
        return W(path.string());
    }
    void Input(std::vector<ImItem> items) { View().inputs[kBob] = std::move(items); }
    void Send() { EmitId(ChatViewEvent::kSendClicked, kBob); }
    int Enter(int ctrl) {
        // The last member starts at 0, and the presenter sets it when it takes the key. A key left
        // at 0 goes on to the input box as an ordinary line break.
        ChatKeyEvent key{kBob, 13, ctrl, 0, 0};
        Emit(ChatViewEvent::kEnterPressed, &key);
        return key.handled;
    }
    static ImItem Text(const std::u16string& text) { return {{u"Type", u"Text"}, {u"Text", CString(text)}}; }
    static ImItem Picture(const CString& path) { return {{u"Type", u"Image"}, {u"Path", path}, {u"Id", u"p"}}; }
    static ImItem Attached(const CString& path) { return {{u"Type", u"File"}, {u"Path", path}}; }
};

TEST_F(ChatSendTest, TheChecksStopASendInTheirOrderAndTheInputKeepsItsContent) {
    // Sets the picture limit to 100 bytes, so the files of 100 and 101 bytes below lie on either
    // side of it.
    Config().systemProperties[u"plugin.viz.virtualFS.image.maxUploadFileSize"] = u"100";
    const CString atLimit = File("a.png", 100), over = File("b.png", 101), doc = File("c.txt", 10);
    // Ten documents and a picture over the size limit break two rules at once. The notice expected
    // is 2 for the number and not 8 for the size, which fixes the order of the checks.
    std::vector<ImItem> eleven;
    for (int i = 0; i < 10; ++i) eleven.push_back(Attached(doc));
    eleven.push_back(Picture(over));
    struct Case {
        const char* name;
        std::vector<ImItem> input;
        bool sent;
        // The length is summed over all text items in UTF-16 units: 1990 letters and 10 Chinese
        // characters make 2000 and pass, though in UTF-8 they are longer. One unit more is
        // refused.
        const char* told;  // the call that told the user, if any
    } cases[] = {
        {"2000 units", {Text(std::u16string(1990, u'a')), Text(std::u16string(10, u'中'))}, true, nullptr},
        {"2001 units", {Text(std::u16string(2001, u'a'))}, false, "Toast bob@kx.test ContentTooMuch"},
        {"ten images and files", std::vector<ImItem>(eleven.begin(), eleven.begin() + 10), true, nullptr},
        {"eleven, one too large: counted before sizes", eleven, false, "ShowNotice 2 bob@kx.test"},
        {"a picture at the limit", {Picture(atLimit)}, true, nullptr},
        {"a picture a byte over", {Text(u"x"), Picture(over)}, false, "ShowNotice 8 bob@kx.test"},
        {"files refused by the server", {Attached(doc)}, false, "ShowNotice 7 bob@kx.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's switch is off in the last row alone and is set back for the others, since
        // the settings are shared by all rows.
        Config().systemProperties[u"custom.sendFileEnabled"] = std::string(c.name) == "files refused by the server" ? u"false" : u"";
        Im().sent.clear();
        View().calls.clear();
        Input(c.input);
        Send();
        EXPECT_EQ(Im().sent.size(), c.sent ? 1u : 0u);
        // Clearing the input goes together with a send. A refused message must stay in the box so
        // that the user can change it.
        EXPECT_EQ(View().Count("ClearInput"), c.sent ? 1 : 0);
        if (c.told) EXPECT_EQ(View().Count(c.told), 1) << ::testing::PrintToString(View().calls);
        else EXPECT_EQ(View().Count("ShowNotice") + View().Count("Toast"), 0) << ::testing::PrintToString(View().calls);
    }
    // disconnected: nothing goes, the input stays
    Session().Drop();
    Im().sent.clear();
    Input({Text(u"hi")});
    Send();
    EXPECT_TRUE(Im().sent.empty());
    EXPECT_EQ(View().Count("ClearInput"), 0);
}

// A received sticker copied from the history and pasted carries its package and name: it goes as the
// sticker it is, though the user has no such package. One that carries neither stays in the input with a
// toast; nothing empty is sent.
TEST_F(ChatSendTest, APastedStickerIsSentAsItIsOrStaysInTheInput) {
    const ImItem pasted{{u"Type", u"Emoticon"}, {u"Id", u"st-1"}, {u"PackageId", u"pkg-9"}, {u"Text", u"[smile]"},
                        {u"Path", u"/stickers/st-1.gif"}, {u"UserData", u"st-1"}};
    Input({Text(u"look "), pasted});
    Send();
    ASSERT_EQ(Im().sent.size(), 1u);
    const std::vector<ImItem>& items = Im().sent[0].CItems;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(U(items[0].GetText()), "look ");
    EXPECT_EQ(U(items[1].GetType()), "Emoticon");
    EXPECT_EQ(U(items[1].GetId()), "st-1");
    EXPECT_EQ(U(items[1].GetField(u"PackageId")), "pkg-9");
    // The sticker's name is the text without its brackets. It is derived when the message is made:
    // the pasted item has the Text "[smile]" and no Content field.
    EXPECT_EQ(U(items[1].GetField(u"Content")), "smile");
    EXPECT_EQ(U(items[1].GetText()), "[smile]");
    EXPECT_EQ(U(items[1].GetField(u"Path")), "/stickers/st-1.gif");

    // The sticker lacks a package and a text. Next to other text it still holds the whole message
    // back, so "and " is not sent without it.
    for (const std::vector<ImItem>& input : {std::vector<ImItem>{{{u"Type", u"Emoticon"}, {u"Id", u"st-2"}}},
                                             std::vector<ImItem>{Text(u"and "), {{u"Type", u"Emoticon"}, {u"Id", u"st-2"}}}}) {
        Im().sent.clear();
        View().calls.clear();
        Input(input);
        Send();
        EXPECT_TRUE(Im().sent.empty());
        EXPECT_EQ(View().Count("ClearInput"), 0);
        EXPECT_TRUE(View().Saw("Toast bob@kx.test stickerNotSent")) << ::testing::PrintToString(View().calls);
    }
}

// The toasts of the send checks read the shipped files: each has its text in the three languages.
TEST_F(ChatSendTest, TheSendChecksToastsHaveTheirTextsInTheThreeLanguages) {
    // Puts the language file from the source tree where StartUi looks for it in the test's folder,
    // so the texts checked are the real ones and not test data.
    std::filesystem::create_directories(env.dir / "App/language");
    std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/language/stringResource.ini",
                               env.dir / "App/language/stringResource.ini", std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::vector<ImItem>> inputs = {{Text(std::u16string(2001, u'a'))}, {{{u"Type", u"Emoticon"}, {u"Id", u"x"}}}};
    for (const char* language : {"zh-CN", "EN", "TW"}) {
        SCOPED_TRACE(language);
        StartUi(language);
        View().calls.clear();
        for (const std::vector<ImItem>& input : inputs) {
            Input(input);
            Send();
        }
        // The third toast needs a lost connection. The sign-in after it restores the state for the
        // next language, whose first two toasts come from checks made while connected.
        Session().Drop();
        Input({Text(u"hi")});
        Send();
        Session().SignIn();
        std::vector<std::string> toasts;
        // A call reads "Toast", the conversation's id, then the text. The search from position 6
        // starts at the id and finds the blank after it, so a text with blanks of its own stays
        // whole.
        for (const std::string& call : View().calls)
            if (call.rfind("Toast ", 0) == 0) toasts.push_back(call.substr(call.find(' ', 6) + 1));
        const std::vector<std::string> keys = {"ContentTooMuch", "stickerNotSent", "networkBroken"};
        ASSERT_EQ(toasts.size(), keys.size()) << ::testing::PrintToString(View().calls);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_FALSE(toasts[i].empty()) << keys[i];
            // A text missing from the file appears as its own key, so being non-empty is not
            // enough.
            EXPECT_NE(toasts[i], keys[i]);  // not left untranslated
            // Small Latin letters in a Chinese text mean that the English one was left in its
            // place; capitals are allowed, as in abbreviations.
            if (language != std::string("EN"))
                EXPECT_EQ(toasts[i].find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << toasts[i];
        }
    }
}

TEST_F(ChatSendTest, AFileDeletedAfterItWasDroppedIsReportedAfterTheRestWent) {
    struct Case {
        std::vector<ImItem> input;
        size_t sent;
    } cases[] = {
        {{Attached(u"/nonexistent/gone.txt")}, 0},
        {{Text(u"see"), Attached(u"/nonexistent/gone.txt")}, 1},
    };
    for (const Case& c : cases) {
        Im().sent.clear();
        View().calls.clear();
        Input(c.input);
        Send();
        // The input is cleared even when the missing file was all it held, because the send has
        // gone through the checks; the notice then tells what was left out.
        EXPECT_EQ(View().Count("ClearInput"), 1);
        EXPECT_EQ(Im().sent.size(), c.sent);
        EXPECT_EQ(View().Count("ShowNotice 3 bob@kx.test"), 1);
    }
    // The list was cleared at the start of the second row, so it holds that row's message: the
    // text alone, without an empty item for the missing file.
    ASSERT_EQ(Im().sent.size(), 1u);
    ASSERT_EQ(Im().sent[0].CItems.size(), 1u);
    EXPECT_EQ(U(Im().sent[0].CItems[0].GetText()), "see");
    EXPECT_EQ(U(Im().sent[0].SessionId), U(kBob));
}

TEST_F(ChatSendTest, TheFontItemGoesOnlyWithASizeOtherThan10) {
    for (int size : {10, 12}) {
        ChatValueEvent font{kBob, size};
        // Choosing a size changes the input's style at once and is remembered for later messages,
        // which is why the send below does not mention it.
        Emit(ChatViewEvent::kFontSize, &font);
        EXPECT_TRUE(View().Saw("EditStyle " + U(kBob) + " " + std::to_string(size) + "pt"));
        Im().sent.clear();
        Input({Text(u"hi")});
        Send();
        ASSERT_EQ(Im().sent.size(), 1u);
        const std::vector<ImItem>& style = Im().sent[0].SItems;
        // The size 10 counts as the default and is left out of the message; 12 is written with its
        // unit, as "12pt".
        if (size == 10) {
            EXPECT_TRUE(style.empty());
        } else {
            ASSERT_EQ(style.size(), 1u);
            EXPECT_EQ(U(style[0].GetType()), "Font");
            EXPECT_EQ(U(style[0].GetField(u"FontSize")), "12pt");
        }
    }
    EXPECT_EQ(GetUserConfig()->GetInt(u"Font_Style.Size", 0), 12);
}

TEST_F(ChatSendTest, EnterSendsByTheEnterActionAndASessionThatMayNotSendSwallowsIt) {
    // With action 0 plain Enter sends and Ctrl+Enter is left to the input box; action 1 turns this
    // round. Where sending is not allowed the key is taken, handled 1, and nothing goes.
    struct Case {
        int enterAction, ctrl, canSend;
        int handled;
        size_t sent;
    } cases[] = {
        {0, 0, 1, 1, 1}, {0, 1, 1, 0, 0}, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}, {0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enterAction) + " ctrl " + std::to_string(c.ctrl) + " canSend " + std::to_string(c.canSend));
        GetUserConfig()->SetInt(u"User_Profile.EnterAction", c.enterAction);
        // Bob's conversation was opened before the setting changed, so the message part is told to
        // read it again.
        Part().ReloadEnterAction();
        // a company's conversation may not send; bob may
        if (!c.canSend) {
            Open(u"a1@raroz.kx.test");
        }
        const CString id = c.canSend ? CString(kBob) : CString(u"a1@raroz.kx.test");
        Im().sent.clear();
        View().inputs[id] = {Text(u"hi")};
        ChatKeyEvent key{id, 13, c.ctrl, 0, 0};
        Emit(ChatViewEvent::kEnterPressed, &key);
        EXPECT_EQ(key.handled, c.handled);
        EXPECT_EQ(Im().sent.size(), c.sent);
    }
}

TEST_F(ChatSendTest, AVoiceOfLessThanASecondIsNotSentAndOneSecondIsSentWithItsLength) {
    // The second call shows the scale: 16000 gives a length of 1000 ms, so 16 make one
    // millisecond. At 15984 the length is 999 ms, just under the second that a voice message
    // needs.
    Part().FinishVoiceRecord(kBob, 15984, W(env.dir / "v.wav"));
    EXPECT_TRUE(Im().sent.empty());
    EXPECT_TRUE(View().Saw("VoiceState " + U(kBob) + " 2"));
    EXPECT_EQ(View().Count("Toast " + U(kBob)), 1);
    View().calls.clear();
    Part().FinishVoiceRecord(kBob, 16000, W(env.dir / "v.wav"));
    ASSERT_EQ(Im().sent.size(), 1u);
    const ImItem& voice = Im().sent[0].CItems.at(0);
    EXPECT_EQ(U(voice.GetType()), "Voice");
    EXPECT_EQ(U(voice.GetField(u"VoiceLength")), "1000");
    // The recording is a .wav file, but the message names it with the extension .amr.
    EXPECT_EQ(U(voice.GetField(u"Name")), "v.amr");
    EXPECT_TRUE(View().Saw("VoiceState " + U(kBob) + " 3"));
    // stopping another conversation's recording does nothing
    ChatValueEvent stop{kCarol, 1};
    Emit(ChatViewEvent::kVoiceRecord, &stop);
    EXPECT_EQ(Im().sent.size(), 1u);
}

TEST_F(ChatSendTest, SendStatesReachTheViewAndAFailedMessageIsResent) {
    Im().SendStateChanged.Emit(ImSendState{u"m1", kBob, 1});
    // State 1 is passed on as it is, while 7 reaches the view as 0.
    Im().SendStateChanged.Emit(ImSendState{u"m2", kBob, 7});
    EXPECT_TRUE(View().Saw("SendState " + U(kBob) + " m1 1"));
    EXPECT_TRUE(View().Saw("SendState " + U(kBob) + " m2 0"));
    // These two answers finish the first load that SetUp left waiting. The second puts m1 into the
    // cache as history, without which the resend below would find no message.
    Im().Answer({});
    Im().Answer({Msg(kBob, u"m1", 1, u"me@kx.test")});
    ChatMessageEvent resend{kBob, u"m1", CString()};
    Emit(ChatViewEvent::kResend, &resend);
    EXPECT_EQ(Im().resent, (std::vector<std::string>{"m1 " + U(kBob) + " 1"}));
    // not cached: nothing
    resend.messageId = u"m9";
    Emit(ChatViewEvent::kResend, &resend);
    EXPECT_EQ(Im().resent.size(), 1u);
}

// The company's conversation, the one in which Enter sends nothing, has a panel of zeros. The
// check follows the opening directly, so the panel must be set without waiting for the messages.
TEST_F(ChatSendTest, TheInputPanelFollowsTheKindOfConversation) {
    struct Case {
        const char16_t* id;
        const char* panel;
    } cases[] = {
        {kBob, "1 1 255"}, {kRoom, "1 1 255"}, {u"a1@raroz.kx.test", "0 0 0"}, {u"v1@xqvisitor.kx.test", "1 1 3"},
    };
    for (const Case& c : cases) {
        Open(c.id);
        EXPECT_TRUE(View().Saw("InputPanel " + U(c.id) + " " + c.panel)) << U(c.id);
    }
}



// ---- message actions

// Collected emoticons as the test lists them; collecting is recorded.
class CollectingEmoticons : public IEmoticonCtrl, public ModuleImpl<CollectingEmoticons> {
public:
    std::vector<EmoticonCollection> collected;
    std::vector<CString> collects;
    EmoticonCollectSettings settings;
    void SyncCollections() override {}
    void GetPackages(std::vector<LocalEmoticonPackage>& out) override { out.clear(); }
    const EmoticonItem* FindEmoticon(const CString&) override { return nullptr; }
    void UpdatePackages() override {}
    void GetCollections(std::vector<EmoticonCollection>& out) override { out = collected; }
    // The pointer refers into the vector, so it holds until a test changes the list of collected
    // emoticons.
    const EmoticonCollection* FindCollection(const CString& id) override {
        for (const EmoticonCollection& c : collected)
            if (c.Id == id) return &c;
        return nullptr;
    }
    void Collect(const EmoticonCollectRequest& request, ReplyFn, AsyContext* context) override {
        // Records the request but does not add to collected and never replies. A test that wants
        // the emoticon to count as present adds it itself.
        collects.push_back(request.FileId + u" " + request.Type);
        delete context;
    }
    const EmoticonCollectSettings* GetCollectSettings() override { return &settings; }
};

class ChatActionsTest : public ChatSendTest {
protected:
    void SetUp() override {
        RegisterModuleOf<IEmoticonCtrl, CollectingEmoticons>();
        ChatSendTest::SetUp();
        // Answers the load that ChatSendTest left waiting. The six messages cover the kinds the
        // menus tell apart, and t2, f1, v1 and s1 are the user's own.
        Show(kBob, {Text("t1", u"hi", false), Text("t2", u"yo", true), File("f1", "i1"), Picture("p1", "img1"),
                    Item("v1", u"Voice", true), Item("s1", u"shortvideo", true)});
        View().calls.clear();
        Im().ops.clear();  // the pictures' downloads of the first showing
    }
    void TearDown() override {
        // The replacements of the tests refer to local variables, which are gone when TearDown
        // runs. They are taken out before the base class closes the chat.
        SelectPresenter::SetRunForTesting(nullptr);
        MultiSelectPresenter::SetOpenForTesting(nullptr);
        win32::SetScreenCaptureForTesting(nullptr);
        ChatEmoticonPicker::Set(nullptr);
        ChatSendTest::TearDown();
    }
    static ImMsg Item(const char* id, const char16_t* type, bool own, const char* itemId = "") {
        ImMsg m = Msg(kBob, W(id), 1, own ? kMe : kBob);
        // An own message needs both ends turned round: Msg addresses everything to "me", which
        // would leave sender and receiver the same.
        if (own) m.To = kBob;
        m.CItems = {{{u"Type", type}, {u"Id", W(itemId)}, {u"Name", u"report.pdf"}, {u"FileId", u"fid"}}};
        return m;
    }
    // Makes a whole message and hides the base fixture's Text of the same name, which makes a
    // single input item. File and Picture below do the same.
    static ImMsg Text(const char* id, const char16_t* text, bool own) {
        ImMsg m = Item(id, u"Text", own);
        m.CItems.front()[u"Text"] = text;
        return m;
    }
    static ImMsg File(const char* id, const char* itemId) { return Item(id, u"File", true, itemId); }
    static ImMsg Picture(const char* id, const char* itemId) {
        ImMsg m = Item(id, u"Image", false, itemId);
        // A name without an extension, so that the save dialog has to fall back on the list of
        // picture types.
        m.CItems.front()[u"Name"] = u"photo";
        return m;
    }
    void Show(const CString& id, std::vector<ImMsg> msgs) {
        // Answers the two oldest waiting reads, so the conversation must be the only one still
        // loading when this is called.
        Im().Answer(msgs);
        Im().Answer({});
    }
    std::string Menu(int kind, const char* message, const CString& session = kBob) {
        View().menus.clear();
        // The presenter also remembers this request as the last menu, so calling Menu decides
        // which message a later Command acts on.
        ChatMessageMenu request{session, kind, W(message), 0, CString()};
        Emit(ChatViewEvent::kMessageMenu, &request);
        if (View().menus.empty()) return "none";
        std::string ids;
        for (const MenuItemInfo& i : View().menus.back().items) ids += (ids.empty() ? "" : ",") + std::to_string(i.id);
        return ids;
    }
    void Command(int command, const std::string& target) {
        ChatMenuCommand c{command, W(target)};
        Emit(ChatViewEvent::kMenuCommand, &c);
    }
    void Link(const char* message, int action, const CString& path = CString()) {
        ChatFileAction a{kBob, W(message), action, path};
        Emit(ChatViewEvent::kFileAction, &a);
    }
    void FileState(int state, int result, bool online = false) {
        ImFileInfo info;
        info.State = state;
        info.Result = result;
        info.IsOnline = online;
        info.Path = W(std::string(env.dir / "report.pdf"));
        // The record is for i1, the item of message f1. The path lies in the test's folder, but
        // the file exists only if the test writes it.
        Im().files[u"i1"] = info;
    }
};

TEST_F(ChatActionsTest, MenusFollowTheKindOwnershipPreviewAndFileState) {
    // In the table, 112 (recall) comes with own messages and 106 to 109 follow the file:
    // downloading gives 107, a failure 106, a finished download 108 and 109. With the preview on,
    // the entries that copy, save or forward are gone. The row "file not started" passes kind 2
    // and still gets the file's menu, so the stored message counts and not just the click.
    struct Case {
        const char* name;
        int kind;
        const char* message;
        int fileState;  // -1: no file record
        int fileResult;
        bool preview;
        const char* ids;
    } cases[] = {
        {"received text", 2, "t1", -1, 0, false, "110,113,101,114"},
        {"own text", 2, "t2", -1, 0, false, "110,113,101,112,114"},
        {"picture", 3, "p1", -1, 0, false, "110,113,103,115,101,114"},
        {"picture with preview", 3, "p1", -1, 0, true, "113,114"},
        {"voice of one's own", 5, "v1", -1, 0, false, "113,112,114"},
        {"video with preview", 8, "s1", -1, 0, true, "113,112,114"},
        {"card", 7, "t1", -1, 0, false, "113,114"},
        {"file without record", 4, "f1", -1, 0, false, "110,113,104,105,112,114"},
        {"file downloading", 4, "f1", 2, 0, false, "107,110,113,112,114"},
        {"file failed", 4, "f1", 4, 2, false, "106,110,113,112,114"},
        {"file received", 4, "f1", 4, 0, false, "110,113,108,109,104,105,112,114"},
        {"file received, preview", 4, "f1", 4, 0, true, "113,112,114"},
        {"file not started", 2, "f1", 0, 0, false, "110,113,104,105,112,114"},
        {"uncached", 2, "gone", -1, 0, false, "none"},
        {"emoticon picture", 9, "t1", -1, 0, false, "110,113,101,114"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preview needs both the general setting and the company's property, so both are
        // switched together.
        Config().generalConfig[u"onlinePreview.enable"] = c.preview ? u"true" : u"false";
        Config().systemProperties[u"custom.desktop.onlinePreview"] = c.preview ? u"true" : u"false";
        // Removes the record of the row before. A missing record and a record in state 0 are
        // different cases in the table, though they lead to the same menu.
        Im().files.clear();
        if (c.fileState >= 0) FileState(c.fileState, c.fileResult);
        EXPECT_EQ(Menu(c.kind, c.message), c.ids);
    }
    // recall only in one-to-one conversations and rooms
    Open(kNews);
    Show(kNews, {[] {
        ImMsg m = Text("n1", u"to the account", true);
        m.SessionId = kNews;
        m.To = kNews;
        return m;
    }()});
    Config().generalConfig[u"onlinePreview.enable"] = u"false";
    // This message is the user's own, yet 112 is missing compared with the own text to bob,
    // because the conversation is an account.
    EXPECT_EQ(Menu(2, "n1", kNews), "110,113,101,114");
}

TEST_F(ChatActionsTest, TwentyExtensionsGiveFifteenItemsWithTheirOwnNames) {
    AppInfo app;
    app.jid = u"app1@kx.test";
    for (int i = 0; i < 20; ++i) {
        AppExtItem item;
        item.appJid = app.jid;
        item.id = W("x" + std::to_string(100 + i));
        item.name = W("Ext " + std::to_string(i));
        // The order is a text, so "10" would sort before "2" if it were compared as one; the check
        // below looks at the range of ids and not at the names.
        item.order = W(std::to_string(i));
        item.availableOnWindows = 1;
        app.msgExt.push_back(item);
    }
    ModuleSingleton<InMemoryApplications>::s_instance->Add(app);
    Menu(2, "t1");
    const std::vector<MenuItemInfo>& items = View().menus.back().items;
    std::vector<int> ext;
    for (const MenuItemInfo& i : items)
        if (i.id >= 116) ext.push_back(i.id);
    // Twenty extensions are offered and fifteen fit, with consecutive ids: 116 + 15 - 1 = 130. A
    // command id in this range leads back to its extension.
    ASSERT_EQ(ext.size(), 15u);
    EXPECT_EQ(ext.front(), 116);
    EXPECT_EQ(ext.back(), 130);
    EXPECT_EQ(items[items.size() - 15].flags & 8, 8);
}

// The save dialogs of the chat and of the history: the whole name proposed (the view's dialog takes the
// type from it), never a path of the peer's naming.
TEST(SaveItemDialogTest, ProposesTheWholeNameAsOnePlainFileName) {
    const struct {
        // Names come from the sender and may hold a path. Slashes become underscores and leading
        // dots go, so "../../.config/autostart" turns into "_.._.config_autostart", one name
        // without folders. The extension is what follows the last dot, here "config_autostart".
        const char16_t* name;
        bool picture, folder;
        const char* fileName;
        const char* extension;
        const char* filter;
    } cases[] = {
        {u"report.pdf", false, false, "report.pdf", "pdf", "pdf Files(*.pdf)|*.pdf|All Files (*.*)|*.*||"},
        {u"README", false, false, "README", "", "All Files (*.*)|*.*||"},
        {u"shot.png", true, false, "shot.png", "png", "png Files(*.png)|*.png||"},
        {u"", true, false, "", "", "Image File (*.bmp;*.gif;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.jpg;*.jpeg;*.png||"},
        {u"docs.v2", false, true, "docs.v2", "v2", "v2 Files(*.v2)|*.v2|All Files (*.*)|*.*||"},
        {u"../../.config/autostart", false, true, "_.._.config_autostart", "config_autostart", nullptr},
        {u"/etc/cron.d/x.sh", false, false, "_etc_cron.d_x.sh", "sh", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.name));
        const FileDialogRequest request = SaveItemDialog(c.name, c.picture, c.folder, u"i1", 7);
        EXPECT_EQ(U(request.fileName), c.fileName);
        EXPECT_EQ(U(request.defaultExtension), c.extension);
        // A null filter marks rows that check the name and extension alone.
        if (c.filter) EXPECT_EQ(U(request.filter), c.filter);
        EXPECT_EQ(request.folder, c.folder ? 1 : 0);
        // Context and purpose are handed back with the dialog's answer, which is how the answer
        // finds the item and the action it was for.
        EXPECT_EQ(U(request.context), "i1");
        EXPECT_EQ(request.purpose, 7);
    }
}

TEST_F(ChatActionsTest, CommandsActOnTheMessageOfTheLastMenu) {
    Menu(2, "t2");
    Command(113, "bob@kx.test:other");  // delete and recall take the menu's message
    Command(112, "bob@kx.test:other");
    Command(0, "bob@kx.test:t2");        // dismissed: nothing
    // Both entries name t2, the message of the menu, although the commands said "other". Command 0
    // added nothing.
    EXPECT_EQ(Im().ops, (std::vector<std::string>{"DelArchive bob@kx.test t2", "Recall bob@kx.test t2"}));
    // copy: the whole message, or the selection when the click had one
    Command(101, "bob@kx.test:t2");
    // The fourth member says that text was selected when the menu opened. The same command 101
    // then copies the selection, code 1, instead of the whole message, code 0.
    ChatMessageMenu selected{kBob, 2, u"t2", 1, CString()};
    Emit(ChatViewEvent::kMessageMenu, &selected);
    Command(101, "bob@kx.test:t2");
    Command(111, "bob@kx.test:t2");
    EXPECT_EQ(View().Count("MessageCommand bob@kx.test 0 t2"), 1);
    EXPECT_EQ(View().Count("MessageCommand bob@kx.test 1 t2"), 1);
    EXPECT_EQ(View().Count("MessageCommand bob@kx.test 4 t2"), 1);
    // the picture's save dialog: its name without extension offers the picture types
    Menu(3, "p1");
    Command(103, "bob@kx.test:p1");
    Menu(4, "f1");
    Command(105, "bob@kx.test:f1");
    ASSERT_EQ(View().fileDialogs.size(), 2u);
    EXPECT_EQ(U(View().fileDialogs[0].filter), "Image File (*.bmp;*.gif;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.jpg;*.jpeg;*.png||");
    EXPECT_EQ(View().fileDialogs[0].purpose, 2);
    EXPECT_EQ(U(View().fileDialogs[0].context), "img1");
    EXPECT_EQ(U(View().fileDialogs[1].filter), "pdf Files(*.pdf)|*.pdf|All Files (*.*)|*.*||");
    EXPECT_EQ(U(View().fileDialogs[1].fileName), "report.pdf");  // the dialog takes its type from the name
    // the dialog's answer saves there
    Im().ops.clear();
    // A confirmed dialog with purpose 1 saves the item named by its context to the chosen path.
    // The second result has 0 in front and no path, so it must add no operation.
    FileDialogResult saved{1, {u"/tmp/kept.pdf"}, u"i1", 1};
    Emit(ChatViewEvent::kFileChosen, &saved);
    FileDialogResult cancelled{0, {}, u"i1", 1};
    Emit(ChatViewEvent::kFileChosen, &cancelled);
    EXPECT_EQ(Im().ops, std::vector<std::string>{"ReceiveFile i1 /tmp/kept.pdf"});
    // mention from the user menu
    Command(9, "bob@kx.test:carol@kx.test");
    EXPECT_TRUE(View().Saw("InsertEdit bob@kx.test At"));
    // multi-select opens on the menu's message
    std::vector<std::string> opened;
    MultiSelectPresenter::SetOpenForTesting([&](const CString& id, const CString& m) { opened.push_back(U(id) + " " + U(m)); });
    Menu(2, "t1");
    Command(114, "bob@kx.test:t1");
    EXPECT_EQ(opened, std::vector<std::string>{"bob@kx.test t1"});
}

TEST_F(ChatActionsTest, FileLinksBecomeTransferOperations) {
    struct Case {
        // Actions 1 and 5 use the path of the link. Action 4 receives the file to the default
        // place and must ignore the path, which is why its entry ends with a blank.
        int action;
        const char* op;
    } cases[] = {{0, "CancelFile i1"},      {1, "ToOnlineFile i1 /tmp/x"}, {2, "ToOfflineFile i1"},
                 {3, "ResumeFile i1"},      {4, "ReceiveFile i1 "},        {5, "ReceiveFile i1 /tmp/x"},
                 {8, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Im().ops.clear();
        Link("f1", c.action, u"/tmp/x");
        EXPECT_EQ(Im().ops, c.op ? std::vector<std::string>{c.op} : std::vector<std::string>{});
    }
    Im().ops.clear();
    Link("gone", 4);  // not cached: nothing
    EXPECT_TRUE(Im().ops.empty());
}

TEST_F(ChatActionsTest, ReceivedProgramsAndScriptsAreShownInTheirFolderNotRun) {
    std::vector<std::string> launched;
    // The launcher is replaced so that no program starts. It returns 42, which counts as success
    // by the ShellExecute rule that values above 32 mean the program was started.
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t(42);
    });
    const auto write = [&](const std::string& name, const std::string& bytes, bool exec) {
        const std::filesystem::path path = env.dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        if (exec) std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        return W(path.string());
    };
    // Being runnable does not depend on the name alone: run.sh and app.desktop are caught by their
    // extension, tool by its execute permission, script.txt by its first two characters and
    // program.pdf by the ELF signature at its start.
    struct Case {
        const char* name;
        const char* bytes;
        bool exec;
        bool runnable;
    } cases[] = {
        {"notes.txt", "plain words", false, false},
        {"run.sh", "echo hi", false, true},
        {"app.desktop", "[Desktop Entry]", false, true},
        {"tool", "plain", true, true},
        {"script.txt", "#!/bin/sh\necho", false, true},
        {"program.pdf", "\x7f" "ELF....", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CString path = write(c.name, c.bytes, c.exec);
        EXPECT_EQ(CommonCall::WouldRunIfOpened(path), c.runnable);
        launched.clear();
        Part().OpenLocalFile(u"i1", path, kBob);
        ASSERT_EQ(launched.size(), 1u);
        // a runnable file is never handed to a program: its folder is
        const std::string folder = "file://" + env.dir.path();
        if (c.runnable) EXPECT_TRUE(launched[0] == folder || launched[0] == folder + "/") << launched[0];
        else EXPECT_NE(launched[0].find(c.name), std::string::npos) << launched[0];
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

// A file manager that cannot be started says nothing about the file: the notice shows and the file
// record stays; a record without a path is still reset.
TEST_F(ChatActionsTest, AFileManagerThatCannotStartLeavesTheFileRecordAlone) {
    // Without a session bus, and with the runtime folder pointing to a place that has no bus
    // socket, a file manager cannot be reached that way. The launcher below then fails as well,
    // with 2.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    env.Set("XDG_RUNTIME_DIR", env.dir.path());
    win32::SetDefaultProgramLauncherForTesting([](const std::string&) { return std::intptr_t(2); });
    const std::string script = std::string(env.dir / "run.sh");
    std::ofstream(script) << "echo hi";
    FileState(4, 0);
    // The file has to exist, or the command would treat it as missing and reset the record, which
    // is another case.
    std::ofstream(std::string(env.dir / "report.pdf")) << "pdf";
    const struct {
        const char* name;
        std::function<void()> act;
        const char* notice;
        std::vector<std::string> ops;
    } cases[] = {
        {"open folder", [&] { Command(109, "bob@kx.test:f1"); }, "ShowNotice 14 bob@kx.test", {}},
        {"open a script", [&] { Part().OpenLocalFile(u"i1", W(script), kBob); }, "ShowNotice 14 bob@kx.test", {}},
        {"open folder without a path", [&] {
             // Changes the shared record, so this row has to come last: the rows before it need
             // the path.
             Im().files[u"i1"].Path.Empty();
             Command(109, "bob@kx.test:f1");
         }, nullptr, {"ResetFile i1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        View().calls.clear();
        Im().ops.clear();
        c.act();
        if (c.notice) EXPECT_TRUE(View().Saw(c.notice));
        EXPECT_EQ(Im().ops, c.ops);
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

TEST_F(ChatActionsTest, AForwardAsksThePickerAndTheToastFollowsItsOutcome) {
    std::vector<int> modes;
    // Stands in for the dialog: returning 1 means that the user confirmed the two targets, and 0,
    // as further down, that the dialog was cancelled.
    SelectPresenter::SetRunForTesting([&](HWND, SelectParam& p) {
        modes.push_back(static_cast<int>(p.mode));
        p.selectedIds = {kCarol, kDave};
        return 1;
    });
    Menu(2, "t1");
    Command(110, "bob@kx.test:t1");
    ASSERT_EQ(Im().forwards.size(), 1u);
    EXPECT_EQ(Im().forwards[0].request.Targets, (std::vector<CString>{kCarol, kDave}));
    EXPECT_EQ(View().Count("Toast"), 0);  // not before the service answered
    Im().AnswerForward(0);
    EXPECT_TRUE(View().Saw("Toast bob@kx.test forwardSuccess"));  // the texts' keys: no language loaded
    Command(110, "bob@kx.test:t1");
    Im().AnswerForward(-1);
    EXPECT_TRUE(View().Saw("Toast bob@kx.test forwardFailed"));
    // refused by the server's switches: no picker, notice 7
    Config().systemProperties[u"custom.sendImageEnabled"] = u"false";
    Command(110, "bob@kx.test:p1");
    EXPECT_EQ(View().Count("ShowNotice 7"), 1);
    // Two entries for three commands so far: the refused forward never asked for targets.
    EXPECT_EQ(modes, (std::vector<int>{4, 4}));
    // cancelled: nothing
    Config().systemProperties[u"custom.sendImageEnabled"] = u"";
    SelectPresenter::SetRunForTesting([](HWND, SelectParam&) { return 0; });
    Command(110, "bob@kx.test:t1");
    EXPECT_TRUE(Im().forwards.empty());
}

TEST_F(ChatActionsTest, AFavouritePictureIsCollectedOnceWithinTheLimit) {
    CollectingEmoticons& emoticons = *ModuleSingleton<CollectingEmoticons>::s_instance;
    emoticons.settings.maxCount = 2;
    // Puts a message with the given file id into the store, because the command reads the stored
    // message again and does not rely on the cached one. The last call of the view is the toast
    // with the outcome.
    const auto favourite = [&](const char16_t* fileId) {
        ImMsg stored = Picture("p1", "img1");
        stored.SessionId = kBob;
        stored.CItems.front()[u"FileId"] = fileId;
        Im().stored[u"p1"] = stored;
        View().calls.clear();
        Menu(3, "p1");
        Command(115, "bob@kx.test:p1");
        return View().calls.back();
    };
    EXPECT_EQ(favourite(u""), "Toast bob@kx.test confirmFavoriteFail");
    EXPECT_EQ(favourite(u"fid-a"), "Toast bob@kx.test favoriteAddSucceed");
    // Added by hand, since the double only records requests. With fid-a and fid-b the list holds
    // two, the maximum set above, so fid-c is over the limit.
    emoticons.collected.push_back(EmoticonCollection{u"fid-a"});
    EXPECT_EQ(favourite(u"fid-a"), "Toast bob@kx.test favoriteExist");
    emoticons.collected.push_back(EmoticonCollection{u"fid-b"});
    EXPECT_EQ(favourite(u"fid-c"), "Toast bob@kx.test favoriteOverCount");
    // Of all the attempts one reached the server; the refusals are decided before a request is
    // made.
    EXPECT_EQ(emoticons.collects, std::vector<CString>{u"fid-a chatImg"});
    Session().Drop();
    EXPECT_EQ(favourite(u"fid-d"), "Toast bob@kx.test networkBroken");
}

TEST_F(ChatActionsTest, APictureIsSavedFromItsFileOrDownloadedFirst) {
    const std::string kept = std::string(env.dir / "kept.png"), target = std::string(env.dir / "copy.png");
    std::ofstream(kept, std::ios::binary) << "picture";
    ImFileInfo info;
    info.Path = W(kept);
    info.State = 4;
    Im().files[u"img1"] = info;
    // Purpose 2 is the picture's save dialog, and the context is the picture's item id.
    FileDialogResult chosen{1, {W(target)}, u"img1", 2};
    Emit(ChatViewEvent::kFileChosen, &chosen);
    std::ifstream copied(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "picture");
    // still downloading: nothing; never downloaded: received first
    Im().ops.clear();
    info.Path = W(std::string(env.dir / "missing.png"));
    // In state 3 a download is already running, so a second one must not be started, even though
    // the file is not there yet.
    info.State = 3;
    Im().files[u"img1"] = info;
    Emit(ChatViewEvent::kFileChosen, &chosen);
    EXPECT_TRUE(Im().ops.empty());
    // Without a record the picture was never fetched. It is received to its default place first,
    // so the path in the entry is empty and not the chosen target.
    Im().files.clear();
    Emit(ChatViewEvent::kFileChosen, &chosen);
    EXPECT_EQ(Im().ops, std::vector<std::string>{"ReceiveFile img1 "});
    // a received file that went missing is reset and fetched again
    Im().ops.clear();
    // The record has to be reset before the file is received again, and the new download goes to
    // the path where the file was expected.
    Part().OpenLocalFile(u"i1", W(std::string(env.dir / "gone.pdf")), kBob);
    EXPECT_EQ(Im().ops, (std::vector<std::string>{"ResetFile i1", "ReceiveFile i1 " + std::string(env.dir / "gone.pdf")}));
}

// A picker that keeps what it was asked and answers when the test says.
class StandInPicker : public IChatEmoticonPicker {
public:
    void Show(int x, int y, DoneFn done) override {
        shown.push_back({x, y});
        // The parameter has the member's name, so this-> is needed. A second Show replaces the
        // callback of the first.
        this->done = std::move(done);
    }
    std::vector<std::pair<int, int>> shown;
    DoneFn done;
};

TEST_F(ChatActionsTest, TheEmoticonPickersChoiceGoesIntoTheInputOrIsSent) {
    StandInPicker picker;
    ChatEmoticonPicker::Set(&picker);
    ChatPointEvent at{kBob, 300, 400};
    Emit(ChatViewEvent::kEmoticonPicker, &at);
    ASSERT_EQ(picker.shown, (std::vector<std::pair<int, int>>{{300, 400}}));
    // Four answers through the same callback: kind 1 goes into the input, kind 2 is sent as a
    // message with its text in brackets, kind 3 is sent directly by its file id, and an empty
    // choice does nothing but release the button.
    ChosenEmoticon smiley;
    smiley.kind = 1;
    smiley.id = u"s3";
    smiley.text = u"[smile]";
    picker.done(smiley);
    EXPECT_TRUE(View().Saw("InsertEdit bob@kx.test Smiley"));
    ChosenEmoticon packaged;
    packaged.kind = 2;
    packaged.id = u"e1";
    packaged.text = u"wave";
    picker.done(packaged);
    ASSERT_EQ(Im().sent.size(), 1u);
    EXPECT_EQ(U(Im().sent[0].CItems[0].GetText()), "[wave]");
    ChosenEmoticon collected;
    collected.kind = 3;
    collected.fileId = u"f9";
    picker.done(collected);
    ASSERT_EQ(Im().direct.size(), 1u);
    EXPECT_EQ(U(Im().direct[0].CItems[0].GetField(u"FileId")), "f9");
    picker.done(ChosenEmoticon{});  // nothing chosen: the button only
    // One reset for each of the four answers, so the button never stays pressed, whatever was
    // chosen.
    EXPECT_EQ(View().Count("ResetEmoIconChk bob@kx.test"), 4);
    EXPECT_EQ(Im().sent.size(), 1u);
    // gone with the window: a late answer does nothing
    auto late = picker.done;
    delete ChatPresenter::Instance();
    late(smiley);
}

TEST_F(ChatActionsTest, ScreenCaptureHidesTheWindowByTheStoredOrChosenMode) {
    std::vector<HWND> started;
    win32::SetScreenCaptureForTesting([&](HWND report) {
        started.push_back(report);
        return true;
    });
    // Chosen 0 means "as last time", while 1 and 2 are stored for later. So the third row hides
    // the window because the second stored 2, and the last does not because the fourth stored 1.
    struct Case {
        int chosen;
        bool hides;
        int stored;
    } cases[] = {{0, false, 0}, {2, true, 2}, {0, true, 2}, {1, false, 1}, {0, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        View().calls.clear();
        ChatValueEvent e{kBob, c.chosen};
        Emit(ChatViewEvent::kScreenCapture, &e);
        EXPECT_EQ(View().Count("HideForCapture"), c.hides ? 1 : 0);
        EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.ScreenCapMode", 0), c.stored);
    }
    // The capture starts in all five rows, whether the window hides or not, and is given the same
    // window to report to.
    EXPECT_EQ(started, std::vector<HWND>(5, reinterpret_cast<HWND>(0x1234)));
    // pictures chosen in the picture dialog go into the input
    FileDialogResult pictures{1, {u"/tmp/a.png", u"/tmp/b.png"}, kBob, 0};
    Emit(ChatViewEvent::kFileChosen, &pictures);
    EXPECT_TRUE(View().Saw("InsertEdit bob@kx.test Image,Image"));
}

}  // namespace chat_presenter_test

// ---- media and links

namespace chat_media_test {
using namespace chat_presenter_test;
// before the file-local names of the test files compiled with this one in a batch
using chat_presenter_test::kBob;
using chat_presenter_test::kRoom;

// What the media part asked of the world outside the chat window.
class RecordingMediaActions : public IChatMediaActions {
public:
    // Holds a reference to the fixture's log. The media part owns this object and goes with the
    // presenter in TearDown, before the fixture's members are destroyed.
    explicit RecordingMediaActions(std::vector<std::string>& log) : m_log(log) {}
    void OpenBrowserPage(const CString& key, const CString&) override { m_log.push_back("page " + U(key)); }
    void NavigateBrowser(const CString& key, const CString& url) override { m_log.push_back("go " + U(key) + " " + U(url)); }
    void OpenSessionImage(const CString&, const CString& itemId, const CString&) override { m_log.push_back("viewer " + U(itemId)); }
    void OpenMessageImage(const CString& path, const CString& id) override { m_log.push_back("image " + U(path) + " " + U(id)); }
    void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString&) override {
        m_log.push_back("preview " + U(messageId) + " " + U(fileId));
    }
    unsigned OpenFileOrFolder(const CString& path) override {
        m_log.push_back("open " + U(path));
        return 0;
    }
    void OpenChatSession(const CString& id) override { m_log.push_back("chat " + U(id)); }
    void ShowInfo(const CString& id) override { m_log.push_back("info " + U(id)); }

private:
    std::vector<std::string>& m_log;
};

// Contact searches wait for the test.
class WaitingSearch : public ISearchCtrl, public ModuleImpl<WaitingSearch> {
public:
    struct Pending {
        ContactsFn done;
        AsyContext* context;
    };
    ~WaitingSearch() override {
        // Answered searches stay in the list with a null context, and deleting null does nothing,
        // so only the contexts still waiting are freed here.
        for (auto& p : pending) delete p.context;
    }
    void SearchContacts(const SearchRequest&, ContactsFn done, AsyContext* context) override { pending.push_back({done, context}); }
    void SearchIm(const SearchImRequest&, ImFn, AsyContext* context) override { delete context; }
    void Answer(std::size_t index, const CString& id) {
        // Copied because the callback may start another search and make the vector grow. The entry
        // itself stays, so the indexes of the other searches do not move.
        Pending p = pending[index];
        SearchContactsReply reply;
        // The reply is a local object; the callback has to take what it needs from it before it
        // returns.
        reply.Results.push_back({id});
        p.done(p.context, &reply);
        delete p.context;
        pending[index].context = nullptr;
    }
    std::vector<Pending> pending;
};

class ChatMediaTest : public ChatPresenterTest {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<ISearchCtrl, WaitingSearch>();
        ChatPresenterTest::SetUp();
    }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // The conversation open with these messages shown.
    ChatImMedia& OpenWith(const CString& id, const std::vector<ImMsg>& messages) {
        Open(id);
        // The messages come in with the first answer, and the empty second one ends the load.
        // Without both, the message is not in the cache and a click on it finds nothing.
        Im().Answer(messages);
        Im().Answer({});
        ChatImMedia& media = *Part().Media();
        // Replaces the real actions with the log. A test that wants the real openers sets them
        // again after this call.
        media.SetActions(std::make_unique<RecordingMediaActions>(log));
        return media;
    }
    static ImMsg Item(ImMsg msg, ImItem item) {
        msg.CItems = {std::move(item)};
        return msg;
    }
    std::vector<std::string> log;
};

TEST_F(ChatMediaTest, ReadStatePropertiesNameTheMessage) {
    // The second id is not ASCII: it must appear in the JSON as it is, not as escape sequences.
    for (const char16_t* id : {u"m1", u"中文"})
        EXPECT_EQ(U(ChatImMedia::ReadStateProperties(id)),
                  "{\"service\":\"ext.utils\",\"actionKey\":\"archiveDetail\",\"messageId\":\"" + U(id) + "\"}");
}

// The media part's openers (a downloaded video, a file of the input) go through the one opener of
// files: one that would run is shown in its folder.
TEST_F(ChatMediaTest, ReceivedFilesThatWouldRunAreShownInTheirFolder) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t(42);
    });
    const std::filesystem::path dir = std::string(env.dir / "files");
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.mp4").string(), program = (dir / "prog.mp4").string();
    std::ofstream(clip) << "video";
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would swallow it and the signature would be wrong.
    std::ofstream(program) << "\x7f" "ELF";
    ImMsg plain = Item(Msg(kBob, u"v1", 1), {{u"Type", u"shortvideo"}, {u"Id", u"i1"}});
    ImMsg runs = Item(Msg(kBob, u"v2", 2), {{u"Type", u"shortvideo"}, {u"Id", u"i2"}});
    // Puts the real actions back in place of the log, so the clicks go all the way to the program
    // launcher, which is replaced above.
    OpenWith(kBob, {plain, runs}).SetActions(MakeChatMediaActions());
    Im().files[u"i1"].Path = W(clip);
    Im().files[u"i2"].Path = W(program);
    const std::string folder = "file://" + dir.string();
    const struct {
        int code;
        const char16_t* argument;
        std::string launched;
    } cases[] = {
        {ChatViewEvent::kVideoClicked, u"v1", "file://" + clip},
        {ChatViewEvent::kVideoClicked, u"v2", folder},
        {ChatViewEvent::kInputPathOpened, nullptr, "file://" + clip},
        {ChatViewEvent::kInputPathOpened, nullptr, folder},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        launched.clear();
        // A click on a video names its message, and the file is found through the item's record.
        // The event from the input carries the path itself: the third row passes the clip and the
        // fourth the program.
        ChatMessageEvent event{kBob, cases[i].argument ? CString(cases[i].argument) : W(i == 2 ? clip : program), CString()};
        Emit(cases[i].code, &event);
        EXPECT_EQ(launched, std::vector<std::string>{cases[i].launched});
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

TEST_F(ChatMediaTest, ADownloadedVideoOpensAndOneNotYetHereDownloadsBlocked) {
    const std::string file = env.dir / "v.mp4";
    std::ofstream(file) << "video";
    ImMsg here = Item(Msg(kBob, u"v1", 1), {{u"Type", u"shortvideo"}, {u"Id", u"i1"}});
    ImMsg away = Item(Msg(kBob, u"v2", 2), {{u"Type", u"shortvideo"}, {u"Id", u"i2"}});
    auto& media = OpenWith(kBob, {here, away});
    std::vector<std::string> blocked;
    media.setVideoClickBlocked = [&](const CString&, const CString& m, const CString&, bool b) {
        blocked.push_back(U(m) + (b ? " 1" : " 0"));
    };
    ImFileInfo info;
    info.Path = W(file);
    Im().files[u"i1"] = info;
    // Downloads then wait until FinishReceive, which leaves time to check that the video is
    // blocked while one runs.
    Im().keepReceives = true;
    ChatMessageEvent click{kBob, u"v1", CString()};
    Emit(ChatViewEvent::kVideoClicked, &click);
    EXPECT_EQ(log, std::vector<std::string>{"open " + file});
    click.messageId = u"v2";
    // Showing the messages may already have asked for files, so the click's request is counted
    // from here.
    const std::size_t before = Im().requests.size();
    Emit(ChatViewEvent::kVideoClicked, &click);
    EXPECT_EQ(blocked, std::vector<std::string>{"v2 1"});
    ASSERT_EQ(Im().requests.size(), before + 1);
    EXPECT_EQ(U(Im().requests.back().ItemId), "i2");
    // The request is for the whole video, not for its small preview picture.
    EXPECT_FALSE(Im().requests.back().Thumbnail);
    // a failed download unblocks the video, and opens nothing
    ASSERT_EQ(Im().receives.size(), 1u);
    log.clear();
    // The result 2 is a failure. The block must be lifted then too, or the video could not be
    // clicked for another try.
    Im().FinishReceive(2);
    EXPECT_EQ(blocked, (std::vector<std::string>{"v2 1", "v2 0"}));
    EXPECT_TRUE(log.empty());
}

TEST_F(ChatMediaTest, APictureOpensInTheViewerOrThePreviewAndAFailedOneIsFetchedAgain) {
    const std::string file = env.dir / "p.png";
    std::ofstream(file) << "png";
    auto& media = OpenWith(kBob, {Item(Msg(kBob, u"p1", 1), {{u"Type", u"Image"}, {u"Id", u"i1"}, {u"FileId", u"f1"}})});
    (void)media;
    ImFileInfo info;
    info.Path = W(file);
    info.State = 4;
    // State 4 with result 2 is a finished but failed transfer, the same pair as the "file failed"
    // row of the menu test.
    info.Result = 2;
    Im().thumbnails[u"i1"] = info;
    ChatMessageEvent open{kBob, u"p1", u"i1"};
    const std::size_t before = Im().requests.size();
    Emit(ChatViewEvent::kImageOpened, &open);
    EXPECT_EQ(log, std::vector<std::string>{"viewer i1"});
    // The viewer opens without waiting, and the failed thumbnail is requested again at the same
    // time.
    ASSERT_EQ(Im().requests.size(), before + 1);  // the failed one again
    EXPECT_TRUE(Im().requests.back().Thumbnail);

    // With both preview switches on, the picture goes to the online preview by message and file
    // id, and the viewer is not opened.
    Config().generalConfig[u"onlinePreview.enable"] = u"true";
    Config().systemProperties[u"custom.desktop.onlinePreview"] = u"true";
    log.clear();
    Emit(ChatViewEvent::kImageOpened, &open);
    EXPECT_EQ(log, std::vector<std::string>{"preview p1 f1"});
    ChatMessageEvent unknown{kBob, u"p9", u"i1"};
    log.clear();
    Emit(ChatViewEvent::kImageOpened, &unknown);
    EXPECT_TRUE(log.empty());
}

TEST_F(ChatMediaTest, OnlyTheCompanysAndItsApplicationsHostsGetTheIdentity) {
    // The company's own host. The article's link spells it "IM.kx.test", so the comparison must
    // ignore case, as host names do.
    GetAccountInfo().runAddr.host = u"im.kx.test";
    ImMsg news = Msg(kNews, u"n1", 1);
    ImNews group;
    group.Items = {{{u"Id", u"a1"}, {u"Url", u"https://IM.kx.test/news/1"}}, {{u"Id", u"a2"}, {u"Url", u"https://evil.example/x"}}};
    news.NewsItems = {group};
    Session().SignIn();
    auto& media = OpenWith(kNews, {news});
    (void)media;
    ChatMessageEvent click{kNews, u"n1", u"a1"};
    Emit(ChatViewEvent::kArticleClicked, &click);
    // The page is not opened with the plain link here: the identity is asked for first, and the
    // link that comes back with it is opened when UserIdentified arrives.
    EXPECT_EQ(Im().identifies, std::vector<std::string>{U(kNews) + " https://IM.kx.test/news/1 CHAT_NEWS"});
    click.objectId = u"a2";
    Emit(ChatViewEvent::kArticleClicked, &click);
    EXPECT_EQ(Im().identifies.size(), 1u);  // the sender's host asks for nothing
    EXPECT_EQ(log.back(), "go " + U(kNews) + " https://evil.example/x");
    // the identified link goes to the conversation's page
    Im().UserIdentified.Emit(kNews, u"https://im.kx.test/news/1?userIdentify=x", u"CHAT_NEWS");
    EXPECT_EQ(log.back(), "go " + U(kNews) + " https://im.kx.test/news/1?userIdentify=x");
    // The last argument says who asked. An answer for another part must leave the page where it
    // is.
    Im().UserIdentified.Emit(kNews, u"https://im.kx.test/other", u"OTHER");
    EXPECT_EQ(log.back(), "go " + U(kNews) + " https://im.kx.test/news/1?userIdentify=x");
}

// An application tab opens its item for the conversation (the group notice's and unknown tabs are not
// this part's); a refused internal link and the application's answer to a background request are toasted.
TEST_F(ChatMediaTest, AnApplicationTabOpensItsItemForTheConversationAndToastsTheAnswer) {
    std::vector<BrowserInfo> pages;
    BrowserPresenter::SetOpenForTesting([&](const BrowserInfo& page) { pages.push_back(page); });
    AppInfo app;
    app.jid = u"oa@raroz.kx.test";
    // Three kinds of link: a web page that opens, one with openMode=background that is requested
    // without a page, and an internal qrn link that nothing here handles.
    app.sessionExt = {{app.jid, u"tab", u"Tab", u"1", u"https://apps.kx.test/oa/tab", 1},
                      {app.jid, u"bg", u"Bg", u"2", u"https://apps.kx.test/oa/bg?openMode=background", 1},
                      {app.jid, u"native", u"Native", u"3", u"qrn://native/none", 1}};
    Applications().Add(app);
    Applications().silentAnswer = {0, 0, u"已提交", u"已提交了", u"Submitted"};
    Open(kBob);
    auto click = [&](const char16_t* appId, const char16_t* entryId) {
        ChatAppTabEvent tab{kBob, appId, entryId};
        Emit(ChatViewEvent::kAppTabClicked, &tab);
    };
    click(u"oa@raroz.kx.test", u"tab");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].key, CString(u"oa@raroz.kx.test"));
    const std::string url = U(pages[0].url), prefix = "https://apps.kx.test/oa/tab?qrnExt=";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
    // The conversation is added to the link as JSON in URL-safe Base64, with the short name "bob"
    // and not the full id.
    EXPECT_EQ(Base64::DecodeUrlSafe(url.substr(prefix.size())), R"({"itemType":"sessionExt","sessionId":"bob","sessionType":"user"})");
    // The group notice's tab belongs to another part, which opens its page with the conversation
    // as key. An unknown entry and empty ids open nothing.
    click(u"__GROUP_NOTICE_ID__", u"__GROUP_NOTICE_ID__---extid");
    click(u"oa@raroz.kx.test", u"gone");
    click(u"", u"");
    // only the group part's notice page came (keyed by the conversation)
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].key, CString(kBob));
    EXPECT_TRUE(Applications().silent.empty());
    EXPECT_EQ(View().Count("Toast"), 0);

    click(u"oa@raroz.kx.test", u"native");
    // The blank after the id makes the count match a toast of bob's conversation and no longer id
    // that starts the same way.
    EXPECT_EQ(View().Count("Toast " + U(kBob) + " "), 1);
    View().calls.clear();
    click(u"oa@raroz.kx.test", u"bg");
    ASSERT_EQ(Applications().silent.size(), 1u);
    EXPECT_EQ(View().calls, std::vector<std::string>{"Toast " + U(kBob) + " 已提交"});
    // a failed request shows nothing
    Applications().silentAnswer.result = -1;
    click(u"oa@raroz.kx.test", u"bg");
    // The log was not cleared, so the one toast is that of the successful request; the failed one
    // added none.
    EXPECT_EQ(View().Count("Toast"), 1);
    BrowserPresenter::SetOpenForTesting({});
}

TEST_F(ChatMediaTest, AvatarsOpenTheConversationOrTheProfileAndReeditRefillsTheInput) {
    auto& media = OpenWith(kRoom, {Msg(kRoom, u"r1", 1, kBob), Msg(kRoom, u"r2", 2, kMe)});
    (void)media;
    ChatMessageEvent click{kRoom, u"r1", CString()};
    Emit(ChatViewEvent::kAvatarClicked, &click);
    click.messageId = u"r2";
    Emit(ChatViewEvent::kAvatarClicked, &click);
    EXPECT_EQ(log, (std::vector<std::string>{"chat " + U(kBob), "chat " + U(kMe)}));

    // The text of a recalled message is kept by the controller under its id. Clicking to edit it
    // again puts that text into the input of the same room.
    Im().cachedTexts[u"r9"] = u"take two";
    ChatMessageEvent reedit{kRoom, u"r9", CString()};
    Emit(ChatViewEvent::kReedit, &reedit);
    EXPECT_TRUE(View().Saw("InsertEdit " + U(kRoom) + " Text"));
    Emit(ChatViewEvent::kReedit, &click);  // nothing kept for it: nothing inserted
    EXPECT_EQ(View().Count("InsertEdit"), 1);
}

TEST_F(ChatMediaTest, UnreadVoicesPlayOneAfterAnotherAndAClickStopsThePlayingOne) {
    sound::testing::FakePlayerBackend backend;
    backend.SetTimes(60000, 0);
    std::vector<ImMsg> voices;
    for (int i = 1; i <= 3; ++i) {
        const CString id = W("v" + std::to_string(i)), item = W("i" + std::to_string(i));
        // The first two are unread and the third is read, so the chain of playing has a place to
        // stop.
        voices.push_back(Item(Msg(kBob, id, i), {{u"Type", u"Voice"}, {u"Id", item}, {u"IsRead", i == 3 ? u"True" : u"False"}}));
        const std::filesystem::path clip = std::string(env.dir / ("clip" + std::to_string(i) + ".wav"));
        std::ofstream(clip) << "RIFF";
        ImFileInfo info;
        info.Path = W(clip.string());
        Im().files[item] = info;
    }
    auto& media = OpenWith(kBob, voices);
    ChatMessageEvent click{kBob, u"v1", CString()};
    Emit(ChatViewEvent::kVoiceClicked, &click);
    EXPECT_EQ(U(media.PlayingVoiceId()), "v1");
    // the first ends: the next unread one plays; the read third does not follow
    ASSERT_TRUE(backend.EndOfStream(0));
    // The end is handled through the run loop, so the next voice does not play yet when
    // EndOfStream returns.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return media.PlayingVoiceId() == u"v2"; }));
    ASSERT_TRUE(backend.EndOfStream(1));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return media.PlayingVoiceId().IsEmpty(); }));
    EXPECT_EQ(backend.LivePlayers(), 0);

    // a click on the playing one stops it and starts nothing
    click.messageId = u"v3";
    Emit(ChatViewEvent::kVoiceClicked, &click);
    EXPECT_EQ(U(media.PlayingVoiceId()), "v3");
    Emit(ChatViewEvent::kVoiceClicked, &click);
    EXPECT_TRUE(media.PlayingVoiceId().IsEmpty());
    AudioPlayInfo info;
    // The media part and the player each keep a state of their own, so the stop is checked in
    // both.
    EXPECT_FALSE(AudioPlayer::GetInstance()->GetPlayState(u"v3", info) && info.state == AudioPlayInfo::kPlaying);
    // The player has to go before backend, a local of this test, is destroyed.
    AudioPlayer::DestroyInstance();
}

}  // namespace chat_media_test
