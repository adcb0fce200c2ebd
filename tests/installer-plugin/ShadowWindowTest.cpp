/*
 * Checks the softened corners SShadowWindow draws. The rcRound attribute gives the distances of an
 * area from the edges of the rectangle to erase, and OnEraseBkgnd changes the pixels at that
 * area's corners directly in the bitmap passed in. It returns a text with the bitmap's size and
 * the area, or an empty one if it drew nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "installer-plugin/ShadowWindow.h"

namespace {

using Bgra = std::array<std::uint8_t, 4>;

struct Canvas {
    Canvas(int w, int h, Bgra fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // Only a view of `pixels`, with rows of width * 4 bytes and no padding; the canvas must
    // outlive it.
    instrel::BgraBitmap Bitmap() { return {reinterpret_cast<std::uint8_t*>(pixels.data()), width, height, width * 4}; }
    Bgra At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    int width, height;
    std::vector<Bgra> pixels;
};

TEST(ShadowWindowTest, TheRoundAttributeIsReadInAnyCase) {
    instrel::SShadowWindow shadow;
    EXPECT_TRUE(shadow.SetAttribute(u"rcRound", u"6,7,8,9"));
    EXPECT_EQ(shadow.Round().left, 6);
    EXPECT_EQ(shadow.Round().bottom, 9);
    // Numbers left out become 0: the right distance was 8 before and does not survive.
    EXPECT_TRUE(shadow.SetAttribute(u"RCROUND", u"2,2"));
    EXPECT_EQ(shadow.Round().top, 2);
    EXPECT_EQ(shadow.Round().right, 0);
    EXPECT_FALSE(shadow.SetAttribute(u"skin", u"sf_setup_stroke"));
    EXPECT_TRUE(instrel::SShadowWindow::IsClass(u"shadow"));
}

TEST(ShadowWindowTest, TheFourCornersAndTheirInnerNeighboursAreSoftened) {
    instrel::SShadowWindow shadow;
    shadow.SetAttribute(u"rcRound", u"2,3,2,3");
    Canvas canvas(20, 16, {200, 100, 40, 255});
    auto bitmap = canvas.Bitmap();
    // The right edge is 20 - 2 - 1 = 17 and the bottom 16 - 3 - 1 = 12.
    EXPECT_EQ(shadow.OnEraseBkgnd(bitmap, {0, 0, 20, 16}), "bkwin bmp:w:20,h:16 rcdraw:l:2,t:3,r:17,b:12");

    // Each colour is the fill's times the new alpha over 256, cut to a whole number: 200 * 64 /
    // 256 = 50 and 200 * 235 / 256 = 183.
    const Bgra corner{50, 25, 10, 64}, neighbour{183, 91, 36, 235}, untouched{200, 100, 40, 255};
    // The area runs from (2,3) to (17,12), its last column and row included.
    const struct {
        int x, y;
        Bgra pixel;
    } expected[] = {
        {2, 3, corner},     {17, 3, corner},    {2, 12, corner},     {17, 12, corner},
        {3, 3, neighbour},  {2, 4, neighbour},  {16, 3, neighbour},  {17, 4, neighbour},
        {3, 12, neighbour}, {2, 11, neighbour}, {16, 12, neighbour}, {17, 11, neighbour},
    };
    // Counting all changed pixels shows that nothing but the twelve listed was touched.
    int changed = 0;
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) changed += canvas.At(x, y) != untouched;
    EXPECT_EQ(changed, 12);
    for (const auto& e : expected) EXPECT_EQ(canvas.At(e.x, e.y), e.pixel) << e.x << "," << e.y;
}

TEST(ShadowWindowTest, ABitmapSmallerThanTheAreaIsLeftAlone) {
    instrel::SShadowWindow shadow;
    shadow.SetAttribute(u"rcRound", u"6,6,6,6");
    // Too small in both directions, then in height alone, then in width alone.
    for (auto size : {std::array<int, 2>{10, 10}, {40, 20}, {20, 40}}) {
        Canvas canvas(size[0], size[1], {1, 2, 3, 4});
        auto bitmap = canvas.Bitmap();
        EXPECT_EQ(shadow.OnEraseBkgnd(bitmap, {0, 0, 40, 40}), "");
        for (const auto& p : canvas.pixels) ASSERT_EQ(p, (Bgra{1, 2, 3, 4}));
    }
    // A bitmap without pixels is left alone in the same way.
    instrel::BgraBitmap none;
    EXPECT_EQ(shadow.OnEraseBkgnd(none, {0, 0, 40, 40}), "");
}

}  // namespace
