// The shrinking of very large pictures that pages load from the network: the size rule around its
// boundary, and the bytes served for pictures above it, at it and for what is no picture.
#include "platform/cef/ImageResourceHandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/gdi/Gdiplus.h"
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

TEST(ImageResourceHandlerTest, LargePicturesBecomePngsOthersAreServedUnchanged) {
    TempDir dir;
    struct Case {
        const char* file;
        int width, height;
        bool shrunk;
        unsigned newWidth, newHeight;
    } cases[] = {
        {"above.png", 6001, 6001, true, 6000, 6000},
        {"wide.jpg", 12000, 3001, true, 6000, 1500},  // whatever format it came in, a PNG
        {"at.jpg", 6000, 6000, false, 0, 0},
        {"small.gif", 40, 30, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.path() + "/" + c.file;
        kxtest::MakePicture(path, c.width, c.height);
        std::string bytes = TempDir::Read(path), png = "stale";
        ASSERT_EQ(ImageResourceHandler::ShrinkImage(bytes, png), c.shrunk);
        if (!c.shrunk) {
            EXPECT_TRUE(png.empty());
            continue;
        }
        Seen s = Read(png);
        EXPECT_EQ(s.width, c.newWidth);
        EXPECT_EQ(s.height, c.newHeight);
        EXPECT_TRUE(s.format == Gdiplus::ImageFormatPNG);
    }
    // no picture (an error page for an image URL), a cut picture, nothing at all
    std::string png;
    EXPECT_FALSE(ImageResourceHandler::ShrinkImage("<html>Not found</html>", png));
    std::string cut = TempDir::Read(dir.path() + "/above.png");
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(ImageResourceHandler::ShrinkImage(cut, png));
    EXPECT_FALSE(ImageResourceHandler::ShrinkImage(std::string(), png));
    EXPECT_TRUE(png.empty());
}

}  // namespace
}  // namespace cef
