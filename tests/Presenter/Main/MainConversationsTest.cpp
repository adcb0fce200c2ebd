// The recent-conversation list over a recording main window and the conversation list the test fills,
// and the new messages of the message controller double: the unread store, the chat window's stand-in
// and the message sound over a player the test counts.
#include "Presenter/Main/MainConversations.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Service/BFrdRecord.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/Ctrl_/testing/InMemoryNotify.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/VizRecords.h"
#include "Module/Service/Timer.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Main/ImNotifyPresenter.h"
#include "Presenter/Main/MainIm.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/testing/RecordingImNotifyView.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "Module/Service/ViewRegistry.h"
#include "platform/sound/PlaySound.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace mainconversationstest {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kCarol = u"carol@kx.test";
constexpr const char16_t* kRoom = u"room0001@xqconference.kx.test";

// Friend applications the test lists; everything else does nothing.
class ListedRequests : public ICtrl_BFriend, public ModuleImpl<ListedRequests> {
public:
    void GetFriends(std::vector<CString>& out) override { out.clear(); }
    bool IsFriend(const CString&) override { return false; }
    void GetApplyRecords(int start, int count, std::vector<BFrdRecord>& out) override {
        for (int i = start; i < start + count && i < static_cast<int>(records.size()); ++i) out.push_back(records[static_cast<size_t>(i)]);
    }
    const BFrdRecord* FindApplyRecord(const CString&) override { return nullptr; }
    void ClearApplyRecords() override {}
    int GetUnreadCount() override { return 0; }
    bool HasPendingApply() override { return false; }
    void Apply(const std::vector<CString>&, const std::vector<CString>&, ReplyFn, AsyContext*) override {}
    void DelFriends(const std::vector<CString>&) override {}
    void AcceptApply(const CString&) override {}
    void RefuseApply(const CString&) override {}
    void CancelApply(const CString&) override {}
    void MarkRead(const CString&) override {}
    void MarkAllRead() override { ++allRead; }
    bool IsFriendEnabled() override { return true; }
    void UpdateIncTimestamp(const Poco::LocalDateTime&) override {}
    std::vector<BFrdRecord> records;
    int allRead = 0;
};

BFrdRecord Request(const CString& id, int state, int read, const CString& resource = u"") {
    BFrdRecord r;
    r.Id = r.Peer = id;
    r.State = state;
    r.IsRead = read;
    r.Op = FullJid(id, resource);
    return r;
}

// The chat window's stand-in: the open conversations, and what reached it.
class ChatStandIn : public IConversationWindows {
public:
    void OpenChatSession(const CString& id, const CString&) override { calls.push_back("open " + U(id)); }
    void ShowInfo(const CString&, const CString&) override {}
    bool IsSessionOpen(const CString& id) override { return open.count(id) != 0; }
    void OnSessionActivated(const CString& id, const ImMsg& msg, bool quiet) override {
        calls.push_back("shown " + U(id) + " " + U(msg.Id) + (quiet ? " quiet" : ""));
    }
    void SetActiveSession(const CString& id) override { calls.push_back("active " + U(id)); }
    void ShowFriendRequests() override { calls.push_back("friends"); }
    std::set<CString> open;
    std::vector<std::string> calls;
};

ConversationInfo Entry(const CString& id, const CString& content, const CString& inner = CString(), bool top = false) {
    ConversationInfo e;
    e.Id = id;
    e.Content = content;
    e.InnerId = inner;
    e.IsTop = top;
    return e;
}

// `n` entries "p1000@kx.test", "p1001@kx.test", ... with the texts "text0", "text1", ...; their ids in `ids`.
std::vector<ConversationInfo> NumberedEntries(std::size_t n, std::vector<CString>& ids) {
    std::vector<ConversationInfo> entries;
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(W("p" + std::to_string(1000 + i) + "@kx.test"));
        entries.push_back(Entry(ids.back(), W("text" + std::to_string(i))));
    }
    return entries;
}

ImMsg Msg(const CString& id, const CString& session, const CString& text = u"hi") {
    ImMsg msg;
    msg.Id = id;
    msg.From = session;
    msg.FromAs = session;
    msg.SessionId = session;
    msg.CItems = {{{u"Type", u"Text"}, {u"Text", text}}};
    return msg;
}

class MainConversationsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        RegisterModuleOf<ICtrl_Notify, InMemoryNotify>();
        RegisterModuleOf<ICtrl_BFriend, ListedRequests>();
        RegisterModuleOf<ITimer, CTimer>();
        CommonCallFixture::SetUp();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        std::filesystem::create_directories(env.dir / "App/res/voice");
        std::filesystem::copy_file(std::string(KX_SOURCE_DIR "/res/voice/msg.wav"), env.dir / "App/res/voice/msg.wav");
        Card(kBob, {{u"name", u"", u"Bob"}});
        Card(kCarol, {{u"name", u"", u"Carol"}});
        MainPresenter::SetConversationWindows(&chat);
        parts = std::make_unique<MainConversations>(&view);
        im = std::make_unique<MainIm>();
    }
    void TearDown() override {
        if (popup) {
            popup->CloseView();  // the presenter goes with it
            popup.reset();
        }
        ViewRegistry::Instance().Reset();
        parts.reset();
        im.reset();  // ends the unread store
        // the message sound still playing is stopped by the next one, which finds no file
        std::filesystem::remove(env.dir / "App/res/voice/msg.wav");
        CommonCall::PlayMessageSound();
        MainPresenter::SetConversationWindows(nullptr);
        CommonCallFixture::TearDown();
    }
    RecordingConversations& List() { return *ModuleSingleton<RecordingConversations>::s_instance; }
    ICtrl_Im& Im() { return *ModuleSingleton<RecordingImFilesCtrl>::s_instance; }
    InMemoryNotify& Notify() { return *ModuleSingleton<InMemoryNotify>::s_instance; }
    ListedRequests& Requests() { return *ModuleSingleton<ListedRequests>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    UnreadImCache& Store() { return *UnreadImCache::Instance(); }

    // The list loaded with these entries and every row shown; the calls so far forgotten.
    void Load(std::vector<ConversationInfo> entries) {
        List().entries = std::move(entries);
        List().Loaded.Emit();
        Tick();  // the list on the page
        std::vector<CString> ids;
        for (const auto& e : List().entries) ids.push_back(e.Id);
        view.Event.Emit2(MainViewEvent::ConvListShown, &ids);
        for (std::size_t slice = 0; slice <= ids.size() / MainConversations::kFillRows; ++slice) Tick();
        view.calls.clear();
        view.convRows.clear();
    }
    void Change(int kind, std::vector<CString> ids) { List().Changed.Emit(ConversationChange{kind, std::move(ids)}); }
    const ConvListItem& LastRow() { return view.convRows.back().back(); }
    // The popup's presenter with its recording view.
    RecordingImNotifyView& Popup() {
        RecordingImNotifyView::Register();
        ImNotifyPresenter::Create();
        popup.reset(RecordingImNotifyView::last);
        popup->calls.clear();
        return *popup;
    }

    // The UI thread's next timer tick.
    void Tick() { Advance(MainIm::kSliceIntervalMs); }
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    // An organisation change, refreshed once its wait is over.
    void OrgChange() {
        Org().OrgChanged.Emit(nullptr);
        Advance(MainConversations::kOrgRefreshMs);
    }

    win32::ManualTickSource clock;
    RecordingMainView view;
    ChatStandIn chat;
    sound::testing::FakePlayerBackend player;
    std::unique_ptr<MainConversations> parts;
    std::unique_ptr<MainIm> im;
    std::unique_ptr<RecordingImNotifyView> popup;
};

