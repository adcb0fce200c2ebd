// Drawing: colours and fonts as layouts write them, nine-patch skins, pictures through the image layer
// and PNG files, clipping, and text shaped by pango.
#include <gtest/gtest.h>

#include "platform/soui/Render.h"
#include "platform/soui/Skins.h"
#include "platform/soui/testing/UsedSurfaces.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace SOUI {
namespace {

TEST(RenderTest, ColoursParseInTheLayoutsForms) {
    struct Case {
        const char16_t* text;
        bool ok;
        SColor expected;
    } cases[] = {
        {u"#FFF", true, RGBA(255, 255, 255)},         {u"#1a2B3c", true, RGBA(0x1A, 0x2B, 0x3C)},
        {u"#FF000080", true, RGBA(255, 0, 0, 0x80)}, {u"rgb(1, 2,3)", true, RGBA(1, 2, 3)},
        {u"rgba(1,2,3,4)", true, RGBA(1, 2, 3, 4)},  {u"#12345", false, 0},
        {u"#GG0000", false, 0},                      {u"rgb(256,0,0)", false, 0},
        {u"rgba(1,2,3)", false, 0},                  {u"red", false, 0},
    };
    for (const Case& c : cases) {
        SColor out = 0x12345678;
        EXPECT_EQ(ParseColor(c.text, out), c.ok) << static_cast<int>(c.text[0]);
        EXPECT_EQ(out, c.ok ? c.expected : 0x12345678u);
    }
}

TEST(RenderTest, FontDescriptionsOverrideTheirBaseAndScaleDpSizes) {
    SFontDesc base;
    base.face = u"Noto Sans CJK SC";
    SFontDesc f = SFontDesc::Parse(u"size:14dp,bold:1", 150, base);
    EXPECT_EQ(f.size, 21);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.face, base.face);
    EXPECT_EQ(SFontDesc::Parse(u"size:14", 150).size, 14);  // pixels stay
    EXPECT_TRUE(SFontDesc::Parse(u"underline:1, face:Mono", 100).underline);
    EXPECT_EQ(SFontDesc::Parse(u"size:0,size:x", 100).size, 12);  // nonsense keeps the default
}

