// The offer to call a selected number and the error tip, headless: which texts are numbers, where the
// offer shows, that a press on it hands the number over once and hides it, and that a press elsewhere
// or the next selection hides it; the tip's width by language and its end after 2 s.
#include "View/strokeWord/StrokeCallWnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "View/strokeWord/ErrStrokeWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/desktop/testing/RecordingPointerWatch.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

using Strings = std::vector<std::string>;

TEST(StrokeNumberTest, OnlyDigitsWithTheirSeparatorsAreANumber) {
    const struct {
        const char16_t* text;
        const char* number;
    } cases[] = {
        {u"+86 (138) 0013-8000", "8613800138000"},
        {u"138\t0013\r\n8000", "13800138000"},
        {u"Tel: 123", ""},
        {u"１２３", ""},
        {u"123456789012345678901234567890", "123456789012345678901234567890"},
        {u"1234567890123456789012345678901", ""},
        {u"12-34 567890 12345678901234567890", "123456789012345678901234567890"},
        {u"", ""},
        {u"+ -", ""},
        {u"8002.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(CString(c.text)));
        EXPECT_EQ(U(CStrokeCallWnd::ExtractNumber(c.text)), c.number);
    }
}

class StrokeCallWndTest : public MainViewFixture {
public:
    void OnPicked(const CString& number) { picked.push_back(U(number)); }

protected:
    void SetUp() override { StartUi(nullptr, "EN"); }
    win32::RecordingPointerWatch watch;
    win32::FakeDesktop desktop;
    Strings picked;
};

TEST_F(StrokeCallWndTest, TheOfferShowsUnderThePointerAndAPressOnItCallsOnce) {
    auto* offer = new CStrokeCallWnd();
    ASSERT_NE(offer->m_hWnd, nullptr);
    offer->NumberPicked.Connect(this, &StrokeCallWndTest::OnPicked);
    EXPECT_FALSE(offer->IsWindowVisible());
    // a text that is no number shows nothing
    offer->OfferText(u"Tel: 123", POINT{200, 300});
    EXPECT_FALSE(offer->IsWindowVisible());
    EXPECT_TRUE(watch.calls.empty());

    offer->OfferText(u"+86 (138) 0013-8000", POINT{200, 300});
    ASSERT_TRUE(offer->IsWindowVisible());
    EXPECT_EQ(U(offer->Number()), "8613800138000");
    const RECT at = offer->GetWindowRect();
    EXPECT_EQ(at.left, 200);
    EXPECT_EQ(at.top, 310);
    EXPECT_EQ(at.right - at.left, 110);
    EXPECT_EQ(at.bottom - at.top, 40);
    EXPECT_EQ(watch.window, offer->m_hWnd);
    SWindow* label = offer->FindChildByName(u"textCallNumber");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(U(label->GetWindowText()), "Call");
    // a press on it: the number once, hidden, the watch closed
    offer->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{20, 20}, 0);
    offer->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{20, 20}, 0);
    EXPECT_EQ(picked, Strings{"8613800138000"});
    EXPECT_FALSE(offer->IsWindowVisible());
    EXPECT_EQ(watch.window, nullptr);

    // a press elsewhere hides it; one on it (the watch sees that too) does not
    offer->OfferText(u"8002", POINT{200, 300});
    ASSERT_TRUE(offer->IsWindowVisible());
    desktop.cursor = POINT{210, 320};
    SendMessageW(offer->m_hWnd, CStrokeCallWnd::kPointerMessage, WM_LBUTTONDOWN, 0);
    EXPECT_TRUE(offer->IsWindowVisible());
    desktop.cursor = POINT{20, 20};
    SendMessageW(offer->m_hWnd, CStrokeCallWnd::kPointerMessage, WM_LBUTTONDOWN, 0);
    EXPECT_FALSE(offer->IsWindowVisible());
    // the next selection replaces the offer; one that is no number leaves none
    offer->OfferText(u"8002", POINT{200, 300});
    offer->OfferText(u"no number", POINT{200, 300});
    EXPECT_FALSE(offer->IsWindowVisible());
    // it is no window the user closes
    SendMessageW(offer->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(offer->m_hWnd));
    EXPECT_EQ(picked.size(), 1u);
    offer->NumberPicked.Disconnect(this, &StrokeCallWndTest::OnPicked);
    offer->Release();
}

TEST_F(StrokeCallWndTest, TheTipIsWiderInEnglishAndGoesAfterTwoSeconds) {
    auto* tip = new CErrStrokeWnd();
    ASSERT_NE(tip->m_hWnd, nullptr);
    tip->ShowAt(40, 50);
    ASSERT_TRUE(tip->IsWindowVisible());
    const RECT at = tip->GetWindowRect();
    EXPECT_EQ(at.left, 40);
    EXPECT_EQ(at.right - at.left, 260);
    SWindow* text = tip->FindChildByName(u"textErrmsg");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(U(text->GetWindowText()), "Contents are formatted incorrectly");
    EXPECT_TRUE(LoopUntil([&] { return !tip->IsWindowVisible(); }, 5000));
    tip->Release();
}

}  // namespace
}  // namespace SOUI