TEST_F(MainConversationsTest, TheLoadedListSkipsSystemAndEmptyIdsAndFillsTheShownRows) {
    List().entries = {Entry(kBob, u"hello"), Entry(u"SystemId", u"x"), Entry(u"", u"y"), Entry(kRoom, u"hi all", kCarol)};
    // nothing before the list is loaded
    std::vector<CString> early{kBob};
    view.Event.Emit2(MainViewEvent::ConvListShown, &early);
    Store().Add(Msg(u"m0", kBob), false);
    EXPECT_TRUE(view.calls.empty());

    List().Loaded.Emit();
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateRedPointState 0 1"}) << "the list waits for the next tick";
    Tick();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateRedPointState 0 1",
                                                    "InitConvList bob@kx.test,room0001@xqconference.kx.test"}));
    std::vector<CString> shown{kBob, u"SystemId", kRoom};
    view.Event.Emit2(MainViewEvent::ConvListShown, &shown);
    ASSERT_EQ(view.convRows.size(), 1u);
    const auto& rows = view.convRows[0];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, u"Bob");
    EXPECT_EQ(rows[0].text, u"hello");
    EXPECT_EQ(rows[0].unread, 1);
    EXPECT_EQ(rows[1].text, u"Carol\uFF1Ahi all");  // a room's preview names its sender
}

// The rows the page asks for come in slices at the timer's ticks, the top of the list in the asking turn,
// and equal rows made anew; a new list or a logout drops the slices that wait.
TEST_F(MainConversationsTest, ShownRowsAreFilledInSlicesFirstRowsFirstAndANewListOrALogoutDropsTheRest) {
    constexpr std::size_t kRows = 2 * MainConversations::kFillRows + 7;
    std::vector<ConversationInfo> entries;
    std::vector<CString> ids;
    for (std::size_t i = 0; i < kRows; ++i) {
        ids.push_back(W("p" + std::to_string(1000 + i) + "@kx.test"));
        entries.push_back(Entry(ids.back(), W("text" + std::to_string(i)), CString(), i % 9 == 0));
        if (i % 5 == 0) Store().Add(Msg(W("m" + std::to_string(i)), ids.back()), false);
    }
    List().entries = entries;
    List().Loaded.Emit();
    Tick();
    view.Event.Emit2(MainViewEvent::ConvListShown, &ids);
    ASSERT_EQ(view.convRows.size(), 1u) << "the top of the list in the asking turn";
    ASSERT_EQ(view.convRows[0].size(), MainConversations::kFillRows);
    std::vector<ConvListItem> rows;
    for (int tick = 0; tick < 20; ++tick) {
        for (const auto& sent : view.convRows) rows.insert(rows.end(), sent.begin(), sent.end());
        view.convRows.clear();
        if (rows.size() >= kRows) break;
        Tick();
    }
    ASSERT_EQ(rows.size(), kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].id, ids[i]);
        EXPECT_EQ(rows[i].text, entries[i].Content);
        EXPECT_EQ(rows[i].unread, i % 5 == 0 ? 1 : 0);
        EXPECT_EQ(rows[i].top, i % 9 == 0);
    }
    // rows made anew in one turn differ in nothing
    view.calls.clear();
    Langs().TextsUpdatedSignal.Emit();
    EXPECT_TRUE(view.calls.empty());

    for (int logout = 0; logout < 2; ++logout) {
        SCOPED_TRACE(logout ? "logout" : "new list");
        List().Loaded.Emit();
        Tick();
        view.Event.Emit2(MainViewEvent::ConvListShown, &ids);
        ASSERT_EQ(view.convRows.size(), 1u);
        EXPECT_EQ(view.convRows[0].front().id, ids.front());
        if (logout) Session().SignOut(0);
        else List().Loaded.Emit();
        view.convRows.clear();
        for (int tick = 0; tick < 5; ++tick) Tick();
        EXPECT_TRUE(view.convRows.empty());
    }
}

// Rows the user scrolled to ahead of the fill are made and sent in the asking turn, before the slices
// that wait; ids no longer listed are skipped; nothing is sent before the list is loaded or after a logout.
TEST_F(MainConversationsTest, RowsScrolledToAheadOfTheFillAreSentInTheAskingTurn) {
    std::vector<CString> ids;
    List().entries = NumberedEntries(6 * MainConversations::kFillRows, ids);
    std::vector<CString> wanted{ids[40], ids[41], u"gone@kx.test", ids[42]};
    view.Event.Emit2(MainViewEvent::ConvRowsWanted, &wanted);
    EXPECT_TRUE(view.convRows.empty()) << "no list loaded";

    List().Loaded.Emit();
    Tick();
    view.Event.Emit2(MainViewEvent::ConvListShown, &ids);
    view.convRows.clear();  // the top slice
    view.Event.Emit2(MainViewEvent::ConvRowsWanted, &wanted);
    ASSERT_EQ(view.convRows.size(), 1u);
    std::vector<CString> sent;
    for (const ConvListItem& row : view.convRows[0]) sent.push_back(row.id);
    EXPECT_EQ(sent, (std::vector<CString>{ids[40], ids[41], ids[42]}));
    EXPECT_EQ(view.convRows[0][1].text, List().entries[41].Content);
    // the fill still sends every row, in order, those already sent among them
    view.convRows.clear();
    std::vector<CString> filled;
    for (int tick = 0; tick < 10; ++tick) {
        Tick();
        for (const auto& slice : view.convRows)
            for (const ConvListItem& row : slice) filled.push_back(row.id);
        view.convRows.clear();
    }
    EXPECT_EQ(filled, std::vector<CString>(ids.begin() + MainConversations::kFillRows, ids.end()));

    Session().SignOut(0);
    view.Event.Emit2(MainViewEvent::ConvRowsWanted, &wanted);
    EXPECT_TRUE(view.convRows.empty()) << "signed out";
}

