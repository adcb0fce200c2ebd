// A browser window of Tessiv headless (the page in the headless browser): its browser made blank at
// creation with the binding, its layer, and the download bar: items in the order the downloads started,
// their progress, the finished state in each language, what a click opens, and reports the page forges.
#include "browser-host/BrowserDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SWatermark.h"
#include "base/TlsTrust.h"
#include "browser-host/ShadowDlg.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/Controls.h"
#include "platform/win32/Shell.h"
#include "tests/browser-host/BrowserHostFixture.h"

namespace tessiv {
namespace {

class TessivBrowserDlgTest : public BrowserHostFixture {
protected:
    void SetUp() override {
        StartHost(nullptr);
        env.Set("DBUS_SESSION_BUS_ADDRESS", "");  // no file manager to ask: folders open as files do
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
    }
    void TearDown() override {
        if (dlg) dlg->DestroyView();  // the window deletes itself
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        BrowserHostFixture::TearDown();
    }
    void Open(int language = 0) {
        dlg = new CBrowserDlg("service-1");
        dlg->CreateView(language, 100);
        ASSERT_NE(dlg->GetHwnd(), nullptr);
        ASSERT_NE(dlg->WebView(), nullptr);
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowser()); }
    SOUI::SWindow* Bar() { return dlg->FindChildByName(u"downloadWnd"); }
    // The items of the bar, left to right, as "file name | speed | progress".
    std::vector<std::string> Items() {
        std::vector<std::string> out;
        SOUI::SWindow* bar = Bar();
        for (int i = 0; i < bar->GetChildrenCount(); ++i) {
            SOUI::SWindow* item = bar->GetChild(i);
            if (item->GetName() != u"downloadItemWnd") continue;
            auto* progress = item->FindChildByName2<SOUI::SProgress>(u"downloadProgress");
            out.push_back(U(item->FindChildByName(u"fileName")->GetWindowText()) + " | " +
                          U(item->FindChildByName(u"speed")->GetWindowText()) + " | " +
                          (progress->IsVisible() ? std::to_string(progress->GetValue()) : std::string("-")));
        }
        return out;
    }
    std::string File(const std::string& name, const std::string& text = "data") {
        const std::string path = env.dir / ("home/Documents/" + name);
        std::filesystem::create_directories(env.dir / "home/Documents");
        std::ofstream(path) << text;
        return path;
    }

