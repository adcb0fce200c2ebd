// What the input box delivers, turned into message content: texts joined around base emoticons,
// collected emoticons (a deleted one dropped), short videos by their header and size, folders, pictures
// copied into the picture folder under a safe free name and stored upright, pictures too large for the
// image layer sent as files; the counts of the send checks and the small item builders.
#include "Presenter/Base/ChatInputItems.h"

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "base/media/ImageHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/base/media/ExifFixture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// "Type:Text" of each item, with the other fields named by the test.
std::vector<std::string> ContentTexts(const std::vector<ImItem>& items, std::vector<const char16_t*> fields = {}) {
    std::vector<std::string> out;
    for (const ImItem& item : items) {
        std::string text = U(item.GetType()) + ":" + U(item.GetText());
        // Fields appear in the order the test names them. An absent one is skipped, while one that
        // is present but empty still prints as "Id=", so the expected texts tell the two apart.
        for (const char16_t* field : fields)
            if (item.HasField(field)) text += " " + U(field) + "=" + U(item.GetField(field));
        out.push_back(text);
    }
    return out;
}

// Gives each test a temporary directory for picked files and, inside it, the picture folder that
// copies go to. Convert runs the whole input-to-message path; the other helpers prepare what it
// reads.
class ChatInputItemsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        CommonCallFixture::SetUp();
        // Only e1 exists, so any other emoticon id in a test stands for a deleted one. This comes
        // after the base SetUp because Emoticons() needs the live module instance.
        Emoticons().items = {{u"e1", u"p1", u"笑脸", 0, u"/pk/e1.png", u""}};
        // The trailing slash lets tests append a file name directly. The folder is created here
        // because copying into a missing one fails, which a later test uses on purpose.
        pictures = dir / "Imgtemp/";
        fs::create_directories(pictures);
        GetUserFolders().imageTempFolder = W(pictures);
    }
    InMemoryEmoticons& Emoticons() { return *ModuleSingleton<InMemoryEmoticons>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }

    ImMsg Convert(std::vector<ImItem> items) {
        ImMsg msg;
        CommonCall::InputItemsToIm(ChatInput{u"bob@kx.test", std::move(items)}, msg);
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_EQ(msg.SessionId, u"bob@kx.test");
        return msg;
    }
    // An MP4 header, the file stretched (sparse) to `size` bytes.
    std::string Mp4(const std::string& name, std::uintmax_t size) {
        // The explicit length of 12 keeps the leading zero bytes, which would otherwise end the
        // string at once. The literal is split after \x18 because the f of ftyp is a hex digit and
        // would be read into the escape.
        TempDir::Write(dir / name, std::string("\0\0\0\x18" "ftypisom", 12));
        fs::resize_file(dir / name, size);
        return dir / name;
    }

    TempDir dir;
    std::string pictures;
};

TEST_F(ChatInputItemsTest, TextsAroundEmoticonsBecomeOneAndDeletedEmoticonsAreDropped) {
    // The control character \x01 is removed while tab and newline stay. The live emoticon
    // separates two texts, but a dropped one leaves no gap: the mention and the text after it join
    // across the second "gone".
    const ImMsg msg = Convert({{{u"Type", u"Text"}, {u"Text", u"早"}},
                               {{u"Type", u"Smiley"}, {u"Text", u"/wx"}, {u"Id", u"微笑"}},
                               {{u"Type", u"Text"}, {u"Text", u"上\x01好\t\n"}},
                               {{u"Type", u"Emoticon"}, {u"Id", u"e1"}},
                               {{u"Type", u"Emoticon"}, {u"Id", u"gone"}},
                               {{u"Type", u"At"}, {u"Text", u"@鲍勃"}},
                               {{u"Type", u"Emoticon"}, {u"Id", u"gone"}},
                               {{u"Type", u"Text"}, {u"Text", u" 你好"}}});
    EXPECT_EQ(ContentTexts(msg.CItems, {u"Id", u"PackageId", u"Content"}),
              (std::vector<std::string>{"Text:早/wx上好\t\n", "Emoticon:[笑脸] Id=e1 PackageId=p1 Content=笑脸",
                                        "Text:@鲍勃 你好"}));
    int length = 0;
    CommonCall::CountTextLength(msg.CItems, length);
    // 早/wx上好 with its tab and newline is 8 characters and "@鲍勃 你好" is 6. The emoticon's own text,
    // [笑脸], is not counted.
    EXPECT_EQ(length, 8 + 6);
}

