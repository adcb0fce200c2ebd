// The theme handler and the UI helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "View/UICommon/FileDialogHelper.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "View/UICommon/UIHelper.h"
#include "base/StringHelper.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Handlers are made as temporaries for a single call, so what must last between calls lives
// outside them: the loaded flag and current kind are static, and the picture sits in a skin shared
// by the windows. Tests therefore read results from the application's skins and from each window's
// WndBk, not from a handler.
class ThemeTest : public viewtest::HeadlessUi {
protected:
    void SetUp() override {
        HeadlessUi::SetUp();
        // The flag is static and would otherwise survive from the previous test, making the next
        // picture theme skip its load.
        ThemeMessageHandler::ClearThemeLoaded();
    }
    // WndBk is the element whose skin attribute the handler rewrites. It starts with a skin that
    // is not a theme skin, so a change can be seen.
    std::unique_ptr<SHostWnd> Window() { return Host(R"(<captionex name="WndBk" pos="0,0,-0,-0" skin="skin.test.caption"/>)"); }
    SSkinImgFrame* ImageSkin() { return static_cast<SSkinImgFrame*>(app->GetSkin(u"skin.theme.image", 100)); }
    ThemeValue Picture(const std::string& file) {
        ThemeValue v;
        v.imagePath = W(KX_SOURCE_DIR "/res/theme/" + file);
        return v;
    }
    // A picture of 200 x `height` whose top `rows` rows are `top` and the others `rest`.
    ThemeValue Striped(int height, int rows, SColor top, SColor rest) {
        SAutoRefPtr<IBitmap> picture;
        picture.Attach(new SBitmap(200, height));
        // Pixels run row by row, 200 to a row, so an index below 200 * rows lies in the top rows.
        // Striped(400, 30, ...) colours the first 6000 of 80000 pixels with `top`. With rows equal
        // to height, `rest` does not appear at all.
        for (int i = 0; i < 200 * height; ++i) picture->Pixels()[i] = i < 200 * rows ? top : rest;
        // The counter gives each picture a file of its own. Tables build several pictures before
        // the first is loaded, so a shared name would leave them all showing the last one.
        const std::string path = dir / ("striped" + std::to_string(++made) + ".png");
        EXPECT_TRUE(SaveBitmapPng(picture, path));
        ThemeValue v;
        v.imagePath = W(path);
        return v;
    }
    TempDir dir;
    int made = 0;
};

TEST_F(ThemeTest, APictureThemeOnTwoWindowsIsLoadedOnceAndShownByBoth) {
    auto first = Window(), second = Window();
    IBitmap* builtIn = ImageSkin()->GetImage();
    ThemeMessageHandler(first.get()).SetTheme(Picture("dusk.png"), ThemeMessageHandler::kThemeImage);
    IBitmap* loaded = ImageSkin()->GetImage();
    EXPECT_NE(loaded, builtIn);
    EXPECT_EQ(loaded->Width(), 1200);
    EXPECT_TRUE(ThemeMessageHandler::IsThemeLoaded());
    // the second window only points its background at the shared skin
    ThemeMessageHandler(second.get()).SetTheme(Picture("sky.png"), ThemeMessageHandler::kThemeImage);
    EXPECT_EQ(ImageSkin()->GetImage(), loaded);
    for (SHostWnd* host : {first.get(), second.get()})
        EXPECT_EQ(host->FindChildByName(u"WndBk")->GetAttribute(u"skin"), CString(u"skin.theme.image"));
    EXPECT_EQ(ThemeMessageHandler::GetCurrentKind(), ThemeMessageHandler::kThemeImage);
    // once cleared (a new theme), the next window loads again
    ThemeMessageHandler::ClearThemeLoaded();
    ThemeMessageHandler(second.get()).SetTheme(Picture("sky.png"), ThemeMessageHandler::kThemeImage);
    // Clearing the flag alone does not touch the skin; it lets the next SetTheme read its file,
    // and the image object is replaced then.
    EXPECT_NE(ImageSkin()->GetImage(), loaded);
}

