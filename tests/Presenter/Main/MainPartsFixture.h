/*
 * Gives the tests of the main window's parts a common stage on which every outward effect ends up
 * in a container they can compare. A test raises a view event through the fixture, the part under
 * test works against the registered module doubles, and its answer comes back as calls on the view
 * or on the two window recorders. The view keeps the base class's text lines and also the full
 * records, for checks that need more than the line. Delayed work runs when the test advances the
 * clock. The fixture builds no part itself, so a derived test creates one over the view after
 * SetUp.
 */
#pragma once
// The main window's search, call, application and popup parts over a recording main window, the
// presenter helpers' in-memory controllers, a scripted session, a search controller whose answers the
// test gives, the call and conference doubles, the timer service on the manual clock and a recorder in
// place of the windows that are not part of the client yet.
#include <deque>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Search/testing/ScriptedSearch.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Timer.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "base/Format.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace mainpartstest {

using ::ScriptedSearch;

// The call controller recording what is stored and deleted.
class RecordingCalls : public ScriptedCallCtrl {
public:
    // The singleton is kept per class, so this class has to name itself here. It is the same
    // instance that the fixture's Calls() reads.
    void Release() override { ModuleSingleton<RecordingCalls>::Destroy(); }
    void AddCallRecord(const CallRecord& record) override { added.push_back(record); }
    // The key and the way of deleting are folded into one string: bob by number becomes "bob
    // number", otherwise "bob user". The reply is never called, so the context handed over is
    // deleted here.
    void DelCallRecord(const CString& key, int byNumber, ReplyFn, AsyContext* context) override {
        deleted.push_back(key + (byNumber ? u" number" : u" user"));
        delete context;
    }
    std::vector<CallRecord> added;
    std::vector<CString> deleted;
};

// The windows to come, as one line each.
class RecordingWindows : public IMainWindows {
public:
    void ShowSettings() override { calls.push_back("settings"); }
    void ShowMyFiles() override { calls.push_back("myfiles"); }
    void ShowDialPad() override { calls.push_back("dialpad"); }
    // The owner window is dropped, as a handle differs from run to run. A forced update reads
    // "update 1".
    void ShowUpdate(HWND, bool force) override { calls.push_back(std::string("update ") + (force ? "1" : "0")); }
    void ShowTheme() override { calls.push_back("theme"); }
    // The space before the keyword is written even when the keyword is empty, so an expected line
    // then ends in a space.
    void ShowImMgr(const CString& id, const CString& keyword) override { calls.push_back("immgr " + U(id) + " " + U(keyword)); }
    void ShowConf(const CString& id) override { calls.push_back("conf " + U(id)); }
    void OpenConf(const CString& id) override { calls.push_back("openconf " + U(id)); }
    void ShowConfRecord(const CString& id, bool record) override {
        calls.push_back("record " + U(id) + (record ? " 1" : " 0"));
    }
    void ShowCallList(const CString& key, int byNumber) override { calls.push_back("calls " + U(key) + " " + std::to_string(byNumber)); }
    // All windows share one list, so a test can check the order between different windows too.
    std::vector<std::string> calls;
};

// The chat window's stand-in: the conversations it was asked to open.
class OpenedChats : public IConversationWindows {
public:
    void OpenChatSession(const CString& id, const CString&) override { calls.push_back("chat " + U(id)); }
    // Leaves no line, so a test cannot tell from calls whether an info window was asked for.
    void ShowInfo(const CString&, const CString&) override {}
    void ShowFriendRequests() override { calls.push_back("friends"); }
    void ShowAddFriends() override { calls.push_back("add friends"); }
    std::vector<std::string> calls;
};

