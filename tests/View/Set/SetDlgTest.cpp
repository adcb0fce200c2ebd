// The settings window headless (the page in the headless browser), made through the view registry: the
// settings record read back as the page reads it, the hot keys edited over the test's hot-key backend,
// the page's events with their questions, the terminal manager's frame and the jobs' progress box.
#include "View/Set/SetDlg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "Module/Service/HotKeyManager.h"
#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"

namespace SOUI {
namespace {

// Opens the settings window over a headless page and a fake hot-key backend and checks what passes
// between them. SetUp connects OnEvent before the window is made and moves the operations of its
// opening into opened, so a test starts with an empty record. From there a test calls the view as
// the presenter would, or OnPageEvent as the page would, and then reads the scripts through Ops or
// Scripts and the raised events in seen. Reading operations empties them, while seen grows until a
// test clears it. Questions and progress boxes are answered while the message loop turns.
class SetDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        // The fake has to be in place before a hot key is registered, otherwise the registration
        // would go to the platform's own backend.
        win32::SetHotKeyBackendForTesting(&keys);
        RegisterView<ISetView, CSetDlg>();
        view = NewView<ISetView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<CSetDlg*>(view);
        view->EventSignal.Connect(this, &SetDlgTest::OnEvent);
        view->CreateView(2, 100);
        ASSERT_NE(dlg->WebView(), nullptr);
        opened = Ops();
    }
    void TearDown() override {
        // the registrations go with the test's window
        HotKeyManager::Instance()->UnregisterAll();
        // Null when SetUp stopped before the view was made.
        if (view) view->CloseView();
        LoopUntilDueTimersRan();
        // The manager goes while the fake is still installed, and the fake is uninstalled before
        // keys, a member of this fixture, is destroyed; otherwise the backend pointer would
        // outlive its object.
        HotKeyManager::DestroyInstance();
        win32::SetHotKeyBackendForTesting(nullptr);
        MainViewFixture::TearDown();
    }
    // Writes an event as one line, code first: code 3 with a hot key of kind 3 and the text None
    // reads "3 3 None". The code decides what the pointer is cast to, and an event without an
    // argument leaves its number alone.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (argument) {
            switch (code) {
                case ISetView::kSystemSetting: {
                    auto* s = static_cast<SystemSetting*>(argument);
                    text += " " + std::to_string(s->which) + (s->value ? " 1" : " 0");
                    break;
                }
                case ISetView::kHotKeySetting: {
                    auto* h = static_cast<HotKeySetting*>(argument);
                    text += " " + std::to_string(h->kind) + " " + U(h->text);
                    break;
                }
                case ISetView::kEnterSends:
                case ISetView::kHideWhenClose: text += *static_cast<bool*>(argument) ? " 1" : " 0"; break;
                case ISetView::kCloseChatMode: text += " " + std::to_string(*static_cast<int*>(argument)); break;
                case ISetView::kMediaDevices: {
                    auto* d = static_cast<MediaDevices*>(argument);
                    text += " " + U(d->input) + "|" + U(d->output) + "|" + U(d->video);
                    break;
                }
                case ISetView::kTheme: {
                    auto* t = static_cast<ThemeChoice*>(argument);
                    text += " " + std::to_string(t->kind) + " " + U(t->themeId) + " " + std::to_string(t->color);
                    break;
                }
                // The remaining codes that bring an argument are read as a CString, so a code with
                // another type must get a case above. An empty text leaves a trailing space, as in
                // "3 1 ".
                default: text += " " + U(*static_cast<CString*>(argument));
            }
        }
        seen.push_back(text);
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // The operations on the page since the last look.
    std::vector<std::string> Ops() {
        // Operations keep their kind in front, so the order between different kinds, such as
        // AllowCamera and LoadUrl, can be checked.
        std::vector<std::string> out;
        for (const auto& op : Page().Operations()) out.push_back(U(CString(op)));
        Page().ClearOperations();
        return out;
    }
    std::vector<std::u16string> Scripts() { return TakeScripts(Page()); }
    // Returns the text of the answered box, so a test can check the question along with its
    // effect.
    std::string Answer(const char16_t* button) { return AnswerNextBox(button); }
    // The four hot keys as the main window registers them.
    void RegisterMainHotKeys() {
        for (const HotKeyManager::SystemHotKey& key : HotKeyManager::kSystemHotKeys) {
            CString text = key.defaultText;
            int modifiers = 0, code = 0;
            // KeyToText is used here to read a text: modifiers and code go in as 0 and come out
            // filled for Register.
            HotKeyManager::Instance()->KeyToText(text, modifiers, code);
            // The settings window's handle takes the main window's place as owner of the
            // registrations.
            HotKeyManager::Instance()->Register(dlg->m_hWnd, key.id, modifiers, code);
        }
    }

    win32::testing::FakeHotKeys keys;
    ISetView* view = nullptr;
    CSetDlg* dlg = nullptr;
    std::vector<std::string> seen;
    std::vector<std::string> opened;  // the operations on the page as the window opened
};

