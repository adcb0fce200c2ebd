// The watermark control on screen: a host window whose "Wmark" child tiles the text over the window's
// content (compared with a reference screenshot), lets the pointer through to the content below, and
// draws nothing once its text is empty.
#include <gtest/gtest.h>

#include <memory>

#include "View/ExtendedControls/SWatermark.h"
#include "platform/soui/Controls.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace {

const char* kWatermarkLayout = R"(<SOUI title="Watermark" width="360" height="220" resizable="0">
  <root colorBkgnd="#FFFFFF">
    <text name="content" pos="20,20" colorText="#203040" font="size:16">会议纪要 Minutes</text>
    <check name="agree" pos="20,170" text="同意"/>
    <watermark name="Wmark" pos="0,0,-0,-0"/>
  </root>
</SOUI>)";

class WatermarkScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        app->RegisterWindowClass<SWatermark>();
        input = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(input->Ok());
        ASSERT_TRUE(doc.load_string(kWatermarkLayout));
        host = std::make_unique<SHostWnd>();
        ASSERT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 40, 30), nullptr);
        host->ShowWindow(SW_SHOW);
        ASSERT_TRUE(LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }));
        mark = host->FindChildByName2<SWatermark>(u"Wmark");
        ASSERT_NE(mark, nullptr);
    }
    void TearDown() override {
        host.reset();
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
        input.reset();
    }
    IBitmap* Shot() {
        input->MoveTo(1, 1);
        input->Sync();
        const int before = host->GetPaintCount();
        host->InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host->GetPaintCount() > before; }, 5000);
        return host->CaptureWindow();
    }
    // Pixels of the window's lower right quarter, where only the watermark can draw, that are not white.
    static int MarkedPixels(IBitmap* shot) {
        int marked = 0;
        for (int y = shot->Height() / 2; y < shot->Height() - 60; ++y)
            for (int x = shot->Width() / 2; x < shot->Width(); ++x)
                marked += (shot->Pixels()[y * shot->Width() + x] & 0xFFFFFF) != 0xFFFFFF;
        return marked;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<souitest::XtestInput> input;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    SWatermark* mark = nullptr;
};

TEST_F(WatermarkScreenTest, TheTextIsTiledOverTheContentAndLetsThePointerThrough) {
    SWatermark::SetText(u"alice 爱丽丝 2024/03/05");
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(Shot());
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_TRUE(souitest::MatchesReference(shot, "watermark"));
    EXPECT_GT(MarkedPixels(shot), 100);

    // a click on the check box under the watermark reaches it
    auto* agree = host->FindChildByName(u"agree");
    const RECT window = host->GetWindowRect(), box = agree->GetWindowRect();
    input->Click(window.left + box.left + 6, window.top + (box.top + box.bottom) / 2);
    EXPECT_TRUE(LoopUntil([&] { return agree->IsChecked(); }));

    SWatermark::SetText(u"");
    shot.Attach(Shot());
    EXPECT_EQ(MarkedPixels(shot), 0);
}

}  // namespace
}  // namespace SOUI