TEST_F(ChatInputItemsTest, FilesFoldersAndShortVideosByTheirHeaderAndSize) {
    fs::create_directories(dir / "clip.mp4");  // a folder, whatever its name
    TempDir::Write(dir / "fake.mp4", "not a movie");
    // 26214400 is 25 * 1024 * 1024, the largest size still sent as a short video; one byte more
    // makes it a file. The header decides, not the extension: movie.bin passes and fake.mp4 does
    // not.
    const struct {
        std::string path;
        const char* type;
    } cases[] = {
        {Mp4("exact.mp4", 26214400), "shortvideo"},
        {Mp4("over.mp4", 26214401), "File"},
        {Mp4("movie.bin", 1000), "shortvideo"},
        {dir / "fake.mp4", "File"},
        {dir / "clip.mp4", "Folder"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its path, since all cases share the same assertions.
        SCOPED_TRACE(c.path);
        const ImMsg msg = Convert({{{u"Type", u"File"}, {u"Path", W(c.path)}}});
        ASSERT_EQ(msg.CItems.size(), 1u);
        EXPECT_EQ(U(msg.CItems[0].GetType()), c.type);
        EXPECT_EQ(U(msg.CItems[0].GetField(u"LocalPath")), c.path);
    }
}

TEST_F(ChatInputItemsTest, PicturesAreCopiedUnderAFreeSafeNameAndStoredUpright) {
    // a photograph stored turned (orientation 6: width and height exchanged on disk)
    kxtest::MakePicture(dir / "plain.jpg", 30, 60);
    TempDir::Write(dir / "photo.jpg", kxtest::WithExif(TempDir::Read(dir / "plain.jpg"), 6));
    // Occupies the plain name, so the copy has to become photo(1).jpg, and the content check below
    // proves this file was not overwritten.
    TempDir::Write(pictures + "photo.jpg", "taken");
    const ImMsg msg = Convert({{{u"Type", u"Image"}, {u"Id", u"g1"}, {u"Path", W(dir / "photo.jpg")}, {u"UserData", u"u"}}});
    ASSERT_EQ(msg.CItems.size(), 1u);
    const ImItem& picture = msg.CItems[0];
    // Stored as 30 by 60 and turned by orientation 6, the picture is announced as 60 by 30. Name
    // keeps the picked file's name even though the copy on disk is called photo(1).jpg.
    EXPECT_EQ(ContentTexts(msg.CItems, {u"Id", u"Name", u"UserData", u"Width", u"Height"}),
              std::vector<std::string>{"Image:[图片] Id=g1 Name=photo.jpg UserData=u Width=60 Height=30"});
    EXPECT_EQ(U(picture.GetField(u"LocalPath")), pictures + "photo(1).jpg");
    EXPECT_EQ(TempDir::Read(pictures + "photo.jpg"), "taken");
    int width = 0, height = 0;
    // Measures the copy itself, so the Width and Height fields and the stored file must agree.
    ASSERT_TRUE(ImageHelper::GetImageSize(picture.GetField(u"LocalPath"), width, height));
    EXPECT_EQ(width, 60);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(TempDir::Read(dir / "photo.jpg"), kxtest::WithExif(TempDir::Read(dir / "plain.jpg"), 6));  // the picture given is left as it was

    // online preview: no picture ids
    Config().generalConfig[u"onlinePreview.enable"] = u"true";
    Config().systemProperties[u"custom.desktop.onlinePreview"] = u"true";
    const ImMsg preview = Convert({{{u"Type", u"Image"}, {u"Id", u"g2"}, {u"Path", W(dir / "plain.jpg")}}});
    ASSERT_EQ(preview.CItems.size(), 1u);
    // The field must be present yet blank; the picked id g2 is not passed on.
    EXPECT_TRUE(preview.CItems[0].HasField(u"Id"));
    EXPECT_TRUE(preview.CItems[0].GetId().IsEmpty());
}

TEST_F(ChatInputItemsTest, AFailedCopyKeepsThePickedFileAndARefusedPictureGoesAsAFile) {
    kxtest::MakePicture(dir / "a.png", 8, 4);
    // This folder is never created, so the copy fails. The picture is still sent, with LocalPath
    // pointing at the picked file and its width read from there.
    GetUserFolders().imageTempFolder = W(dir / "missing/");
    ImMsg msg = Convert({{{u"Type", u"Image"}, {u"Id", u"g"}, {u"Path", W(dir / "a.png")}}});
    ASSERT_EQ(msg.CItems.size(), 1u);
    EXPECT_EQ(U(msg.CItems[0].GetField(u"LocalPath")), dir / "a.png");
    EXPECT_EQ(U(msg.CItems[0].GetField(u"Width")), "8");

    // not a picture the image layer takes: sent as a file, never decoded
    TempDir::Write(dir / "bad.png", "not a picture");
    msg = Convert({{{u"Type", u"Image"}, {u"Id", u"g"}, {u"Path", W(dir / "bad.png")}}});
    ASSERT_EQ(msg.CItems.size(), 1u);
    EXPECT_EQ(U(msg.CItems[0].GetType()), "File");
    EXPECT_EQ(U(msg.CItems[0].GetField(u"LocalPath")), dir / "bad.png");
}

TEST_F(ChatInputItemsTest, CopiesTakeASafeNameInThePictureFolder) {
    const std::string weird = dir / "a:b?.png";
    TempDir::Write(weird, "x");
    CString copy;
    ASSERT_TRUE(CommonCall::CopyImageToTempFolder(W(weird), copy));
    // Both the colon and the question mark turn into underscores. The second copy finds that name
    // taken and puts its counter before the extension.
    EXPECT_EQ(U(copy), pictures + "a_b_.png");
    ASSERT_TRUE(CommonCall::CopyImageToTempFolder(W(weird), copy));
    EXPECT_EQ(U(copy), pictures + "a_b_(1).png");
    // A missing source returns false and leaves the output path at its previous value.
    EXPECT_FALSE(CommonCall::CopyImageToTempFolder(W(dir / "none.png"), copy));
    EXPECT_EQ(U(copy), pictures + "a_b_(1).png");

    // Odd starting values show that a failed size query does not touch its outputs; the file holds
    // just "x", which is no picture.
    int width = 7, height = 9;
    EXPECT_FALSE(CommonCall::GetImageSize(W(weird), width, height));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 9);
}