TEST_F(ThemeTest, ColoursGoIntoTheGradientAndAnUnknownKindChangesNothing) {
    auto window = Window();
    ThemeValue colours;
    colours.colorFrom = RGBA(10, 20, 30);
    colours.colorTo = RGBA(40, 50, 60);
    // 2 is the unknown kind here. The background keeps its skin and the loaded flag stays clear.
    ThemeMessageHandler(window.get()).SetTheme(colours, 2);
    EXPECT_FALSE(ThemeMessageHandler::IsThemeLoaded());
    EXPECT_EQ(window->FindChildByName(u"WndBk")->GetAttribute(u"skin"), CString(u"skin.test.caption"));
    // The colours are written into the shared gradient skin, and the window's background is then
    // pointed at it by name.
    ThemeMessageHandler(window.get()).SetTheme(colours, ThemeMessageHandler::kThemeColor);
    auto* gradient = static_cast<SSkinGradation*>(app->GetSkin(u"skin.theme.color", 100));
    EXPECT_EQ(gradient->GetColorFrom(), RGBA(10, 20, 30));
    EXPECT_EQ(gradient->GetColorTo(), RGBA(40, 50, 60));
    EXPECT_EQ(window->FindChildByName(u"WndBk")->GetAttribute(u"skin"), CString(u"skin.theme.color"));
}

