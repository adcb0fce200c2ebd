/*
 * Tests the snapshot taken from a video and the check for MP4 files. The fixture encodes short
 * clips with a chosen length and rotation, the helper turns one picture into a JPEG, and the image
 * helper confirms its type and size. Length and rotation come back through reference parameters,
 * so the tests fill these with marker values first. Failures must return -1 and leave no JPEG.
 */
#include "base/media/MediaHelper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/StringHelper.h"
#include "base/media/ImageHelper.h"
#include "tests/base/media/VideoFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

class MediaHelperTest : public ::testing::Test {
protected:
    // Writes a clip and returns its path. The container comes from the spec, not from the name, so
    // the caller keeps the two in step.
    std::string Video(const kxtest::VideoSpec& spec, const std::string& name = "clip.mp4") {
        std::string path = dir / name;
        EXPECT_TRUE(kxtest::WriteTestVideo(path, spec));
        return path;
    }
    TempDir dir;
};

TEST_F(MediaHelperTest, SnapshotIsAJpegOfTheFirstPictureWithLengthAndRotation) {
    // The length is cut to whole seconds: 129 pictures at 10 per second are 12.9 s and give 12,
    // and 5 pictures give 0. A rotate tag of 450 is brought down to 90, but -90 keeps its sign.
    struct Case {
        const char* what;
        kxtest::VideoSpec spec;
        int duration, rotation;
    } cases[] = {
        {"12.9 s, turned a quarter clockwise", {"mp4", 64, 48, 10, 129, 90, ""}, 12, 90},
        {"turned half", {"mp4", 64, 48, 10, 15, 180, ""}, 1, 180},
        {"turned three quarters", {"mp4", 64, 48, 10, 15, 270, ""}, 1, 270},
        {"rotate tag 450", {"matroska", 64, 48, 10, 25, 0, "450"}, 2, 90},
        {"negative rotate tag", {"matroska", 64, 48, 10, 25, 0, "-90"}, 2, -90},
        {"rotate tag 180", {"matroska", 64, 48, 10, 25, 0, "180"}, 2, 180},
        {"no rotation leaves the caller's value", {"mp4", 48, 32, 10, 5, 0, ""}, 0, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string video = Video(c.spec, c.spec.container == "mp4" ? "clip.mp4" : "clip.mkv");
        std::string jpeg = dir / "snap.jpg";
        // Removes the last case's snapshot so that it cannot pass for a new one.
        std::filesystem::remove(jpeg);
        int duration = -1, rotation = -7;
        ASSERT_EQ(MediaHelper::SaveVideoSnapshot(W(video), W(jpeg), duration, rotation), 0);
        EXPECT_EQ(duration, c.duration);
        EXPECT_EQ(rotation, c.rotation);
        EXPECT_EQ(ImageHelper::GetImageType(W(jpeg)), ImageHelper::kTypeJpeg);
        int width = 0, height = 0;
        ASSERT_TRUE(ImageHelper::GetImageSize(W(jpeg), width, height));
        EXPECT_EQ(width, c.spec.width);  // the stored picture: turning it is the caller's step
        EXPECT_EQ(height, c.spec.height);
    }
}

TEST_F(MediaHelperTest, PathsAreFileNamesWhateverTheyHoldAndBackslashesInTheJpegPathAreSeparators) {
    std::filesystem::create_directories(dir / "out");
    std::string video = Video({}, "vidéo: 视频 | copy.mp4");
    int duration = 0, rotation = 0;
    // The colon and the bar in the video's name must be taken as plain characters. The folder
    // `out` is made beforehand, and the file is then looked for inside it.
    ASSERT_EQ(MediaHelper::SaveVideoSnapshot(W(video), W(dir / "out\\第一.jpg"), duration, rotation), 0);
    EXPECT_EQ(ImageHelper::GetImageType(W(dir / "out/第一.jpg")), ImageHelper::kTypeJpeg);
}

TEST_F(MediaHelperTest, SnapshotFailuresReportFailureAndLeaveNoJpeg) {
    TempDir::Write(dir / "text.mp4", std::string(4000, 'x'));
    std::string video = Video({});
    struct Case {
        const char* what;
        std::string video, jpeg;
    } cases[] = {
        {"missing video", dir / "missing.mp4", dir / "a.jpg"},
        {"not a video", dir / "text.mp4", dir / "b.jpg"},
        {"another protocol", "http://127.0.0.1:9/x.mp4", dir / "c.jpg"},
        {"JPEG not writable", video, dir / "no/such/folder/d.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int duration = 33, rotation = 44;
        EXPECT_EQ(MediaHelper::SaveVideoSnapshot(W(c.video), W(c.jpeg), duration, rotation), -1);
        EXPECT_FALSE(std::filesystem::exists(c.jpeg));
    }
}

TEST_F(MediaHelperTest, Mp4IsKnownByItsFileTypeBox) {
    TempDir::Write(dir / "seven", std::string("\0\0\0\0fty", 7));
    // The literal is split after \x18 because the f that follows is a hex digit and would be read
    // as part of the escape.
    TempDir::Write(dir / "at4", std::string("\0\0\0\x18" "ftypisom", 12));
    TempDir::Write(dir / "at3", std::string("\0\0\x18" "ftypisom", 11));
    TempDir::Write(dir / "other", std::string("RIFF\0\0\0\0WAVE", 12));
    // The mark "ftyp" counts at offset 4 and also at offset 3. Seven bytes are too few to hold it
    // at offset 4. The content decides, not the name.
    struct Case {
        std::string path;
        bool mp4;
    } cases[] = {
        {Video({}), true},
        {Video({"matroska", 64, 48, 10, 10, 0, ""}, "clip.mkv"), false},
        {dir / "seven", false},
        {dir / "at4", true},
        {dir / "at3", true},
        {dir / "other", false},
        {dir / "missing", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaHelper::IsMp4(W(c.path)), c.mp4) << c.path;
}

}  // namespace