// The page's conversation list as main.js keeps it, made from the view's list calls: its ids in order
// and the preview each row shows (none for a placeholder). The ids of each InitConvList and AppendConvList
// are shown back as the page does, which raises their rows.
struct ConvPage {
    std::vector<CString> rows;
    std::map<CString, CString> texts;
    std::size_t initRows = 0, longestAppend = 0;  // the last InitConvList's ids, the most of an AppendConvList

    // Applies the recorded calls and forgets them.
    void Take(RecordingMainView& view) {
        std::vector<std::string> calls;
        for (const std::string& line : view.calls) {
            if (line.rfind("ChangeConvList ", 0) != 0) {
                calls.push_back(line);
                continue;
            }
            // its parts, in order
            std::string rest = line.substr(std::string("ChangeConvList ").size());
            for (std::size_t at; (at = rest.find("; ")) != std::string::npos; rest.erase(0, at + 2)) calls.push_back(rest.substr(0, at));
            calls.push_back(rest);
        }
        view.calls.clear();
        std::vector<std::vector<ConvListItem>> sent;
        sent.swap(view.convRows);
        auto next = sent.begin();
        for (const std::string& line : calls) {
            const std::size_t space = line.find(' ');
            const std::string name = line.substr(0, space);
            std::vector<std::string> words;
            std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            for (char& c : rest) c = c == ',' ? ' ' : c;
            std::istringstream in(rest);
            for (std::string word; in >> word;) words.push_back(word);
            if (name == "UpdateConvList") {
                for (const ConvListItem& row : *next++)
                    if (texts.contains(row.id)) texts[row.id] = row.text;
                continue;
            }
            if (name == "InitConvList") {
                rows.clear();
                texts.clear();
                initRows = words.size();
            }
            std::vector<CString> shown;
            for (const std::string& word : words) {
                const std::size_t at = word.rfind('@');
                const CString id = W(name == "AddConvList" ? word.substr(0, at) : word);
                const auto found = std::find(rows.begin(), rows.end(), id);
                if (name == "DelConvList") {
                    if (found == rows.end()) continue;
                    rows.erase(found);
                    texts.erase(id);
                } else if (found != rows.end()) {
                    continue;  // a row already there stays
                } else if (name == "AddConvList") {
                    const int position = std::stoi(word.substr(at + 1));
                    const bool inside = position >= 0 && position < static_cast<int>(rows.size());
                    rows.insert(inside ? rows.begin() + position : rows.end(), id);
                    texts[id];
                } else if (name == "InitConvList" || name == "AppendConvList") {
                    rows.push_back(id);
                    texts[id];
                    shown.push_back(id);
                }
            }
            if (name == "AppendConvList") longestAppend = std::max(longestAppend, words.size());
            if (!shown.empty()) view.Event.Emit2(MainViewEvent::ConvListShown, &shown);
        }
    }
};

// A long list reaches the page at the ticks after the loading turn: the first kPlaceholderRows, then the
// rest appended in slices, each slice's rows filled as the page asks; the page ends with the list and
// rows of one turn. A new list or a logout drops the placeholders that wait.
TEST_F(MainConversationsTest, ALongListsPlaceholdersFollowInSlicesAndEndAsTheWholeList) {
    constexpr std::size_t kRows = 2 * MainConversations::kPlaceholderRows + 30;
    std::vector<CString> ids;
    const std::vector<ConversationInfo> entries = NumberedEntries(kRows, ids);
    ConvPage page;
    List().entries = entries;
    List().Loaded.Emit();
    page.Take(view);
    EXPECT_TRUE(page.rows.empty()) << "nothing in the loading turn";
    Tick();
    page.Take(view);
    EXPECT_EQ(page.initRows, MainConversations::kPlaceholderRows);
    for (int tick = 0; tick < 40 && page.rows.size() < kRows; ++tick) {
        Tick();
        page.Take(view);
    }
    EXPECT_EQ(page.rows, ids);
    EXPECT_EQ(page.longestAppend, MainConversations::kPlaceholderRows);
    for (int tick = 0; tick < 40; ++tick) {
        Tick();
        page.Take(view);
    }
    for (std::size_t i = 0; i < kRows; ++i) EXPECT_EQ(page.texts[ids[i]], entries[i].Content) << i;
    view.calls.clear();
    Langs().TextsUpdatedSignal.Emit();  // rows made anew in one turn differ in nothing
    EXPECT_TRUE(view.calls.empty());

    for (int logout = 0; logout < 2; ++logout) {
        SCOPED_TRACE(logout ? "logout" : "new list");
        List().entries = entries;
        List().Loaded.Emit();
        Tick();  // the first placeholders on the page, the rest waiting
        if (logout) Session().SignOut(0);
        else {
            List().entries.resize(3);
            List().Loaded.Emit();
        }
        view.calls.clear();
        for (int tick = 0; tick < 5; ++tick) Tick();
        for (const std::string& call : view.calls) EXPECT_NE(call.rfind("AppendConvList", 0), 0u) << call;
    }
}

