// The picture skin: upright, fitted, cut, animated, limited.
#include "View/ExtendedControls/SAntialiasSkin.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "tests/base/media/ExifFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Pixels are read as one row-major run of Width() values per row, each laid out as 0xAARRGGBB. The
// caller keeps x and y inside the bitmap.
std::uint32_t SkinPixel(IBitmap* b, int x, int y) { return b->Pixels()[std::size_t(y) * b->Width() + x]; }
// Red is high in the first byte pair above green and blue: what colour a pixel mostly is.
char SkinHue(std::uint32_t p) {
    // Alpha is ignored. The wide gap between 100 and 150 absorbs JPEG loss and scaling, and a
    // blend of two halves such as 0xFF800080 gives '?' instead of a false match.
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r > 150 && g < 100 && b < 100) return 'r';
    if (b > 150 && r < 100 && g < 100) return 'b';
    if (g > 150 && r < 100 && b < 100) return 'g';
    return '?';
}

// Holds the one reference that new creates and gives it back on scope exit, so a failed ASSERT
// that leaves the test early still releases the skin.
struct SkinRef {
    SAntialiasSkin* skin = new SAntialiasSkin;
    ~SkinRef() { skin->Release(); }
    SAntialiasSkin* operator->() const { return skin; }
};

// No maximum is set here, so the default one applies. 400 x 300 scaled by 150/400 is 150 x 112.5,
// cut to 112; for orientations 6 and 8 the sides are swapped before fitting.
TEST(SAntialiasSkinTest, APhotographTurnedByItsOrientationIsUprightAndFitted) {
    TempDir dir;
    // left half red, right half blue, 400 x 300 as stored
    kxtest::MakePicture(dir / "plain.jpg", 400, 300);
    struct Case {
        int orientation;
        SIZE size;
        char topLeft, bottomRight;
    } cases[] = {
        {1, {150, 112}, 'r', 'b'},
        {6, {112, 150}, 'r', 'b'},  // a quarter turn clockwise: the left half comes to the top
        {3, {150, 112}, 'b', 'r'},
        {8, {112, 150}, 'b', 'r'},
        {2, {150, 112}, 'b', 'r'},  // mirrored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const auto path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
        // The pixels stay as stored for each case and the orientation alone differs, so any change
        // of size or colour comes from the skin.
        TempDir::Write(path, kxtest::WithExif(TempDir::Read(dir / "plain.jpg"), c.orientation));
        SkinRef skin;
        ASSERT_TRUE(skin->LoadFromFile(W(path)));
        EXPECT_EQ(skin->GetSkinSize().cx, c.size.cx);
        EXPECT_EQ(skin->GetSkinSize().cy, c.size.cy);
        IBitmap* frame = skin->GetFrame(0);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Width(), c.size.cx);
        // Sampling five pixels in from the corners keeps clear of the outer edge and far from the
        // line where red meets blue.
        EXPECT_EQ(SkinHue(SkinPixel(frame, 5, 5)), c.topLeft);
        EXPECT_EQ(SkinHue(SkinPixel(frame, frame->Width() - 5, frame->Height() - 5)), c.bottomRight);
        // A still picture counts as one state with a delay of -1, and once its single frame is
        // there the source is no longer held.
        EXPECT_EQ(skin->GetStates(), 1);
        EXPECT_EQ(skin->GetFrameDelay(), -1);
        EXPECT_FALSE(skin->HasSource());
    }
}

TEST(SAntialiasSkinTest, AnAnimationKeepsItsFramesUnrenderedUntilDrawnAndDropsTheSourceAfterTheLast) {
    TempDir dir;
    kxtest::MakeGif(dir / "three.gif", 60, 40, {{"red", 5}, {"lime", 0}, {"blue", 20}});
    SkinRef skin;
    // The limit is set before loading. 60 x 40 fitted into 30 x 30 is halved to 30 x 20, which
    // keeps the proportions.
    skin->SetMaxSize(30, 30);
    ASSERT_TRUE(skin->LoadFromFile(W(dir / "three.gif")));
    EXPECT_EQ(skin->GetStates(), 3);
    EXPECT_EQ(skin->GetSkinSize().cx, 30);
    EXPECT_EQ(skin->GetSkinSize().cy, 20);
    // Size, frame count and delays are already known at this point although no frame has been
    // rendered.
    for (int f = 0; f < 3; ++f) EXPECT_FALSE(skin->IsFrameRendered(f));
    EXPECT_TRUE(skin->HasSource());
    EXPECT_EQ(skin->GetFrameDelay(0), 5);
    EXPECT_EQ(skin->GetFrameDelay(2), 20);
    SRenderTarget rt(30, 20);
    // Drawing state 2 renders that frame on demand without rendering frame 0, and makes it
    // current, so GetFrameDelay() without an argument now answers 20.
    skin->Draw(&rt, MakeRect(0, 0, 30, 20), 2);
    EXPECT_TRUE(skin->IsFrameRendered(2));
    EXPECT_FALSE(skin->IsFrameRendered(0));
    EXPECT_EQ(skin->GetCurrentFrame(), 2);
    EXPECT_EQ(skin->GetFrameDelay(), 20);
    EXPECT_EQ(SkinHue(rt.Pixel(15, 10)), 'b');
    EXPECT_EQ(SkinHue(SkinPixel(skin->GetFrame(1), 15, 10)), 'g');
    // Frame 0 is still missing, so the source must stay; dropping it here would leave nothing to
    // render that frame from.
    EXPECT_TRUE(skin->HasSource());
    skin->GetFrame(0);
    EXPECT_FALSE(skin->HasSource());  // every frame exists now
    // a copy has every frame rendered and starts at the first
    SAntialiasSkin* copy = skin->Clone();
    EXPECT_EQ(copy->GetFrameCount(), 3);
    EXPECT_EQ(copy->GetCurrentFrame(), 0);
    EXPECT_EQ(copy->GetFrameDelay(2), 20);
    EXPECT_EQ(SkinHue(SkinPixel(copy->GetFrame(0), 3, 3)), 'r');
    // Clone() hands the caller a reference of its own, which SkinRef does not cover.
    copy->Release();
}

