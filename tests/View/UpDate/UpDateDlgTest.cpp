// The update window headless (its page in the headless browser), made through the view registry and run
// modally as the presenter runs it: the page of the language, the page's events and the window's close
// ways as codes, the page calls with outside texts kept text, and the end of the modal run by CloseView.
#include "View/UpDate/UpDateDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

class UpDateDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IUpDateView, CUpDateDlg>();
        view = NewView<IUpDateView>();
        ASSERT_NE(view, nullptr);
        view->EventSignal.Connect(this, &UpDateDlgTest::OnEvent);
        view->ReadySignal.Connect(this, &UpDateDlgTest::OnReady);
        view->SecondSignal.Connect(this, &UpDateDlgTest::OnClosed);
    }
    void TearDown() override {
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    void OnEvent(int code, void*) { seen.push_back(code); }
    void OnReady() { ++ready; }
    void OnClosed() { ++closed; }

    // Runs the dialog in `language`; `play` acts on it from inside its modal loop, and the run ends with
    // CloseView unless `play` ended it.
    void Run(int language, const std::function<void(CUpDateDlg&)>& play) {
        view->CreateView(language, 100);
        EXPECT_EQ(CUpDateDlg::Shown(), nullptr);  // nothing made before DoModal
        RepeatUntil([&] {
            CUpDateDlg* shown = CUpDateDlg::Shown();
            if (!shown || !shown->IsModal()) return false;
            page = static_cast<cef::HeadlessBrowser*>(shown->WebView()->GetBrowserForTesting());
            page->ClearOperations();
            play(*shown);
            if (closed == 0) view->CloseView();
            return true;
        });
        view->DoModal(nullptr);
        EXPECT_EQ(CUpDateDlg::Shown(), nullptr);
    }
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const auto& op : page->Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        page->ClearOperations();
        return out;
    }

    IUpDateView* view = nullptr;
    cef::HeadlessBrowser* page = nullptr;
    std::vector<int> seen;
    int ready = 0;
    int closed = 0;
};

TEST_F(UpDateDlgTest, ThePageOfTheLanguageRaisesItsCodesAndEveryCloseWayOnlyAsks) {
    std::string url;
    Run(2, [&](CUpDateDlg& dlg) {
        url = U(dlg.WebView()->GetUrl());
        EXPECT_EQ(ready, 1);
        for (const char16_t* name : {u"OnPageLoaded", u"OnBtnUpdate", u"OnBtnSetup", u"OnBtnClose", u"OnBtnElse"})
            dlg.OnPageEvent(name, {});
        dlg.FindChildByName(u"BtnSysClose")->FireCommand();
        SendMessageW(dlg.m_hWnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(dlg.IsModal());  // none of them ended it
    });
    EXPECT_NE(url.find("/update_en.html"), std::string::npos) << url;
    EXPECT_EQ(seen, (std::vector<int>{UpDateEvent::kPageLoaded, UpDateEvent::kUpdate, UpDateEvent::kSetup,
                                      UpDateEvent::kClose, UpDateEvent::kClose, UpDateEvent::kClose}));
    EXPECT_EQ(closed, 1);
}

TEST_F(UpDateDlgTest, ThePageCallsKeepOutsideTextsTextAndUseTheTranslations) {
    std::vector<std::string> scripts;
    Run(2, [&](CUpDateDlg&) {
        UpdateViewInfo info;
        info.hasNew = 1;
        info.currentVersion = u"1.0.0";
        info.newVersion = u"2.0'</script>";
        info.versionLog = {u"<b>更快</b>"};
        view->InitUpdateInfo(info);
        info.hasNew = 0;
        view->InitUpdateInfo(info);
        view->UpdateDownloadProgress(40);
        view->UpdateDownloadResult(1);
        view->UpdateDownloadResult(0);
        view->ShowInstallReadOnly();
        scripts = Scripts();
    });
    ASSERT_EQ(scripts.size(), 6u);
    // the version a quoted literal; the log line's every character escaped, its markup with it
    EXPECT_EQ(scripts[0].find("</script>"), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[0].find("<b>"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find("<li><span>\\u0026\\u006c\\u0074\\u003b\\u0062"), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[1], "InitUpdateInfo('false', '1.0.0', 'The version is the latest now.', '')");
    EXPECT_EQ(scripts[2], "UpdateDownloadProgress('40')");
    EXPECT_EQ(scripts[3], "UpdateDownloadResult('false', 'Download fail!')");
    EXPECT_EQ(scripts[4], "UpdateDownloadResult('true', '')");
    EXPECT_EQ(scripts[5].rfind("UpdateInstallRefused('This installation belongs to the system", 0), 0u) << scripts[5];
}

TEST_F(UpDateDlgTest, CloseViewEndsTheModalRunWithItsClosedSignal) {
    bool eventsAfter = false;
    Run(0, [&](CUpDateDlg& dlg) {
        EXPECT_NE(U(dlg.WebView()->GetUrl()).find("/update.html"), std::string::npos);
        view->CloseView();
        eventsAfter = !seen.empty();
    });
    // DoModal returned: the run ended without a close event of the window's own
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(eventsAfter);
}

}  // namespace
}  // namespace SOUI
