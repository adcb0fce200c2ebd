// Pictures of people and list entries: names drawn once on the background of their gender and kept
// in the head-logo folder, the order stored → drawn → default with the kind written only with flag 1,
// the head-logo copy of the user's own picture, the fixed entries and the fillers, over the installed
// images of res/ and fonts pinned as in the screen tests.
#include "Presenter/Base/CommonAvatar.h"

#include <filesystem>
#include <string>

#include "Module/Service/IApp.h"
#include "platform/soui/Render.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/RenameCounter.h"

namespace {

namespace fs = std::filesystem;

// The picture of a PNG file; null when it cannot be read.
SOUI::SAutoRefPtr<SOUI::IBitmap> Picture(const std::string& path) {
    // Attach takes over the reference the loader returns without adding one, so the bitmap is
    // released with the last smart pointer.
    SOUI::SAutoRefPtr<SOUI::IBitmap> bitmap;
    bitmap.Attach(SOUI::LoadBitmapPng(path));
    return bitmap;
}

// Pixels lie row by row without padding: (4, 4) in a picture 160 wide is index 644. Nothing checks
// the bounds, so x and y must lie inside the picture.
std::uint32_t PixelAt(SOUI::IBitmap* bitmap, int x, int y) { return bitmap->Pixels()[y * bitmap->Width() + x]; }

// Works on real files in the test's own folder: the installed images are copied there, drawn
// pictures land in headLogo, and the avatar controller's entries point at files written by Store.
class CommonAvatarTest : public CommonCallFixture {
protected:
    void SetUp() override {
        // before pango reads its fonts
        env.Set("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf");
        // The base loads the modules and signs the user in, so the user folders can only be
        // changed after it.
        CommonCallFixture::SetUp();
        fs::create_directories(env.dir / "App/res");
        // A copy, so that a test can remove an image without touching the source tree. Only
        // res/image is copied, not res/web.
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image");
        // The slash at the end is needed: the tests append file names directly to this text.
        headLogo = env.dir / "home/Documents/Kestrix/accounts/me#kx.test/temp/HeadLogo/";
        fs::create_directories(headLogo);
        GetUserFolders().headLogoFolder = W(headLogo);
    }

    // A picture the avatar controller has for the id: a file holding `bytes`, named as the controller
    // names its files.
    std::string Store(const CString& id, const std::string& name, const std::string& bytes) {
        TempDir::Write(headLogo + name, bytes);
        // The entry's second field, the file name, is what comes back as the key when the picture
        // is resolved. Storing again under the same id replaces the entry.
        Avatars().pictures[id] = AvatarEntry{id, W(name), W(headLogo + name)};
        return headLogo + name;
    }
    std::string Root() const { return U(GetAppPaths().rootFolder); }
    // The copy lies in a HeadLogo folder directly under the accounts folder, apart from headLogo,
    // which belongs to the signed-in user's own account folder.
    std::string CopyOf(const std::string& id) const { return U(GetAppPaths().accountsFolder) + "HeadLogo/" + id + ".png"; }