    CBrowserDlg* dlg = nullptr;
    std::vector<std::string> launched;
};

TEST_F(TessivBrowserDlgTest, TheWindowStartsWithABlankBrowserItsBindingAndItsLayer) {
    Open();
    EXPECT_EQ(Page().PageName(), u"browser");
    EXPECT_TRUE(Page().GetUrl().empty());
    ASSERT_NE(dlg->Shadow(), nullptr);
    EXPECT_TRUE(dlg->Shadow()->IsWindowVisible());
    EXPECT_FALSE(Bar()->IsVisible());
    EXPECT_EQ(dlg->ServiceId(), "service-1");
}

TEST_F(TessivBrowserDlgTest, FileTypeIcons) {
    struct Case {
        const char16_t* ext;
        const char* icon;
    } cases[] = {{u"folder", "img/file/folder.png"},   {u"avi", "img/file/avi_mp4.png"},   {u"mp4", "img/file/avi_mp4.png"},
                 {u"doc", "img/file/doc_docx.png"},    {u"docx", "img/file/doc_docx.png"}, {u"ppt", "img/file/ppt_pptx.png"},
                 {u"pptx", "img/file/ppt_pptx.png"},   {u"rar", "img/file/rar_zip.png"},   {u"zip", "img/file/rar_zip.png"},
                 {u"xls", "img/file/xls_xlsx.png"},    {u"xlsx", "img/file/xls_xlsx.png"}, {u"exe", "img/file/exe.png"},
                 {u"mp3", "img/file/mp3.png"},         {u"pdf", "img/file/pdf.png"},       {u"txt", "img/file/txt.png"},
                 {u"bmp", "img/file/bmp_jpg_png.png"}, {u"jpg", "img/file/bmp_jpg_png.png"}, {u"png", "img/file/bmp_jpg_png.png"},
                 {u"jpeg", "img/file/bmp_jpg_png.png"}, {u"gif", "img/file/bmp_jpg_png.png"},
                 // exact: the caller lower-cases
                 {u"PDF", "img/file/unknown.png"},     {u"pdf ", "img/file/unknown.png"},  {u"", "img/file/unknown.png"},
                 {u"md", "img/file/unknown.png"}};
    for (const Case& c : cases) EXPECT_EQ(U(CBrowserDlg::GetFileTypeIcon(c.ext)), c.icon) << U(c.ext);
    // every picture named lies in the web folder
    for (const Case& c : cases)
        EXPECT_TRUE(std::filesystem::exists(std::string(KX_SOURCE_DIR "/res/web/") + c.icon)) << c.icon;
}

// The item's picture by the name's last extension, in any case; a name without a dot is its own.
TEST_F(TessivBrowserDlgTest, AnItemsPictureFollowsTheNamesLastExtension) {
    Open();
    struct Case {
        const char* name;
        const char* icon;
    } cases[] = {{"report.final.pdf", "pdf"}, {"PHOTO.JPG", "bmp_jpg_png"}, {"archive.tar.zip", "rar_zip"},
                 {"README", "unknown"},       {"zip", "rar_zip"},           {"notes.", "unknown"}};
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SOUI::SStringW sid = W(std::to_string(id++));
        dlg->OnDownloadUpdate(u"0", W("/home/u/Documents/" + std::string(c.name)), sid, u"10", u"1 KB/s");
        SOUI::SWindow* icon = dlg->DownloadItem(sid)->FindChildByName(u"downloadIcon");
        auto* skin = dynamic_cast<SOUI::SAntialiasSkin*>(icon->GetSkin());
        ASSERT_NE(skin, nullptr);
        // the same pixels as the picture loaded the same way
        SOUI::SAntialiasSkin expected;
        expected.SetMaxSize(26, 26);
        ASSERT_TRUE(expected.LoadFromFile(W(env.dir / ("App/res/web/img/file/" + std::string(c.icon) + ".png"))));
        SOUI::IBitmap* shown = skin->GetFrame(0);
        SOUI::IBitmap* want = expected.GetFrame(0);
        ASSERT_TRUE(shown && want);
        ASSERT_EQ(shown->Width(), want->Width());
        ASSERT_EQ(shown->Height(), want->Height());
        EXPECT_TRUE(std::equal(shown->Pixels(), shown->Pixels() + shown->Width() * shown->Height(), want->Pixels()));
    }
}

TEST_F(TessivBrowserDlgTest, TwoDownloadsShowInTheOrderTheyStartedWithProgressThenDone) {
    for (int language : {0, 1, 2}) {
        SCOPED_TRACE(language);
        Open(language);
        const char* finished[] = {"下载完成", "下載完成後", "Download finish"};
        const std::string a = File("a.pdf"), b = File("b.txt");
        dlg->OnDownloadUpdate(u"0", W(b), u"12", u"5", u"4.88 KB/s");
        EXPECT_TRUE(Bar()->IsVisible());
        dlg->OnDownloadUpdate(u"0", W(a), u"3", u"40", u"1464.84 KB/s");
        dlg->OnDownloadUpdate(u"0", W(b), u"12", u"60", u"3.00 MB/s");
        EXPECT_EQ(Items(), (std::vector<std::string>{"b.txt | 3.00 MB/s | 60", "a.pdf | 1464.84 KB/s | 40"}));
        // 100 % before the end keeps what shows until the download is done
        dlg->OnDownloadUpdate(u"0", W(b), u"12", u"100", u"1 KB/s");
        EXPECT_EQ(Items()[0], "b.txt | 1 KB/s | 60");
        EXPECT_EQ(dlg->DownloadPercent(u"12"), 60);
        dlg->OnDownloadUpdate(u"1", W(b), u"12", u"100", u"0 KB/s");
        EXPECT_EQ(Items(), (std::vector<std::string>{std::string("b.txt | ") + finished[language] + " | -",
                                                     "a.pdf | 1464.84 KB/s | 40"}));
        EXPECT_EQ(dlg->DownloadPercent(u"12"), 100);
        EXPECT_EQ(dlg->DownloadItem(u"12")->GetCursorName(), u"hand");
        // other states change nothing
        dlg->OnDownloadUpdate(u"2", W(a), u"3", u"90", u"9 KB/s");
        EXPECT_EQ(Items()[1], "a.pdf | 1464.84 KB/s | 40");
        dlg->DestroyView();
        dlg = nullptr;
    }
}

