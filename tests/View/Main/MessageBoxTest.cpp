// The program's message box headless: button sets and what pressing them returns, the captions of
// ShowWithCheck, the size at a display scale, and boxes opened at once fanning out.
#include "View/Main/XQMessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/soui/Controls.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// The buttons are measured inside a live modal box. DoModal and ShowWithCheck block, so each test
// first hands RepeatUntil a callback that returns false until the box is modal, then reads what is
// shown and fires one button to end it. The size and position tests only call Create and need no
// such callback.
class MessageBoxTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr, "EN"); }

    // The visible standard buttons of the box, left to right, with their captions.
    static std::vector<std::string> Buttons(XQMessageBox& box) {
        // The left coordinate comes first in the pair, so sorting gives screen order whatever the
        // order of the names below.
        std::vector<std::pair<LONG, std::string>> shown;
        for (const char16_t* name : {u"Yes", u"No", u"Ok", u"Cancel"}) {
            SWindow* b = box.FindChildByName(name);
            // A button may be missing from the layout or sit in a hidden parent; true makes the
            // check include the parents, so both cases are left out.
            if (b && b->IsVisible(true))
                shown.emplace_back(b->GetWindowRect().left, U(name) + "=" + U(b->GetWindowText()));
        }
        std::sort(shown.begin(), shown.end());
        std::vector<std::string> out;
        for (auto& s : shown) out.push_back(s.second);
        return out;
    }
};

TEST_F(MessageBoxTest, ButtonSetsShowTheirButtonsRightAlignedAndReturnThePressedName) {
    struct Case {
        const char16_t* buttons;
        const char16_t* press;  // null: the close button
        std::vector<std::string> shown;
        const char* result;
        // The Win32 dialog codes: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7. Closing gives 2 with an
        // empty result name, even for a set that has no Cancel button.
        INT_PTR code;
    } cases[] = {
        {u"YesNo", u"Yes", {"No=No", "Yes=Yes"}, "Yes", 6},
        {u"YesNo", u"No", {"No=No", "Yes=Yes"}, "No", 7},
        {u"OkCancel", u"Ok", {"Cancel=Cancel", "Ok=OK"}, "Ok", 1},
        {u"Ok", u"Ok", {"Ok=OK"}, "Ok", 1},
        {u"YesNo", nullptr, {"No=No", "Yes=Yes"}, "", 2},
        {u"NoSuchLayout", nullptr, {}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.buttons)));
        XQMessageBox box;
        box.m_Buttons = c.buttons;
        box.m_Text = u"Delete the file?";
        std::vector<std::string> shown;
        // -1 means nothing measured yet; after that the smallest gap wins, which belongs to the
        // rightmost button.
        int rightGap = -1;
        // Must be registered before DoModal, which does not return until the callback has pressed
        // something. It writes to this iteration's locals by reference.
        RepeatUntil([&] {
            if (!box.IsModal()) return false;
            shown = Buttons(box);
            for (const char16_t* name : {u"Yes", u"No", u"Ok", u"Cancel"})
                if (SWindow* b = box.FindChildByName(name); b && b->IsVisible(true)) {
                    // In a box 352 wide, a button ending at 342 leaves a gap of 10.
                    const int gap = box.GetClientSize().cx - b->GetWindowRect().right;
                    rightGap = rightGap < 0 ? gap : std::min(rightGap, gap);
                }
            box.FindChildByName(c.press ? c.press : u"BtnSysClose")->FireCommand();
            return true;
        });
        EXPECT_EQ(box.DoModal(nullptr), c.code);
        EXPECT_EQ(U(box.m_Result), c.result);
        EXPECT_EQ(shown, c.shown);
        // With no visible button rightGap is still -1, so there is nothing to compare.
        if (!c.shown.empty()) EXPECT_EQ(rightGap, 10);  // the last button 10 pixels from the right edge
    }
}