// The page's own file, and no other, may show the camera.
TEST_F(SetDlgTest, OnlyTheSettingsPageMayShowTheCamera) {
    const auto allow = std::find_if(opened.begin(), opened.end(), [](const std::string& op) { return op.rfind("AllowCamera ", 0) == 0; });
    ASSERT_NE(allow, opened.end());
    // 12 is the length of "AllowCamera " with its space, which leaves the url. The file name
    // compared below happens to have 12 characters as well.
    const std::string page = allow->substr(12);
    EXPECT_EQ(page.rfind("file:///", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 12), "/set_en.html");
    // The search starts at the permission, so a LoadUrl that came earlier would not be found.
    EXPECT_NE(std::find(allow, opened.end(), "LoadUrl " + page), opened.end()) << "allowed before it loads";
}

TEST_F(SetDlgTest, TheRecordReachesThePageAsTextAndAnEmptyCacheSizeRunsNothing) {
    SetInfo info;
    info.account = kHostile;
    info.version = u"2.0 \"beta\" \\ 版";
    info.hotKeyMsg = u"Ctrl+'";
    info.hotKeyHangupConflict = true;
    info.cacheSize = 2048;
    info.fontSize = 12;
    info.defaultSavePath = u"/home/me/O'Neil 文件/";
    info.audioInputs = {u"ALSA: Mic 'A' \\ \"B\""};
    info.cameras = {u"V4L2: /dev/video0", u"V4L2: 摄像头"};
    info.videoDevice = u"V4L2: 摄像头";
    view->InitSetInfo(info);
    const std::vector<std::u16string> scripts = Scripts();
    // One call makes four scripts in a fixed order: the record, the device lists, the chosen
    // devices and the save path.
    ASSERT_EQ(scripts.size(), 4u);
    for (const auto& s : scripts) {
        EXPECT_EQ(s.find(u"</script>"), std::u16string::npos);
        EXPECT_EQ(s.find(u'\n'), std::u16string::npos);
    }
    EXPECT_EQ(scripts[0].rfind(u"InitSetInfo('", 0), 0u);
    // The record is JSON inside a script literal, so it is unpacked twice: Literals undoes the
    // script's quoting, ReadJson the JSON's. Getting the same text back shows that both layers
    // escaped it properly.
    const Json::Value json = ReadJson(Literals(scripts[0]).at(0));
    EXPECT_EQ(json["account"].asString(), U(kHostile));
    EXPECT_EQ(json["version"].asString(), "2.0 \"beta\" \\ 版");
    EXPECT_EQ(json["hotKeyMsg"].asString(), "Ctrl+'");
    // Flags and numbers arrive as texts, such as "true" and "12". versionNew and
    // CloseChatWindowMode, checked below, were left at their defaults.
    EXPECT_EQ(json["hotKeyHangupConflict"].asString(), "true");
    EXPECT_EQ(json["hotKeyAnswerConflict"].asString(), "false");
    EXPECT_EQ(json["fontSize"].asString(), "12");
    EXPECT_EQ(json["versionNew"].asString(), "true");
    EXPECT_EQ(json["CloseChatWindowMode"].asString(), "true");
    EXPECT_FALSE(json["cacheSize"].asString().empty());
    // the device lists before the chosen devices, so that the lists can show them
    const Json::Value devices = ReadJson(Literals(scripts[1]).at(0));
    EXPECT_EQ(scripts[1].rfind(u"InitDeviceList('", 0), 0u);
    EXPECT_EQ(devices["input"][0].asString(), "ALSA: Mic 'A' \\ \"B\"");
    EXPECT_EQ(devices["output"].size(), 0u);
    EXPECT_EQ(devices["video"][1].asString(), "V4L2: 摄像头");
    // Input, output and video in this order; the two without a choice are sent as empty texts, so
    // the camera keeps its third place.
    EXPECT_EQ(Literals(scripts[2]), (std::vector<std::string>{"", "", "V4L2: 摄像头"}));
    EXPECT_EQ(Literals(scripts[3]), std::vector<std::string>{"/home/me/O'Neil 文件/"});

    // A size of 0 runs no script, so the page keeps what it shows; a size of 5 * 1024 * 1024 runs
    // one.
    view->InitCacheSize(0);
    EXPECT_TRUE(Scripts().empty());
    view->InitCacheSize(5 * 1024 * 1024);
    ASSERT_EQ(Scripts().size(), 1u);
}