// Each turn of a long list's fill, a tick's or the page's asking one, sends at most one script: one
// slice of rows, of placeholders or of a refresh, never more than kFillRows rows. The page ends with the
// whole list, each row as the controller has it, and a refresh of the kept list keeps to the same bound.
TEST_F(MainConversationsTest, EachTurnOfALongListsFillSendsOneBoundedScriptAndThePageEndsAsTheList) {
    constexpr std::size_t kRows = 3 * MainConversations::kPlaceholderRows + 11;
    std::vector<CString> ids;
    const std::vector<ConversationInfo> entries = NumberedEntries(kRows, ids);
    const auto bounded = [&](const char* turn, int tick) {
        std::size_t scripts = 0, rows = 0;
        for (const std::string& call : view.calls) scripts += call.rfind("UpdateRedPointState", 0) != 0;
        for (const auto& sent : view.convRows) rows += sent.size();
        EXPECT_LE(scripts, 1u) << turn << " " << tick;
        EXPECT_LE(rows, MainConversations::kFillRows) << turn << " " << tick;
    };
    ConvPage page;
    List().entries = entries;
    List().Loaded.Emit();
    page.Take(view);
    for (int tick = 0; tick < 80; ++tick) {
        Tick();
        bounded("tick", tick);
        page.Take(view);  // the page asks for the rows of the placeholders it got
        bounded("asking turn", tick);
    }
    EXPECT_EQ(page.rows, ids);
    for (std::size_t i = 0; i < kRows; ++i) EXPECT_EQ(page.texts[ids[i]], entries[i].Content) << i;

    // new texts: every row made anew, the changed ones sent, a slice a tick
    for (ConversationInfo& e : List().entries) e.Content += u"!";
    Langs().TextsUpdatedSignal.Emit();
    bounded("refresh", -1);
    page.Take(view);
    for (int tick = 0; tick < 20; ++tick) {
        Tick();
        bounded("refresh tick", tick);
        page.Take(view);
    }
    for (std::size_t i = 0; i < kRows; ++i) EXPECT_EQ(page.texts[ids[i]], entries[i].Content + u"!") << i;
}

// A refresh while the list waits for its tick (the directory's names arrive as the list loads) sends no
// row the page could not take: the list's fill makes the rows from the new copies, its top in the turn the
// page asks for it.
TEST_F(MainConversationsTest, ARefreshBeforeTheListIsOnThePageLeavesTheRowsToItsFill) {
    constexpr std::size_t kRows = 4 * MainConversations::kFillRows;
    std::vector<CString> ids;
    const std::vector<ConversationInfo> entries = NumberedEntries(kRows, ids);
    ConvPage page;
    List().entries = entries;
    List().Loaded.Emit();
    for (ConversationInfo& e : List().entries) e.Content += u"!";
    Langs().TextsUpdatedSignal.Emit();
    EXPECT_TRUE(view.convRows.empty()) << "no row before the list";
    Tick();
    page.Take(view);  // the list: the page asks for its rows
    ASSERT_EQ(page.initRows, kRows);
    page.Take(view);  // the top slice, made in the asking turn
    for (std::size_t i = 0; i < MainConversations::kFillRows; ++i) EXPECT_EQ(page.texts[ids[i]], entries[i].Content + u"!") << i;
    for (int tick = 0; tick < 10; ++tick) {
        Tick();
        page.Take(view);
    }
    for (std::size_t i = 0; i < kRows; ++i) EXPECT_EQ(page.texts[ids[i]], entries[i].Content + u"!") << i;
}

