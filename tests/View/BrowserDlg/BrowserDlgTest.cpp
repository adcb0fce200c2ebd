// The in-client browser window headless (the page in the headless browser), made through the view
// registry: the page's events as the browser presenter's codes, the title, the close and go-back
// callbacks, the "more" menu, the error page, downloads, and what reaches the desktop's programs.
#include "View/BrowserDlg/BrowserDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/Controls.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// Drives a browser window by injecting page calls, titles, load errors and downloads into the
// headless browser, then compares what was recorded. Presenter events land in `seen` as text,
// addresses handed to the desktop land in `launched`, and requests to the page are read back from
// the browser's operation log. A test calls Open first, because `view`, `dlg` and Page() are
// usable only after it. The records pile up, so tests clear them between phases or read the log
// through Ops, which empties it.
constexpr const char16_t* kPageUrl = u"https://apps.kx.test/page";

class BrowserDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        // NewView in Open finds the window through this registration, so it has to come first.
        RegisterView<IBrowserView, CBrowserDlg>();
        // Records the address instead of starting a program. The lambda holds `this`, so TearDown
        // must remove it before the fixture goes away.
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
    }
    void TearDown() override {
        // `view` is still null when a test never got as far as creating the window.
        if (view) view->CloseView();  // the window deletes itself
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        MainViewFixture::TearDown();
    }
    // The window as the registry makes it, its events recorded.
    void Open(const CString& title = CString(), const CString& url = kPageUrl) {
        view = NewView<IBrowserView>();
        // A failed ASSERT leaves only Open, not the calling test, which then goes on with whatever
        // pointers were set so far.
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<CBrowserDlg*>(view);
        ASSERT_NE(dlg, nullptr);
        // Connected before CreateView and InitBrowserInfo so that events raised during start-up
        // are recorded too.
        view->EventSignal.Connect(this, &BrowserDlgTest::OnBrowserEvent);
        view->CreateView(2, 100);
        view->InitBrowserInfo(title, url, 0, 0);
        // Drops the operations of the first load, so that a test sees only what it causes itself.
        Page().ClearOperations();
    }
    // Turns an event into one comparable string: the code, then its argument if there is one. The
    // code decides what the untyped pointer is: three codes carry a BrowserHostPair, the others a
    // CString. A new code that carries a pair must be added to the condition, or the cast below
    // reads the wrong type. A pair event gives "7 {} cb2", a bare one "0".
    void OnBrowserEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (argument && (code == BrowserPresenter::OpenContact || code == BrowserPresenter::SelectSession ||
                         code == BrowserPresenter::ChooseImg)) {
            auto* pair = static_cast<BrowserHostPair*>(argument);
            text += " " + U(pair->first) + " " + U(pair->second);
        } else if (argument) {
            text += " " + U(*static_cast<CString*>(argument));
        }
        seen.push_back(text);
    }
    // The cast is unchecked and relies on this fixture running with the headless browser.
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // Returns the logged operations that start with the prefix and then clears the whole log,
    // including those that did not match. Asking for a second prefix straight afterwards therefore
    // finds nothing.
    std::vector<std::string> Ops(const char16_t* prefix) {
        std::vector<std::string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(prefix, 0) == 0) out.push_back(U(CString(op)));
        Page().ClearOperations();
        return out;
    }
    std::string Text(const char16_t* name) { return U(dlg->FindChildByName(name)->GetWindowText()); }

    // Both pointers name the same window, once as the interface and once as the concrete class.
    // Neither owns it.
    IBrowserView* view = nullptr;
    CBrowserDlg* dlg = nullptr;
    std::vector<std::string> seen;
    std::vector<std::string> launched;
};