// The recording main window keeping the records of the lists too.
class PartsView : public RecordingMainView {
public:
    // Each list override passes the call on first, which keeps the base's text record, and then
    // stores the data. Groups are replaced as a whole, so only the latest list is seen.
    void InitSearchList(const std::vector<ImMessageRecord>& groups, int kind, const CString& keyword) override {
        RecordingMainView::InitSearchList(groups, kind, keyword);
        searchGroups = groups;
    }
    void UpdateSearchList(const SearchResultRecord& results) override {
        // what happens while the page takes the call (a card arriving), before its rows are in
        if (auto during = std::exchange(whileUpdating, nullptr)) during();
        RecordingMainView::UpdateSearchList(results);
        // Items are merged by id over all updates: a later row replaces the one with the same id,
        // and rows absent from a later update stay.
        for (const SearchListItem& item : results.items) searchItems[U(item.id)] = item;
    }
    void InitCallList(const std::vector<ImMessageRecord>& groups) override {
        RecordingMainView::InitCallList(groups);
        allGroups = groups;
    }
    void InitCallOnlyList(const std::vector<ImMessageRecord>& groups) override {
        RecordingMainView::InitCallOnlyList(groups);
        callOnlyGroups = groups;
    }
    void InitConfList(const std::vector<ImMessageRecord>& groups) override {
        RecordingMainView::InitConfList(groups);
        confGroups = groups;
    }
    // The rows are conference items despite the name, so they land in confItems and not in
    // callItems.
    void UpdateCallList(const std::vector<ConfListItem>& items) override {
        RecordingMainView::UpdateCallList(items);
        for (const ConfListItem& item : items) confItems[U(item.id)] = item;
    }
    void UpdateCallSearchItem(const CallListItem& item) override {
        RecordingMainView::UpdateCallSearchItem(item);
        // Appended rather than keyed, so repeated updates of one row stay visible in their order.
        callItems.push_back(item);
    }
    void InitDialSearchList(const std::vector<CallRecordItem>& items) override {
        RecordingMainView::InitDialSearchList(items);
        dialItems = items;
    }
    void InitAppList(const std::vector<ImMessageRecord>& groups) override {
        RecordingMainView::InitAppList(groups);
        appGroups = groups;
    }
    void UpdateAppList(const std::vector<AppListItem>& items) override {
        RecordingMainView::UpdateAppList(items);
        for (const AppListItem& item : items) appItems[U(item.id)] = item;
    }
    // Runs once, at the next UpdateSearchList. It is taken out of the member before it is called,
    // so an update that it causes itself does not run it again.
    std::function<void()> whileUpdating;
    std::vector<ImMessageRecord> searchGroups, allGroups, callOnlyGroups, confGroups, appGroups;
    std::map<std::string, SearchListItem> searchItems;
    std::map<std::string, ConfListItem> confItems;
    std::map<std::string, AppListItem> appItems;
    std::vector<CallListItem> callItems;
    std::vector<CallRecordItem> dialItems;
};

// "kind:id,id|kind:id" of list groups.
inline std::string GroupIds(const std::vector<ImMessageRecord>& groups) {
    // Kind 1 with a and b, then kind 2 without ids, gives "1:a,b|2:". An empty group thus still
    // shows its kind, and no groups at all give an empty string.
    std::string out;
    for (const ImMessageRecord& g : groups) {
        if (!out.empty()) out += "|";
        out += std::to_string(g.kind) + ":";
        for (std::size_t i = 0; i < g.ids.size(); ++i) out += (i ? "," : "") + U(g.ids[i]);
    }
    return out;
}

class MainPartsFixture : public CommonCallFixture {
protected:
    // The recording classes are registered under the interfaces, so the presenters find them there
    // while the tests reach the same objects by their concrete class. The window recorders are set
    // last, after the base fixture is up.
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ISearchCtrl, ScriptedSearch>();
        RegisterModuleOf<ICtrl_Call, RecordingCalls>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        RegisterModuleOf<ITimer, CTimer>();
        CommonCallFixture::SetUp();
        MainWindows::Set(&windows);
        MainPresenter::SetConversationWindows(&chats);
    }
    // Both statics point at members of this fixture and must not outlive it. A derived fixture
    // should drop its part before calling this, because its own members are destroyed only after
    // TearDown has run.
    void TearDown() override {
        MainWindows::Set(nullptr);
        MainPresenter::SetConversationWindows(nullptr);
        CommonCallFixture::TearDown();
    }
    // Timer work may reach the part through the message queue, so the queue is emptied after each
    // step of the clock.
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    // Handlers receive a pointer to this function's own copy, valid until it returns, and what
    // they write there does not reach the caller. T is deduced, so the argument needs the exact
    // type the handler reads: a bare string literal would arrive as a pointer to a pointer, not as
    // a CString.
    template <class T>
    void Raise(int code, T argument) {
        view.Event.Emit2(code, &argument);
    }
    // These accessors dereference the instance unchecked, so they may be used only while the
    // module exists.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedSearch& Search() { return *ModuleSingleton<ScriptedSearch>::s_instance; }
    RecordingCalls& Calls() { return *ModuleSingleton<RecordingCalls>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    // The view's calls that start with `prefix`.
    std::vector<std::string> CallsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the very start. A short prefix
        // still takes in longer names: "InitCall" would match both InitCallList and
        // InitCallOnlyList.
        for (const std::string& c : view.calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    // Declared first and so destroyed last among these members.
    win32::ManualTickSource clock;
    PartsView view;
    RecordingWindows windows;
    OpenedChats chats;
};

}  // namespace mainpartstest