// A click on a running item does nothing; a finished one opens its file, or shows one that would run in
// its folder, by a click as the user gives it.
TEST_F(TessivBrowserDlgTest, AClickOpensAFinishedDownloadByTheClientsRule) {
    Open();
    const std::string doc = File("notes.txt"), script = File("run.sh", "#!/bin/sh\n");
    dlg->OnDownloadUpdate(u"0", W(doc), u"1", u"50", u"1 KB/s");
    dlg->OnDownloadUpdate(u"0", W(script), u"2", u"50", u"1 KB/s");
    const auto click = [&](const char16_t* id) {
        dlg->UpdateWindow();
        const RECT rc = dlg->DownloadItem(id)->GetWindowRect();
        const POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        dlg->OnNativeMouse(WM_MOUSEMOVE, 0, pt, 0);
        dlg->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, pt, 0);
        dlg->OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
    };
    click(u"1");
    click(u"2");
    EXPECT_TRUE(launched.empty());
    dlg->OnDownloadUpdate(u"1", W(doc), u"1", u"100", u"0 KB/s");
    dlg->OnDownloadUpdate(u"1", W(script), u"2", u"100", u"0 KB/s");
    click(u"1");
    click(u"2");
    EXPECT_EQ(launched, (std::vector<std::string>{"file://" + doc, "file://" + env.dir / "home/Documents"}));
}

// From the fourth download on the items are wider than the window: the bar scrolls so that the newest
// shows whole and takes its click; the wheel brings the first one back.
TEST_F(TessivBrowserDlgTest, TheNewestDownloadShowsAndTheOldestAreAScrollAway) {
    Open();
    const auto shown = [&](const CString& id) {
        dlg->UpdateWindow();
        const RECT item = dlg->DownloadItem(id)->GetWindowRect(), bar = Bar()->GetWindowRect();
        return item.left >= bar.left && item.right <= bar.right && item.top >= bar.top && item.bottom <= bar.bottom;
    };
    const auto click = [&](const CString& id) {
        const RECT rc = dlg->DownloadItem(id)->GetWindowRect();
        const POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        dlg->OnNativeMouse(WM_MOUSEMOVE, 0, pt, 0);
        dlg->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, pt, 0);
        dlg->OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
    };
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const std::string file = File("file-" + std::to_string(i) + ".txt");
        const CString id = W(std::to_string(i));
        dlg->OnDownloadUpdate(u"0", W(file), id, u"30", u"1 KB/s");
        ASSERT_TRUE(shown(id));
        dlg->OnDownloadUpdate(u"1", W(file), id, u"100", u"0 KB/s");
        launched.clear();
        click(id);
        EXPECT_EQ(launched, (std::vector<std::string>{"file://" + file}));
    }
    EXPECT_FALSE(shown(u"1"));
    const RECT bar = Bar()->GetWindowRect();
    for (int turn = 0; turn < 20 && !shown(u"1"); ++turn)
        dlg->OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{(bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2}, WHEEL_DELTA);
    EXPECT_TRUE(shown(u"1"));
    // the window narrower: the newest shows again
    const RECT window = dlg->GetWindowRect();
    dlg->MoveWindow(window.left, window.top, SOUI::RectWidth(window) - 200, SOUI::RectHeight(window));
    EXPECT_TRUE(shown(u"6"));
}

// Only the engine reports downloads: a page's own call of that name makes no item.
TEST_F(TessivBrowserDlgTest, APageCannotMakeADownloadItem) {
    Open();
    Page().LoadUrl(u"https://apps.kx.test/a");
    EXPECT_TRUE(Page().PageCall(u"OnFileDownloadUpdate", {u"1", u"/etc/passwd", u"8", u"100", u"0 KB/s"}));
    EXPECT_EQ(dlg->DownloadItem(u"8"), nullptr);
    EXPECT_FALSE(Bar()->IsVisible());
    cef::DownloadItem item;
    item.id = 8;
    item.complete = true;
    item.fullPath = W(File("real.txt")).Str();
    Page().PageDownloadUpdate(item);
    ASSERT_NE(dlg->DownloadItem(u"8"), nullptr);
    EXPECT_EQ(dlg->DownloadPercent(u"8"), 100);
}

