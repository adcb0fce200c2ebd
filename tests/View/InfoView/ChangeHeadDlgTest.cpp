// The avatar dialog headless (its page in the headless browser), run modally as the info window runs it:
// the frame taken from the page's 420-pixel basis to the picture's pixels and kept on the picture, the
// picture chosen through the file dialog (a copy shown, an unreadable one refused with a tip), and every
// way of leaving it without a choice.
#include "View/InfoView/ChangeHeadDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/support/GifBytes.h"

namespace SOUI {
namespace {

class ChangeHeadDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        StartUi(nullptr, "EN");
        std::filesystem::create_directories(env.dir / "home/user");
        GetUserFolders().userFolder = W(env.dir / "home/user/");
    }
    std::string Gif(const std::string& name, int width, int height) {
        const std::string path = env.dir / name;
        std::ofstream(path, std::ios::binary) << kxtest::GifBytes(width, height, {{"lime", 0}});
        return path;
    }
    // Runs the dialog; `play` acts on it from inside its modal loop (once its page is there).
    INT_PTR Run(const std::function<void(CChangeHeadDlg&)>& play) {
        CChangeHeadDlg dialog(request, 100);
        RepeatUntil([&] {
            CChangeHeadDlg* shown = CChangeHeadDlg::Shown();
            if (!shown || !shown->IsModal()) return false;
            page = static_cast<cef::HeadlessBrowser*>(shown->WebView()->GetBrowserForTesting());
            play(*shown);
            return true;
        });
        return dialog.Run(nullptr);
    }
    // The page's scripts so far.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const auto& op : page->Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        return out;
    }
    std::string Frame() const {
        return std::to_string(request.x) + "," + std::to_string(request.y) + "," + std::to_string(request.width) + "," +
               std::to_string(request.height);
    }

    AvatarRequest request;
    cef::HeadlessBrowser* page = nullptr;
};

TEST_F(ChangeHeadDlgTest, TheFrameGoesFromThePagesBasisToThePicturesPixelsAndStaysOnThePicture) {
    struct Case {
        int x, y, w, h, pictureWidth, pictureHeight;
        RECT expected;
    } cases[] = {
        {10, 20, 100, 100, 840, 420, {20, 40, 220, 240}},
        {0, 0, 420, 420, 420, 420, {0, 0, 420, 420}},
        {10, 10, 33, 33, 210, 105, {5, 5, 21, 21}},          // truncated towards zero
        {400, 200, 100, 100, 840, 420, {800, 400, 840, 420}},  // past the picture's edges: cut there
        {-5, -9, 50, 50, 420, 420, {0, 0, 50, 50}},
        {10, 10, 100, 100, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const RECT r = CChangeHeadDlg::FrameInPicture(c.x, c.y, c.w, c.h, c.pictureWidth, c.pictureHeight);
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<LONG>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
            << c.x << "," << c.y << " in " << c.pictureWidth << "x" << c.pictureHeight;
    }
}

TEST_F(ChangeHeadDlgTest, AChosenPictureAndItsFrameEndTheDialogConfirmed) {
    RecordingFileDialogs dialogs;
    const std::string wide = Gif("wide.gif", 840, 420);
    dialogs.Choose(W(wide));
    std::vector<std::string> scripts;
    const INT_PTR result = Run([&](CChangeHeadDlg& d) {
        d.OnPageEvent(u"OnPageLoaded", {});
        // nothing shown yet: a frame is ignored
        d.OnPageEvent(u"OnImgSelected", {u"x", u"1", u"1", u"5", u"5"});
        d.OnPageEvent(u"OnUploadHeadLogo", {});
        ASSERT_TRUE(LoopUntil([&] { return !d.SelectedFile().IsEmpty(); }));
        d.OnPageEvent(u"OnImgSelected", {u"x", u"10", u"20", u"", u"100"});  // an argument missing
        EXPECT_TRUE(d.IsModal());
        d.OnPageEvent(u"OnImgSelected", {u"x", u"10", u"20", u"100", u"100"});
        scripts = Scripts();
    });
    EXPECT_EQ(result, CChangeHeadDlg::kConfirmed);
    EXPECT_EQ(Frame(), "20,40,200,200");
    EXPECT_EQ(U(request.chosenPath), wide);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], "InitHeadLogo('')");
    // the page shows a copy in the user's own picture folder, gone with the dialog
    const std::string copyUrl = "InitHeadLogoImage('file://" + env.dir / "home/user/temp/Imgtemp/avatar-";
    EXPECT_EQ(scripts[1].rfind(copyUrl, 0), 0u) << scripts[1];
    EXPECT_TRUE(std::filesystem::is_empty(env.dir / "home/user/temp/Imgtemp"));
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].kind, FileDialogRequest::OpenFile);
}

TEST_F(ChangeHeadDlgTest, AnUnreadablePictureIsRefusedWithATipAndTheDialogStays) {
    RecordingFileDialogs dialogs;
    const std::string broken = env.dir / "broken.png";
    std::ofstream(broken) << "not a picture";
    dialogs.Choose(W(broken));
    request.currentAvatarPath = W(broken);  // the current avatar gone bad meanwhile
    bool stillOpen = false;
    std::vector<std::string> scripts;
    const INT_PTR result = Run([&](CChangeHeadDlg& d) {
        d.OnPageEvent(u"OnUploadHeadLogo", {});
        EXPECT_TRUE(LoopUntilDueTimersRan());
        d.OnPageEvent(u"OnPageLoaded", {});
        d.OnPageEvent(u"OnImgSelected", {u"x", u"1", u"1", u"50", u"50"});
        EXPECT_TRUE(LoopUntilDueTimersRan());
        stillOpen = d.IsModal();
        scripts = Scripts();
        d.OnPageEvent(u"OnBtnCancel", {});
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, CChangeHeadDlg::kCancelled);
    EXPECT_EQ(Frame(), "0,0,0,0");
    EXPECT_TRUE(request.chosenPath.IsEmpty());
    const std::string tip = "ShowTips('The picture cannot be read, please choose another one.')";
    EXPECT_EQ(scripts, (std::vector<std::string>{tip, "InitHeadLogo('" + ("file://" + broken) + "')", tip}));
}

TEST_F(ChangeHeadDlgTest, CancelTheCloseButtonWmCloseAndEscEndItCancelled) {
    const std::vector<std::function<void(CChangeHeadDlg&)>> ways = {
        [](CChangeHeadDlg& d) { d.OnPageEvent(u"OnBtnCancel", {}); },
        [](CChangeHeadDlg& d) { d.FindChildByName(u"BtnSysClose")->FireCommand(); },
        [](CChangeHeadDlg& d) { PostMessageW(d.m_hWnd, WM_CLOSE, 0, 0); },
        [](CChangeHeadDlg& d) { PostMessageW(d.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        request = AvatarRequest();
        EXPECT_EQ(Run(ways[i]), CChangeHeadDlg::kCancelled);
        EXPECT_EQ(Frame(), "0,0,0,0");
    }
}

}  // namespace
}  // namespace SOUI