// Changes that come while a long list's placeholders wait (or before the list is on the page) place
// none of them in their turn: a row whose place lies in the waiting tail joins it. The page ends as the
// controller's list, each row as the controller has it, as when every placeholder was placed first.
TEST_F(MainConversationsTest, ChangesWhilePlaceholdersWaitLeaveThemToTheTicksAndThePageEndsAsTheList) {
    constexpr int kRows = 2 * static_cast<int>(MainConversations::kPlaceholderRows) + 30;
    const auto id = [](int i) { return W("p" + std::to_string(1000 + i) + "@kx.test"); };
    // moves entry `from` to `to` with a new preview, as a new message does
    const auto move = [&](int from, int to) {
        auto& list = List().entries;
        ConversationInfo e = list[static_cast<std::size_t>(from)];
        e.Content = u"moved";
        list.erase(list.begin() + from);
        list.insert(list.begin() + to, e);
        return e.Id;
    };
    struct Case {
        const char* name;
        bool shown;  // the list's first placeholders on the page when the change comes
        std::function<ConversationChange()> change;
    };
    const std::vector<Case> cases = {
        {"a tail row to the top", true, [&] { return ConversationChange{ConversationChange::kUpdated, {move(120, 0)}}; }},
        {"a page row into the tail", true, [&] { return ConversationChange{ConversationChange::kUpdated, {move(3, 100)}}; }},
        {"a page row to the tail's end", true, [&] { return ConversationChange{ConversationChange::kUpdated, {move(0, kRows - 1)}}; }},
        {"a tail row within the tail", true, [&] { return ConversationChange{ConversationChange::kPinned, {move(110, 60)}}; }},
        {"a page row within the page", true, [&] { return ConversationChange{ConversationChange::kUpdated, {move(40, 2)}}; }},
        {"rows of the page and the tail together", true, [&] {
             const CString a = move(90, 0), b = move(5, 75);
             return ConversationChange{ConversationChange::kUpdated, {b, a}};
         }},
        {"a new conversation in the tail", true, [&] {
             List().entries.insert(List().entries.begin() + 70, Entry(u"new@kx.test", u"new"));
             return ConversationChange{ConversationChange::kUpdated, {u"new@kx.test"}};
         }},
        {"removals from the page and the tail", true, [&] {
             const CString a = List().entries[1].Id, b = List().entries[100].Id;
             List().entries.erase(List().entries.begin() + 100);
             List().entries.erase(List().entries.begin() + 1);
             return ConversationChange{ConversationChange::kRemoved, {a, b}};
         }},
        {"a tail row to the top before the list is shown", false, [&] { return ConversationChange{ConversationChange::kUpdated, {move(120, 0)}}; }},
        {"a removal before the list is shown", false, [&] {
             const CString a = List().entries[0].Id;
             List().entries.erase(List().entries.begin());
             return ConversationChange{ConversationChange::kRemoved, {a}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List().entries.clear();
        for (int i = 0; i < kRows; ++i) List().entries.push_back(Entry(id(i), W("text" + std::to_string(i))));
        ConvPage page;
        List().Loaded.Emit();
        if (c.shown) Tick();
        page.Take(view);
        const std::size_t before = page.rows.size();

        List().Changed.Emit(c.change());
        for (const std::string& call : view.calls) {
            EXPECT_NE(call.rfind("AppendConvList", 0), 0u) << "in the change's turn: " << call;
            EXPECT_NE(call.rfind("InitConvList", 0), 0u) << "in the change's turn: " << call;
        }
        page.Take(view);
        EXPECT_LE(page.rows.size(), before + 2);

        for (int tick = 0; tick < 60; ++tick) {
            Tick();
            page.Take(view);
        }
        std::vector<CString> listed;
        for (const ConversationInfo& e : List().entries) listed.push_back(e.Id);
        EXPECT_EQ(page.rows, listed);
        EXPECT_LE(page.longestAppend, MainConversations::kPlaceholderRows);
        for (const ConversationInfo& e : List().entries) EXPECT_EQ(page.texts[e.Id], e.Content) << U(e.Id);
    }
}

TEST_F(MainConversationsTest, ChangesMoveRowsAndRefreshOnlyTheFieldsOfTheirKind) {
    Load({Entry(kBob, u"one"), Entry(kCarol, u"two")});
    // facts that change behind the rows: a presence (refreshed by neither kind) and a preview
    Status().SetPresence(kCarol, u"kx", 1);
    List().entries = {Entry(kCarol, u"three"), Entry(kBob, u"one")};
    Store().Add(Msg(u"m1", kCarol), false);
    view.calls.clear();
    view.convRows.clear();

    Change(ConversationChange::kUpdated, {kCarol});
    // removed, placed again and refreshed in one script
    EXPECT_EQ(view.calls, std::vector<std::string>{
                              "ChangeConvList DelConvList carol@kx.test; AddConvList carol@kx.test@0; UpdateConvList carol@kx.test"});
    EXPECT_EQ(LastRow().text, u"three");
    EXPECT_EQ(LastRow().unread, 1);
    EXPECT_EQ(LastRow().presence, 1);  // not a field of the change
    // the presence's own change refreshes it, and only it
    view.calls.clear();
    Status().StatusChanged.Emit(std::vector<CString>{kCarol});
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateConvList carol@kx.test"});
    EXPECT_EQ(LastRow().presence, 2);
    EXPECT_EQ(LastRow().text, u"three");

    view.calls.clear();
    List().entries = {Entry(kBob, u"changed", CString(), true), Entry(kCarol, u"three")};
    Change(ConversationChange::kPinned, {kBob});
    EXPECT_EQ(view.calls, std::vector<std::string>{
                              "ChangeConvList DelConvList bob@kx.test; AddConvList bob@kx.test@0; UpdateConvList bob@kx.test"});
    EXPECT_TRUE(LastRow().top);
    EXPECT_EQ(LastRow().text, u"one");  // a pin refreshes the pin only

    // the menu pins and unpins through the controller; removing marks read and deletes
    MainViewEvent::MenuCommandArgs unpin{MainConversations::kCmdUntop, kBob};
    view.Event.Emit2(MainViewEvent::MenuCommand, &unpin);
    EXPECT_EQ(List().pins, std::vector<std::string>{"top bob@kx.test 0"});
    MainViewEvent::MenuCommandArgs remove{MainConversations::kCmdRemove, kBob};
    view.Event.Emit2(MainViewEvent::MenuCommand, &remove);
    EXPECT_EQ(List().removed, std::vector<std::string>{"bob@kx.test"});

    // both removed: the empty tip
    view.calls.clear();
    List().entries.clear();
    Change(ConversationChange::kRemoved, {kBob, kCarol});
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ChangeConvList DelConvList bob@kx.test carol@kx.test", "InitConvList "}));
}

TEST_F(MainConversationsTest, AnOrganisationChangeRefreshesOnlyTheRowsItChangedUnlessTheListChanged) {
    Load({Entry(kBob, u"one"), Entry(kRoom, u"hi", kCarol), Entry(kCarol, u"two")});
    OrgChange();
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateRedPointState 0 0"});

    // a name only the directory knows: the rows that show it, in the list's order, and nothing else
    view.calls.clear();
    Card(kCarol, {{u"name", u"", u"Caroline"}});
    OrgChange();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateConvList room0001@xqconference.kx.test carol@kx.test",
                                                    "UpdateRedPointState 0 0"}));
    EXPECT_EQ(view.convRows[0][0].text, u"Caroline\uFF1Ahi");
    EXPECT_EQ(view.convRows[0][1].title, u"Caroline");

    // a row moved by the controller is where the page has it: still no new list
    view.calls.clear();
    List().entries = {Entry(kCarol, u"three"), Entry(kBob, u"one"), Entry(kRoom, u"hi", kCarol)};
    Change(ConversationChange::kUpdated, {kCarol});
    view.calls.clear();
    OrgChange();
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateRedPointState 0 0"});

    // the controller's list differs from the page's (a conversation it did not announce): a new list
    const CString dave = u"dave@kx.test";
    List().entries.push_back(Entry(dave, u"four"));
    view.calls.clear();
    OrgChange();
    Tick();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateRedPointState 0 0",
                                                    "InitConvList carol@kx.test,bob@kx.test,room0001@xqconference.kx.test,dave@kx.test"}));
}

TEST_F(MainConversationsTest, NewTextsKeepTheListButAnEmptyListsTipIsMadeAgain) {
    Load({Entry(kBob, u"one")});
    Langs().TextsLoadedSignal.Emit();
    EXPECT_TRUE(view.calls.empty());
    List().entries.clear();
    Change(ConversationChange::kRemoved, {kBob});
    view.calls.clear();
    Langs().TextsUpdatedSignal.Emit();
    Tick();
    EXPECT_EQ(view.calls, std::vector<std::string>{"InitConvList "});
}