TEST_F(BrowserDlgTest, PageEventsBecomeThePresentersCodes) {
    Open();
    EXPECT_EQ(Page().PageName(), u"browser");
    // An empty `events` list means that the call must be dropped. The rows pair a good call with
    // ones that have an empty or missing argument or too many: OnOpenUrl reports its second
    // argument when given two, and nothing when given three or none. OnChooseImg reports its two
    // arguments in reverse order, hence "6 second first".
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> args;
        std::vector<std::string> events;
    } cases[] = {
        {u"OnOpenContactItem", {u"bob@kx.test"}, {"3 bob@kx.test"}},
        {u"OnOpenContactItem", {u""}, {}},
        {u"OnOpenContact", {u"{\"a\":1}", u"cb1"}, {"1 {\"a\":1} cb1"}},
        {u"OnOpenContact", {u"{}", u""}, {}},
        {u"OnMakeCallToNumber", {u"10086"}, {"2 10086"}},
        {u"OnMakeCallToNumber", {u""}, {}},
        {u"OnOpenUrl", {u"x", u"https://apps.kx.test/b"}, {"8 https://apps.kx.test/b"}},
        {u"OnOpenUrl", {u"a", u"b", u"c"}, {}},
        {u"OnOpenUrl", {}, {}},
        {u"OnSelectSession", {u"{}", u"cb2"}, {"7 {} cb2"}},
        {u"OnSelectSession", {u"{}"}, {}},
        {u"OnChooseImg", {u"first", u"second"}, {"6 second first"}},
        {u"OnChooseImg", {u"first", u"second", u"third"}, {}},
        {u"exitWebApp", {}, {"0"}},
        {u"OnOpenDialog", {u"scan"}, {"4 scan"}},
        {u"OnOpenDialog", {u""}, {}},
        {u"OnGetLanguage", {u"x", u"cb3"}, {"9 cb3"}},
        {u"OnGetLanguage", {u"x", u""}, {}},
        {u"OnPageLoaded", {}, {}},
        {u"OnLoadEnd", {}, {}},
        {u"OnSomethingElse", {u"x"}, {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        // PageCall must return true even for calls that produce no event, the unknown name
        // included, so only `seen` tells them apart.
        ASSERT_TRUE(Page().PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.events) << U(CString(c.name)) << " " << c.args.size();
    }
    // The two-argument OnOpenUrl goes to the presenter as code 8 and must not reach the launcher
    // as well.
    EXPECT_TRUE(launched.empty());
}

TEST_F(BrowserDlgTest, OnlyWebAddressesGoToTheDesktopsBrowser) {
    Open();
    for (const char16_t* url : {u"https://kx.test/a", u"HTTP://kx.test/b", u"file:///etc/passwd", u"javascript:alert(1)",
                                u"/usr/bin/xterm", u"mailto:x@kx.test"})
        Page().PageCall(u"OnOpenUrl", {url});
    EXPECT_EQ(launched, (std::vector<std::string>{"https://kx.test/a", "HTTP://kx.test/b"}));
}

TEST_F(BrowserDlgTest, TitlesNavigationBarAndTheCloseAndGoBackCallbacks) {
    Open();
    Page().PageTitle(u"Page one");
    EXPECT_EQ(Text(u"BrowserTitle"), "Page one");
    // The page can set a second title of its own, shown in a different control from the document
    // title checked above.
    Page().PageCall(u"OnSetWebTitle", {u"Inner"});
    EXPECT_EQ(Text(u"WndWebTitle"), "Inner");
    EXPECT_FALSE(dlg->FindChildByName(u"WndNavigation")->IsVisible());
    Page().PageCall(u"OnShowMenu", {});
    EXPECT_TRUE(dlg->FindChildByName(u"WndNavigation")->IsVisible());
    Page().PageCall(u"OnHideMenu", {});
    EXPECT_FALSE(dlg->FindChildByName(u"WndNavigation")->IsVisible());

    // without callbacks: the close button asks the presenter, go-back goes back in the page
    SendMessageW(dlg->GetHwnd(), WM_CLOSE, 0, 0);
    // Closing gives the same code 0 as the page's exitWebApp, so the presenter sees one kind of
    // close request.
    EXPECT_EQ(seen, (std::vector<std::string>{"0"}));
    dlg->OnGoBackCommand();
    EXPECT_EQ(Ops(u"GoBack"), std::vector<std::string>{"GoBack"});
    // a page that registered its callbacks decides itself; the window stays
    seen.clear();
    // The argument is the name of the page's function, which the window later passes back through
    // exeCallback.
    Page().PageCall(u"OnWindowClose", {u"onClose"});
    Page().PageCall(u"OnPgGoBack", {u"onBack"});
    // Clears whatever the registrations logged, so that the final check sees just the two
    // callbacks.
    Page().ClearOperations();
    SendMessageW(dlg->GetHwnd(), WM_CLOSE, 0, 0);
    dlg->OnGoBackCommand();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(IsWindow(dlg->GetHwnd()));
    // The first exeCallback argument is an empty payload, the second the registered name. The
    // order follows the two actions above, close and then go-back.
    EXPECT_EQ(Ops(u"ExecuteJavaScript"),
              (std::vector<std::string>{"ExecuteJavaScript exeCallback('', 'onClose')", "ExecuteJavaScript exeCallback('', 'onBack')"}));
}

TEST_F(BrowserDlgTest, MaximisedTheRestoreButtonTakesTheMaximiseButtonsPlace) {
    Open();
    SWindow* max = dlg->FindChildByName(u"BtnSysMax");
    SWindow* restore = dlg->FindChildByName(u"BtnSysRestore");
    EXPECT_TRUE(max->IsVisible());
    EXPECT_FALSE(restore->IsVisible());
    dlg->GetNative()->Maximize(true);
    // Both WM_SIZE messages in this test carry the same zero parameters, so they cannot tell the
    // window which state it is in. The button swap has to follow the native window's own state.
    SendMessageW(dlg->GetHwnd(), WM_SIZE, 0, 0);
    EXPECT_FALSE(max->IsVisible());
    EXPECT_TRUE(restore->IsVisible());
    dlg->GetNative()->Maximize(false);
    SendMessageW(dlg->GetHwnd(), WM_SIZE, 0, 0);
    EXPECT_TRUE(max->IsVisible());
    EXPECT_FALSE(restore->IsVisible());
}

TEST_F(BrowserDlgTest, AFixedTitleStaysAndRepliesReachThePageEscapedWithoutBreaksRewritten) {
    // A title given at creation wins over the page's. The other tests pass an empty one, which
    // lets the page's title through.
    Open(u"Fixed");
    Page().PageTitle(u"From the page");
    EXPECT_EQ(Text(u"BrowserTitle"), "Fixed");
    // The payload holds a backslash followed by n inside the JSON and a real line break after it.
    // In the script the backslash is doubled, giving \\n, while the real break becomes \n, so the
    // page's parser gets back exactly the original text. Double quotes and apostrophes get a
    // backslash, in the callback's name too.
    dlg->ExeCallbackList(u"{\"text\":\"a\\nb\"}\n'", u"cb'1");
    EXPECT_EQ(Ops(u"ExecuteJavaScript"),
              (std::vector<std::string>{R"(ExecuteJavaScript exeCallback('{\"text\":\"a\\nb\"}\n\'', 'cb\'1'))"}));
    dlg->ShowResultTips(1);
    const std::vector<std::string> tips = Ops(u"ExecuteJavaScript");
    ASSERT_EQ(tips.size(), 1u);
    // Only the call and its opening quote are compared, so the wording of the tip may change
    // freely.
    EXPECT_EQ(tips[0].rfind("ExecuteJavaScript ShowResultTips('", 0), 0u);
    // A code without a tip must run no script at all, rather than show an empty one.
    dlg->ShowResultTips(99);
    EXPECT_TRUE(Ops(u"ExecuteJavaScript").empty());
}

TEST_F(BrowserDlgTest, MoreMenuErrorPageAndReload) {
    Open();
    EXPECT_EQ(dlg->MoreMenuIds(), (std::vector<int>{1, 2, 3}));
    dlg->OnMoreMenuCommand(CBrowserDlg::kMenuCopyUrl);
    dlg->OnMoreMenuCommand(CBrowserDlg::kMenuShareUrl);
    // Copy is code 10 and share code 11, and both carry the page's current address.
    EXPECT_EQ(seen, (std::vector<std::string>{"10 " + U(CString(kPageUrl)), "11 " + U(CString(kPageUrl))}));
    dlg->OnMoreMenuCommand(CBrowserDlg::kMenuRefresh);
    EXPECT_EQ(Ops(u"Reload"), std::vector<std::string>{"Reload"});

    view->UpdateToUrl(u"https://apps.kx.test/p?userIdentify=secret");
    // With userIdentify in the query, the menu shrinks from three entries to the one with id 3.
    EXPECT_EQ(dlg->MoreMenuIds(), (std::vector<int>{3}));
    // UpdateToUrl has just loaded an address, and that load would otherwise be counted with the
    // error page's below.
    Page().ClearOperations();
    // a failed load shows the English error page; its reload loads the current address again
    Page().PageLoadError(-105, u"not resolved", u"https://apps.kx.test/p?userIdentify=secret");
    std::vector<std::string> loads = Ops(u"LoadUrl");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find("/res/web/error_en.html"), std::string::npos) << loads[0];
    Page().PageCall(u"OnBtnErrorPageReload", {u""});
    // The page sent an empty argument, so the address comes from the window. It must be the one
    // that failed, not that of the error page now on show.
    EXPECT_EQ(Ops(u"LoadUrl"), std::vector<std::string>{"LoadUrl https://apps.kx.test/p?userIdentify=secret"});
    EXPECT_EQ(U(dlg->CurrentUrl()), "https://apps.kx.test/p?userIdentify=secret");
}

