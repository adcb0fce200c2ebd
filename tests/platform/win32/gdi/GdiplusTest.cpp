/*
 * Tests the GDI+ layer with tiny pictures whose pixels can be told apart: drawing, turning,
 * encoding, decoding, frames and path filling, and beside it the reader of Exif tags. Most pixel
 * tests start from Numbered, whose pixels carry 1 to 6 in the blue byte, and read the result back
 * with Rows. Files are made in a TempDir that belongs to the test. Much of the rest feeds in bad
 * input, and a failure is expected as a status or a false result.
 */
#include "platform/win32/gdi/Gdiplus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/win32/gdi/ExifTags.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"

using namespace Gdiplus;

namespace {

// Widens byte by byte, which is right only for ASCII paths.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Pixels 1..6 of a 3 x 2 bitmap, row by row.
std::unique_ptr<Bitmap> Numbered() {
    auto b = std::make_unique<Bitmap>(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b->SetPixel(x, y, Color(0xFF000000u | (y * 3 + x + 1)));
    return b;
}

// Keeps only the blue byte, which is where Numbered puts its numbers; alpha and the other colours
// are not compared.
std::vector<std::vector<int>> Rows(Bitmap& b) {
    std::vector<std::vector<int>> rows(b.GetHeight());
    for (UINT y = 0; y < b.GetHeight(); ++y)
        for (UINT x = 0; x < b.GetWidth(); ++x) {
            Color c;
            b.GetPixel(int(x), int(y), &c);
            rows[y].push_back(int(c.GetValue() & 0xFF));
        }
    return rows;
}

TEST(GdiplusTest, RotateFlipTurnsClockwiseThenMirrors) {
    using R = std::vector<std::vector<int>>;
    // A quarter turn clockwise makes the left column, read upwards, the first row: 4, 1. FlipX
    // then mirrors each row, so Rotate90FlipX starts with 1, 4. The turn has to come first:
    // mirroring before it would give 6, 3.
    struct Case {
        RotateFlipType type;
        R rows;
    } cases[] = {
        {RotateNoneFlipNone, {{1, 2, 3}, {4, 5, 6}}}, {Rotate90FlipNone, {{4, 1}, {5, 2}, {6, 3}}},
        {Rotate180FlipNone, {{6, 5, 4}, {3, 2, 1}}},  {Rotate270FlipNone, {{3, 6}, {2, 5}, {1, 4}}},
        {RotateNoneFlipX, {{3, 2, 1}, {6, 5, 4}}},    {Rotate90FlipX, {{1, 4}, {2, 5}, {3, 6}}},
        {Rotate180FlipX, {{4, 5, 6}, {1, 2, 3}}},     {Rotate270FlipX, {{6, 3}, {5, 2}, {4, 1}}},
    };
    for (const Case& c : cases) {
        // RotateFlip changes the bitmap in place, so each case starts from a new one.
        auto b = Numbered();
        ASSERT_EQ(b->RotateFlip(c.type), Ok);
        EXPECT_EQ(Rows(*b), c.rows) << "type " << c.type;
    }
}

TEST(GdiplusTest, APartOfAnImageIsDrawnIntoTheRectangleAndOutsideItIsTransparent) {
    auto source = Numbered();
    // the right two columns at their size, placed at (1, 0) of a 3 x 2 target
    Bitmap target(3, 2);
    // The blue byte 0xFF is none of the numbers 1 to 6, so it marks pixels that the drawing left
    // alone.
    Graphics(&target).Clear(Color(0xFF0000FFu));
    // The rectangle is the place in the target; the four numbers after it are the part of the
    // source, here columns 1 and 2 with the values 2, 3 and 5, 6.
    ASSERT_EQ(Graphics(&target).DrawImage(source.get(), Rect{1, 0, 2, 2}, 1, 0, 2, 2), Ok);
    EXPECT_EQ(Rows(target), (std::vector<std::vector<int>>{{0xFF, 2, 3}, {0xFF, 5, 6}}));
    // a part reaching past the image's right edge: that column stays as it was
    Bitmap past(2, 1);
    Graphics(&past).Clear(Color(0xFF0000FFu));
    // The part covers columns 2 and 3, but the image ends with column 2. Its 3 lands in column 0,
    // and column 1 keeps the background.
    ASSERT_EQ(Graphics(&past).DrawImage(source.get(), Rect{0, 0, 2, 1}, 2, 0, 2, 1), Ok);
    EXPECT_EQ(Rows(past), (std::vector<std::vector<int>>{{3, 0xFF}}));
    // scaled: one pixel drawn into 2 x 2
    Bitmap scaled(2, 2);
    // The part is the single pixel at (0, 1), number 4, which must fill all four pixels unmixed
    // with its neighbours.
    ASSERT_EQ(Graphics(&scaled).DrawImage(source.get(), Rect{0, 0, 2, 2}, 0, 1, 1, 1), Ok);
    EXPECT_EQ(Rows(scaled), (std::vector<std::vector<int>>{{4, 4}, {4, 4}}));
    // nothing of the image in the part, an empty part, an empty rectangle
    EXPECT_EQ(Graphics(&scaled).DrawImage(source.get(), Rect{0, 0, 2, 2}, 3, 0, 1, 1), InvalidParameter);
    EXPECT_EQ(Graphics(&scaled).DrawImage(source.get(), Rect{0, 0, 2, 2}, 0, 0, 0, 1), InvalidParameter);
    EXPECT_EQ(Graphics(&scaled).DrawImage(source.get(), Rect{0, 0, 0, 2}, 0, 0, 1, 1), InvalidParameter);
}

TEST(GdiplusTest, EncodersAreTheFiveBuiltInOnesInOrder) {
    UINT count = 0, size = 0;
    ASSERT_EQ(GetImageEncodersSize(&count, &size), Ok);
    std::vector<ImageCodecInfo> list(count);
    // The size is in bytes for the whole list, and one byte less is already refused.
    EXPECT_EQ(GetImageEncoders(count, size - 1, list.data()), InsufficientBuffer);
    ASSERT_EQ(GetImageEncoders(count, size, list.data()), Ok);
    std::vector<std::u16string> mimes;
    for (const ImageCodecInfo& e : list) mimes.push_back(e.MimeType);
    // The order counts: a later test takes the PNG encoder as entry 4.
    EXPECT_EQ(mimes, (std::vector<std::u16string>{u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff",
                                                   u"image/png"}));
}

TEST(GdiplusTest, OnlyKnownFormatsOfBoundedSizeAreDecoded) {
    // A BMP header claiming 30000 x 30000 pixels: refused from its header, before any pixel memory.
    std::string huge("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x30\x75\0\0\x30\x75\0\0\1\0\x18\0", 30);
    // Fills up the 54 bytes of a complete BMP header, so that the refusal is due to the claimed
    // size and not to a cut header.
    huge.resize(54, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
        {"ImageMagick's drawing language", "viewbox 0 0 10 10 circle 5,5 5,9"},
        {"text", "hello"},
        {"truncated PNG", std::string("\x89PNG\r\n\x1A\n", 8)},
        {"BMP of 900 million pixels", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed decode still returns an object, which the caller owns; the failure is in its
        // status and its width of 0.
        std::unique_ptr<Image> image(Image::FromBytes(c.bytes.data(), c.bytes.size()));
        EXPECT_NE(image->GetLastStatus(), Ok);
        EXPECT_EQ(image->GetWidth(), 0u);
    }
}

TEST(GdiplusTest, FilesAreWrittenWholeOrNotAtAll) {
    TempDir dir;
    auto b = Numbered();
    UINT count = 0, size = 0;
    GetImageEncodersSize(&count, &size);
    std::vector<ImageCodecInfo> list(count);
    GetImageEncoders(count, size, list.data());
    // Refers into list, which therefore has to outlive the calls to Save.
    const CLSID& png = list[4].Clsid;
    EXPECT_EQ(b->Save(U(dir / "no/folder/x.png").c_str(), &png), Win32Error);
    EXPECT_EQ(b->GetLastStatus(), Win32Error);
    // A failed save must leave nothing behind under the target's name.
    EXPECT_FALSE(std::filesystem::exists(dir / "no/folder/x.png"));
    CLSID unknown;
    EXPECT_EQ(b->Save(U(dir / "y.png").c_str(), &unknown), InvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(dir / "y.png"));
    ASSERT_EQ(b->Save(U(dir / "z.png").c_str(), &png), Ok);
    Bitmap back(U(dir / "z.png").c_str());
    ASSERT_EQ(back.GetLastStatus(), Ok);
    // PNG is lossless, so the numbers must come back exactly.
    EXPECT_EQ(Rows(back), Rows(*b));
    Bitmap missing(U(dir / "missing.png").c_str());
    EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
}

TEST(GdiplusTest, GdiBitmapsKeepTheirFourthByteForLockedReads) {
    // Two pixels in the order blue, green, red, fourth byte.
    const unsigned char bgra[] = {10, 20, 30, 40, 50, 60, 70, 80};
    HBITMAP handle = CreateBitmap(2, 1, 1, 32, bgra);
    BITMAP info;
    ASSERT_EQ(GetObjectW(handle, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmBitsPixel, 32);
    // Two pixels of 4 bytes each.
    EXPECT_EQ(info.bmWidthBytes, 8);
    std::unique_ptr<Bitmap> b(Bitmap::FromHBITMAP(handle, nullptr));
    Color c;
    b->GetPixel(0, 0, &c);
    // 10, 20, 30 are 0x0A, 0x14, 0x1E from blue to red; the fourth byte, 40, is not taken as alpha
    // here.
    EXPECT_EQ(c.GetValue(), 0xFF1E140Au);  // drawn opaque
    BitmapData data;
    ASSERT_EQ(b->LockBits(nullptr, ImageLockModeRead, b->GetPixelFormat(), &data), Ok);
    // The locked memory shows the bytes as they were given, so the 40 is still there.
    EXPECT_EQ(static_cast<const unsigned char*>(data.Scan0)[3], 40);
    // While the lock is held, a second one is refused, and so is RotateFlip, which would change
    // the pixels under the holder of Scan0.
    EXPECT_EQ(b->LockBits(nullptr, ImageLockModeRead, b->GetPixelFormat(), &data), WrongState);
    EXPECT_EQ(b->RotateFlip(Rotate90FlipNone), ObjectBusy);
    b->UnlockBits(&data);
    EXPECT_TRUE(DeleteObject(handle));
    // The handle is dead after its deletion: asking about it gives 0, and a second deletion fails.
    EXPECT_EQ(GetObjectW(handle, sizeof info, &info), 0);
    EXPECT_FALSE(DeleteObject(handle));
}

// An IFD0 with Make (ASCII, 8 bytes behind the directory) and Orientation (SHORT, in the entry).
std::string Block(bool bigEndian, int orientation, bool exifPrefix) {
    // The prefix stands before the TIFF header and is not counted in the offsets, which begin at
    // the byte order mark.
    std::string b = exifPrefix ? std::string("Exif\0\0", 6) : "";
    auto u16 = [&](int v) {
        if (bigEndian) b += char(v >> 8), b += char(v & 0xFF);
        else b += char(v & 0xFF), b += char(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        // Writes the halves in the block's byte order, and u16 does the same for the bytes within
        // each half.
        if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    };
    b += bigEndian ? "MM" : "II";
    u16(42), u32(8), u16(2);
    // The header takes 8 bytes, the entry count 2, two entries 12 each and the link to the next
    // directory 4. That makes 38, the offset of the text.
    u16(0x010F), u16(2), u32(8), u32(38);
    // A value of up to 4 bytes stands in the entry itself, at the front of the field; the second
    // u16 fills the field up.
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    u32(0);
    b += std::string("Kestrix\0", 8);
    return b;
}

TEST(ExifTagsTest, FindsAndRemovesTagsInEitherByteOrder) {
    for (bool bigEndian : {false, true})
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + (prefix ? " with Exif prefix" : ""));
            std::string block = Block(bigEndian, 6, prefix);
            win32::exif::Tag tag;
            ASSERT_TRUE(win32::exif::FindTag(block, 0x0112, tag));
            EXPECT_EQ(tag.type, 3);
            EXPECT_EQ(tag.value, (std::vector<std::uint8_t>{6, 0}));  // little-endian for the caller
            ASSERT_TRUE(win32::exif::RemoveTag(block, 0x0112));
            EXPECT_FALSE(win32::exif::FindTag(block, 0x0112, tag));
            // The text lies behind the directory, so finding it unchanged shows that the removal
            // kept its offset valid.
            ASSERT_TRUE(win32::exif::FindTag(block, 0x010F, tag));
            EXPECT_EQ(std::string(tag.value.begin(), tag.value.end()), std::string("Kestrix\0", 8));
            EXPECT_FALSE(win32::exif::RemoveTag(block, 0x0112));
        }
}

TEST(ExifTagsTest, MalformedBlocksAreRefusedWithoutReadingPastThem) {
    std::string good = Block(false, 6, false);
    // Overwrites bytes without changing the length. In the good block of 46 bytes the directory's
    // offset is at 4, the entry count at 8, and the first entry at 10, with its type at 12, its
    // count at 14 and its value's offset at 18. A patched offset of 0xF0, or 240, therefore points
    // far outside, and 0x40 entries would need 768 bytes.
    auto patched = [&](std::size_t at, std::string bytes) { return good.substr(0, at) + bytes + good.substr(at + bytes.size()); };
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"empty", ""},
        {"byte order unknown", patched(0, "XX")},
        {"not TIFF", patched(2, std::string("\x2B\0", 2))},
        {"directory beyond the block", patched(4, std::string("\xF0\0\0\0", 4))},
        {"more entries than the block holds", patched(8, std::string("\x40\0", 2))},
        {"cut inside the entries", good.substr(0, 20)},
        {"value offset beyond the block", patched(18, std::string("\xF0\0\0\0", 4))},
        {"value count overflowing", patched(14, std::string("\xFF\xFF\xFF\xFF", 4))},
        {"unknown type", patched(12, std::string("\x63\0", 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win32::exif::Tag tag;
        // Asks for the tag of the first entry, the one that the patches of type, count and offset
        // hit.
        EXPECT_FALSE(win32::exif::FindTag(c.block, 0x010F, tag));
    }
    std::string cut = good.substr(0, 20);
    EXPECT_FALSE(win32::exif::RemoveTag(cut, 0x0112));
    // A refused removal must leave the block untouched.
    EXPECT_EQ(cut, good.substr(0, 20));
}

}  // namespace

namespace {

// The cast is valid only for an object that really is a Bitmap, as the callers here pass.
ARGB PixelOf(Image& image, int x, int y) {
    Color c;
    static_cast<Bitmap&>(image).GetPixel(x, y, &c);
    return c.GetValue();
}

}  // namespace

TEST(GdiplusFramesTest, AGifShowsEachFrameWithItsDelayAndOtherPicturesOnePage) {
    TempDir dir;
    const std::string gif = dir / "three.gif";
    // Each frame is a colour with its delay, and the delays are expected back in the property
    // below.
    kxtest::MakeGif(gif, 6, 4, {{"red", 5}, {"lime", 0}, {"blue", 20}});
    Bitmap image(U(gif).c_str());
    ASSERT_EQ(image.GetLastStatus(), Ok);
    ASSERT_EQ(image.GetFrameDimensionsCount(), 1u);
    GUID dimension;
    ASSERT_EQ(image.GetFrameDimensionsList(&dimension, 1), Ok);
    EXPECT_TRUE(dimension == FrameDimensionTime);
    EXPECT_EQ(image.GetFrameCount(&dimension), 3u);
    // An animation has its frames in the time dimension, so the page dimension counts none.
    EXPECT_EQ(image.GetFrameCount(&FrameDimensionPage), 0u);
    PropertyItem delays;
    ASSERT_EQ(image.GetPropertyItem(PropertyTagFrameDelay, &delays), Ok);
    EXPECT_EQ(delays.type, PropertyTagTypeLong);
    // One little-endian LONG of 4 bytes per frame: 5, 0, 20. The frame without a delay keeps its
    // place as 0.
    EXPECT_EQ(delays.value, (std::vector<BYTE>{5, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0}));
    const ARGB colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (UINT frame : {2u, 0u, 1u}) {  // in any order, frame 0 undecoded at first
        SCOPED_TRACE(frame);
        ASSERT_EQ(image.SelectActiveFrame(&dimension, frame), Ok);
        EXPECT_EQ(PixelOf(image, 3, 2), colours[frame]);
    }
    // Three frames have the indices 0 to 2.
    EXPECT_NE(image.SelectActiveFrame(&dimension, 3), Ok);

    const std::string png = dir / "one.png";
    kxtest::MakePicture(png, 4, 4);
    Bitmap still(U(png).c_str());
    still.GetFrameDimensionsList(&dimension, 1);
    EXPECT_TRUE(dimension == FrameDimensionPage);
    EXPECT_EQ(still.GetFrameCount(&dimension), 1u);
    EXPECT_EQ(still.GetPropertyItem(PropertyTagFrameDelay, &delays), PropertyNotFound);
}

TEST(GdiplusFramesTest, AnimationsBeyondTheFrameOrPixelLimitsAreRefused) {
    TempDir dir;
    const std::string many = dir / "many.gif", large = dir / "large.gif",
                      fits = dir / "fits.gif";
    // One frame too many, each of one pixel, so that the number of frames and not the pixels
    // brings the refusal.
    kxtest::MakeGif(many, 1, 1, std::vector<std::pair<std::string, int>>(kMaxFrames + 1, {"red", 1}));
    // two frames on a 4000 x 4001 screen are 32,008,000 pixels to decode, above kMaxAnimationPixels
    kxtest::MakeGif(large, 1, 1, {{"red", 1}, {"lime", 1}}, 4000, 4001);
    // Exactly kMaxFrames is still accepted.
    kxtest::MakeGif(fits, 1, 1, std::vector<std::pair<std::string, int>>(kMaxFrames, {"red", 1}));
    EXPECT_EQ(Bitmap(U(many).c_str()).GetLastStatus(), OutOfMemory);
    EXPECT_EQ(Bitmap(U(large).c_str()).GetLastStatus(), OutOfMemory);
    Bitmap ok(U(fits).c_str());
    EXPECT_EQ(ok.GetLastStatus(), Ok);
    EXPECT_EQ(ok.GetFrameCount(&FrameDimensionTime), kMaxFrames);
}

TEST(GdiplusPathTest, ARoundedFigureFillsInsideItsArcsWithSoftEdges) {
    Bitmap texture(20, 20);
    Graphics(&texture).Clear(Color(0xFF3366CCu));
    Bitmap target(20, 20);
    Graphics graphics(&target);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    GraphicsPath path;
    // Angles run clockwise from the positive x axis. This arc goes from (0, 5) to (5, 0), the next
    // starts at (15, 0), and the path joins them with a straight line. The four arcs must follow
    // in this order; CloseFigure adds the left side.
    path.AddArc(0, 0, 10, 10, 180, 90);
    path.AddArc(10, 0, 10, 10, 270, 90);
    path.AddArc(10, 10, 10, 10, 0, 90);
    path.AddArc(0, 10, 10, 10, 90, 90);
    path.CloseFigure();
    TextureBrush brush(&texture);
    ASSERT_EQ(graphics.FillPath(&brush, &path), Ok);
    EXPECT_EQ(PixelOf(target, 10, 10), 0xFF3366CCu);  // inside
    EXPECT_EQ(PixelOf(target, 0, 10), 0xFF3366CCu);   // on a straight edge
    // The arc has its centre at (5, 5) and the radius 5. The nearest corner of this pixel, (1, 1),
    // is about 5.66 away, so no part of it is covered.
    EXPECT_EQ(PixelOf(target, 0, 0) >> 24, 0u);       // outside the corner's arc
    // This pixel reaches from about 5.66 down to 4.24 from the arc's centre, so it is covered in
    // part and its alpha lies strictly between 0 and 255.
    const ARGB edge = PixelOf(target, 1, 1) >> 24;    // the arc crosses this pixel
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    EXPECT_EQ(graphics.FillPath(nullptr, &path), InvalidParameter);
}