TEST_F(MainConversationsTest, AfterALogoutNothingReachesThePageAndSystemIdsNeverDo) {
    Load({Entry(kBob, u"one")});
    Change(ConversationChange::kUpdated, {u"SystemId", u""});
    EXPECT_TRUE(view.calls.empty());
    Session().SignOut(0);
    Change(ConversationChange::kRemoved, {kBob});
    Store().Add(Msg(u"m1", kBob), false);
    std::vector<CString> shown{kBob};
    view.Event.Emit2(MainViewEvent::ConvRightClicked, &shown[0]);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(MainConversationsTest, AStatusOnlyCardChangeRefreshesNamesWithoutThePicture) {
    const CString consult = u"help@dururodi.kx.test~bob@kx.test";
    Load({Entry(kBob, u"one"), Entry(kRoom, u"hi", kBob), Entry(consult, u"asked"), Entry(u"help@dururodi.kx.test~carol@kx.test", u"x")});
    VCard old = *Org().GetVCard(kBob, false);
    VCard& card = Card(kBob, {{u"name", u"", u"Bob"}, {u"status", u"", u"inactive"}});
    Avatars().asked.clear();
    Org().VCardChanged.Emit(&old, &card);
    EXPECT_TRUE(Avatars().asked.empty());
    ASSERT_EQ(view.convRows.size(), 2u);  // the names (his consult conversation's first), then the room's preview by its sender
    ASSERT_EQ(view.convRows[0].size(), 2u);
    EXPECT_EQ(view.convRows[0][0].id, consult);
    EXPECT_EQ(view.convRows[0][1].id, kBob);
    EXPECT_EQ(view.convRows[1][0].id, kRoom);

    VCard renamed = card;
    renamed.SetName(u"Robert");
    Org().VCardChanged.Emit(&card, &renamed);
    EXPECT_FALSE(Avatars().asked.empty());  // a new name may draw a new picture
}

// The copies are the list as read whole with the changes since over it: a sender's new name reaches
// the previews of the rooms whose last message is his, read or changed since, and no other.
TEST_F(MainConversationsTest, ACardChangeFindsTheSendersRoomsReadWholeOrChangedSince) {
    const auto room = [](int n) { return W("room000" + std::to_string(n) + "@xqconference.kx.test"); };
    Load({Entry(room(1), u"a", kBob), Entry(room(2), u"b", kBob), Entry(room(3), u"c", kBob), Entry(room(4), u"d", kCarol)});
    // room 2 removed; room 3's last message now carol's, room 4's bob's; room 5 new, from bob
    List().entries = {Entry(room(5), u"e", kBob), Entry(room(4), u"d2", kBob), Entry(room(3), u"c2", kCarol), Entry(room(1), u"a", kBob)};
    Change(ConversationChange::kRemoved, {room(2)});
    Change(ConversationChange::kUpdated, {room(5), room(4), room(3)});
    view.convRows.clear();
    const VCard old = *Org().GetVCard(kBob, false);
    VCard& card = Card(kBob, {{u"name", u"", u"Robert"}});
    Org().VCardChanged.Emit(&old, &card);
    ASSERT_EQ(view.convRows.size(), 1u);
    std::vector<std::string> rows;
    for (const ConvListItem& row : view.convRows[0]) rows.push_back(U(row.id) + " " + U(row.text));
    EXPECT_EQ(rows, (std::vector<std::string>{"room0001@xqconference.kx.test Robert\xEF\xBC\x9A" "a",
                                              "room0004@xqconference.kx.test Robert\xEF\xBC\x9A" "d2",
                                              "room0005@xqconference.kx.test Robert\xEF\xBC\x9A" "e"}));
}

TEST_F(MainConversationsTest, OpeningARowGoesToTheChatWindowAndNotificationsToTheFriendRequests) {
    Load({Entry(kBob, u"one"), Entry(u"NtyId", u"req")});
    CString bob = kBob, notice = u"NtyId";
    view.Event.Emit2(MainViewEvent::ConvOpened, &bob);
    view.Event.Emit2(MainViewEvent::ConvOpened, &notice);
    EXPECT_EQ(chat.calls, (std::vector<std::string>{"open bob@kx.test", "friends"}));
}

TEST_F(MainConversationsTest, NewMessagesFeedTheStoreOrTheOpenChatAndPlayTheSoundWhenTheyShould) {
    Load({Entry(kBob, u"one"), Entry(kRoom, u"hi")});
    Notify().types[kRoom] = ICtrl_Notify::kMuted;
    chat.open = {kCarol};
    const struct {
        const char* name;
        ImMsg msg;
        int quiet;
        const char16_t* playSetting;  // null: the key is missing
        int sounds;
    } cases[] = {
        {"plain", Msg(u"a1", kBob), 0, nullptr, 1},
        {"quiet", Msg(u"a2", kBob), 1, nullptr, 0},
        {"muted", Msg(u"a3", kRoom), 0, nullptr, 0},
        {"muted, mentioned", [] { ImMsg m = Msg(u"a4", kRoom, u"@all look"); m.From = kBob; return m; }(), 0, nullptr, 1},
        {"sound off", Msg(u"a5", kBob), 0, u"0", 0},
        {"open chat", Msg(u"a6", kCarol), 0, u"1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.playSetting) GetUserConfig()->SetString(MainIm::kPlayImSound, c.playSetting);
        const int before = player.OpenedCount();
        Im().ImArrived.Emit(c.msg, c.quiet);
        sound::WaitForSoundChannel();
        EXPECT_EQ(player.OpenedCount() - before, c.sounds);
    }
    EXPECT_EQ(Store().GetCount(kBob), 2);  // the quiet one is kept, not counted
    EXPECT_EQ(Store().GetCount(kRoom), 2);
    EXPECT_EQ(Store().GetCount(kCarol), 0);
    EXPECT_EQ(chat.calls, std::vector<std::string>{"shown carol@kx.test a6"});
    // a sent message is quiet
    Im().ImSending.Emit(Msg(u"s1", kCarol));
    EXPECT_EQ(chat.calls.back(), "shown carol@kx.test s1 quiet");
}

TEST_F(MainConversationsTest, ABatchPlaysOneSoundAfterItEndsAndStoresProcessedRequestsQuietly) {
    std::vector<ImEvent> batch(5);
    for (int i = 0; i < 5; ++i) batch[static_cast<size_t>(i)].Msg = Msg(W("b" + std::to_string(i)), i % 2 ? kBob : kCarol);
    batch[4].Handled = 1;  // read elsewhere: not stored
    Requests().records = {Request(u"x@kx.test", BFrdRecord::kApply, 0), Request(u"y@kx.test", BFrdRecord::kApply, 1),
                          Request(u"z@kx.test", BFrdRecord::kAcceptApply, 0)};
    Im().ImsArrived.Emit(batch);
    sound::WaitForSoundChannel();
    EXPECT_EQ(player.OpenedCount(), 0);
    Im().SyncDone.Emit();
    sound::WaitForSoundChannel();
    EXPECT_EQ(player.OpenedCount(), 1);
    EXPECT_EQ(Store().GetCount(kBob), 2);
    EXPECT_EQ(Store().GetCount(kCarol), 2);
    EXPECT_EQ(Store().GetCount(u"NtyId"), 1);  // the read request is kept quietly
    Im().SyncDone.Emit();                      // the next end reads the same requests again
    EXPECT_EQ(Store().GetCount(u"NtyId"), 1);
    // a list holding a request twice (its push came while the list was asked for) counts it once
    std::vector<BFrdRecord> twice{Request(u"u@kx.test", BFrdRecord::kApply, 0),
                                  Request(u"u@kx.test", BFrdRecord::kApply, 0)};
    Requests().RecordsChanged.Emit(ICtrl_BFriend::kFromSync, &twice);
    EXPECT_EQ(Store().GetCount(u"NtyId"), 2);

    // reads: a whole conversation, or some of its messages
    Im().MsgsRead.Emit({SessionReadInfo{kBob, 0, {}}, SessionReadInfo{kCarol, 1, {u"b0"}}});
    EXPECT_EQ(Store().GetCount(kBob), 0);
    EXPECT_EQ(Store().GetCount(kCarol), 1);

    // an application accepted on this kind of client opens the conversation with its party
    std::vector<BFrdRecord> pushed{Request(u"w@kx.test", BFrdRecord::kDoAcceptApply, 1, u"kx"),
                                   Request(u"v@kx.test", BFrdRecord::kDoAcceptApply, 1, u"mobile")};
    Requests().RecordsChanged.Emit(ICtrl_BFriend::kFromPush, &pushed);
    EXPECT_EQ(chat.calls, std::vector<std::string>{"open w@kx.test"});
}

TEST_F(MainConversationsTest, ThePopupListsConversationsWhoseMessagesCountInOrderOfArrival) {
    RecordingImNotifyView& box = Popup();
    Notify().types[kRoom] = ICtrl_Notify::kMuted;
    Store().Add(Msg(u"a1", kBob), false);
    Store().Add(Msg(u"a2", kCarol), true);  // quiet: no row
    Store().Add(Msg(u"a3", kRoom), false);  // muted: no row
    Store().Add(Msg(u"a4", kBob), false);
    EXPECT_EQ(box.Rows(), "bob@kx.test:2");
    ImMsg mention = Msg(u"a5", kRoom, u"@all look");
    mention.From = kBob;
    Store().Add(mention, false);
    EXPECT_EQ(box.Rows(), "bob@kx.test:2,room0001@xqconference.kx.test:2");
    EXPECT_EQ(box.rows[0].name, u"Bob");

    // reading some messages lowers the count; reading all removes the row
    Store().Remove(kBob, {u"a1"});
    EXPECT_EQ(box.Rows(), "bob@kx.test:1,room0001@xqconference.kx.test:2");
    Store().RemoveSession(kRoom);
    EXPECT_EQ(box.Rows(), "bob@kx.test:1");
    // unmuting brings back what waits; muting hides it unless it mentions the user
    Store().Add(Msg(u"a6", kCarol), false);
    Notify().types[kCarol] = ICtrl_Notify::kMuted;
    Notify().TypeChanged.Emit(kCarol, ICtrl_Notify::kMuted);
    EXPECT_EQ(box.Rows(), "bob@kx.test:1");
    Notify().types[kCarol] = 2;
    Notify().TypeChanged.Emit(kCarol, 2);
    EXPECT_EQ(box.Rows(), "bob@kx.test:1,carol@kx.test:1");
}

TEST_F(MainConversationsTest, IgnoreAllDropsTheRowsUntilTheNextMessageBringsEveryConversationBack) {
    RecordingImNotifyView& box = Popup();
    Load({Entry(kBob, u"one"), Entry(kCarol, u"two")});
    Store().Add(Msg(u"a1", kBob), false);
    Store().Add(Msg(u"a2", kCarol), false);
    box.Event.Emit2(2, CString());
    EXPECT_EQ(box.Rows(), "");
    EXPECT_EQ(Store().GetCount(kBob), 1);  // the messages stay
    box.Event.Emit2(2, CString());          // twice is once
    Store().Add(Msg(u"a3", kCarol), false);
    EXPECT_EQ(box.Rows(), "bob@kx.test:1,carol@kx.test:2");

    // a row opens its conversation, "Open all" every one
    box.Event.Emit2(0, CString(kBob));
    box.Event.Emit2(1, CString());
    EXPECT_EQ(chat.calls, (std::vector<std::string>{"open bob@kx.test", "open bob@kx.test", "open carol@kx.test"}));
    // closing the view ends the presenter
    box.CloseView();
    EXPECT_EQ(ImNotifyPresenter::Instance(), nullptr);
    Store().Add(Msg(u"a4", kBob), false);
    EXPECT_EQ(box.Rows(), "bob@kx.test:1,carol@kx.test:2");
    popup.reset();
}

// Two slices and a part of unread messages: the list and the popup get them a slice of conversations at a time,
// one view call each, from the next tick on; a conversation's messages stay in one slice; what came after the
// batch waits behind it; the end is what one turn made.
TEST_F(MainConversationsTest, ABatchOfManyConversationsReachesTheListAndThePopupInSlicesInOrder) {
    constexpr std::size_t kSlice = MainIm::kSliceConversations;
    constexpr int kConversations = 2 * static_cast<int>(kSlice) + 5;
    static_assert(kConversations > 2 * kSlice);
    std::vector<ConversationInfo> entries;
    std::vector<ImEvent> batch;
    std::vector<std::string> order;
    for (int i = 0; i < kConversations; ++i) {
        const CString id = W("p" + std::to_string(1000 + i) + "@kx.test");
        entries.push_back(Entry(id, u"old"));
        batch.emplace_back().Msg = Msg(W("m" + std::to_string(i)), id);
        order.push_back(U(id) + ":" + (i == 0 || i == kSlice - 1 ? "2" : "1"));
    }
    // the first and the slice's last conversation get a second message at the batch's end
    batch.emplace_back().Msg = Msg(u"again0", entries[0].Id);
    batch.emplace_back().Msg = Msg(u"againLast", entries[kSlice - 1].Id);
    Load(entries);
    RecordingImNotifyView& box = Popup();

    Im().ImsArrived.Emit(batch);
    Im().ImArrived.Emit(Msg(u"live", entries[0].Id), 0);  // after the batch, in the store as in the list
    Im().SyncDone.Emit();
    EXPECT_TRUE(view.convRows.empty()) << "nothing in the batch's own turn";
    EXPECT_EQ(box.Rows(), "");
    for (int tick = 0; tick < 20; ++tick) Tick();

    ASSERT_EQ(view.convRows.size(), 4u) << "a list update a slice, then the live message's";
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(view.convRows[i].size(), i < 2 ? kSlice : kConversations - 2 * kSlice);
    EXPECT_EQ(U(view.convRows[0].front().id), "p1000@kx.test");
    EXPECT_EQ(U(view.convRows[2].back().id), "p" + std::to_string(1000 + kConversations - 1) + "@kx.test");
    std::vector<std::string> popupCalls;
    for (const std::string& call : box.calls) popupCalls.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(popupCalls, (std::vector<std::string>{"Add", "Add", "Add", "Update"}));
    order[0] = "p1000@kx.test:3";
    std::string rows;
    for (const std::string& row : order) rows += (rows.empty() ? "" : ",") + row;
    EXPECT_EQ(box.Rows(), rows);
    const std::vector<ImMsg> first = Store().GetIms(entries[0].Id);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(U(first[0].Id) + " " + U(first[1].Id) + " " + U(first[2].Id), "m0 again0 live");
    EXPECT_EQ(Store().GetCount(entries[kSlice - 1].Id), 2);
    EXPECT_EQ(Store().GetCount(entries.back().Id), 1);
    EXPECT_EQ(view.convRows.back().back().unread, 3);
    // the live message's sound, then the batch end's, which replaces it when it comes before the first began
    sound::WaitForSoundChannel();
    ASSERT_GE(player.OpenedCount(), 1);
    EXPECT_EQ(player.Calls(player.OpenedCount() - 1), std::vector<std::string>{"Play"});
    EXPECT_EQ(player.LivePlayers(), 1);
    EXPECT_EQ(view.calls.back(), "UpdateRedPointState 0 1");
}

// A logout or a new sign-in's reset while slices wait drops what is left of the batch.
TEST_F(MainConversationsTest, ALogoutOrAResetWhileSlicesWaitDropsTheRestOfTheBatch) {
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset ? "reset" : "logout");
        std::vector<ImEvent> batch;
        for (int i = 0; i < 3 * static_cast<int>(MainIm::kSliceConversations); ++i)
            batch.emplace_back().Msg = Msg(W("m" + std::to_string(i)), W("p" + std::to_string(i) + "@kx.test"));
        Im().ImsArrived.Emit(batch);
        if (reset) Im().Reset.Emit();
        else Session().SignOut(0);
        EXPECT_FALSE(Store().HasUnread());
        for (int tick = 0; tick < 5; ++tick) Tick();
        EXPECT_FALSE(Store().HasUnread());
        Im().SyncDone.Emit();
        EXPECT_EQ(player.OpenedCount(), 0);
    }
}