TEST_F(BrowserDlgTest, DownloadsShowProgressThenTheFinishedTextAndOnlyTheirFilesOpen) {
    Open();
    const std::filesystem::path file = env.dir / "report.PDF";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the download refers to it.
    std::ofstream(file) << "pdf";
    cef::DownloadItem item = Page().PageDownload(7, u"report.PDF");
    item.fullPath = W(file).GetString();
    item.inProgress = true;
    item.receivedBytes = 300;
    // With no total there is nothing to divide by, so the row must appear with a value of 0.
    item.totalBytes = 0;  // unknown yet
    item.currentSpeed = 5000;
    Page().PageDownloadUpdate(item);
    // Rows are looked up by the download's id written as text, so id 7 is found under "7".
    SWindow* row = dlg->DownloadItem(u"7");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(dlg->FindChildByName(u"downloadWnd")->IsVisible());
    auto* progress = dynamic_cast<SProgress*>(row->FindChildByName(u"downloadProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(U(row->FindChildByName(u"fileName")->GetWindowText()), "report.PDF");
    EXPECT_EQ(dlg->DownloadValue(u"7"), 0);
    EXPECT_NE(row->FindChildByName(u"downloadIcon")->GetSkin(), nullptr);  // the pdf picture
    item.totalBytes = 1000;
    Page().PageDownloadUpdate(item);
    // 300 of 1000 bytes is 30 percent, shown in the bar and kept in the value alike.
    EXPECT_EQ(progress->GetValue(), 30);
    EXPECT_EQ(dlg->DownloadValue(u"7"), 30);
    EXPECT_EQ(U(row->FindChildByName(u"speed")->GetWindowText()), U(FormatDownloadSpeed(5000)));
    // a click before the end opens nothing
    dlg->OnDownloadItemClicked(row);
    EXPECT_TRUE(launched.empty());

    item.inProgress = false;
    item.complete = true;
    item.receivedBytes = 1000;
    Page().PageDownloadUpdate(item);
    EXPECT_EQ(U(row->FindChildByName(u"speed")->GetWindowText()), "download finish");
    // The value and the bar part ways at the end: the value stays at 100 to mark the download
    // finished, while the bar goes back to 0.
    EXPECT_EQ(dlg->DownloadValue(u"7"), 100);
    EXPECT_EQ(progress->GetValue(), 0);
    dlg->OnDownloadItemClicked(row);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_NE(launched[0].find("report.PDF"), std::string::npos);

    // a finished download that would run is only shown in its folder
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    std::ofstream(env.dir / "setup.sh") << "echo";
    cef::DownloadItem script = Page().PageDownload(9, u"setup.sh");
    script.fullPath = W(env.dir / "setup.sh").GetString();
    script.complete = true;
    script.receivedBytes = script.totalBytes = 4;
    Page().PageDownloadUpdate(script);
    // Forgets the report opened above, so that the comparison below covers the script alone.
    launched.clear();
    dlg->OnDownloadItemClicked(dlg->DownloadItem(u"9"));
    // The address is that of the directory and does not name setup.sh, so the script itself is
    // never handed over.
    EXPECT_EQ(launched, std::vector<std::string>{"file://" + env.dir.path()});

    // a page cannot make up a download of a file of its choosing
    Page().PageCall(u"OnFileDownloadUpdate", {u"1", u"/etc/passwd", u"8", u"100", u"0 KB/s"});
    // Real downloads are announced under this same event name, but the call came from the page, so
    // no row with id 8 may appear.
    EXPECT_EQ(dlg->DownloadItem(u"8"), nullptr);
}

}  // namespace
}  // namespace SOUI
