// Pictures rewritten as JPEG and very large pictures reduced beside their file: the longer-side rule at
// its edges, the "_compress" copy made once and then reused, files that are no pictures or lie beyond
// the image layer's pixel bound left alone.
#include "Presenter/Base/LargeImages.h"

#include <filesystem>
#include <string>

#include "base/media/ImageHelper.h"
#include "platform/win32/gdi/PictureShrink.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

std::pair<int, int> SizeOf(const std::string& path) {
    int width = 0, height = 0;
    EXPECT_TRUE(ImageHelper::GetImageSize(W(path), width, height)) << path;
    return {width, height};
}

TEST(LargeImagesTest, TheLongerSideRuleAtItsEdges) {
    const struct {
        unsigned width, height;
        bool reduced;
        unsigned newWidth, newHeight;
    } cases[] = {
        {6000, 6000, false, 0, 0},
        {6001, 6000, true, 6000, 5999},
        {7000, 7000, true, 6000, 6000},  // a square takes the height branch
        {6007, 6007, true, 5999, 6000},  // 6007 / (6007 / 6000.0) lies just below 6000
        {12000, 4000, true, 6000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        unsigned w = 0, h = 0;
        ASSERT_EQ(win32::pictures::LargePictureSize(c.width, c.height, w, h), c.reduced);
        if (!c.reduced) continue;
        EXPECT_EQ(w, c.newWidth);
        EXPECT_EQ(h, c.newHeight);
    }
}

TEST(LargeImagesTest, ALargePictureIsReducedOnceBesideItsFileAndReused) {
    TempDir dir;
    // a dot in the folder name must not move the copy out of the folder
    const std::string folder = dir.path() + "/photos.2026/";
    fs::create_directories(folder);
    const std::string source = folder + "wide.jpg";
    ASSERT_TRUE(kxtest::MakeLargePicture(source, 12000, 4000, kxtest::LargeKind::Jpeg));
    const CString reduced = CommonCall::CompressLargeImage(W(source));
    ASSERT_EQ(U(reduced), folder + "wide_compress.jpg");
    EXPECT_EQ(SizeOf(U(reduced)), std::make_pair(6000, 2000));
    // the second call takes the copy as it is
    TempDir::Write(U(reduced), "kept");
    EXPECT_EQ(CommonCall::CompressLargeImage(W(source)), reduced);
    EXPECT_EQ(TempDir::Read(U(reduced)), "kept");

    // without an extension the copy's name has none either
    const std::string bare = folder + "wide";
    fs::copy_file(source, bare);
    TempDir::Write(bare + "_compress", "made before");
    EXPECT_EQ(U(CommonCall::CompressLargeImage(W(bare))), bare + "_compress");
}

TEST(LargeImagesTest, SmallBrokenAndOverBoundPicturesKeepTheirPath) {
    TempDir dir;
    const std::string small = dir.path() + "/small.png";
    kxtest::MakePicture(small, 60, 40);
    const std::string text = dir.path() + "/notes.jpg";
    TempDir::Write(text, "not a picture at all");
    // beyond the image layer's pixel bound: refused from its header, never decoded
    const std::string bomb = dir.path() + "/bomb.jpg";
    ASSERT_TRUE(kxtest::MakeLargePicture(bomb, 10001, 10000, kxtest::LargeKind::Jpeg));
    for (const std::string& path : {small, text, bomb, dir.path() + "/missing.jpg"}) {
        EXPECT_EQ(U(CommonCall::CompressLargeImage(W(path))), path);
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/bomb_compress.jpg"));
    EXPECT_FALSE(fs::exists(dir.path() + "/notes_compress.jpg"));

    const std::string out = dir.path() + "/out.jpg";
    EXPECT_FALSE(CommonCall::ResizeToJpeg(W(text), W(out), 10, 10));
    EXPECT_FALSE(CommonCall::SaveAsJpeg(W(text), W(out), 80));
    EXPECT_FALSE(fs::exists(out));
}

TEST(LargeImagesTest, JpegsOfAGivenSizeAndQuality) {
    TempDir dir;
    const std::string source = dir.path() + "/photo.png";
    kxtest::MakePhoto(source, 200, 100);
    CLSID clsid;
    ASSERT_TRUE(CommonCall::GetJpegEncoderClsid(&clsid));

    // enlarged and out of proportion, as asked
    const std::string resized = dir.path() + "/resized.jpg";
    ASSERT_TRUE(CommonCall::ResizeToJpeg(W(source), W(resized), 300, 50));
    EXPECT_EQ(SizeOf(resized), std::make_pair(50, 300));
    EXPECT_EQ(ImageHelper::GetImageType(W(resized)), ImageHelper::kTypeJpeg);

    const std::string low = dir.path() + "/low.jpg", high = dir.path() + "/high.jpg";
    ASSERT_TRUE(CommonCall::SaveAsJpeg(W(source), W(low), 10));
    ASSERT_TRUE(CommonCall::SaveAsJpeg(W(source), W(high), 95));
    EXPECT_EQ(SizeOf(low), std::make_pair(200, 100));
    EXPECT_EQ(ImageHelper::GetImageType(W(high)), ImageHelper::kTypeJpeg);
    EXPECT_LT(fs::file_size(low), fs::file_size(high));
}

}  // namespace