TEST_F(SetDlgTest, HotKeysChangeTheMainWindowsRegistrationAndMarkTheirConflicts) {
    RegisterMainHotKeys();
    EXPECT_EQ(keys.Grabbed().size(), 4u);
    // a modifier alone: none, nothing registered, no conflict
    dlg->OnPageEvent(u"OnModifyHotKey", {u"HOTKEY_SCREEN", u"Ctrl+"});
    // Code 3, kind 3 for HOTKEY_SCREEN, and None in place of the unfinished combination.
    EXPECT_EQ(seen, std::vector<std::string>{"3 3 None"});
    // The old Alt+A is released although nothing replaces it, which leaves three of the four
    // grabs.
    EXPECT_EQ(keys.Grabbed().count({MOD_ALT, 'A'}), 0u);
    EXPECT_EQ(keys.Grabbed().size(), 3u);
    EXPECT_EQ(Ops(), std::vector<std::string>{"ExecuteJavaScript updateScreenHotKeyConflict('false')"});

    // a combination another program holds: the conflict marked and told
    keys.HeldElsewhere(MOD_CONTROL | MOD_SHIFT, 'K');
    seen.clear();
    dlg->OnPageEvent(u"OnModifyHotKey", {u"HOTKEY_MSG", u"Ctrl+Shift+K"});
    // The refused combination is still handed on as the new setting; the page learns of the
    // refusal from a toast and a mark.
    EXPECT_EQ(seen, std::vector<std::string>{"3 2 Ctrl+Shift+K"});
    EXPECT_EQ(Ops(), (std::vector<std::string>{"ExecuteJavaScript showToastMsg('Hotkey Conflict')",
                                               "ExecuteJavaScript updateMsgHotKeyConflict('true')"}));
    // an unknown name, and a missing text, do nothing
    seen.clear();
    dlg->OnPageEvent(u"OnModifyHotKey", {u"HOTKEY_OTHER", u"Alt+B"});
    dlg->OnPageEvent(u"OnModifyHotKey", {u"HOTKEY_MSG", u""});
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(Ops().empty());

    // the defaults: shown, registered anew, handed on; Enter sends
    dlg->OnPageEvent(u"OnRevoceryHotKey", {});
    // Kinds 2 to 5 are the four keys; the last entry is code 5 with the value 1, not a fifth key.
    EXPECT_EQ(seen, (std::vector<std::string>{"3 2 Alt+Z", "3 3 Alt+A", "3 4 Alt+E", "3 5 Alt+Q", "5 1"}));
    // The whole set is compared: Alt+A is back after None, Alt+Z after the refused Ctrl+Shift+K,
    // and no other combination is held.
    EXPECT_EQ(keys.Grabbed(), (std::set<win32::testing::FakeHotKeys::Combination>{
                                  {MOD_ALT, 'Z'}, {MOD_ALT, 'A'}, {MOD_ALT, 'E'}, {MOD_ALT, 'Q'}}));
    const std::vector<std::string> ops = Ops();
    ASSERT_EQ(ops.size(), 9u);
    EXPECT_EQ(ops[0], "ExecuteJavaScript updateMsgHotKeyValue('Alt+Z')");
    EXPECT_EQ(ops[8], "ExecuteJavaScript updateSendMsgHotkey('true')");
}

