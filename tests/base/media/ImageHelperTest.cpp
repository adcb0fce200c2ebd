/*
 * Tests picture loading, saving, turning, scaling and icon making by painting small bitmaps,
 * running them through the helper and reading pixels back. Most pictures are four coloured
 * quadrants, so a flip, a turn or a swapped axis puts a wrong colour at a sampled point. Files
 * live in a temporary folder that belongs to each test. Exact colours are compared where the
 * format is lossless, and a tolerance per channel is used where JPEG or rounding may shift them.
 */
#include "base/media/ImageHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/StringHelper.h"
#include "tests/base/media/ExifFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

using namespace Gdiplus;

namespace {

const ARGB kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// A bitmap whose pixel (x, y) is colour(x, y).
std::unique_ptr<Bitmap> Paint(int w, int h, const std::function<ARGB(int, int)>& colour) {
    // The 32-bit format with alpha keeps half-transparent colours as painted, which the icon tests
    // depend on.
    auto b = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, Color(colour(x, y)));
    return b;
}

// Four quadrants: red, green / blue, white.
ARGB Quadrant(int x, int y, int w, int h) {
    // The halves split at w / 2 and h / 2 rounded down: at 5 x 3, columns 0 and 1 are left and row
    // 0 alone is the top.
    bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

CLSID EncoderOf(const char16_t* mime) {
    CLSID clsid;
    // The result is an index, so 0 is a valid find and only a negative value is a failure. EXPECT
    // is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_GE(ImageHelper::GetEncoderClsid(mime, &clsid), 0) << StringHelper::CStringToUtf8(mime);
    return clsid;
}

bool Save(Image* image, const std::string& path, const char16_t* mime) {
    CLSID clsid = EncoderOf(mime);
    std::uint32_t quality = 100;
    EncoderParameters p;
    p.Count = 1;
    // The parameter keeps only the address of `quality`, so that variable must live until Save
    // returns. Quality 100 keeps JPEG colours close to the painted ones.
    p.Parameter[0] = {EncoderQuality, 1, EncoderParameterValueTypeLong, &quality};
    return image->Save(W(path).GetString(), &clsid, &p) == Ok;
}

// Compares the four channels one by one, alpha included. 0xFFFF0000 and 0xFFE01010 differ by 31,
// 16 and 16 and count as near at the default of 40, while two different quadrant colours differ by
// 255 in at least one channel.
bool Near(ARGB a, ARGB b, int tolerance = 40) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

ARGB PixelOf(Bitmap& b, int x, int y) {
    Color c;
    EXPECT_EQ(b.GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

using kxtest::WithExif;

class ImageHelperTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir / name; }
    // The loader hands the bitmap out through a raw pointer, and the unique_ptr takes over its
    // ownership here.
    std::unique_ptr<Bitmap> Load(const std::string& path) {
        Bitmap* raw = nullptr;
        EXPECT_TRUE(ImageHelper::LoadBitmap(W(path), raw)) << path;
        return std::unique_ptr<Bitmap>(raw);
    }
    TempDir dir;
};

TEST_F(ImageHelperTest, EncodersAreFoundByMimeTypeAndByPath) {
    CLSID jpeg = EncoderOf(u"image/jpeg"), png = EncoderOf(u"image/png"), clsid;
    EXPECT_EQ(ImageHelper::GetEncoderClsid(u"image/jpeg", &clsid), 1);
    // The two lookups report a miss differently: this one gives -1, the one that ignores case
    // gives 0. A test such as `>= 0` is therefore right for the first and wrong for the second.
    EXPECT_EQ(ImageHelper::GetEncoderClsid(u"image/JPEG", &clsid), -1);
    EXPECT_EQ(ImageHelper::GetEncoderClsidNoCase(u"image/JPEG", &clsid), 1);
    EXPECT_TRUE(clsid == jpeg);
    EXPECT_EQ(ImageHelper::GetEncoderClsidNoCase(u"image/jpg", &clsid), 0);

    // Here the case of the extension matters, so .JPG finds nothing, while .jpg does find the JPEG
    // encoder. A path without an extension falls back to PNG, but an unknown extension does not.
    struct Case {
        const char16_t* path;
        bool found;
        const CLSID* clsid;
    } cases[] = {
        {u"/tmp/photo.jpg", true, &jpeg},
        {u"/tmp/photo.JPG", false, nullptr},
        {u"/tmp/noextension", true, &png},
        {u"/tmp/picture.png", true, &png},
        {u"/tmp/picture.webp", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringHelper::CStringToUtf8(c.path));
        CLSID found;
        EXPECT_EQ(ImageHelper::GetEncoderClsidByPath(c.path, &found), c.found);
        if (c.clsid) {
            EXPECT_TRUE(found == *c.clsid);
        }
    }
}

TEST_F(ImageHelperTest, SaveByExtensionWritesKnownMimeTypesOnly) {
    auto picture = Paint(8, 6, [](int x, int y) { return Quadrant(x, y, 8, 6); });
    // The rules differ from the lookup by path above: upper case is accepted here, and .jpg is
    // refused although .jpeg works.
    struct Case {
        const char* name;
        int result;
        int type;
    } cases[] = {
        {"a.png", 1, ImageHelper::kTypePng},
        {"a.bmp", 1, ImageHelper::kTypeBmp},
        {"b.PNG", 1, ImageHelper::kTypePng},
        {"a.jpeg", 1, ImageHelper::kTypeJpeg},
        {"a.jpg", 0, -1},  // "image/jpg" is no encoder's MIME type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageHelper::SaveByExtension(picture.get(), W(Path(c.name))), c.result);
        if (!c.result) {
            EXPECT_FALSE(std::filesystem::exists(Path(c.name)));
            // A refused name leaves no file, so there is nothing to load for the checks below.
            continue;
        }
        EXPECT_EQ(ImageHelper::GetImageType(W(Path(c.name))), c.type);
        // Pixel (7, 5) is the bottom-right corner of the 8 x 6 picture and so lies in the white
        // quadrant. Near is needed for the JPEG case.
        EXPECT_TRUE(Near(PixelOf(*Load(Path(c.name)), 7, 5), kWhite));
    }
    EXPECT_EQ(ImageHelper::SaveByExtension(nullptr, W(Path("null.png"))), 0);
}

TEST_F(ImageHelperTest, TypeAndGifChecksReadTheFirstBytes) {
    TempDir::Write(Path("png"), std::string("\x89PNG\r\n\x1A\n....", 12));
    TempDir::Write(Path("bmp"), "BM");
    TempDir::Write(Path("jpg"), "\xFF\xD8");
    TempDir::Write(Path("short-png"), "\x89PNG");
    TempDir::Write(Path("empty"), "");
    TempDir::Write(Path("gif89"), "GIF89a" + std::string(10, '\0'));
    TempDir::Write(Path("gif87"), "GIF87a" + std::string(10, '\0'));
    TempDir::Write(Path("gif-short"), "GIF89a" + std::string(4, '\0'));
    TempDir::Write(Path("gif-other"), "GIF88a" + std::string(10, '\0'));
    // Two bytes are enough to know a BMP or a JPEG, but four bytes of the PNG signature are not
    // enough for a PNG. The GIF check wants more than the six-byte version mark: 10 bytes in all
    // are refused and 16 accepted. GIFs have no type of their own, so both checks are needed to
    // tell them from unknown files.
    struct Case {
        const char* name;
        int type;
        bool gif;
    } cases[] = {
        {"png", ImageHelper::kTypePng, false},         {"bmp", ImageHelper::kTypeBmp, false},
        {"jpg", ImageHelper::kTypeJpeg, false},        {"short-png", ImageHelper::kTypeOther, false},
        {"empty", ImageHelper::kTypeOther, false},     {"missing", ImageHelper::kTypeOther, false},
        {"gif89", ImageHelper::kTypeOther, true},      {"gif87", ImageHelper::kTypeOther, true},
        {"gif-short", ImageHelper::kTypeOther, false}, {"gif-other", ImageHelper::kTypeOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageHelper::GetImageType(W(Path(c.name))), c.type);
        EXPECT_EQ(ImageHelper::IsGif(W(Path(c.name))), c.gif);
    }
}

TEST_F(ImageHelperTest, ShortcutIconFileHasTheFixedLayoutWithRowsBottomUp) {
    // Top half red, bottom half half-transparent blue.
    auto picture = Paint(40, 40, [](int, int y) { return y < 20 ? kRed : 0x800000FF; });
    ASSERT_TRUE(Save(picture.get(), Path("in.png"), u"image/png"));
    ImageHelper::SavePixels160(W(Path("in.png")), W(Path("out.ico")));
    std::string ico = TempDir::Read(Path("out.ico"));
    // 62 bytes come before the pixels, then 160 * 160 * 4 = 102400 bytes of pixels and 3200 zero
    // bytes: 105662 together.
    ASSERT_EQ(ico.size(), 105662u);
    // The length is passed because the text holds zero bytes, at which a plain literal would end.
    const std::string header("\0\0\1\0\1\0\xA0\xA0\0\0\1\0\x20\0\xA8\x9C\1\0\x16\0\0\0"
                             "\x28\0\0\0\xA0\0\0\0\x40\1\0\0\1\0\x20\0",
                             38);
    EXPECT_EQ(ico.substr(0, 38), header);
    EXPECT_EQ(ico.substr(38, 24), std::string(24, '\0'));
    // Gives the four bytes of one pixel, in the order blue, green, red, alpha. Rows count in file
    // order, so row 0 is the bottom of the picture. Pixel (159, 159) starts at 62 + 25599 * 4 =
    // 102458, the last one before the zero bytes.
    auto pixel = [&](int row, int x) { return ico.substr(62 + (row * 160 + x) * 4, 4); };
    EXPECT_EQ(pixel(0, 0), std::string("\xFF\0\0\x80", 4));    // the bottom row first: blue, alpha 128
    EXPECT_EQ(pixel(159, 159), std::string("\0\0\xFF\xFF", 4));  // the top row last: red
    EXPECT_EQ(ico.substr(102462), std::string(3200, '\0'));

    // Neither a missing source nor a missing target folder may leave a file behind.
    ImageHelper::SavePixels160(W(Path("missing.png")), W(Path("none.ico")));
    EXPECT_FALSE(std::filesystem::exists(Path("none.ico")));
    ImageHelper::SavePixels160(W(Path("in.png")), W(Path("no/folder/x.ico")));
    EXPECT_FALSE(std::filesystem::exists(Path("no/folder/x.ico")));
}

TEST_F(ImageHelperTest, PhotographsAreTurnedUprightByTheirOrientationAndLoseTheTag) {
    // Width and height differ, so a result whose sides were not exchanged back shows in its size.
    const int w = 64, h = 32;
    // The stored picture for each orientation value, made from the upright one.
    struct Case {
        int value;
        bool swapped;  // stored with width and height exchanged
        // Takes a point of the stored picture and gives the colour of the upright point it shows.
        // For value 6 the stored picture is 32 x 64, and its point (0, 0) shows the upright point
        // (63, 0), which is green.
        std::function<ARGB(int, int)> stored;
    } cases[] = {
        {2, false, [&](int x, int y) { return Quadrant(w - 1 - x, y, w, h); }},
        {3, false, [&](int x, int y) { return Quadrant(w - 1 - x, h - 1 - y, w, h); }},
        {4, false, [&](int x, int y) { return Quadrant(x, h - 1 - y, w, h); }},
        {5, true, [&](int x, int y) { return Quadrant(y, x, w, h); }},
        {6, true, [&](int x, int y) { return Quadrant(w - 1 - y, x, w, h); }},
        {7, true, [&](int x, int y) { return Quadrant(w - 1 - y, h - 1 - x, w, h); }},
        {8, true, [&](int x, int y) { return Quadrant(y, h - 1 - x, w, h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.value));
        auto stored = Paint(c.swapped ? h : w, c.swapped ? w : h, c.stored);
        ASSERT_TRUE(Save(stored.get(), Path("plain.jpeg"), u"image/jpeg"));
        // The encoder's file gets its orientation by inserting the EXIF block. The pixels stay as
        // stored, so the helper has to do the turning.
        TempDir::Write(Path("photo.jpg"), WithExif(TempDir::Read(Path("plain.jpeg")), c.value));

        ASSERT_EQ(ImageHelper::NormalizeOrientation(W(Path("photo.jpg")), W(Path("upright.jpg"))), 0);
        auto upright = Load(Path("upright.jpg"));
        ASSERT_EQ(upright->GetWidth(), unsigned(w));
        ASSERT_EQ(upright->GetHeight(), unsigned(h));
        // Samples the middle of each quadrant: x is 16 or 48 and y is 8 or 24. These points lie
        // well away from the colour borders, where JPEG blurs.
        for (int qy : {h / 4, 3 * h / 4})
            for (int qx : {w / 4, 3 * w / 4})
                EXPECT_TRUE(Near(PixelOf(*upright, qx, qy), Quadrant(qx, qy, w, h))) << qx << "," << qy;
        PropertyItem item;
        // The tag must go once the pixels are turned, or a viewer that obeys it would turn the
        // picture a second time.
        EXPECT_EQ(upright->GetPropertyItem(PropertyTagOrientation, &item), PropertyNotFound);
        ASSERT_EQ(upright->GetPropertyItem(0x010F, &item), Ok);  // the rest of the EXIF block stays
        EXPECT_EQ(std::string(item.value.begin(), item.value.end()), std::string("Kestrix\0", 8));
    }
}

TEST_F(ImageHelperTest, NormalizeOrientationLeavesUprightAndUnreadablePicturesAlone) {
    auto picture = Paint(20, 10, [](int x, int y) { return Quadrant(x, y, 20, 10); });
    ASSERT_TRUE(Save(picture.get(), Path("plain.jpg"), u"image/jpeg"));
    TempDir::Write(Path("upright.jpg"), WithExif(TempDir::Read(Path("plain.jpg")), 1));
    TempDir::Write(Path("text.jpg"), "not a picture");
    // The negative results tell the causes apart: -1 for an empty path, -2 for a source that
    // cannot be read as a picture, -3 when there is nothing to turn. Callers that want a target
    // file in any case must copy the source themselves, since none is written here.
    struct Case {
        const char* source;
        int result;
    } cases[] = {
        {"plain.jpg", -3},    // no orientation
        {"upright.jpg", -3},  // already upright
        {"text.jpg", -2},
        {"missing.jpg", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(ImageHelper::NormalizeOrientation(W(Path(c.source)), W(Path("target.jpg"))), c.result);
        EXPECT_FALSE(std::filesystem::exists(Path("target.jpg")));
    }
    EXPECT_EQ(ImageHelper::NormalizeOrientation(u"", W(Path("target.jpg"))), -1);
    EXPECT_EQ(ImageHelper::NormalizeOrientation(W(Path("plain.jpg")), u""), -1);

    // Source and target may be the same file; an unwritable target is -4.
    TempDir::Write(Path("turned.jpg"), WithExif(TempDir::Read(Path("plain.jpg")), 6));
    // The unwritable target has to come first. The call after it turns the file in place and
    // removes its orientation, after which there would be nothing left to turn.
    EXPECT_EQ(ImageHelper::NormalizeOrientation(W(Path("turned.jpg")), W(Path("no/folder/x.jpg"))), -4);
    EXPECT_EQ(ImageHelper::NormalizeOrientation(W(Path("turned.jpg")), W(Path("turned.jpg"))), 0);
    // The stored picture is 20 x 10 and value 6 exchanges the sides, so the width becomes 10.
    EXPECT_EQ(Load(Path("turned.jpg"))->GetWidth(), 10u);
}

TEST_F(ImageHelperTest, RoundAndGreyPictures) {
    auto picture = Paint(100, 100, [](int, int) { return kRed; });
    // Ownership is given up before the call and taken again from whatever `bitmap` points to
    // afterwards, so a replaced bitmap would be neither leaked nor deleted twice.
    Bitmap* bitmap = picture.release();
    ASSERT_TRUE(ImageHelper::MakeRound(bitmap));
    std::unique_ptr<Bitmap> round(bitmap);
    ASSERT_EQ(round->GetWidth(), 100u);
    // The ellipse is 96 x 96 at the top-left corner: (0, 0) to (96, 96).
    EXPECT_EQ(PixelOf(*round, 48, 48), kRed);
    EXPECT_EQ(PixelOf(*round, 1, 48) >> 24, 255u);
    EXPECT_EQ(PixelOf(*round, 48, 1) >> 24, 255u);
    // (97, 48) and (48, 97) lie just past the 96-pixel circle. (90, 90) is inside its square but
    // about 59 pixels from the centre (48, 48), beyond the radius of 48.
    for (auto [x, y] : {std::pair{0, 0}, {97, 48}, {48, 97}, {99, 99}, {90, 90}})
        EXPECT_EQ(PixelOf(*round, x, y) >> 24, 0u) << x << "," << y;
    int partial = 0;  // anti-aliased edge pixels
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            std::uint32_t alpha = PixelOf(*round, x, y) >> 24;
            partial += alpha > 0 && alpha < 255;
        }
    // A circle with a hard edge would have no partly transparent pixels at all.
    EXPECT_GT(partial, 100);

    auto grey = Paint(2, 1, [](int x, int) { return x == 0 ? Color::MakeARGB(128, 100, 50, 200) : kWhite; });
    ImageHelper::MakeGray(grey.get());
    // Red, green and blue weigh 3, 6 and 1 tenths, so 100, 50 and 200 give 80. The alpha of 128
    // stays, and the weights add up to ten tenths, so white stays white.
    EXPECT_EQ(PixelOf(*grey, 0, 0), Color::MakeARGB(128, 80, 80, 80));  // (300 + 300 + 200) / 10
    EXPECT_EQ(PixelOf(*grey, 1, 0), kWhite);
}

TEST_F(ImageHelperTest, ScalingAndThumbnailsGiveExactlyTheSizeAsked) {
    auto picture = Paint(400, 200, [](int x, int y) { return Quadrant(x, y, 400, 200); });
    Bitmap* bitmap = picture.release();
    // 400 x 200 becomes 30 x 60, so the proportions are not kept. The points sampled below are
    // near the centres of the scaled red and white quadrants.
    ASSERT_TRUE(ImageHelper::ScaleTo(bitmap, 30, 60));
    std::unique_ptr<Bitmap> scaled(bitmap);
    EXPECT_EQ(scaled->GetWidth(), 30u);
    EXPECT_EQ(scaled->GetHeight(), 60u);
    EXPECT_TRUE(Near(PixelOf(*scaled, 7, 15), kRed));
    EXPECT_TRUE(Near(PixelOf(*scaled, 22, 45), kWhite));

    auto source = Paint(400, 200, [](int x, int y) { return Quadrant(x, y, 400, 200); });
    ASSERT_TRUE(Save(source.get(), Path("big.jpg"), u"image/jpeg"));
    // The thumbnail takes the source's format, whatever the target is called.
    ASSERT_TRUE(ImageHelper::SaveThumbnail(W(Path("big.jpg")), W(Path("thumb.png")), 100, 100));
    // The type is read from the file's bytes, so the .png name does not hide that the content is
    // JPEG.
    EXPECT_EQ(ImageHelper::GetImageType(W(Path("thumb.png"))), ImageHelper::kTypeJpeg);
    int tw = 0, th = 0;
    ASSERT_TRUE(ImageHelper::GetImageSize(W(Path("thumb.png")), tw, th));
    // The source is twice as wide as high, yet the thumbnail is not reduced to 100 x 50 to keep
    // that shape.
    EXPECT_EQ(tw, 100);
    EXPECT_EQ(th, 100);
    EXPECT_FALSE(ImageHelper::SaveThumbnail(W(Path("missing.jpg")), W(Path("t2.jpg")), 10, 10));
    EXPECT_FALSE(ImageHelper::GetImageSize(W(Path("missing.jpg")), tw, th));
}

TEST_F(ImageHelperTest, RotateFileTurnsClockwiseAndSavesOverItself) {
    auto picture = Paint(40, 20, [](int x, int y) { return Quadrant(x, y, 40, 20); });
    ASSERT_TRUE(Save(picture.get(), Path("r.png"), u"image/png"));
    ImageHelper::RotateFile(W(Path("r.png")), 90);
    auto turned = Load(Path("r.png"));
    ASSERT_EQ(turned->GetWidth(), 20u);
    // PNG loses nothing, so the colours are compared exactly. A turn the other way would bring
    // green to the top left instead of blue.
    EXPECT_EQ(PixelOf(*turned, 15, 5), kRed);  // the top-left quadrant is now top-right
    EXPECT_EQ(PixelOf(*turned, 5, 5), kBlue);
    // An angle that is not a quarter turn leaves the size alone. One more quarter turn would have
    // made the width 40.
    ImageHelper::RotateFile(W(Path("r.png")), 45);
    EXPECT_EQ(Load(Path("r.png"))->GetWidth(), 20u);
}

TEST_F(ImageHelperTest, IconsAndWindowBitmapsKeepTheirAlpha) {
    auto picture = Paint(16, 16, [](int x, int) { return x < 8 ? kGreen : 0x40FF0000; });
    HICON icon = nullptr;
    ASSERT_EQ(picture->GetHICON(&icon), Ok);
    ASSERT_EQ(ImageHelper::SaveIconToFile(icon, W(Path("icon.png"))), 1);
    // Saving does not take the icon over, so the test destroys it, as it does with the bitmap
    // handle below.
    DestroyIcon(icon);
    auto saved = Load(Path("icon.png"));
    EXPECT_EQ(PixelOf(*saved, 2, 2), kGreen);
    // The tolerance of 3 leaves room for rounding but still holds the alpha close to 0x40.
    EXPECT_TRUE(Near(PixelOf(*saved, 12, 2), 0x40FF0000, 3));
    EXPECT_EQ(ImageHelper::SaveIconToFile(nullptr, W(Path("none.png"))), 0);

    const unsigned char bgr[] = {0, 0, 255, 0, 255, 0, 0, 0};  // two 24-bit pixels, the row padded to 8 bytes
    HBITMAP window = CreateBitmap(2, 1, 1, 24, bgr);
    ASSERT_EQ(ImageHelper::SaveHBitmapToFile(window, W(Path("window.bmp"))), 1);
    DeleteObject(window);
    auto bmp = Load(Path("window.bmp"));
    // The bytes of a pixel run blue, green, red, so 0, 0, 255 is red.
    EXPECT_EQ(PixelOf(*bmp, 0, 0), kRed);
    EXPECT_EQ(PixelOf(*bmp, 1, 0), kGreen);
    EXPECT_EQ(ImageHelper::SaveHBitmapToFile(nullptr, W(Path("none.bmp"))), 0);
}

TEST_F(ImageHelperTest, SmallIconsArePictureSizedDownRoundAndGrey) {
    auto picture = Paint(64, 64, [](int, int) { return kRed; });
    ASSERT_TRUE(Save(picture.get(), Path("p.png"), u"image/png"));
    HICON icon = nullptr;
    // Both options are on in one call: the transparent corner shows the round cut and the centre
    // pixel shows the grey.
    ASSERT_TRUE(ImageHelper::MakeSmallIcon(W(Path("p.png")), true, true, icon));
    win32::IconPixels pixels;
    ASSERT_TRUE(win32::GetIconPixels(icon, pixels));
    DestroyIcon(icon);
    ASSERT_EQ(pixels.width, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(pixels.bgra[0] >> 24, 0u);  // outside the circle
    // Row 8, column 7 of an icon 16 pixels wide, which is index 135. At another small-icon width
    // this index would name a different pixel.
    std::uint32_t centre = pixels.bgra[8 * 16 + 7];
    // 765 / 10 is cut to 76, which is 0x4C in each colour channel. The alpha stays full.
    EXPECT_EQ(centre, 0xFF4C4C4Cu);  // red as grey: 3 * 255 / 10 = 76
    EXPECT_FALSE(ImageHelper::MakeSmallIcon(W(Path("missing.png")), false, false, icon));
}

TEST_F(ImageHelperTest, PngInMemoryDecodesBack) {
    auto picture = Paint(5, 3, [](int x, int y) { return Quadrant(x, y, 5, 3); });
    std::vector<BYTE> png;
    ASSERT_TRUE(ImageHelper::EncodePng(picture.get(), png));
    // Must be an ASSERT, because the next line reads eight bytes and would run past the end of a
    // shorter result.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1A\n");
    std::unique_ptr<Image> back(Image::FromBytes(png.data(), png.size()));
    // The status shows whether the bytes were decoded, so it is checked before the size is used.
    ASSERT_EQ(back->GetLastStatus(), Ok);
    EXPECT_EQ(back->GetWidth(), 5u);
    EXPECT_FALSE(ImageHelper::EncodePng(nullptr, png));
}

}  // namespace