TEST_F(ChatInputItemsTest, CountsAndItemBuilders) {
    const std::vector<ImItem> items = {{{u"Type", u"Image"}}, {{u"Type", u"File"}}, {{u"Type", u"Image"}},
                                       {{u"Type", u"Folder"}}, {{u"Type", u"Text"}, {u"Text", u"四个字符"}}};
    // One variable is reused throughout, so each expected value also shows that the helpers set
    // the count instead of adding to it.
    int count = -1;
    CommonCall::CountImageItems(items, count);
    EXPECT_EQ(count, 2);
    CommonCall::CountFileItems(items, count);
    // The folder is not counted here, whereas the message count below takes File, Folder and
    // MsgFile together and reaches 3.
    EXPECT_EQ(count, 1);
    ImMsg msg;
    msg.CItems = items;
    msg.CItems.push_back({{u"Type", u"MsgFile"}});
    CommonCall::CountImImageItems(msg, count);
    EXPECT_EQ(count, 2);
    CommonCall::CountImFileItems(msg, count);
    EXPECT_EQ(count, 3);

    // The mention shows the name from this card, not the address it was built from.
    Card(u"bob@kx.test", {{u"name", u"", u"鲍勃"}});
    ImItem at;
    CommonCall::MakeAtDisplayItem(u"bob@kx.test", at);
    EXPECT_EQ(ContentTexts({at}), std::vector<std::string>{"At:@鲍勃"});

    // Hides the fixture's pictures string for the rest of this test.
    std::vector<ImItem> pictures;
    CommonCall::ImagePathsToDisplayItems({u"/a.png", u"/b.png"}, pictures);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(ContentTexts(pictures, {u"Path"}), (std::vector<std::string>{"Image: Path=/a.png", "Image: Path=/b.png"}));
    // Ids are made up by the builder, since only paths go in, and two pictures must not share one.
    EXPECT_FALSE(pictures[0].GetId().IsEmpty());
    EXPECT_NE(pictures[0].GetId(), pictures[1].GetId());
}

}  // namespace