TEST_F(SetDlgTest, PageEventsRaiseTheirCodesWithTheirArguments) {
    // A row is a page event, its arguments and the texts it must leave in seen. An empty list
    // means that the event is dropped, as with an unknown name or too few arguments. For
    // OnClickCloseChat the mode is 1 for true and 2 for false, not 1 and 0.
    struct Case {
        const char16_t* name;
        PageArgs args;
        // Colours are packed with the first part in the lowest byte: 255, 0, 0 gives 255, and 0,
        // 128, 511 gives 128 * 256 + 255 * 65536 = 16744448, as 511 has 255 in its low byte. The
        // two spaces in those rows surround an empty theme id.
        std::vector<std::string> events;
    } cases[] = {
        {u"OnPageLoaded", {}, {"0"}},
        {u"OnSetSystem", {u"OnSetTopMost", u"true"}, {"2 1 1"}},
        {u"OnSetSystem", {u"OnSetWordDialing", u"false"}, {"2 5 0"}},
        {u"OnSetSystem", {u"OnSetSomethingElse", u"true"}, {}},
        {u"OnSetSystem", {u"OnSetTopMost"}, {}},
        {u"OnHotKeyRemind", {u"false"}, {"3 0 0"}},
        {u"OnHotKeyDefault", {}, {"3 1 "}},
        {u"OnClickSendEnter", {u"false"}, {"5 0"}},
        {u"OnClickCloseChat", {u"true"}, {"22 1"}},
        {u"OnClickCloseChat", {u"false"}, {"22 2"}},
        {u"OnClickCloseHide", {u"true"}, {"6 1"}},
        {u"OnClickProblem", {}, {"10"}},
        {u"OnClickVersion", {}, {"11"}},
        {u"OnMakeCallToNumber", {u"8002"}, {"14 8002"}},
        {u"OnMakeCallToNumber", {u""}, {}},
        {u"OnStateChange", {u"30"}, {"20 30"}},
        {u"OnAudioVideoChange", {u"In", u"Out", u"Cam"}, {"27 In|Out|Cam"}},
        {u"OnVideoSelectChange", {u"Cam 2"}, {"24 Cam 2"}},
        {u"OnFontSizeChange", {u"14"}, {"13 14"}},
        {u"OnClickClearCache", {}, {"29"}},
        {u"OnBtnSetImgTheme", {u"sky"}, {"30 0 sky 0"}},
        {u"OnBtnSetColorTheme", {u"255", u"0", u"0"}, {"30 1  255"}},
        {u"OnBtnSetColorTheme", {u"0", u"128", u"511"}, {"30 1  16744448"}},  // each part's low byte
        {u"OnBtnSetColorTheme", {u"255", u"0"}, {}},
        {u"OnSomethingUnknown", {u"x"}, {}},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that a row cannot pass on what an earlier one raised.
        seen.clear();
        dlg->OnPageEvent(c.name, c.args);
        EXPECT_EQ(seen, c.events) << U(CString(c.name));
    }
    // the close button of the page closes from a timer; Escape at once
    seen.clear();
    dlg->OnPageEvent(u"OnBtnClose", {});
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    seen.clear();
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    // The same window raises 1 a second time, so the event asks for closing and does not itself
    // destroy the window.
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

TEST_F(SetDlgTest, TheLanguageIsAskedFirstAndANoPutsThePagesSelectorBack) {
    SetInfo info;
    info.language = u"CN";
    view->InitSetInfo(info);
    // Drops the scripts of InitSetInfo, so that the selector's script stands alone below.
    Ops();
    dlg->OnPageEvent(u"OnChangeLanguage", {u"EN"});
    EXPECT_EQ(Answer(u"No"), "Change language success,login again now？");
    EXPECT_TRUE(seen.empty());
    // No raises nothing, and the record's language, CN, is what the selector gets back.
    EXPECT_EQ(Ops(), std::vector<std::string>{"ExecuteJavaScript UpdateLanguageSet('CN')"});
    dlg->OnPageEvent(u"OnChangeLanguage", {u"EN"});
    Answer(u"Yes");
    EXPECT_EQ(seen, std::vector<std::string>{"12 EN"});
    seen.clear();
    // XX is asked about like a known language, but Yes hands on CN in its place.
    dlg->OnPageEvent(u"OnChangeLanguage", {u"XX"});
    Answer(u"Yes");
    EXPECT_EQ(seen, std::vector<std::string>{"12 CN"});
}

TEST_F(SetDlgTest, ConfirmationsActOnlyOnYesAndTheProblemCheckStartsAtOnce) {
    // Boxes 21 and 22 ask first: No to 21 leaves seen empty, Yes to 22 raises 17. Number 23 asks
    // nothing, so its event is there without an Answer.
    view->ShowSetMessageBox({21, CString()});
    EXPECT_EQ(Answer(u"No"), "Clear local records？\n（Image、File and Record）");
    EXPECT_TRUE(seen.empty());
    view->ShowSetMessageBox({22, CString()});
    Answer(u"Yes");
    EXPECT_EQ(seen, std::vector<std::string>{"17"});
    seen.clear();
    view->ShowSetMessageBox({23, CString()});
    EXPECT_EQ(seen, std::vector<std::string>{"23"});
}

TEST_F(SetDlgTest, TheTerminalManagersFrameIsTrustedForItsOriginAndGetsTheEnvironment) {
    SetInfo info;
    info.version = u"2.1 \"x\"";
    view->InitSetInfo(info);
    Ops();
    // The javascript url leaves no operation; both entries compared below belong to the https one.
    view->UpdateTerminateManager(u"javascript:alert(1)");
    view->UpdateTerminateManager(u"https://kx.test:9091/viz/client/pages?a=1");
    // The frame's url is registered before the script hands it to the page; the other way round
    // the frame could send its first event before it was known.
    EXPECT_EQ(Ops(), (std::vector<std::string>{"TrustFrameUrl terminate_iframe https://kx.test:9091/viz/client/pages?a=1",
                                               "ExecuteJavaScript UpdateTerminateManager('https://kx.test:9091/viz/client/pages?a=1')"}));
    // The last argument names the frame an event came from; left out, it is the settings page
    // itself. The second text is the callback that gets the environment.
    dlg->OnPageEvent(u"OnGetEnvironment", {u"", u"cb'1"}, CSetDlg::kTerminateFrame);
    // Without a callback there is nowhere to send the environment, so the two events leave one
    // operation.
    dlg->OnPageEvent(u"OnGetEnvironment", {u"", u""}, CSetDlg::kTerminateFrame);
    const std::vector<std::string> ops = Ops();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].rfind("ExecuteJavaScriptInFrame terminate_iframe: exeCallback(", 0), 0u);
    // The script begins behind the first ": "; what stands before it is the operation and the
    // frame's name.
    const std::u16string script = W(ops[0].substr(ops[0].find(": ") + 2)).Str();
    const std::vector<std::string> literals = Literals(script);
    ASSERT_EQ(literals.size(), 2u);
    const Json::Value environment = ReadJson(literals[0]);
    EXPECT_EQ(environment["version"].asString(), "2.1 \"x\"");
    EXPECT_EQ(environment["clientType"].asString(), "tnWindows");
    // The quote inside cb'1 comes through intact, so the callback is passed as an escaped literal
    // and not pasted into the script.
    EXPECT_EQ(literals[1], "cb'1");

    // and nothing else: the settings' own events stay the settings page's
    const std::vector<std::pair<std::u16string, PageArgs>> others = {
        {u"OnClickExit", {}},
        {u"OnMakeCallToNumber", {u"8002"}},
        {u"OnSetSystem", {u"OnSetAutoLogin", u"true"}},
        {u"OnBtnSetColorTheme", {u"255", u"0", u"0"}},
        {u"OnBtnClose", {}}};
    for (const auto& [name, args] : others) dlg->OnPageEvent(name, args, CSetDlg::kTerminateFrame);
    // OnBtnClose acts from a timer, so its silence is proven only after the due timers have run.
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_TRUE(seen.empty());
    // The same event from the settings page is raised, which shows that the frame made the
    // difference above and not the event's name.
    dlg->OnPageEvent(u"OnClickExit", {});
    EXPECT_EQ(seen, std::vector<std::string>{"28"});
}

