/*
 * Checks the pixel geometry of two controls without showing a window: how the rounded window's
 * insets scale and which pixels its erase changes, and how the scrollbar skin cuts its image into
 * parts. The painting tests go through one helper that erases onto a small white target and hands
 * back a copy of the pixels.
 */
#include <gtest/gtest.h>

#include "UI/SRoundedWindow.h"
#include "UI/SSkinVScrollbar.h"

namespace SOUI {
namespace {

TEST(SRoundedWindowTest, MarginsScaleUpAndCompound) {
    SRoundedWindow w;
    EXPECT_EQ(CString(SRoundedWindow::GetClassName()), CString(u"shadow"));
    w.SetAttribute(u"rcRound", u"3,4,0,1");
    EXPECT_EQ(w.m_left, 3);
    w.OnScaleChanged(150);
    EXPECT_EQ(w.m_left, 5);  // 4.5 rounds up
    EXPECT_EQ(w.m_top, 6);
    EXPECT_EQ(w.m_right, 0);
    EXPECT_EQ(w.m_bottom, 2);  // 1.5 rounds up
    // Tells compounding apart from rescaling the attribute's 3, which would give 6.75 and so 7.
    w.OnScaleChanged(150);
    EXPECT_EQ(w.m_left, 8);  // 7.5 from the already scaled 5
    w.SetAttribute(u"rcRound", u"9,x");  // like sscanf: what does not parse keeps its value
    EXPECT_EQ(w.m_left, 9);
    // This 9 is the top inset of 6 scaled by the second 150, not a parsed value.
    EXPECT_EQ(w.m_top, 9);
}

TEST(SRoundedWindowTest, TheLayoutsSixPixelRoundingAtEachDisplayStep) {
    const std::pair<int, int> steps[] = {{100, 6}, {125, 8}, {150, 9}, {175, 11}, {200, 12}};  // 7.5 and 10.5 round up
    for (auto [scale, inset] : steps) {
        SCOPED_TRACE(scale);
        // A fresh window for each step, since scaling compounds.
        SRoundedWindow w;
        w.SetAttribute(u"rcRound", u"6,6,6,6");
        w.SDispatchMessage(UM_SETSCALE, static_cast<WPARAM>(scale), 0);
        EXPECT_EQ(w.m_left, inset);
        EXPECT_EQ(w.m_bottom, inset);
    }
}

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

struct Painted {
    std::vector<std::uint32_t> pixels;
    int width;
    // Row by row without a bounds check: (8,6) is index 68, and an x of 10 would read the next
    // row.
    std::uint32_t at(int x, int y) const { return pixels[y * width + x]; }
};

// An empty clip list leaves the whole target paintable.
Painted Paint(const char16_t* round, std::vector<RECT> clip = {}) {
    SRoundedWindow w;
    w.SetAttribute(u"rcRound", round);
    RECT rc;
    rc.right = 10;
    rc.bottom = 8;
    w.SetClientRect(rc);
    SRenderTarget rt(10, 8);
    for (int i = 0; i < 80; ++i) rt.Pixels()[i] = kWhite;
    rt.SetClip(std::move(clip));
    w.OnEraseBkgnd(&rt);
    // Copied out because the target ends with this call.
    return Painted{std::vector<std::uint32_t>(rt.Pixels(), rt.Pixels() + 80), 10};
}

TEST(SRoundedWindowTest, SoftensTwelvePixelsAroundTheInnerCorners) {
    Painted flat = Paint(u"0,0,0,0");
    for (auto p : flat.pixels) EXPECT_EQ(p, kWhite);

    Painted p = Paint(u"1,1,1,1");
    // inner rectangle corners: (1,1) and (10-(1+1), 8-(1+1)) = (8,6)
    const std::uint32_t corner = (64u << 24) | (0xFF * 64 / 256) * 0x010101u;
    // 255 * 235 / 256 cuts to 234, and the multiplication repeats it in three channels:
    // 0xEBEAEAEA.
    const std::uint32_t edge = (235u << 24) | (0xFF * 235 / 256) * 0x010101u;
    for (auto [x, y] : {std::pair{1, 1}, {8, 1}, {1, 6}, {8, 6}}) EXPECT_EQ(p.at(x, y), corner) << x << "," << y;
    for (auto [x, y] : {std::pair{2, 1}, {7, 1}, {1, 2}, {8, 2}, {1, 5}, {8, 5}, {2, 6}, {7, 6}})
        EXPECT_EQ(p.at(x, y), edge) << x << "," << y;
    int changed = 0;
    for (auto px : p.pixels) changed += px != kWhite;
    // Four corners and their eight neighbours, so no other pixel was touched.
    EXPECT_EQ(changed, 12);

    // outside the clip region nothing changes
    RECT left;
    left.right = 4;
    left.bottom = 8;
    Painted clipped = Paint(u"1,1,1,1", {left});
    EXPECT_EQ(clipped.at(8, 1), kWhite);
    EXPECT_EQ(clipped.at(1, 1), corner);
}

TEST(SSkinVScrollbarTest, ThumbAboveRailOneColumnPerState) {
    SSkinVScrollbar skin;
    EXPECT_EQ(skin.GetIdealSize(), 0);
    skin.SetStates(3);
    SAutoRefPtr<IBitmap> img;
    img.Attach(new SBitmap(30, 20));
    skin.SetImage(img);
    EXPECT_FALSE(skin.HasArrow());
    EXPECT_EQ(skin.GetIdealSize(), 10);
    auto eq = [](RECT r, int l, int t, int rr, int b) {
        return r.left == l && r.top == t && r.right == rr && r.bottom == b;
    };
    // 30 / 3 states gives a width of 10, half of 20 the height; state 2 still starts at 0.
    EXPECT_TRUE(eq(skin.GetPartRect(SSkinScrollbar::kThumb, 2, true), 0, 0, 10, 10));
    EXPECT_TRUE(eq(skin.GetPartRect(SSkinScrollbar::kPageUp, 0, true), 0, 10, 10, 20));
    EXPECT_TRUE(eq(skin.GetPartRect(SSkinScrollbar::kPageDown, 1, true), 0, 10, 10, 20));
    for (int part : {0, 1, 10, 11}) EXPECT_TRUE(eq(skin.GetPartRect(part, 0, true), 0, 0, 0, 0));
    EXPECT_TRUE(eq(skin.GetPartRect(SSkinScrollbar::kThumb, 0, false), 0, 0, 0, 0));
}

}  // namespace
}  // namespace SOUI