TEST(RenderTest, ANinePatchKeepsItsCornersAndStretchesItsMiddle) {
    // 6 x 6: a one-pixel red frame, blue inside
    SAutoRefPtr<IBitmap> img;
    img.Attach(new SBitmap(6, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            img->Pixels()[y * 6 + x] = (x == 0 || y == 0 || x == 5 || y == 5) ? 0xFFFF0000u : 0xFF0000FFu;
    SSkinImgFrame skin;
    skin.SetImage(img);
    ASSERT_TRUE(skin.SetAttribute(u"margin", u"1"));
    SRenderTarget rt(40, 30);
    skin.Draw(&rt, MakeRect(0, 0, 40, 30), 0);
    EXPECT_EQ(rt.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(39, 29), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(20, 0), 0xFFFF0000u);  // the edge stretched, still one pixel
    EXPECT_EQ(rt.Pixel(20, 1), 0xFF0000FFu);
    EXPECT_EQ(rt.Pixel(20, 15), 0xFF0000FFu);
    // at 200 % the frame is two pixels
    skin.SetScale(200);
    skin.Draw(&rt, MakeRect(0, 0, 40, 30), 0);
    EXPECT_EQ(rt.Pixel(20, 1), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(20, 2), 0xFF0000FFu);
}

TEST(RenderTest, ATiledNinePatchRepeatsItsEdgesAndMiddle) {
    // 6 x 4: a one-pixel red frame; inside, columns of blue and green
    SAutoRefPtr<IBitmap> img;
    img.Attach(new SBitmap(6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            img->Pixels()[y * 6 + x] = (x == 0 || y == 0 || x == 5 || y == 3) ? 0xFFFF0000u
                                       : x % 2                              ? 0xFF0000FFu
                                                                            : 0xFF00FF00u;
    SSkinImgFrame skin;
    skin.SetImage(img);
    ASSERT_TRUE(skin.SetAttribute(u"margin", u"1"));
    ASSERT_TRUE(skin.SetAttribute(u"tile", u"1"));
    SRenderTarget rt(41, 30);
    skin.Draw(&rt, MakeRect(0, 0, 41, 30), 0);
    EXPECT_EQ(rt.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(40, 29), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(20, 0), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(40, 15), 0xFFFF0000u);
    // the middle's four columns (blue, green, blue, green) repeat from the corner on, unscaled
    for (int x = 1; x < 40; ++x)
        for (int y : {1, 14, 28}) ASSERT_EQ(rt.Pixel(x, y), (x - 1) % 2 ? 0xFF00FF00u : 0xFF0000FFu) << x << "," << y;
    // at 200 % the frame is two pixels and the middle repeats every eight
    skin.SetScale(200);
    skin.Draw(&rt, MakeRect(0, 0, 41, 30), 0);
    EXPECT_EQ(rt.Pixel(1, 10), 0xFFFF0000u);
    EXPECT_NE(rt.Pixel(2, 10), rt.Pixel(4, 10));
    for (int x = 2; x < 30; ++x) ASSERT_EQ(rt.Pixel(x, 10), rt.Pixel(x + 8, 10)) << x;
    // "0" stretches again
    ASSERT_TRUE(skin.SetAttribute(u"tile", u"0"));
    skin.SetScale(100);
    skin.Draw(&rt, MakeRect(0, 0, 41, 30), 0);
    EXPECT_EQ(rt.Pixel(4, 10), 0xFF0000FFu);  // the first column, stretched ten times
}

TEST(RenderTest, PicturesComeInPremultipliedAndGoOutAsPng) {
    // a 2 x 1 PNG written by cairo: opaque green, half-transparent white
    SAutoRefPtr<IBitmap> b;
    b.Attach(new SBitmap(2, 1));
    b->Pixels()[0] = 0xFF00FF00u;
    b->Pixels()[1] = 0x80808080u;
    TempDir dir;
    ASSERT_TRUE(SaveBitmapPng(b, dir / "p.png"));
    SAutoRefPtr<IBitmap> back;
    back.Attach(LoadBitmapPng(dir / "p.png"));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->Pixels()[0], 0xFF00FF00u);
    EXPECT_EQ(back->Pixels()[1], 0x80808080u);
    // the image layer's decoder gives the same premultiplied pixels
    std::string bytes = TempDir::Read(dir / "p.png");
    SAutoRefPtr<IBitmap> decoded;
    decoded.Attach(DecodeBitmap(bytes.data(), bytes.size()));
    ASSERT_NE(decoded.get(), nullptr);
    EXPECT_EQ(decoded->Pixels()[0], 0xFF00FF00u);
    EXPECT_EQ(decoded->Pixels()[1], 0x80808080u);
    EXPECT_EQ(DecodeBitmap("not a picture", 13), nullptr);
    EXPECT_EQ(LoadBitmapPng(dir / "missing.png"), nullptr);
}

TEST(RenderTest, DrawingStaysInsideTheClipAndTextIsShapedOnce) {
    SRenderTarget rt(20, 20);
    rt.SetClip({MakeRect(0, 0, 10, 20)});
    rt.PushClipRect(MakeRect(0, 0, 20, 10));
    rt.FillRect(MakeRect(0, 0, 20, 20), RGBA(255, 0, 0));
    rt.PopClip();
    EXPECT_EQ(rt.Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(rt.Pixel(15, 5), 0u);   // outside the clip region
    EXPECT_EQ(rt.Pixel(5, 15), 0u);   // outside the pushed rectangle
    EXPECT_FALSE(rt.PtInClip(15, 5));

    STextLayout layout;
    SFontDesc font;
    font.size = 16;
    SIZE one = layout.Set(u"中文 text", font, -1, DT_SINGLELINE);
    EXPECT_GT(one.cx, 40);
    EXPECT_GE(one.cy, 16);
    SIZE wrapped = layout.Set(u"中文 text 中文 text 中文 text", font, 60, DT_WORDBREAK);
    EXPECT_LE(wrapped.cx, 60);
    EXPECT_GT(wrapped.cy, 2 * one.cy);
    // caret positions count UTF-16 units, emoji (two units) included
    layout.Set(u"a😀b", font, -1, DT_SINGLELINE);
    EXPECT_LT(layout.CaretRect(1).left, layout.CaretRect(3).left);
    EXPECT_EQ(layout.PosFromPoint(layout.CaretRect(3).left + 1, 5), 3);
}

// A target may take its surface from its window (memory the display shares); only a clean image of the
// asked size is used, and the target keeps its promises with it: new pixels transparent, old ones kept.
TEST(RenderTest, ATargetUsesAMadeSurfaceOnlyWhenItFitsAndClearsIt) {
    const struct {
        const char* what;
        UsedSurfaces::Kind kind;
        bool used;
    } cases[] = {
        {"the asked image", UsedSurfaces::Kind::Asked, true},
        {"nothing", UsedSurfaces::Kind::None, false},
        {"another size", UsedSurfaces::Kind::Wider, false},
        {"another format", UsedSurfaces::Kind::Rgb24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsedSurfaces made(c.kind);
        SRenderTarget rt(8, 6, made.Maker());
        EXPECT_EQ(made.Last() && rt.Surface() == made.Last(), c.used);
        EXPECT_EQ(rt.Pixel(7, 5), 0u);
        rt.FillRect(MakeRect(0, 0, 8, 6), RGBA(255, 0, 0));
        // a larger size: the old pixels kept, the new ones transparent
        rt.Resize(10, 7);
        EXPECT_EQ(rt.Pixel(7, 5), 0xFFFF0000u);
        EXPECT_EQ(rt.Pixel(9, 6), 0u);
        EXPECT_EQ(rt.Pixel(9, 0), 0u);
        EXPECT_EQ(made.Last() && rt.Surface() == made.Last(), c.used);
    }
}

}  // namespace
}  // namespace SOUI