// The boxes' Cancel never reaches the settings' events: the problem check's raises its own cancel; the
// clearing box has none, and its close and Esc leave it open (the job has signed off and deletes).
TEST_F(SetDlgTest, TheCheckBoxCancelsItsJobAndTheClearingBoxCannotBeCancelled) {
    view->ShowCheckProgress(ISetView::kBegin, 0.0);
    AnswerNextBox(u"Cancel");
    EXPECT_EQ(seen, std::vector<std::string>{std::to_string(ISetView::kCheckProblemCancelled)});

    seen.clear();
    view->ShowClearProgress(ISetView::kBegin, 0.0);
    // The box gives way to neither close nor Esc, so the function passed in reports the job's end,
    // the one way left to take the box down.
    const DismissTry tried = TryToDismissNextBox([&] { view->ShowClearProgress(ISetView::kEnd, 1.0); });
    EXPECT_FALSE(tried.cancelShown);
    EXPECT_TRUE(tried.stayed);
    EXPECT_TRUE(seen.empty()) << "nothing raised: the settings stay, the job runs on";
}

TEST_F(SetDlgTest, TheProgressBoxOpensMovesOnAndClosesWithTheJobsStates) {
    view->ShowClearProgress(ISetView::kProgress, 0.5);  // no box open: nothing
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(XQMessageBox::Newest(), nullptr);
    view->ShowCheckProgress(ISetView::kBegin, 0.0);
    std::string text;
    bool openAfterOtherJob = false;
    // Phase 0 waits for the box and sends the states, phase 1 looks at it in a later turn and ends
    // the job, phase 2 is done.
    int phase = 0;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (phase == 0) {
            // The first turns may find no box yet; its text is read once it runs modally.
            if (!box || !box->IsModal()) return false;
            text = U(box->m_Text);
            // another job's end is not this box's
            view->ShowClearProgress(ISetView::kEnd, 1.0);
            view->ShowCheckProgress(ISetView::kProgress, 0.65);
            phase = 1;
            // Looking again in another turn gives a wrongly accepted end the time to close the
            // box.
            return false;
        }
        // Compared with the dialog's own box, so that a different box on top would not pass for
        // it.
        openAfterOtherJob = box != nullptr && dlg->Progress().Box() == box;
        view->ShowCheckProgress(ISetView::kEnd, 1.0);
        phase = 2;
        return true;
    });
    // Phase 2 belongs to the condition because Newest can be null before the box opens as well;
    // without it the loop could stop at once.
    EXPECT_TRUE(LoopUntil([&] { return phase == 2 && XQMessageBox::Newest() == nullptr; }));
    EXPECT_EQ(text, "Checking...");
    EXPECT_TRUE(openAfterOtherJob);
}

}  // namespace
}  // namespace SOUI