// The caption's title and buttons stay readable: light on a dark colour, their own colours again on a
// light colour or a light picture.
TEST_F(ThemeTest, TheCaptionTurnsLightOnADarkColourAndBackOnALightOne) {
    auto window = Host(R"(<window name="WndBk" pos="0,0,-0,-0"><caption name="caption" pos="0,0,-0,30">)"
                       R"(<text name="title" pos="0,0,100,30" colorText="#1D2939">title</text>)"
                       R"(<imgbtn name="close" pos="-30,0,-0,-0" colorText="#344054">x</imgbtn></caption></window>)");
    // a caption on a ground of its own keeps its colours
    auto own = Host(R"(<window name="WndBk" pos="0,0,-0,-0"><caption name="caption" pos="0,0,-0,30" colorBkgnd="#F5F7FA">)"
                    R"(<text name="title" pos="0,0,100,30" colorText="#1D2939">title</text></caption></window>)");
    SWindow* title = window->FindChildByName(u"title");
    SWindow* close = window->FindChildByName(u"close");
    // The steps run in order on the same window, and each starts from the colours the last one
    // left. Going dark twice and then light checks that the caption returns to its first colours,
    // not to the white it was given in between. The last step gets back there through a light
    // picture instead of a colour.
    const struct {
        SColor from, to;
        int kind;
        SColor title, close;
    } steps[] = {
        {RGBA(0x6c, 0x52, 0xc0), RGBA(0x6c, 0x52, 0xc0), ThemeMessageHandler::kThemeColor, RGBA(255, 255, 255), RGBA(255, 255, 255)},
        {RGBA(0x59, 0x5c, 0x9f), RGBA(0x59, 0x5c, 0x9f), ThemeMessageHandler::kThemeColor, RGBA(255, 255, 255), RGBA(255, 255, 255)},
        {RGBA(0xff, 0xb2, 0x1e), RGBA(0xff, 0xb2, 0x1e), ThemeMessageHandler::kThemeColor, RGBA(0x1D, 0x29, 0x39), RGBA(0x34, 0x40, 0x54)},
        {RGBA(0x6c, 0x52, 0xc0), RGBA(0x6c, 0x52, 0xc0), ThemeMessageHandler::kThemeColor, RGBA(255, 255, 255), RGBA(255, 255, 255)},
        {kColorNone, kColorNone, ThemeMessageHandler::kThemeImage, RGBA(0x1D, 0x29, 0x39), RGBA(0x34, 0x40, 0x54)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.from);
        // Without this a picture loaded earlier would be kept and the step's own picture left
        // unread.
        ThemeMessageHandler::ClearThemeLoaded();
        // Every step carries a light picture as well as its colours. The kind decides which of
        // them counts, so the dark colour steps must still turn the caption light.
        ThemeValue value = Striped(60, 60, RGBA(0xF5, 0xF7, 0xFA), RGBA(0xF5, 0xF7, 0xFA));
        value.colorFrom = step.from;
        value.colorTo = step.to;
        ThemeMessageHandler(window.get()).SetTheme(value, step.kind);
        EXPECT_EQ(title->GetTextColor(), step.title);
        EXPECT_EQ(close->GetTextColor(), step.close);
        // This caption paints its own light background, so the theme does not show behind its
        // text. Turning the title white there would make it hard to read.
        ThemeMessageHandler(own.get()).SetTheme(value, step.kind);
        EXPECT_EQ(own->FindChildByName(u"title")->GetTextColor(), RGBA(0x1D, 0x29, 0x39));
    }
}

// On a picture, the strip under the caption decides, as a gradient of its mean colour would.
TEST_F(ThemeTest, ThePicturesCaptionStripDecidesWhetherTheCaptionTurnsLight) {
    // The caption is 30 high, and the first two pictures change colour exactly at row 30. A
    // decision taken from the whole picture would give the opposite answer for both.
    auto window = Host(R"(<window name="WndBk" pos="0,0,-0,-0"><caption name="caption" pos="0,0,-0,30">)"
                       R"(<text name="title" pos="0,0,100,30" colorText="#1D2939">title</text>)"
                       R"(<imgbtn name="close" pos="-30,0,-0,-0" colorText="#344054">x</imgbtn></caption></window>)");
    // `dark` is also the title's own colour, #1D2939, so it serves both as a picture colour and as
    // the expected text colour when the caption is left alone.
    const SColor dark = RGBA(0x1D, 0x29, 0x39), white = RGBA(255, 255, 255);
    const struct {
        const char* what;
        ThemeValue picture;
        // Whether the caption's text turns light, not whether the picture is light: a dark strip
        // gives true.
        bool light;
    } cases[] = {
        {"a dark strip over a white picture", Striped(400, 30, dark, white), true},
        {"a white strip over a dark picture", Striped(400, 30, white, dark), false},
        {"a picture lower than the caption", Striped(10, 10, dark, dark), true},
        // the colours' threshold: #8C8C8C is light, #8B8B8B dark
        {"a strip at the threshold", Striped(40, 40, RGBA(0x8C, 0x8C, 0x8C), dark), false},
        {"a strip just under it", Striped(40, 40, RGBA(0x8B, 0x8B, 0x8B), white), true},
        {"the built-in dusk", Picture("dusk.png"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one window and one skin, so each has to clear the flag to have its own
        // picture read.
        ThemeMessageHandler::ClearThemeLoaded();
        ThemeMessageHandler(window.get()).SetTheme(c.picture, ThemeMessageHandler::kThemeImage);
        EXPECT_EQ(window->FindChildByName(u"title")->GetTextColor(), c.light ? white : dark);
        EXPECT_EQ(window->FindChildByName(u"close")->GetTextColor(), c.light ? white : RGBA(0x34, 0x40, 0x54));
    }
    // a picture that cannot be read leaves the skin, and its decision, as they were
    ThemeMessageHandler::ClearThemeLoaded();
    // Sets a known state first: a dark picture that turns the title white. The flag is then
    // cleared again so that the unreadable file is really tried, and the white title must survive
    // the failure.
    ThemeMessageHandler(window.get()).SetTheme(Striped(40, 40, dark, dark), ThemeMessageHandler::kThemeImage);
    ThemeMessageHandler::ClearThemeLoaded();
    ThemeMessageHandler(window.get()).SetTheme(Picture("no-such.png"), ThemeMessageHandler::kThemeImage);
    EXPECT_EQ(window->FindChildByName(u"title")->GetTextColor(), white);
}

TEST_F(ThemeTest, AMissingPictureOrBackgroundIsLoggedAndLeavesTheThemeToLoadAgain) {
    LogCapture log;
    auto window = Window();
    IBitmap* before = ImageSkin()->GetImage();
    ThemeMessageHandler(window.get()).SetTheme(Picture("no-such.png"), ThemeMessageHandler::kThemeImage);
    // The flag is set by a successful load and not by the attempt, so a later call tries again
    // instead of taking the old picture for the new theme.
    EXPECT_FALSE(ThemeMessageHandler::IsThemeLoaded());
    EXPECT_EQ(ImageSkin()->GetImage(), before);
    // This window has no element named WndBk, so there is nothing to point at the theme skin. The
    // handler logs that and carries on.
    auto bare = Host(R"(<window name="other" pos="0,0,-0,-0"/>)");
    ThemeMessageHandler(bare.get()).SetTheme(Picture("sky.png"), ThemeMessageHandler::kThemeImage);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Could not load theme image:"), std::string::npos);
    EXPECT_NE(text.find("Not found bk window."), std::string::npos);
}

// --- the edit menu

class EditMenuTest : public viewtest::HeadlessUi {
protected:
    // Opens the menu on the edit; `user` looks at the shown menu (its items by id) and ends it.
    void Open(SEdit* edit, const std::function<void(SWindow& root)>& user) {
        // Has to be set up before the menu opens, because ShowEditMenu does not return until the
        // menu ends. The check is repeated from inside the menu's loop: false while no menu window
        // is there, true once the callback has been given one, which stops the repeats.
        RepeatUntil([&] {
            SHostWnd* shown = SMenuEx::GetShownMenuWnd();
            if (!shown) return false;
            // The callback has to end the menu itself, or ShowEditMenu would go on waiting.
            user(*shown->GetRoot());
            return true;
        });
        UIHelper::ShowEditMenu(edit, 100);
    }
    static std::set<int> Enabled(SWindow& root) {
        std::set<int> ids;
        // The ids are 1 cut, 2 copy, 3 paste, 4 delete and 5 select all. An item that is missing
        // counts the same as a disabled one.
        for (int id = 1; id <= 5; ++id)
            if (SWindow* item = root.FindChildByID(id); item && !item->IsDisabled()) ids.insert(id);
        return ids;
    }
};

TEST_F(EditMenuTest, AReadOnlyHistoryWithASelectionOffersOnlyCopyAndSelectAll) {
    auto host = Host(R"(<edit name="e" pos="0,0,@200,@30" readOnly="1">历史 history</edit>)");
    auto* edit = host->FindChildByName2<SEdit>(u"e");
    edit->SetSel(0, 2);
    // There is text to paste, so paste being disabled comes from the edit being read-only and not
    // from an empty clipboard.
    WindowSystem().SetClipboard(ClipboardData{u"pasted"});
    std::set<int> enabled;
    Open(edit, [&](SWindow& root) {
        enabled = Enabled(root);
        // Ends the menu as a click on item 5 would; the id is the command that ShowEditMenu then
        // carries out on the edit.
        SMenuEx::EndMenu(5);
    });
    EXPECT_EQ(enabled, (std::set<int>{2, 5}));
    int start = 0, end = 0;
    edit->GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, edit->GetWindowText().GetLength());  // select all was sent
}

TEST_F(EditMenuTest, AWritableEditOffersWhatItsStateAllowsAndDeletesTheSelection) {
    auto host = Host(R"(<edit name="e" pos="0,0,@200,@30">abcdef</edit><edit name="empty" pos="0,40,@200,@30"/>)");
    auto* edit = host->FindChildByName2<SEdit>(u"e");
    // Selects "bc", characters 1 up to but not including 3. Deleting them with command 4 leaves
    // "adef".
    edit->SetSel(1, 3);
    WindowSystem().SetClipboard(ClipboardData{u"pasted"});
    std::set<int> enabled;
    SStringW shownText;
    Open(edit, [&](SWindow& root) {
        enabled = Enabled(root);
        // Read while the menu is open and kept as a copy, since the item is not there to ask once
        // the menu has ended.
        shownText = root.FindChildByID(1)->GetWindowText();
        SMenuEx::EndMenu(4);
    });
    EXPECT_EQ(enabled, (std::set<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(shownText, CString(u"menuEditCut"));  // no translator in this test: the key itself
    EXPECT_EQ(edit->GetWindowText(), CString(u"adef"));
    // an empty edit, an empty clipboard: nothing but nothing
    WindowSystem().SetClipboard(ClipboardData{});
    // With no text there is nothing to select, cut, copy or delete, and the empty clipboard leaves
    // nothing to paste. Ending with 0 picks no command.
    Open(host->FindChildByName2<SEdit>(u"empty"), [&](SWindow& root) {
        enabled = Enabled(root);
        SMenuEx::EndMenu(0);
    });
    EXPECT_TRUE(enabled.empty());
}

// --- files and names

class UIHelperTest : public ::testing::Test {
protected:
    AppEnvironment env;
    TempDir dir;
};

TEST_F(UIHelperTest, OnlyFilesOfAtLeastSixteenBytesWithAPictureSignatureArePictures) {
    struct Case {
        const char* what;
        // Lengths are chosen around the limit: "BM" with 8 more bytes is 10 and too short, with 14
        // more it is 16 and just enough. GIF88a is long enough but fails on its version, and the
        // plain text fails on its first bytes.
        std::string bytes;
        bool picture;
    } cases[] = {
        {"10 bytes of BM", std::string("BM") + std::string(8, 'x'), false},
        {"16 bytes of BM", std::string("BM") + std::string(14, 'x'), true},
        {"GIF87a", "GIF87a" + std::string(10, 'x'), true},
        {"GIF89a", "GIF89a" + std::string(10, 'x'), true},
        {"GIF88a", "GIF88a" + std::string(10, 'x'), false},
        {"PNG", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(8, 'x'), true},
        {"JPEG", std::string("\xFF\xD8", 2) + std::string(14, 'x'), true},
        {"text", std::string(16, 'a'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten for each case and has no extension, so the content alone
        // decides.
        TempDir::Write(dir / "f", c.bytes);
        EXPECT_EQ(ImageFileHelper::IsImageFile(W(dir / "f")), c.picture);
    }
    EXPECT_FALSE(ImageFileHelper::IsImageFile(W(dir / "missing")));
}

TEST_F(UIHelperTest, FileIconsComeFromTheIconFoldersListByExtension) {
    const std::filesystem::path icons = env.dir / "App/res/image/fileicon";
    // The copy creates the last folder itself but not the ones above it, so those have to exist
    // first.
    std::filesystem::create_directories(icons.parent_path());
    std::filesystem::copy(KX_SOURCE_DIR "/res/image/fileicon", icons);
    env.LoadModules<AppEnvironment::Threads::None>();
    const SStringW folder = W(icons.string() + "/");
    struct Case {
        // The /x paths are judged by their text, from the last dot on: in /x/a.b/archive.ZIP the
        // dot in the folder's name does not count. Since case matters, the capital ZIP must be
        // listed as such. The last path is a real folder, and it gets the folder icon whatever its
        // name is.
        std::string path;
        const char16_t* icon;
    } cases[] = {
        {"/x/report.docx", u"word.png"},
        {"/x/a.b/archive.ZIP", u"zip.png"},
        {"/x/photo.Jpg", u"unknown.png"},  // compared with case: "Jpg" is not listed
        {"README", u"unknown.png"},        // no dot: the whole path as extension
        {"/x/file.", u"unknown.png"},
        {dir.path(), u"folder.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UIHelper::GetFileIconPath(W(c.path)), folder + c.icon);
    }
    // The same path gave word.png a moment ago, so the list is read at the time of the call and
    // not remembered. Without it the answer falls back to the unknown icon.
    std::filesystem::remove(icons / "config.xml");
    EXPECT_EQ(UIHelper::GetFileIconPath(u"/x/report.docx"), folder + u"unknown.png");
}

TEST_F(UIHelperTest, EscapingReturnsACopyWithEveryCharacterEscapedOnce) {
    const CString text = u"a&lt; <b> 'q' \"w\"";
    // The ampersand has to be handled before the characters whose replacements contain one.
    // Otherwise <b> would first become &lt;b&gt; and then &amp;lt;b&amp;gt;. Text that already
    // looks escaped is treated as plain text, so &lt; becomes &amp;lt;.
    EXPECT_EQ(HtmlHelper::EscapeXml(text), CString(u"a&amp;lt; &lt;b&gt; &apos;q&apos; &quot;w&quot;"));
    EXPECT_EQ(text, CString(u"a&lt; <b> 'q' \"w\""));  // the caller's text is left alone
}

TEST_F(UIHelperTest, GuidNamesAreThirtyTwoLowerCaseDigitsAndThePngEncoderIsFound) {
    const std::string a = StringHelper::CStringToUtf8(UIHelper::NewGuidName());
    // A GUID has 128 bits, which is 32 hexadecimal digits; the pattern leaves no room for braces
    // or hyphens.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
    EXPECT_NE(UIHelper::NewGuidName(), UIHelper::NewGuidName());
    Gdiplus::ImageCodecInfo info;
    EXPECT_EQ(UIHelper::GetPngEncoderClsid(&info), 4);
    // The MIME type and format id show that the structure was filled in for the PNG encoder, which
    // the returned number alone would not.
    EXPECT_EQ(CString(info.MimeType), CString(u"image/png"));
    EXPECT_TRUE(info.FormatID == Gdiplus::ImageFormatPNG);
    EXPECT_TRUE(UIHelper::IsDirectory(W(dir.path())));
    EXPECT_FALSE(UIHelper::IsDirectory(W(dir / "missing")));
}

TEST_F(UIHelperTest, TheDialogsAskForASaveOrAFolderAndAnswerWhatWasChosen) {
    // Takes the place of the system's dialogs, keeps each request and gives the prepared answer,
    // so nothing waits for a user.
    RecordingFileDialogs dialogs;
    dialogs.Choose(u"/tmp/out/报告.txt");
    // A marker value: a successful call must overwrite it, a cancelled one must leave it as it is.
    CString path = u"untouched";
    EXPECT_TRUE(FileDialogHelper::SelectFile(nullptr, u"报告.txt", path));
    EXPECT_EQ(path, CString(u"/tmp/out/报告.txt"));
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    // A reference into the recorder's list. It is read before the later dialogs add requests,
    // since a growing list may move its elements.
    const FileDialogRequest& save = dialogs.Requests()[0];
    EXPECT_EQ(save.kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(save.fileName, CString(u"报告.txt"));
    EXPECT_TRUE(save.overwritePrompt);
    ASSERT_EQ(save.filters.size(), 1u);
    // The filter comes from the suggested name's extension: a name ending in .txt gives the one
    // pattern *.txt.
    EXPECT_EQ(save.filters[0].name, CString(u"txt文件(*.txt)"));
    EXPECT_EQ(save.filters[0].patterns, std::vector<SStringW>{u"*.txt"});

    // The returned folder ends in exactly one slash, so a file name can be appended directly:
    // /home/me/Pictures gains one, while / and /srv/ stay as they are.
    struct Case {
        const char16_t* chosen;
        const char16_t* folder;
    } cases[] = {{u"/", u"/"}, {u"/home/me/Pictures", u"/home/me/Pictures/"}, {u"/srv/", u"/srv/"}};
    for (const Case& c : cases) {
        dialogs.Choose(c.chosen);
        CString folder;
        EXPECT_TRUE(FileDialogHelper::SelectFolder(nullptr, folder));
        EXPECT_EQ(folder, CString(c.folder));
    }
    EXPECT_EQ(dialogs.Requests().back().kind, FileDialogRequest::ChooseFolder);
    dialogs.Cancel();
    CString folder = u"untouched";
    EXPECT_FALSE(FileDialogHelper::SelectFolder(nullptr, folder));
    EXPECT_EQ(folder, CString(u"untouched"));
    dialogs.Cancel();
    EXPECT_FALSE(FileDialogHelper::SelectFile(nullptr, u"a.txt", path));
    // Still the path from the first, successful call: a cancelled save does not clear what the
    // caller passed in.
    EXPECT_EQ(path, CString(u"/tmp/out/报告.txt"));
}

}  // namespace
}  // namespace SOUI