    std::string headLogo;
};

// Blanks are dropped before the last two characters are taken, so "A B C" gives "BC". Gender 1 is
// male and 2 is female; 0, 3 and 7 all end in the "_unknow" key and background.
TEST_F(CommonAvatarTest, NamesAreDrawnFromTheirLastTwoCharactersOnTheBackgroundOfTheirGender) {
    struct Case {
        const char* name;
        int gender;
        const char* key;  // null: nothing drawn
        const char* background;
    } cases[] = {
        {"张三", 1, "张三_male", "bg_head.png"},
        {"欧阳娜娜", 2, "娜娜_female", "bg_head_nv.png"},
        {"李三丰", 1, "三丰_male", "bg_head.png"},
        {"张三丰", 1, "三丰_male", "bg_head.png"},  // the same picture as the one before
        {"A B C", 0, "BC_unknow", "bg_head_unknow.png"},
        {"Ann", 7, "nn_unknow", "bg_head_unknow.png"},
        {"王", 3, "王_unknow", "bg_head_unknow.png"},
        {"小明😀", 2, "明😀_female", "bg_head_nv.png"},  // a surrogate pair is one character
        {"王𠀀", 1, "王𠀀_male", "bg_head.png"},        // an Extension B character too
        {"a/b", 1, "_b_male", "bg_head.png"},          // the key is a file name inside the folder
        {"  ", 1, nullptr, nullptr},
        {"", 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values no lookup would return, so that an output left alone can be told from one that
        // was written.
        CString path = u"before", key = u"before";
        const bool drawn = CommonAvatar::GetAvatarByName(W(c.name), c.gender, path, key);
        if (!c.key) {
            EXPECT_FALSE(drawn);
            // A name that is empty or holds only blanks is refused, and the caller's path stays as
            // it was.
            EXPECT_EQ(path, CString(u"before"));
            continue;
        }
        ASSERT_TRUE(drawn);
        EXPECT_EQ(U(key), c.key);
        // The file is named by the key alone, with no extension, although it holds a PNG.
        EXPECT_EQ(U(path), headLogo + c.key);
        auto picture = Picture(U(path));
        auto background = Picture(Root() + "res/image/" + c.background);
        ASSERT_TRUE(picture && background);
        ASSERT_EQ(picture->Width(), 160);
        ASSERT_EQ(picture->Height(), 160);
        // The corner lies outside the text, so an equal pixel there tells which of the three
        // backgrounds was used.
        EXPECT_EQ(PixelAt(picture, 4, 4), PixelAt(background, 4, 4));
        // some text was drawn where the line lies
        int changed = 0;
        // The area is 120 by 80, or 9600 pixels. More than 300 of them must differ from the
        // background, which shows that glyphs were drawn without fixing their exact shape.
        for (int y = 45; y < 125; ++y)
            for (int x = 20; x < 140; ++x) changed += PixelAt(picture, x, y) != PixelAt(background, x, y);
        EXPECT_GT(changed, 300);
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(headLogo)) files += entry.is_regular_file();
    // Twelve names, two of them refused, leave ten pictures, and two of those share 三丰_male: nine
    // files.
    EXPECT_EQ(files, 9);  // one file per key, nothing else left behind
}

// The key stands for the picture: once something exists at its path, that path is returned without
// drawing.
TEST_F(CommonAvatarTest, AKeyIsDrawnOnceAndItsFileIsServedFromThenOn) {
    CString path, key;
    ASSERT_TRUE(CommonAvatar::GetAvatarByName(u"张三", 1, path, key));
    // A time one year back makes a redraw visible, since writing the file again would set its time
    // to now.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(U(path), old);
    CString again, againKey;
    // Another name with the same key: without its blank it ends in 张三, so it must be served the
    // file drawn above.
    ASSERT_TRUE(CommonAvatar::GetAvatarByName(u"小 张三", 1, again, againKey));
    EXPECT_EQ(again, path);
    EXPECT_EQ(fs::last_write_time(U(path)), old);
    // whatever lies at the path is taken as it is (files or folders are never redrawn)
    fs::create_directories(headLogo + "云_female");
    ASSERT_TRUE(CommonAvatar::GetAvatarByName(u"云", 2, again, againKey));
    EXPECT_EQ(U(again), headLogo + "云_female");
}

TEST_F(CommonAvatarTest, ADrawnTwoCharacterNameLooksAsItsReference) {
    CString path, key;
    ASSERT_TRUE(CommonAvatar::GetAvatarByName(u"张三", 1, path, key));
    auto picture = Picture(U(path));
    // Depends on the fonts pinned in SetUp; with the machine's own fonts the glyphs would differ
    // from the reference.
    EXPECT_TRUE(souitest::MatchesReference(picture, "name-picture-male"));
}

TEST_F(CommonAvatarTest, APictureThatCannotBeDrawnIsReportedAndTheDefaultFollows) {
    const std::string log = env.StartLog();
    // Gender 0 needs this background, so the drawing of 王五 fails. The file removed is the copy
    // made in SetUp.
    fs::remove(Root() + "res/image/bg_head_unknow.png");
    CString path, key;
    EXPECT_FALSE(CommonAvatar::GetAvatarByName(u"王五", 0, path, key));
    EXPECT_TRUE(fs::is_empty(headLogo)) << "a picture or its temporary file was left";

    AvatarQuery query;
    query.id = u"wangwu@kx.test";
    // The store is not among the sources here, so the kind must keep its 3. Drawing fails again
    // for the same missing background, and the default path is taken with its file name as key.
    query.flags = AvatarFromName | AvatarFromDefault;
    query.name = u"王五";
    query.defaultPath = u"/defaults/head_default.png";
    int kind = 3;
    ASSERT_TRUE(CommonAvatar::ResolveAvatar(query, path, key, kind));
    EXPECT_EQ(path, CString(u"/defaults/head_default.png"));
    EXPECT_EQ(key, CString(u"head_default.png"));
    EXPECT_EQ(kind, 3);

    // without a signed-in user there is no folder to draw into
    GetUserFolders().headLogoFolder.Empty();
    // Gender 1 still has its background, so the empty folder is the only reason for this failure.
    EXPECT_FALSE(CommonAvatar::GetAvatarByName(u"赵六", 1, path, key));
    const std::string logged = env.LogText(log);
    // the log is written in the ANSI code page
    EXPECT_NE(logged.find("get name avatar fail: name = " + StringHelper::CStringToAnsi(u"王五")), std::string::npos);
}

// The flags choose the sources: 1 the store, 2 drawing from the name, 4 the default. Their order
// is fixed, so with 1 | 2 | 4 a stored picture wins, and without one the name is drawn.
TEST_F(CommonAvatarTest, SourcesAreTriedStoredDrawnDefaultAndTheKindIsWrittenOnlyWithTheStore) {
    const std::string stored = Store(u"has@kx.test", "0123456789abcdef0123456789abcdef", "stored picture");
    enum Source { kNone, kStored, kDrawn, kDefault };
    struct Case {
        const char16_t* id;
        int flags;
        Source source;
        int kindOut;  // the out kind starts at -1
    } cases[] = {
        {u"has@kx.test", 1 | 2 | 4, kStored, 1},
        {u"has@kx.test", 2 | 4, kDrawn, -1},
        {u"none@kx.test", 1 | 2 | 4, kDrawn, 0},
        {u"none@kx.test", 1 | 4, kDefault, 0},
        {u"none@kx.test", 4, kDefault, -1},
        {u"none@kx.test", 1, kNone, 0},
        {u"has@kx.test", 0, kNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.id) + " flags " + std::to_string(c.flags));
        AvatarQuery query;
        query.id = c.id;
        query.flags = c.flags;
        query.kind = 1;
        query.name = u"周杰";
        query.gender = 1;
        query.defaultPath = u"/defaults/head_default.png";
        CString path = u"before", key = u"before";
        int kind = -1;
        const bool found = CommonAvatar::ResolveAvatar(query, path, key, kind);
        // With no source left the result is false, and path and key keep what the caller had in
        // them.
        EXPECT_EQ(found, c.source != kNone);
        EXPECT_EQ(kind, c.kindOut);
        switch (c.source) {
            case kNone:
                EXPECT_EQ(path, CString(u"before"));
                EXPECT_EQ(key, CString(u"before"));
                break;
            case kStored:
                EXPECT_EQ(U(path), stored);
                EXPECT_EQ(key, CString(u"0123456789abcdef0123456789abcdef"));
                break;
            case kDrawn:
                EXPECT_EQ(U(path), headLogo + "周杰_male");
                EXPECT_EQ(key, CString(u"周杰_male"));
                break;
            case kDefault: EXPECT_EQ(path, CString(u"/defaults/head_default.png")); break;
        }
    }
}

// Resolving the user's own picture also refreshes the copy as a side effect, in the calls that
// return only the path as well as in those that fill an item.
TEST_F(CommonAvatarTest, TheOwnPictureIsCopiedForTheLoginWindowWhenItOrTheCopyChanged) {
    const std::string copy = CopyOf("me@kx.test");
    const std::string stored = Store(kMe, "ffffffffffffffffffffffffffffffff", "my stored picture");
    AvatarFields item;
    ASSERT_TRUE(CommonAvatar::GetUserAvatar(kMe, item));
    EXPECT_EQ(TempDir::Read(copy), "my stored picture");
    // resolved again unchanged: the copy is not made again (a copy is renamed into place)
    {
        // Created after the first copy, so that one is not counted, and gone before the copy is
        // changed below.
        RenameCounter copies(fs::path(copy).parent_path().string(), fs::path(copy).filename().string());
        ASSERT_TRUE(CommonAvatar::GetUserAvatarPath(kMe, item.path));
        EXPECT_EQ(copies.Count(), 0);
    }
    // the copy changed, or the picture: copied again
    TempDir::Write(copy, "an older copy");
    ASSERT_TRUE(CommonAvatar::GetUserAvatarPath(kMe, item.path));
    EXPECT_EQ(TempDir::Read(copy), "my stored picture");
    // This time the source changes while the copy stays, so a check that only asks whether the
    // copy exists would miss it.
    TempDir::Write(stored, "my new picture");
    ASSERT_TRUE(CommonAvatar::GetUserAvatarPath(kMe, item.path));
    EXPECT_EQ(TempDir::Read(copy), "my new picture");
    fs::remove(copy);
    ASSERT_TRUE(CommonAvatar::GetUserAvatarPath(kMe, item.path));
    EXPECT_EQ(TempDir::Read(copy), "my new picture");

    // a drawn picture refreshes it too
    Avatars().pictures.clear();
    // The store was just emptied, so this query passes over it and draws the name. The copy must
    // then equal the drawn file byte for byte.
    AvatarQuery query;
    query.id = kMe;
    query.flags = AvatarFromStore | AvatarFromName;
    query.name = u"我";
    CString path;
    ASSERT_TRUE(CommonAvatar::ResolveAvatarPath(query, path));
    EXPECT_EQ(TempDir::Read(copy), TempDir::Read(U(path)));

    // the copy itself, resolved as the user's head-logo picture, stays whole
    const std::string drawn = TempDir::Read(copy);
    AvatarFields headLogoItem;
    headLogoItem.kind = 5;
    // Here the resolved picture and the copy are one file, so copying it onto itself must not
    // empty or damage it. The kind stays at 5, as this lookup does not write it.
    ASSERT_TRUE(CommonAvatar::GetHeadLogoAvatar(kMe, headLogoItem));
    EXPECT_EQ(U(headLogoItem.path), copy);
    EXPECT_EQ(headLogoItem.kind, 5);
    EXPECT_EQ(TempDir::Read(copy), drawn);

    // somebody else's picture is not copied; an id that never signed in has a path to no file
    Store(u"other@kx.test", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "other");
    ASSERT_TRUE(CommonAvatar::GetUserAvatar(u"other@kx.test", item));
    EXPECT_FALSE(fs::exists(CopyOf("other@kx.test")));
    // True only means that a path was given. The file need not exist, so a caller has to check
    // before loading it.
    ASSERT_TRUE(CommonAvatar::GetHeadLogoAvatar(u"never@kx.test", headLogoItem));
    EXPECT_EQ(U(headLogoItem.path), CopyOf("never@kx.test"));
    EXPECT_FALSE(fs::exists(CopyOf("never@kx.test")));

    // before sign-in, pictures without an id are nobody's
    GetUserFolders().bareJid.Empty();
    // The entry carries no id and the user's id is now empty as well, so a plain comparison would
    // take the two as equal and write a copy with no name before its extension.
    ASSERT_TRUE(CommonAvatar::GetFixedEntryAvatar(FixedEntry::Friends, item));
    for (const auto& entry : fs::directory_iterator(fs::path(copy).parent_path()))
        EXPECT_EQ(entry.path().filename(), "me@kx.test.png");
}

// The enum's values index this table directly, so its rows must stay in the order of FixedEntry;
// inserting or moving a value there means the same change here.
TEST_F(CommonAvatarTest, FixedEntriesNameTheirInstalledImagesAndOthersAreRefused) {
    const char* images[] = {
        "res/image/head_Verification.png", "res/image/icon_announce.png",   "res/image/head_friend.png",
        "res/image/head_recent.png",       "res/image/head_conf.png",       "res/image/head_group.png",
        "res/image/tenement_group.png",    "res/image/head_newfriend.png",  "res/image/head_subscribe.png",
        "res/web/img/main/tabs_msg.png",   "res/web/img/main/tabs_call.png", "res/web/img/main/tabs_contact.png",
        "res/web/img/main/tabs_app.png",   "res/web/img/main/tabs_ext.png", "res/web/img/main/tabs_conf.png",
        "res/image/head_PublicAccount.png", "res/image/icon_groupnotice.png", "res/image/head_phone.png",
        "res/image/link_default.png",      "res/image/head_ext.png",
    };
    for (int value = 0; value < 20; ++value) {
        SCOPED_TRACE(value);
        AvatarFields item;
        item.kind = 8;
        ASSERT_TRUE(CommonAvatar::GetFixedEntryAvatar(static_cast<FixedEntry>(value), item));
        EXPECT_EQ(U(item.path), Root() + images[value]);
        EXPECT_EQ(U(item.key), fs::path(images[value]).filename().string());
        EXPECT_EQ(item.kind, 8);
        // Loaded from the source tree because the tab images lie under res/web, which SetUp does
        // not copy. The path check above compares text only and would pass without a file.
        auto installed = Picture(KX_SOURCE_DIR "/" + std::string(images[value]));
        ASSERT_TRUE(installed) << "not installed";
        EXPECT_EQ(installed->Width(), 96);
    }
    // The values just outside the range 0 to 19. Each of the three calls must refuse them and
    // leave its output untouched.
    for (int value : {20, -1}) {
        AvatarFields item;
        item.path = u"kept";
        CString path = u"kept";
        EXPECT_FALSE(CommonAvatar::GetFixedEntryAvatar(static_cast<FixedEntry>(value), item));
        EXPECT_FALSE(CommonAvatar::GetFixedEntryAvatarPath(static_cast<FixedEntry>(value), path));
        EXPECT_FALSE(CommonAvatar::GetFixedEntryAvatarFor(u"has@kx.test", static_cast<FixedEntry>(value), item));
        EXPECT_EQ(item.path, CString(u"kept"));
        EXPECT_EQ(path, CString(u"kept"));
    }
    // with an id: its stored picture first
    const std::string stored = Store(u"dept-1", "dddddddddddddddddddddddddddddddd", "x");
    AvatarFields item;
    ASSERT_TRUE(CommonAvatar::GetFixedEntryAvatarFor(u"dept-1", FixedEntry::Extension, item));
    EXPECT_EQ(U(item.path), stored);
    // Nothing is stored for dept-2, so the entry's own image is used.
    ASSERT_TRUE(CommonAvatar::GetFixedEntryAvatarFor(u"dept-2", FixedEntry::Extension, item));
    EXPECT_EQ(U(item.path), Root() + "res/image/head_ext.png");
}

// The fillers differ in their default image and in the kind reported for a stored picture: 1 for
// users and companies, 0 for the other three.
TEST_F(CommonAvatarTest, EachFillerHasItsDefaultImageAndKind) {
    using Filler = bool (*)(const CString&, AvatarFields&);
    using PathFiller = bool (*)(const CString&, CString&);
    struct Case {
        Filler filler;
        PathFiller pathFiller;
        const char* image;
        int storedKind;
    } cases[] = {
        {CommonAvatar::GetUserAvatar, CommonAvatar::GetUserAvatarPath, "head_default.png", 1},
        {CommonAvatar::GetGroupAvatar, CommonAvatar::GetGroupAvatarPath, "head_group.png", 0},
        {CommonAvatar::GetPublicAccountAvatar, CommonAvatar::GetPublicAccountAvatarPath, "head_PublicAccount.png", 0},
        {CommonAvatar::GetCompanyAvatar, CommonAvatar::GetCompanyAvatarPath, "head_company.png", 1},
        {CommonAvatar::GetAppAvatar, CommonAvatar::GetAppAvatarPath, "head_app.png", 0},
    };
    const std::string stored = Store(u"has", "cccccccccccccccccccccccccccccccc", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        AvatarFields item;
        // No filler reports 9, so reading 0 afterwards shows that the kind was written even though
        // the store had nothing for "none".
        item.kind = 9;
        ASSERT_TRUE(c.filler(u"none", item));
        EXPECT_EQ(U(item.path), Root() + "res/image/" + c.image);
        EXPECT_EQ(U(item.key), c.image);
        EXPECT_EQ(item.kind, 0);
        EXPECT_TRUE(fs::exists(KX_SOURCE_DIR "/res/image/" + std::string(c.image)));
        ASSERT_TRUE(c.filler(u"has", item));
        EXPECT_EQ(U(item.path), stored);
        EXPECT_EQ(item.kind, c.storedKind);
        CString path;
        // The variant that returns only a path must agree with the filler on the default image.
        ASSERT_TRUE(c.pathFiller(u"none", path));
        EXPECT_EQ(U(path), Root() + "res/image/" + c.image);
    }
    // a call party always shows the call image, stored picture or not
    AvatarFields item;
    item.kind = 9;
    // The kind keeps its 9 and the stored picture of "has" is passed over, so callers get the same
    // image for whatever id they give.
    ASSERT_TRUE(CommonAvatar::GetCallAvatar(u"has", item));
    EXPECT_EQ(U(item.path), Root() + "res/image/call_default.png");
    EXPECT_EQ(item.kind, 9);
    EXPECT_TRUE(fs::exists(KX_SOURCE_DIR "/res/image/call_default.png"));
}

}  // namespace
