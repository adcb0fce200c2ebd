// The shrinking of very large pictures that pages load from the network: the size rule around its
// boundary, and the bytes served for pictures above it, at it and for what is no picture.
#include "platform/cef/ImageResourceHandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/gdi/Gdiplus.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"

namespace cef {
namespace {

TEST(ImageResourceHandlerTest, PicturesAboveTheBoundGetALongerSideOf6000) {
    struct Case {
        unsigned width, height;
        bool shrunk;
        unsigned newWidth, newHeight;
    } cases[] = {
        {6000, 6000, false, 0, 0},         // 36,000,000: served as it is
        {36'000'000, 1, false, 0, 0},
        {4000, 9000, false, 0, 0},
        {6001, 6000, true, 6000, 5999},    // 36,006,000
        {6000, 6001, true, 5999, 6000},
        {6001, 6001, true, 6000, 6000},    // a square stays square
        {10000, 8000, true, 6000, 4800},
        {8000, 10000, true, 4800, 6000},
        {9000, 4001, true, 6000, 2667},    // 2667.33 cut toward zero
        {36'000'001, 1, true, 6000, 1},    // never a side of 0
        {1, 36'000'001, true, 1, 6000},
        {100'000, 100'000, true, 6000, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        unsigned w = 0, h = 0;
        ASSERT_EQ(ImageResourceHandler::ShrunkSize(c.width, c.height, w, h), c.shrunk);
        if (!c.shrunk) continue;
        EXPECT_EQ(w, c.newWidth);
        EXPECT_EQ(h, c.newHeight);
    }
}

// The size and format of encoded picture bytes, as the image layer reads them.
struct Seen {
    unsigned width = 0, height = 0;
    GUID format{};
};
Seen Read(const std::string& bytes) {
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromBytes(bytes.data(), bytes.size()));
    Seen s;
    if (image->GetLastStatus() != Gdiplus::Ok) return s;
    s.width = image->GetWidth();
    s.height = image->GetHeight();
    image->GetRawFormat(&s.format);
    return s;
}

using Shrink = ImageResourceHandler::Shrink;

TEST(ImageResourceHandlerTest, LargePicturesBecomePngsOthersAreServedUnchanged) {
    TempDir dir;
    // a GIF of one pixel on a screen of 6100 x 6000
    const std::string bigGif("GIF89a\xD4\x17\x70\x17\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 29);
    TempDir::Write(dir / "above.gif", bigGif);
    struct Case {
        const char* file;
        unsigned width, height;
        Shrink shrink;
        unsigned newWidth, newHeight;
    } cases[] = {
        {"above.png", 6001, 6001, Shrink::Shrunk, 6000, 6000},
        {"wide.jpg", 12000, 3001, Shrink::Shrunk, 6000, 1500},  // whatever format it came in, a PNG
        {"at.jpg", 6000, 6000, Shrink::Unchanged, 0, 0},
        {"small.gif", 40, 30, Shrink::Unchanged, 0, 0},
        {"above.gif", 0, 0, Shrink::Refused, 0, 0},  // no row-by-row decoder: never to the page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.path() + "/" + c.file;
        const std::string name = c.file;
        if (name.ends_with(".png")) kxtest::MakeLargePicture(path, c.width, c.height, kxtest::LargeKind::Png);
        else if (name.ends_with(".jpg")) kxtest::MakeLargePicture(path, c.width, c.height, kxtest::LargeKind::Jpeg);
        else if (c.width) kxtest::MakePicture(path, static_cast<int>(c.width), static_cast<int>(c.height));
        std::string bytes = TempDir::Read(path), png = "stale";
        ASSERT_EQ(ImageResourceHandler::ShrinkImage(bytes, png), c.shrink);
        if (c.shrink != Shrink::Shrunk) {
            EXPECT_TRUE(png.empty());
            continue;
        }
        Seen s = Read(png);
        EXPECT_EQ(s.width, c.newWidth);
        EXPECT_EQ(s.height, c.newHeight);
        EXPECT_TRUE(s.format == Gdiplus::ImageFormatPNG);
    }
    // no picture (an error page for an image URL), nothing at all: as they are; a cut picture above the
    // bound does not decode: refused
    std::string png;
    EXPECT_EQ(ImageResourceHandler::ShrinkImage("<html>Not found</html>", png), Shrink::Unchanged);
    EXPECT_EQ(ImageResourceHandler::ShrinkImage(std::string(), png), Shrink::Unchanged);
    std::string cut = TempDir::Read(dir.path() + "/above.png");
    cut.resize(cut.size() / 2);
    EXPECT_EQ(ImageResourceHandler::ShrinkImage(cut, png), Shrink::Refused);
    EXPECT_TRUE(png.empty());
}

// Pictures above the image layer's own bound, which it refuses to read: shrunk all the same when they
// decode row by row, refused otherwise; and the pixels keep their place (red left, blue right).
TEST(ImageResourceHandlerTest, PictureBombsReachThePageOnlyShrunk) {
    TempDir dir;
    const struct {
        const char* file;
        kxtest::LargeKind kind;
        unsigned width, height;
        Shrink shrink;
    } cases[] = {
        {"bomb.png", kxtest::LargeKind::Png, 12000, 12000, Shrink::Shrunk},
        {"bomb.jpg", kxtest::LargeKind::Jpeg, 12000, 12000, Shrink::Shrunk},
        {"tall.png", kxtest::LargeKind::Png, 2000, 40000, Shrink::Shrunk},
        {"interlaced.png", kxtest::LargeKind::InterlacedPng, 12000, 12000, Shrink::Refused},
        {"huge.png", kxtest::LargeKind::Png, 70000, 600, Shrink::Refused},  // a side past the shrink's bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.path() + "/" + c.file;
        ASSERT_TRUE(kxtest::MakeLargePicture(path, c.width, c.height, c.kind));
        std::string png;
        ASSERT_EQ(ImageResourceHandler::ShrinkImage(TempDir::Read(path), png), c.shrink);
        if (c.shrink != Shrink::Shrunk) continue;
        unsigned w = 0, h = 0;
        ImageResourceHandler::ShrunkSize(c.width, c.height, w, h);
        kxtest::PngPixel left, right;
        ASSERT_TRUE(kxtest::ReadPngPixel(png, w / 4, h / 2, left));
        ASSERT_TRUE(kxtest::ReadPngPixel(png, w - w / 4, h / 2, right));
        EXPECT_EQ(left.width, w);
        EXPECT_EQ(left.height, h);
        EXPECT_GT(left.r, 200);
        EXPECT_LT(left.b, 60);
        EXPECT_GT(right.b, 200);
        EXPECT_LT(right.r, 60);
    }
}

// The shrink's memory: a picture just above the bound is shrunk holding rows, not the picture (its
// decode alone would take 36 million pixels of 4 bytes, 137 MiB).
TEST(ImageResourceHandlerTest, AShrinkStaysWithinItsMemoryBound) {
    TempDir dir;
    constexpr long kBoundKiB = 32 * 1024;
    for (kxtest::LargeKind kind : {kxtest::LargeKind::Png, kxtest::LargeKind::Jpeg}) {
        const std::string path = dir.path() + "/p";
        ASSERT_TRUE(kxtest::MakeLargePicture(path, 6001, 6001, kind));
        const std::string bytes = TempDir::Read(path);
        std::string png;
        png.reserve(4 << 20);
        ResetPeak();
        const long before = ResidentKiB();
        ASSERT_EQ(ImageResourceHandler::ShrinkImage(bytes, png), Shrink::Shrunk);
        EXPECT_LT(PeakKiB() - before, kBoundKiB) << (kind == kxtest::LargeKind::Png ? "PNG" : "JPEG");
        EXPECT_LT(png.size(), std::size_t{4} << 20);
    }
}

}  // namespace
}  // namespace cef