TEST_F(MainConversationsTest, OrganisationChangesCloseTogetherAreRefreshedOnce) {
    Load({Entry(kBob, u"one"), Entry(kCarol, u"two")});
    Card(kBob, {{u"name", u"", u"Robert"}});
    for (int i = 0; i < 3; ++i) Org().OrgChanged.Emit(nullptr);
    Advance(MainConversations::kOrgRefreshMs - 1);
    EXPECT_TRUE(view.calls.empty());
    Advance(1);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateConvList bob@kx.test", "UpdateRedPointState 0 0"}));
    EXPECT_EQ(LastRow().title, u"Robert");

    // a change after that one is refreshed on its own; one still waiting when the list goes is dropped
    view.calls.clear();
    Org().OrgChanged.Emit(nullptr);
    Advance(MainConversations::kOrgRefreshMs);
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateRedPointState 0 0"});
    Org().OrgChanged.Emit(nullptr);
    parts.reset();
    Advance(MainConversations::kOrgRefreshMs);
    EXPECT_EQ(view.calls.size(), 1u);
}

// An update that found no company changed refreshes nothing; one that names a company, and a load's end
// (which names none), refresh the rows whose names changed.
TEST_F(MainConversationsTest, OnlyAChangedCompanyOrALoadsEndRefreshesTheList) {
    Load({Entry(kBob, u"one"), Entry(kCarol, u"two")});
    TenementNode& company = Org().AddTenement(u"kx-t1");
    const OrgChangedArgs none, updated{{}, {&company}, {}}, deleted{{}, {}, {u"kx-t2"}};
    const struct {
        const char* name;
        bool load;
        const OrgChangedArgs* args;
        bool refreshes;
    } cases[] = {
        {"an update of no company", false, &none, false},
        {"a load's end", true, &none, true},
        {"an update of no company after it", false, &none, false},
        {"a company updated", false, &updated, true},
        {"a company deleted", false, &deleted, true},
    };
    int renames = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card(kBob, {{u"name", u"", W("Bob " + std::to_string(++renames))}});
        view.calls.clear();
        if (c.load) Org().OrgLoaded.Emit();
        Org().OrgChanged.Emit(c.args);
        Advance(MainConversations::kOrgRefreshMs);
        if (!c.refreshes) {
            EXPECT_TRUE(view.calls.empty());
            continue;
        }
        EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateConvList bob@kx.test", "UpdateRedPointState 0 0"}));
        EXPECT_EQ(LastRow().title, W("Bob " + std::to_string(renames)));
    }
}