TEST_F(MessageBoxTest, ShowWithCheckTakesTheCallersCaptionsAndStillAnswersWithTheButtonsName) {
    struct Case {
        const char16_t* negative;
        const char16_t* positive;
        std::vector<std::string> shown;
    } cases[] = {
        {u"Cancel", u"Delete", {"No=Cancel", "Yes=Delete"}},
        {u"", u"Delete", {"No=No", "Yes=Delete"}},  // an empty text keeps the caption
    };
    for (const Case& c : cases) {
        std::vector<std::string> shown;
        RepeatUntil([&] {
            // ShowWithCheck makes its own box, so the callback can only reach it through Newest,
            // which may be null on early rounds.
            XQMessageBox* box = XQMessageBox::Newest();
            if (!box || !box->IsModal()) return false;
            shown = Buttons(*box);
            box->FindChildByName(u"Yes")->FireCommand();
            return true;
        });
        // The answer is the button's name, "Yes", although its caption reads "Delete".
        EXPECT_EQ(U(XQMessageBox::ShowWithCheck(nullptr, 100, u"Delete?", u"YesNo", c.negative, c.positive, u"")), "Yes");
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(MessageBoxTest, ShortTextsKeepTheMinimumLongOnesGrowAndScaleGrowsByHalf) {
    auto sizeOf = [](const char16_t* text, int scale) {
        XQMessageBox box;
        box.m_Buttons = u"Ok";
        box.m_Text = text;
        // The scale is set before Create, and the size is read straight after it, without a modal
        // loop.
        box.m_Scale = scale;
        box.Create();
        return box.GetClientSize();
    };
    // the box's own minimum reads only the width of the layout's "352dp,182dp"; the window's, both
    SIZE small = sizeOf(u"Short.", 100);
    EXPECT_EQ(small.cx, 352);
    EXPECT_EQ(small.cy, 182);
    SIZE scaled = sizeOf(u"Short.", 150);
    // 352 * 1.5 = 528 and 182 * 1.5 = 273.
    EXPECT_EQ(scaled.cx, 528);
    EXPECT_EQ(scaled.cy, 273);
    std::u16string longText;
    for (int i = 0; i < 40; ++i) longText += u"A long line of text that wraps. ";
    SIZE tall = sizeOf(longText.c_str(), 100);
    // The 1280 characters wrap at the minimum width, so only the height grows.
    EXPECT_EQ(tall.cx, 352);
    EXPECT_GT(tall.cy, 182);
}

TEST_F(MessageBoxTest, BoxesOpenAtOnceFanOutTwentyPixelsApartUpToTwoHundred) {
    // Holding the boxes keeps them open, and so keeps their places taken, while later ones are
    // created.
    std::vector<std::unique_ptr<XQMessageBox>> boxes;
    std::vector<LONG> offsets;
    for (int i = 0; i < 12; ++i) {
        boxes.push_back(std::make_unique<XQMessageBox>());
        boxes.back()->m_Buttons = u"Ok";
        boxes.back()->Create();
        // Measured from the first box, so the result does not depend on where that one lands.
        offsets.push_back(boxes.back()->GetWindowRect().left - boxes.front()->GetWindowRect().left);
        EXPECT_EQ(boxes.back()->GetWindowRect().top - boxes.front()->GetWindowRect().top, offsets.back());
    }
    // Box i sits at min(20 * i, 200): box 10 reaches 200 and box 11 stays there.
    EXPECT_EQ(offsets, (std::vector<LONG>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 200}));
    boxes.erase(boxes.begin() + 1);  // its place is free again
    XQMessageBox again;
    again.m_Buttons = u"Ok";
    again.Create();
    // With 0 and 40 to 200 still taken, the new box fills the gap at 20 instead of joining those
    // at 200.
    EXPECT_EQ(again.GetWindowRect().left - boxes.front()->GetWindowRect().left, 20);
}

}  // namespace
}  // namespace SOUI
