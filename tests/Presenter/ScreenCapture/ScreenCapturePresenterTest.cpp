// The screen capture's report window: the one given, else the client's window that has the keyboard,
// else none; the tool is the test's (win32::SetScreenCaptureForTesting).
#include "Presenter/ScreenCapture/ScreenCapturePresenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/ScreenCapture.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

class ScreenCapturePresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SOUI::SetWindowSystemForTesting(headless.get());
        win32::SetScreenCaptureForTesting([this](HWND report) {
            reports.push_back(report);
            return true;
        });
    }
    void TearDown() override {
        win32::SetScreenCaptureForTesting(nullptr);
        hosts.clear();
        SOUI::SetWindowSystemForTesting(nullptr);
    }
    SOUI::SHostWnd& Host() {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string("<SOUI width=\"200\" height=\"100\"><root/></SOUI>"));
        hosts.push_back(std::make_unique<SOUI::SHostWnd>());
        EXPECT_NE(hosts.back()->CreateFromXml(doc.child("SOUI")), nullptr);
        return *hosts.back();
    }

    std::unique_ptr<SOUI::IWindowSystem> headless = SOUI::CreateHeadlessWindowSystem();
    std::unique_ptr<SOUI::SApplication> app = souitest::MakeApp();
    std::vector<std::unique_ptr<SOUI::SHostWnd>> hosts;
    std::vector<HWND> reports;
};

TEST_F(ScreenCapturePresenterTest, ANullWindowReportsToTheWindowThatHasTheKeyboard) {
    SOUI::SHostWnd& chat = Host();
    SOUI::SHostWnd& other = Host();
    // nobody of ours has the keyboard: nobody hears the end
    ScreenCapturePresenter::ShowScreenCapture(nullptr);
    chat.OnNativeFocus(true);
    ScreenCapturePresenter::ShowScreenCapture(nullptr);
    // the keyboard moved on, then went to another program
    chat.OnNativeFocus(false);
    other.OnNativeFocus(true);
    ScreenCapturePresenter::ShowScreenCapture(nullptr);
    other.OnNativeFocus(false);
    ScreenCapturePresenter::ShowScreenCapture(nullptr);
    // a window given is the one
    ScreenCapturePresenter::ShowScreenCapture(chat.m_hWnd);
    EXPECT_EQ(reports, (std::vector<HWND>{nullptr, chat.m_hWnd, other.m_hWnd, nullptr, chat.m_hWnd}));
    // a window gone is nobody's
    other.OnNativeFocus(true);
    hosts.pop_back();
    ScreenCapturePresenter::ShowScreenCapture(nullptr);
    EXPECT_EQ(reports.back(), nullptr);
}

}  // namespace