// An organisation change over a long list: the rows reach the page a slice at a time, the first in the
// change's turn, the rest at the ticks, in the list's order, each with the new name.
TEST_F(MainConversationsTest, AnOrganisationChangeRefreshesALongListInSlices) {
    constexpr std::size_t kSlice = MainConversations::kFillRows;
    std::vector<ConversationInfo> entries;
    std::vector<CString> ids;
    for (std::size_t i = 0; i < kSlice + 5; ++i) {
        entries.push_back(Entry(W("p" + std::to_string(1000 + i) + "@kx.test"), u"old"));
        ids.push_back(entries.back().Id);
    }
    Load(entries);
    for (const CString& id : ids) Card(id, {{u"name", u"", u"Renamed"}});
    OrgChange();
    ASSERT_EQ(view.convRows.size(), 1u) << "one slice in the change's turn";
    EXPECT_EQ(view.convRows[0].size(), kSlice);
    for (int tick = 0; tick < 5; ++tick) Tick();
    std::vector<CString> sent;
    for (const std::vector<ConvListItem>& call : view.convRows)
        for (const ConvListItem& row : call) {
            sent.push_back(row.id);
            EXPECT_EQ(row.title, u"Renamed");
        }
    EXPECT_EQ(sent, ids);
}

}  // namespace mainconversationstest