TEST(SAntialiasSkinTest, CircularAndRoundedCutsLeaveTheCornersClear) {
    TempDir dir;
    kxtest::MakePicture(dir / "p.png", 100, 100);
    SkinRef round;
    // The cut is chosen before loading, as SetCorners is below. Shifting a pixel right by 24
    // leaves its alpha: 0 is clear, 255 is opaque.
    round->SetCircular(true);
    ASSERT_TRUE(round->LoadFromFile(W(dir / "p.png")));
    IBitmap* r = round->GetFrame(0);
    EXPECT_EQ(SkinPixel(r, 1, 1) >> 24, 0u);        // outside the ellipse
    EXPECT_EQ(SkinPixel(r, 48, 48) >> 24, 255u);    // inside
    EXPECT_EQ(SkinPixel(r, 98, 50) >> 24, 0u);      // the ellipse is 4 % narrower than the picture
    SkinRef rounded;
    // The first and third values round the top-left and bottom-right corners; the zeros leave the
    // other two uncut.
    rounded->SetCorners(20, 0, 20, 0);
    ASSERT_TRUE(rounded->LoadFromFile(W(dir / "p.png")));
    IBitmap* c = rounded->GetFrame(0);
    EXPECT_EQ(SkinPixel(c, 0, 0) >> 24, 0u);        // top-left arc
    EXPECT_EQ(SkinPixel(c, 99, 2) >> 24, 255u);     // a corner of size 0 stays (nearly) square
    EXPECT_EQ(SkinPixel(c, 99, 99) >> 24, 0u);      // bottom-right arc
    EXPECT_EQ(SkinPixel(c, 50, 50) >> 24, 255u);
}

// The choice does not run one way with the ratio: 95/100 takes Good, 50/100 Best, 300/900 Good
// again and 300/3000 Nearest.
TEST(SAntialiasSkinTest, TheFilterFollowsHowMuchTheSkinShrinks) {
    TempDir dir;
    kxtest::MakePicture(dir / "wide.png", 3000, 10);
    kxtest::MakePicture(dir / "mid.png", 900, 10);
    kxtest::MakePicture(dir / "small.png", 100, 100);
    struct Case {
        const char* file;
        RECT dst;
        BitmapFilter filter;
    } cases[] = {
        {"small.png", MakeRect(0, 0, 95, 95), BitmapFilter::Good},      // hardly shrunk
        {"small.png", MakeRect(0, 0, 200, 200), BitmapFilter::Good},    // grown: ratio 1
        {"small.png", MakeRect(0, 0, 50, 50), BitmapFilter::Best},
        {"mid.png", MakeRect(0, 0, 300, 3), BitmapFilter::Good},
        {"wide.png", MakeRect(0, 0, 300, 1), BitmapFilter::Nearest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SkinRef skin;
        // Without this the pictures would be fitted on loading and the ratio would start from the
        // reduced size: 900 brought down to 150 would be grown, not shrunk, at 300.
        skin->SetFit(false);
        ASSERT_TRUE(skin->LoadFromFile(W(dir / c.file)));
        EXPECT_EQ(skin->FilterFor(c.dst), c.filter);
    }
}

TEST(SAntialiasSkinTest, WhatCannotBeDecodedLeavesTheSkinAsItWasAndAnimationsBeyondTheLimitsAreRefusedWithALogLine) {
    TempDir dir;
    kxtest::MakePicture(dir / "ok.png", 20, 20);
    // The text starts with the bitmap signature "BM" but has no valid header after it, so a look
    // at the first bytes alone would accept it.
    TempDir::Write(dir / "bm.bmp", "BM not a bitmap at all");
    kxtest::MakeGif(dir / "huge.gif", 1, 1, {{"red", 1}, {"lime", 1}}, 4000, 4001);
    LogCapture log;
    SkinRef skin;
    ASSERT_TRUE(skin->LoadFromFile(W(dir / "ok.png")));
    // The same skin goes through all three failures, so each one must leave the 20 x 20 picture in
    // place. huge.gif has two frames, so a count of 1 also shows that none of it was taken over.
    for (const char* bad : {"bm.bmp", "missing.png", "huge.gif"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(skin->LoadFromFile(W(dir / bad)));
        EXPECT_EQ(skin->GetFrameCount(), 1);
        EXPECT_EQ(skin->GetSkinSize().cx, 20);
    }
    EXPECT_NE(log.Text().find("beyond the limits"), std::string::npos);
    const std::string bytes = TempDir::Read(dir / "ok.png");
    // Loading from memory answers 1 or 0. The six bytes of the second call are a GIF signature
    // with nothing behind it.
    EXPECT_EQ(skin->LoadFromMemory(bytes.data(), bytes.size()), 1);
    EXPECT_EQ(skin->LoadFromMemory("GIF89a", 6), 0);
}

}  // namespace
}  // namespace SOUI