// Shown from the start (the client sends only its text, empty while the server has it off); a text set
// while it is hidden shows when it is shown again.
TEST_F(TessivBrowserDlgTest, TheWatermarkTextWaitsForTheWatermarkToShowAndStaysWhenHidden) {
    Open();
    SOUI::SWindow* mark = dlg->Shadow()->FindChildByName(u"Wmark");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->IsVisible());
    dlg->SetWatermarkVisible(false);
    EXPECT_FALSE(mark->IsVisible());
    dlg->SetWatermarkText(u"alice 1234");
    EXPECT_EQ(SOUI::SWatermark::GetText(), u"alice 1234");
    EXPECT_FALSE(mark->IsVisible());
    dlg->SetWatermarkVisible(true);
    EXPECT_TRUE(mark->IsVisible());
    dlg->SetWatermarkVisible(false);
    EXPECT_FALSE(mark->IsVisible());
    EXPECT_EQ(SOUI::SWatermark::GetText(), u"alice 1234");
    dlg->SetWatermarkText(u"");
}

TEST_F(TessivBrowserDlgTest, TheApplicationTranslatesByLanguageIndexAndCopesWithoutItsTranslator) {
    struct Case {
        int index;
        const char* done;
        const char* share;
    } cases[] = {{0, "下载完成", "转发"}, {1, "下載完成後", "轉發"}, {2, "Download finish", "Forward"}, {7, "下载完成", "转发"}};
    UIApplication* app = UIApplication::GetInstance();
    for (const Case& c : cases) {
        EXPECT_EQ(app->LoadLanguage(c.index), 1);
        EXPECT_EQ(U(app->Translate(u"browserCtx", u"finishDownload")), c.done) << c.index;
        EXPECT_EQ(U(app->Translate(u"browserCtx", u"titleShare")), c.share) << c.index;
    }
    EXPECT_TRUE(app->Translate(u"browserCtx", u"noSuchKey").IsEmpty());
    // its module table holds the timer service alone
    ASSERT_EQ(ModuleRegistry::Instance().Count(), 1);
    EXPECT_EQ(*ModuleRegistry::Instance().At(0).type, typeid(ITimer));

    app->Uninit();
    UIApplication::DestroyInstance();
    struct Hidden {
        Hidden() { SOUI::SetPluginAvailable(u"translator.dll", false); }
        ~Hidden() { SOUI::SetPluginAvailable(u"translator.dll", true); }
    } hidden;
    UIApplication::GetInstance()->Init();
    EXPECT_EQ(UIApplication::GetInstance()->LoadLanguage(2), 0);
    EXPECT_TRUE(UIApplication::GetInstance()->Translate(u"browserCtx", u"finishDownload").IsEmpty());
}

// The engine's settings: the client's identification with Tessiv's version, nothing kept on disk, the
// installation's pages, no debugging port, and certificates against the installation's trust setting.
TEST_F(TessivBrowserDlgTest, EngineSettingsComeFromTheInstallation) {
    const TlsTrust before = GetTlsTrust();
    env.WriteAppConfig("[BasicInfo]\r\nTlsCaFile=/etc/kx/company-ca.pem\r\n");
    const CefSettings settings = SimpleApp::Configure(ProgramFolder(), u"6.3.1");
    EXPECT_EQ(settings.user_agent_suffix, u" (/QRN/6.3.1)");
    EXPECT_TRUE(settings.data_path.empty());
    EXPECT_FALSE(settings.persist_session_cookies);
    EXPECT_EQ(settings.remote_debugging_port, 0);
    EXPECT_FALSE(settings.devtools);
    EXPECT_EQ(U(CString(settings.web_folder)), env.dir / "App/res/web/");
    EXPECT_EQ(GetTlsTrust().caFile, "/etc/kx/company-ca.pem");
    EXPECT_TRUE(GetTlsTrust().verify);
    SetTlsTrust(before);
}

}  // namespace
}  // namespace tessiv
