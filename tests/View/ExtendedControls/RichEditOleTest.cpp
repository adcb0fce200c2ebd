// The message objects of the IM rich edit, headless, inside a read-only rich edit with the program's
// layouts and skins: pictures fitted and loaded through the image cache (manual dispatcher), animated
// pictures cloned apart, pictures behind http fetched on a worker, the video's length and progress, the
// file card's size, links and events, the voice bubble, the news card, the reminder, the metafile, the
// full-width divider and fetch bar, and the element texts that stand for objects in a copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditFileOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/Controls.h"
#include "platform/soui/Render.h"
#include "platform/win32/Display.h"
#include "platform/win32/Window.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Decoding and downloads wait in the manual dispatcher of env until a test calls RunUntilIdle, so
// the state before and after a load can both be checked. Insert adds an object to the read-only
// control, and whatever the object raises is collected in events.
class RichEditOleTest : public viewtest::HeadlessUi {
protected:
    void SetUp() override {
        HeadlessUi::SetUp();
        Start(Dpi());
    }
    // SetUp reads this, so a derived fixture changes the scale of a whole test by overriding it.
    virtual int Dpi() const { return 96; }
    // The application at `dpi` (96: scale 100, 144: scale 150), with the installation's file icons and
    // loading frames.
    void Start(int dpi) {
        // The screen is at `dpi` only while the modules load and take their scale from it. It goes
        // back to 96 at once, because the setting is global and would otherwise reach the tests
        // that follow.
        win32::SetScreenDpi(dpi);
        env.LoadModules<AppEnvironment::Threads::Manual>();
        win32::SetScreenDpi(96);
        // The target folders must exist before the copy. The copies are made inside the test's own
        // directory, so the source tree is only read.
        std::filesystem::create_directories(env.dir / "App/res/image");
        for (const char* folder : {"fileicon", "loading"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/image/") + folder,
                                  std::filesystem::path(env.dir / "App/res/image") / folder,
                                  std::filesystem::copy_options::recursive);
        // The cache posts its work to env's dispatcher, which therefore has to be there first.
        cache = std::make_unique<ImageCache>(&env.Dispatcher());
        // the English texts, as the program installs them
        SAutoRefPtr<ITranslatorMgr> translator;
        ASSERT_TRUE(loader.CreateInstance(u"translator.dll", translator));
        app->SetTranslator(translator);
        pugi::xml_document doc;
        SAutoRefPtr<ITranslator> english;
        ASSERT_TRUE(app->LoadXmlDocument(doc, u"en", u"translator"));
        // The texts are read from the "language" element of the loaded document. Later checks
        // compare with these English words, such as the divider's caption.
        ASSERT_TRUE(translator->CreateTranslator(&english) && english->Load(doc.child("language")));
        translator->InstallTranslator(english);
    }
    // The order matters: the window goes first, with the objects that use cached pictures, then
    // the cache, and the user interface beneath them last.
    void TearDown() override {
        host.reset();
        cache.reset();
        HeadlessUi::TearDown();
    }
    // With no inset, an object that spans the control gets exactly `width`. The member `re` is set
    // here too, and Insert makes a control of the default size when a test has not called this
    // before.
    SImRichEdit* Make(int width = 600, int height = 1500) {
        host = Host("<imrichedit name=\"re\" pos=\"0,0,@" + std::to_string(width) + ",@" + std::to_string(height) +
                        "\" readOnly=\"1\" inset=\"0,0,0,0\" colorBkgnd=\"#FFFFFF\"/>",
                    width, height);
        re = host->FindChildByName2<SImRichEdit>(u"re");
        re->SubscribeEvent(EVT_RE_OBJ, [this](EventArgs* e) {
            auto* o = static_cast<EventRichEditObj*>(e);
            // The parameters are kept as raw numbers. Where one points to a string, a test can
            // read it only while the object that raised the event still holds that string.
            events.push_back({o->subEvent, o->wParam, o->lParam});
            return true;
        });
        return re;
    }
    // Inserts `element` as a block of its own; the object of id "o".
    template <class T>
    T* Insert(const std::string& element) {
        if (!re) Make();
        // Taken before the insertion, the count is the index the new block will have at the end.
        const UINT index = re->GetContentCount();
        re->InsertContent(W("<RichEditContent><para>" + element + "</para></RichEditContent>"), index);
        // A paint lays the block out, so that the sizes and rectangles read by the tests are
        // current.
        host->UpdateWindow();
        // Only the new block is searched, so every test object can use the same id "o". The result
        // is null if there is no such object or it is of another class.
        return dynamic_cast<T*>(re->GetContent(index)->FindChildById(u"o"));
    }
    std::string File(const std::string& name) { return env.dir / ("tmp/" + name); }
    std::string Picture(const std::string& name, int w, int h) {
        kxtest::MakePicture(File(name), w, h);
        return File(name);
    }
    // Press and release go through the host window at the centre of `w`, so the usual hit test
    // decides who gets them. The window has to be visible and laid out by then.
    void Click(SWindow* w) {
        ASSERT_NE(w, nullptr);
        const POINT pt = viewtest::Centre(w);
        host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, pt, 0);
        host->OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
    }
    static std::string Text(SWindow* root, const char16_t* name) {
        SWindow* w = root->FindChildByName(name);
        return w ? U(w->GetWindowText()) : std::string("<none>");
    }
    // The parents count too: a window inside a hidden one is not shown. A name that is not in the
    // tree also gives false.
    static bool Shown(SWindow* root, const char16_t* name) {
        SWindow* w = root->FindChildByName(name);
        return w && w->IsVisible(true);
    }

    struct Raised {
        int code;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Members are destroyed in reverse order, so env, declared first, outlives the cache that
    // holds a pointer to its dispatcher.
    AppEnvironment env;
    SComLoader loader;
    std::unique_ptr<ImageCache> cache;
    std::unique_ptr<SHostWnd> host;
    SImRichEdit* re = nullptr;
    std::vector<Raised> events;
};

TEST_F(RichEditOleTest, PicturesAreFittedThenShownOnceTheCacheHasThem) {
    struct Case {
        int w, h;
        const char* maxSize;
        SIZE fitted;
    };
    // 400 x 300 shrinks by 0.45 to the default bound of 180, giving 180 x 135. 100 x 50 already
    // fits and is not enlarged. 600 x 300 has a bound of its own, 300 x 200, and is halved to 300
    // x 150.
    for (const Case& c : {Case{400, 300, "", {180, 135}}, Case{100, 50, "", {100, 50}}, Case{600, 300, "300,200", {300, 150}}}) {
        const std::string path = Picture("p" + std::to_string(c.w) + ".png", c.w, c.h);
        // Each width gets a skin id of its own, so no case finds the picture of an earlier one in
        // the cache.
        std::string attributes = std::string("path=\"") + path + "\" skin=\"pic" + std::to_string(c.w) + "\"";
        if (*c.maxSize) attributes += std::string(" max-size=\"") + c.maxSize + "\"";
        auto* image = Insert<RichEditImageOle>("<img id=\"o\" " + attributes + "/>");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetSize().cx, c.fitted.cx) << c.w;
        EXPECT_EQ(image->GetSize().cy, c.fitted.cy) << c.w;
        EXPECT_EQ(image->GetPlayer()->GetImageSkin(), nullptr);  // still decoding
        // Runs the decoding and its completion, after which the player has the picture.
        env.Dispatcher().RunUntilIdle();
        host->UpdateWindow();
        ASSERT_NE(image->GetPlayer()->GetImageSkin(), nullptr);
        EXPECT_TRUE(cache->IsCached(W("pic" + std::to_string(c.w))));
        // the cache fits into 180 x 180 whatever the object's bound
        const SIZE loaded = FitPictureSize(c.w, c.h, 180, 180);
        // In the third case the cached picture is 180 x 90, so the object shrinks from the 300 x
        // 150 it reserved.
        EXPECT_EQ(image->GetSize().cx, loaded.cx) << c.w;
        EXPECT_EQ(image->GetRect().right - image->GetRect().left, loaded.cx) << c.w;
    }

    // https shows nothing and caches nothing; an empty path copies as nothing
    const std::size_t cached = cache->CachedCount();
    // The scheme is in capitals to show that it is recognised whatever its case.
    auto* secure = Insert<RichEditImageOle>("<img id=\"o\" path=\"HTTPS://example.com/a.png\" skin=\"s\"/>");
    // Nothing was queued, so the address was turned down on insertion and not after a failed load.
    EXPECT_EQ(env.Dispatcher().PendingTotal(), 0u);
    EXPECT_TRUE(U(secure->GetImagePath()).empty());
    EXPECT_TRUE(secure->GetContentXml().IsEmpty());
    EXPECT_EQ(secure->GetSize().cx, 0);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(cache->CachedCount(), cached);

    // without a skin id a GUID is made, and the copy carries it
    auto* unnamed = Insert<RichEditImageOle>("<img id=\"o\" path=\"file://" + Picture("u.png", 20, 10) + "\"/>");
    // 36 characters are the 32 hex digits and 4 hyphens of a GUID, without braces.
    ASSERT_EQ(U(unnamed->GetSkinId()).size(), 36u);
    EXPECT_EQ(U(unnamed->GetImagePath()), File("u.png"));  // the file URL became its path
    // The copy is parsed again and not compared as a string, so the order of its attributes does
    // not matter.
    pugi::xml_document copy;
    ASSERT_TRUE(copy.load_string(U(unnamed->GetContentXml()).c_str()));
    EXPECT_EQ(std::string(copy.child("img").attribute("skin").value()), U(unnamed->GetSkinId()));
    // values that would break the element are escaped in the copy
    const std::string odd = File("a&b'c.png");
    // The ampersand and the apostrophe are allowed in a file name but have to be escaped in an
    // attribute.
    kxtest::MakePicture(odd, 10, 10);
    auto* hostile = Insert<RichEditImageOle>("<img id=\"o\" name=\"x\" subid=\"s&quot;&lt;/img&gt;\" path=\"" +
                                             XmlHelper::EscapeXmlUtf8(odd) + "\" skin=\"k\"/>");
    pugi::xml_document hostileCopy;
    // Parsing fails if a quote or bracket got into the copy unescaped. The values read back must
    // be the decoded originals, neither cut short nor escaped twice.
    ASSERT_TRUE(hostileCopy.load_string(U(hostile->GetContentXml()).c_str())) << U(hostile->GetContentXml());
    EXPECT_EQ(std::string(hostileCopy.child("img").attribute("subid").value()), "s\"</img>");
    EXPECT_EQ(std::string(hostileCopy.child("img").attribute("path").value()), odd);
    // Class names are compared with their case.
    EXPECT_TRUE(unnamed->IsClass(u"img"));
    EXPECT_FALSE(unnamed->IsClass(u"IMG"));
}

// The same fixture at 144 dpi, 1.5 times the usual 96.
class RichEditOleScaleTest : public RichEditOleTest {
protected:
    int Dpi() const override { return 144; }
};

TEST_F(RichEditOleScaleTest, AtScale150ALargePictureShowsAtTheScaledBoundFirst) {
    auto* image = Insert<RichEditImageOle>("<img id=\"o\" path=\"" + Picture("big.png", 400, 300) + "\" skin=\"big\"/>");
    ASSERT_NE(image, nullptr);
    // The bound of 180 is scaled by 1.5 to 270. The height would be 202.5 and loses its fraction.
    EXPECT_EQ(image->GetSize().cx, 270);
    EXPECT_EQ(image->GetSize().cy, 202);
    env.Dispatcher().RunUntilIdle();
    // The cache's own bound of 180 x 180 is not scaled, so the object becomes smaller once the
    // decoded picture arrives.
    EXPECT_EQ(image->GetSize().cx, 180);
    EXPECT_EQ(image->GetSize().cy, 135);
}

TEST_F(RichEditOleTest, TwoMessagesWithTheSameGifAnimateApart) {
    // Three frames, so that frame 2 used below is the last one.
    kxtest::MakeGif(File("a.gif"), 30, 30, {{"red", 10}, {"lime", 10}, {"blue", 10}});
    auto* shared = new SAntialiasSkin;
    ASSERT_TRUE(shared->LoadFromFile(W(File("a.gif"))));
    ASSERT_TRUE(cache->AddImage(u"gif", shared, true));
    // The test gives up its own reference; the cached skin stays available under "gif". From here
    // on the pointer is only compared, not used.
    shared->Release();
    // Both messages name a skin that is cached already, so they have their pictures at once and
    // the dispatcher need not run.
    auto* one = Insert<RichEditImageOle>("<img id=\"o\" skin=\"gif\" path=\"" + File("a.gif") + "\"/>");
    auto* two = Insert<RichEditImageOle>("<img id=\"o\" skin=\"gif\" path=\"" + File("a.gif") + "\"/>");
    ASSERT_TRUE(one && two);
    SAntialiasSkin* a = one->GetPlayer()->GetImageSkin();
    SAntialiasSkin* b = two->GetPlayer()->GetImageSkin();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, shared);
    // Each message gets a copy of the animated skin under a new id, and the copy is cached under
    // that id. With a shared skin, the frame set on one message would move the other as well.
    EXPECT_NE(one->GetSkinId(), two->GetSkinId());
    EXPECT_TRUE(cache->IsCached(one->GetSkinId()));
    EXPECT_EQ(one->GetSize().cx, 30);
    one->GetPlayer()->SetFrame(2);
    EXPECT_EQ(one->GetPlayer()->GetFrame(), 2);
    EXPECT_EQ(two->GetPlayer()->GetFrame(), 0);
}

TEST_F(RichEditOleTest, AnHttpPictureIsFetchedOnAWorkerAndAFailureLeavesNothing) {
    // nobody listens on the port: the worker's request fails at once
    auto* image = Insert<RichEditImageOle>("<img id=\"o\" path=\"http://127.0.0.1:9/a.png\" skin=\"web\"/>");
    ASSERT_NE(image, nullptr);
    // The request waits as a single task for the worker, and the object has no path until the
    // download has succeeded.
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), 1u);  // nothing fetched on this thread
    EXPECT_TRUE(image->GetImagePath().IsEmpty());
    // Runs the worker's request and then its completion. After the failure, neither a path nor a
    // cache entry may be left.
    env.Dispatcher().RunUntilIdle();
    EXPECT_TRUE(image->GetImagePath().IsEmpty());
    EXPECT_FALSE(cache->IsCached(u"web"));

    // the object went before its download ended: the completion touches nothing
    Insert<RichEditImageOle>("<img id=\"o\" path=\"http://127.0.0.1:9/b.png\" skin=\"gone\"/>");
    // Clearing before the dispatcher runs ends the object while its request is still queued.
    re->Clear();
    env.Dispatcher().RunUntilIdle();
    EXPECT_FALSE(cache->IsCached(u"gone"));
}

TEST_F(RichEditOleTest, AVideoShowsItsLengthAndItsDownloadProgress) {
    // Minutes do not roll over into hours: 75 seconds are 01:15, while 3600 are 60:00.
    for (auto [length, shown] : {std::pair{75, "01:15"}, {3600, "60:00"}, {0, "00:00"}}) {
        auto* video = Insert<RichEditVideoOle>("<shortvideo id=\"o\" length=\"" + std::to_string(length) + "\"/>");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(Text(video->GetOleWindow(), u"LbVideoLength"), shown);
    }
    // The length may be written in hex: 0x10 is 16 seconds. The preview of 450 x 300 is halved to
    // 225 x 150.
    auto* video = Insert<RichEditVideoOle>("<shortvideo id=\"o\" length=\"0x10\" previewpath=\"" + Picture("v.png", 450, 300) +
                                           "\"/>");
    EXPECT_EQ(video->GetLength(), 16);
    EXPECT_EQ(video->GetSize().cx, 225);  // fitted into 225 x 225
    EXPECT_EQ(video->GetSize().cy, 150);
    // A video also answers to "img", so code that looks for pictures by class finds it too.
    EXPECT_TRUE(video->IsClass(u"img"));
    EXPECT_TRUE(video->IsClass(u"shortvideo"));
    EXPECT_EQ(video->GetLoadingSkin(), nullptr) << "the loading frames are read when a download first shows";

    video->ShowProgress(50);
    // The twelve frames come from the "loading" folder that Start copied. The check stops the test
    // here, since the lines after it rely on the skin.
    ASSERT_EQ(video->GetLoadingSkin()->GetFrameCount(), 12);
    EXPECT_EQ(video->GetPlayer()->GetImageSkin(), video->GetLoadingSkin());
    EXPECT_EQ(Text(video->GetOleWindow(), u"progressText"), "50%");
    EXPECT_TRUE(Shown(video->GetOleWindow(), u"progressText"));
    // Both 0 and 100 mean that no download is running: the start picture comes back and the
    // percentage is hidden.
    for (int done : {0, 100}) {
        // Progress is shown first, so that each ending value has something to undo.
        video->ShowProgress(50);
        video->ShowProgress(done);
        EXPECT_EQ(video->GetPlayer()->GetImageSkin(), app->GetSkin(u"skin.re.video.start", 100)) << done;
        EXPECT_FALSE(Shown(video->GetOleWindow(), u"progressText")) << done;
    }

    // a press plays, unless the download blocks it
    Click(video->GetOleWindow()->FindChildByName(u"WndParent"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kReObjShortVideo);
    // The press arrives as before, but no second event is raised.
    video->SetClickBlocked(true);
    Click(video->GetOleWindow()->FindChildByName(u"WndParent"));
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(RichEditOleTest, AFileCardShowsItsSizeMarkAndTheLinksOfItsBits) {
    // The next unit is used only above 1024, not at it: 1024 stays "1024.00 B" and 1025 is the
    // first to become KB. In the same way 2 to the 40th is still 1024.00 GB, and twice that is
    // 2.00 TB.
    for (auto [bytes, shown] : {std::pair{"1536", "(1.50 KB)"}, {"0", "(0.00 B)"}, {"1024", "(1024.00 B)"}, {"1025", "(1.00 KB)"},
                                {"1099511627776", "(1024.00 GB)"}, {"2199023255552", "(2.00 TB)"}}) {
        auto* file = Insert<RichEditFileOle>(std::string("<file id=\"o\" file-name=\"a.txt\" file-size=\"") + bytes + "\"/>");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Text(file->GetOleWindow(), u"LblFileSize"), shown);
    }
    auto* file = Insert<RichEditFileOle>(
        "<file id=\"o\" file-name=\"report.docx\" file-icon=\"docx\" file-size=\"2048\" links=\"9\" result=\"2\" "
        "description=\"sent\"/>");
    SWindow* tree = file->GetOleWindow();
    // The visible links are collected in the order of the names below. The value 9 is 1 + 8 and
    // shows the first and the fourth of them.
    std::vector<std::string> links;
    for (const char16_t* name : {u"LnkSaveFile", u"LnkSaveFileAs", u"LnkCancelFile", u"LnkOpenFile", u"LnkOpenFileDir",
                                 u"LnkContinueFile", u"LnkToOnlineFile", u"LnkToOfflineFile", u"LnkPreviewFile"})
        if (Shown(tree, name)) links.push_back(U(name));
    EXPECT_EQ(links, (std::vector<std::string>{"LnkSaveFile", "LnkOpenFile"}));
    EXPECT_EQ(Text(tree, u"LblFileName"), "report.docx");
    EXPECT_EQ(Text(tree, u"LblDescription"), "sent");
    EXPECT_TRUE(Shown(tree, u"ImgResult"));
    EXPECT_NE(file->GetOleWindow()->FindChildByName2<SImageView>(u"ImgFileIcon")->GetImageSkin(), nullptr);
    // the open link sits at the right edge, save before it
    const RECT open = tree->FindChildByName(u"LnkOpenFile")->GetWindowRect();
    const RECT save = tree->FindChildByName(u"LnkSaveFile")->GetWindowRect();
    // Hidden links take no room between the two: the row is packed against the right edge, with
    // the open link within 20 pixels of it.
    EXPECT_LT(save.right, open.left);
    EXPECT_GT(open.right, file->GetRect().right - 20);
    EXPECT_EQ(Text(tree, u"LnkToOfflineFile"), "Receive offline");  // its own text, not the online link's

    // Results 1 and 2 both show the mark; 0 takes it away.
    file->SetResult(1);
    EXPECT_TRUE(Shown(tree, u"ImgResult"));
    file->SetResult(0);
    EXPECT_FALSE(Shown(tree, u"ImgResult"));
    file->SetLinks(0);
    EXPECT_FALSE(Shown(tree, u"LnkSaveFile"));
    // 256 brings up the preview link and 4 another one, replacing the earlier set instead of
    // adding to it.
    file->SetLinks(256 | 4);
    file->SetProgress(1024);
    // 1024 of the 2048 bytes is one half, which the bar shows as 500, so its full range is 1000.
    EXPECT_EQ(tree->FindChildByName2<SProgress>(u"Progress")->GetValue(), 500);
    // The links have just changed. They need a layout before Click can take the centre of one.
    host->UpdateWindow();
    Click(tree->FindChildByName(u"LnkPreviewFile"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kReObjFile);
    // The first parameter is the bit of the clicked link, the second a pointer to the file name.
    EXPECT_EQ(events[0].wParam, 256u);
    EXPECT_EQ(U(*reinterpret_cast<const SStringW*>(events[0].lParam)), "report.docx");
}

TEST_F(RichEditOleTest, AVoiceBubbleShowsItsSideLengthAndRedPointAndPlays) {
    auto* voice = Insert<RichEditVoiceOle>("<voice id=\"o\" align=\"right\" length=\"12\" new=\"1\"/>");
    ASSERT_NE(voice, nullptr);
    SWindow* tree = voice->GetOleWindow();
    // The card has a half for each side and shows the one that `align` names. Searching from this
    // half keeps the controls of the other out of the checks.
    SWindow* right = tree->FindChildByName(u"WndAlignRight");
    EXPECT_TRUE(right->IsVisible(true));
    EXPECT_FALSE(tree->FindChildByName(u"WndAlignLeft")->IsVisible());
    EXPECT_EQ(U(right->FindChildByName(u"LblVoiceLength")->GetWindowText()), "12''");
    EXPECT_TRUE(tree->FindChildByName(u"WndRedPoint")->IsVisible());
    auto* wave = right->FindChildByName2<SImageView>(u"ImgPlay");
    ASSERT_NE(wave->GetImageSkin(), nullptr);
    EXPECT_FALSE(wave->IsPlaying());
    voice->StartPlayAnimation();
    EXPECT_TRUE(wave->IsPlaying());
    // Moved off the first frame, so the check below shows that stopping also rewinds the picture.
    wave->SetFrame(2);
    voice->StopPlayAnimation();
    EXPECT_FALSE(wave->IsPlaying());
    EXPECT_EQ(wave->GetFrame(), 0);

    Click(right->FindChildByName(u"LblVoiceLength"));  // anywhere on the bubble
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kReObjVoice);

    // Without an `align` the bubble is on the left, and "new" at 0 leaves out the red point.
    auto* played = Insert<RichEditVoiceOle>("<voice id=\"o\" length=\"3\" new=\"0\"/>");
    EXPECT_TRUE(played->GetOleWindow()->FindChildByName(u"WndAlignLeft")->IsVisible());
    EXPECT_FALSE(played->GetOleWindow()->FindChildByName(u"WndRedPoint")->IsVisible());
}

// A picture that arrives after its message is shown grows in place: what follows moves down, is drawn
// there and answers clicks there, whether or not it is painted before the click.
TEST_F(RichEditOleTest, APictureThatGrowsInPlaceMovesTheClickPositionsOfWhatFollows) {
    // This test starts from an image without a path, so the blocks after it begin near the top and
    // have room to move down.
    Make(600, 700);
    auto* image = Insert<RichEditImageOle>("<img id=\"o\" skin=\"late\"/>");
    auto* voice = Insert<RichEditVoiceOle>("<voice id=\"o\" length=\"3\" new=\"1\"/>");
    auto* text = Insert<RichEditObj>("<text id=\"o\" link=\"1\" link-data=\"u\">a link</text>");
    ASSERT_TRUE(image && voice && text);
    RichTextServices* services = re->GetTextServices();
    // where the text services put an object's character (client coordinates)
    auto placed = [&](RichEditObj* o) {
        POINT tl{}, br{};
        services->Range(o->GetCharStart(), o->GetCharStart() + 1).GetPoint(tomStart | TA_TOP | TA_LEFT | tomClientCoord, &tl);
        services->Range(o->GetCharStart(), o->GetCharStart() + 1).GetPoint(tomEnd | TA_BOTTOM | TA_RIGHT | tomClientCoord, &br);
        return MakeRect(tl.x, tl.y, br.x, br.y);
    };
    const RECT voiceBefore = placed(voice);
    // Before anything grows, a point 20 across and 10 down inside the character's box hits the
    // bubble.
    ASSERT_EQ(re->ObjectFromPoint(voiceBefore.left + 20, voiceBefore.top + 10), voice);

    // The second picture is higher than the first, 162 against 135 once fitted, so each round
    // moves the following blocks again. The rounds differ in whether a paint comes before the hit
    // test.
    for (bool paintFirst : {true, false}) {
        SCOPED_TRACE(paintFirst ? "painted before the click" : "clicked before a paint");
        image->SetImagePath(W(Picture(paintFirst ? "late1.png" : "late2.png", 400, paintFirst ? 300 : 360)), u"");
        env.Dispatcher().RunUntilIdle();  // decoded: the object grows to 180 x 135 (then 180 x 162)
        if (paintFirst) host->UpdateWindow();
        const RECT voiceNow = placed(voice), linkNow = placed(text);
        // The move has to be large enough that the old point cannot still be on the bubble.
        ASSERT_GT(voiceNow.top, voiceBefore.top + 100);
        const POINT onVoice{voiceNow.left + 20, voiceNow.top + 10}, onLink{linkNow.left + 5, (linkNow.top + linkNow.bottom) / 2};
        EXPECT_EQ(re->ObjectFromPoint(onVoice.x, onVoice.y), voice);
        EXPECT_EQ(re->ObjectFromPoint(onLink.x, onLink.y), text);
        EXPECT_NE(re->ObjectFromPoint(voiceBefore.left + 20, voiceBefore.top + 10), voice) << "it no longer answers where it was";
        // Only the click of this round may be counted.
        events.clear();
        host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, onVoice, 0);
        host->OnNativeMouse(WM_LBUTTONUP, 0, onVoice, 0);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, kReObjVoice);
        host->UpdateWindow();
        // After a paint the object's own rectangle is the character's box less one pixel on each
        // side.
        EXPECT_TRUE(RectsEqual(voice->GetRect(), MakeRect(voiceNow.left + 1, voiceNow.top + 1, voiceNow.right - 1, voiceNow.bottom - 1)));
    }
}

TEST_F(RichEditOleTest, ThreeArticlesMakeOneCardAndARowClickGivesItsId) {
    const std::string first = Picture("news.png", 600, 300);
    auto* card = Insert<RichEditArticlesOle>(
        "<articles id=\"o\"><article id=\"a1\" title=\"One\" desc=\"short\" image=\"" + first +
        "\" hasImage=\"1\"/><article id=\"a2\" title=\"Two\"/><article id=\"a3\" title=\"Three\"/></articles>");
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->GetArticles().size(), 3u);
    // The description's height depends on the font, so it is asked for; the rest of the card's
    // height is fixed at 362.
    const int d = card->DescriptionHeight();
    EXPECT_GT(d, 0);
    EXPECT_EQ(card->GetSize().cx, 344);
    EXPECT_EQ(card->GetSize().cy, d + 362);
    host->UpdateWindow();
    SWindow* parent = card->GetOleWindow()->FindChildByName(u"WndParent");
    // The rows are children of WndParent in the order of the articles, so the first one's sibling
    // is "Two".
    SWindow* second = parent->GetWindow(GSW_FIRSTCHILD)->GetWindow(GSW_NEXTSIBLING);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(U(second->FindChildByName(u"TxtTitle")->GetWindowText()), "Two");
    Click(second);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kReObjArticle);
    // Here the first parameter points to the id of the clicked article.
    EXPECT_EQ(U(*reinterpret_cast<const SStringW*>(events[0].wParam)), "a2");

    // no picture on the first: 167 less
    auto* plain = Insert<RichEditArticlesOle>("<articles id=\"o\"><article id=\"b\" title=\"B\"/></articles>");
    // The sum is 73 besides the description: 61 + 179 - 167.
    EXPECT_EQ(plain->GetSize().cy, plain->DescriptionHeight() + 61 + 179 - 167);
    // Without articles the object still exists but takes up no room.
    auto* none = Insert<RichEditArticlesOle>("<articles id=\"o\"/>");
    EXPECT_EQ(none->GetSize().cx, 0);
}

TEST_F(RichEditOleTest, AnArticlesDescriptionGetsTheRoomItsLinesTake) {
    // one line, about one line of the card's width (wider than the text's own), several lines
    for (const char* desc : {"short", "统一通讯平台全面上线、欧洲分部扩编、客户服务全天在线。",
                             "统一通讯平台全面上线、欧洲分部扩编、客户服务全天在线。各部门的细化目标将在下周的全员会议"
                             "上介绍，欢迎在群里提出问题。"}) {
        SCOPED_TRACE(desc);
        auto* card = Insert<RichEditArticlesOle>(
            std::string("<articles id=\"o\"><article id=\"a\" title=\"T\" desc=\"") + desc + "\"/></articles>");
        ASSERT_NE(card, nullptr);
        // The text's rectangle is final only after this layout.
        host->UpdateWindow();
        SWindow* text = card->GetOleWindow()->FindChildByName(u"TxtDescription");
        ASSERT_NE(text, nullptr);
        const RECT shown = text->GetWindowRect();
        const int width = shown.right - shown.left;
        // Measured again at the width the text really has, with word breaks. More height than
        // needed is accepted, less would cut off the last line.
        const int needed =
            MeasureText(text->GetWindowText(), SFontDesc::Parse(u"size:12", 100), width, DT_WORDBREAK).cy;
        EXPECT_GE(shown.bottom - shown.top, needed) << width;
    }
}

TEST_F(RichEditOleTest, AReminderIsMeasuredWithItsBorderAndCopiesItsTextWhole) {
    const SIZE text = MeasureText(u"a notice", SFontDesc::Parse(u"size:12dp", 100));
    auto* reminder = Insert<RichEditReminderOle>("<remainder id=\"o\" border-width=\"4\" color-text=\"#006efe\">a notice</remainder>");
    ASSERT_NE(reminder, nullptr);
    // The border of 4 is added on both sides, hence 8 in each direction.
    EXPECT_EQ(reminder->GetSize().cx, text.cx + 8);
    EXPECT_EQ(reminder->GetSize().cy, text.cy + 8);
    auto* tall = Insert<RichEditReminderOle>("<remainder id=\"o\" border-width=\"4\" height=\"30\">a notice</remainder>");
    EXPECT_EQ(tall->GetSize().cx, text.cx + 8);
    // A given height replaces that of the text, and the border still comes on top: 30 + 8.
    EXPECT_EQ(tall->GetSize().cy, 38);
    auto* wide = Insert<RichEditReminderOle>("<remainder id=\"o\">" + std::string(80, 'w') + "</remainder>");
    // The eighty letters would need more than one line; the width stops at 150.
    EXPECT_EQ(wide->GetSize().cx, 150);
    EXPECT_FALSE(wide->SetAttribute(u"color-bkgnd", u""));  // an empty colour is refused

    // a<b and a "]]>" come back as they were
    auto* hostile = Insert<RichEditReminderOle>("<remainder id=\"o\"><![CDATA[a<b]]]]><![CDATA[>c]]></remainder>");
    // "]]>" cannot stand inside a single CDATA section, so the source splits it over two: "a<b]]"
    // and ">c". The object joins them.
    ASSERT_EQ(U(hostile->GetText()), "a<b]]>c");
    pugi::xml_document copy;
    // The copy may consist of several text elements side by side, so they are wrapped in one root
    // for the parser.
    ASSERT_TRUE(copy.load_string(("<p>" + U(hostile->GetContentXml()) + "</p>").c_str()));
    std::string copied;
    // The parts are put together again, because only the whole text has to match, not the way it
    // was divided.
    for (pugi::xml_node text : copy.child("p").children("text")) copied += text.text().get();
    EXPECT_EQ(copied, "a<b]]>c");
}

TEST_F(RichEditOleTest, AMetafileIsAsWideAsItsNameWithinBoundsAndCopiesEscaped) {
    auto* shortName = Insert<RichEditMetaFileOle>("<metafile id=\"o\" file=\"/tmp/a.txt\"/>");
    ASSERT_NE(shortName, nullptr);
    // Even a very short name gets a width of 45; the long one below stops at 120.
    EXPECT_EQ(shortName->GetSize().cx, 45);
    // Only the last part of the path is shown.
    EXPECT_EQ(Text(shortName->GetOleWindow(), u"LblFileName"), "a.txt");
    auto* longName = Insert<RichEditMetaFileOle>("<metafile id=\"o\" file=\"/tmp/" + std::string(60, 'n') + ".txt\"/>");
    EXPECT_EQ(longName->GetSize().cx, 120);

    auto* hostile = Insert<RichEditMetaFileOle>("<metafile id=\"o\" file=\"/tmp/a&quot;b&lt;c.txt\"/>");
    pugi::xml_document copy;
    ASSERT_TRUE(copy.load_string(U(hostile->GetContentXml()).c_str()));
    // The quote and the bracket are decoded on the way in and escaped again in the copy, so both
    // the copy and the object give the same path.
    EXPECT_EQ(std::string(copy.child("metafile").attribute("file").value()), "/tmp/a\"b<c.txt");
    EXPECT_EQ(U(hostile->GetFilePath()), "/tmp/a\"b<c.txt");
    const auto box = viewtest::Centre(hostile->GetOleWindow()->FindChildByName(u"WndParent"));
    // It is the double click that raises the event here.
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, box, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, kReObjMetaFile);
}

TEST_F(RichEditOleTest, TheDividerAndTheFetchBarSpanTheHistory) {
    Make(600, 300);
    auto* split = Insert<RichEditSeparatorBar>("<split id=\"o\"/>");
    ASSERT_NE(split, nullptr);
    // Laying the blocks out again gives an object that spans the control its width: all 600, as
    // there is no inset.
    re->RelayoutContents(0, re->GetContentCount());
    EXPECT_EQ(split->GetSize().cx, 600);
    EXPECT_EQ(Text(split->GetOleWindow(), u"LblDescription"), "These are historical messages");

    kxtest::MakeGif(File("spin.gif"), 16, 16, {{"red", 5}, {"blue", 5}});
    auto* spin = new SAntialiasSkin;
    ASSERT_TRUE(spin->LoadFromFile(W(File("spin.gif"))));
    // The two-frame picture is cached under this name before the bar is inserted, so an animated
    // skin is there when the loading state is shown.
    cache->AddImage(u"image.re.loading", spin, false);
    spin->Release();
    auto* bar = Insert<RichEditFetchMoreOle>("<fetchmore id=\"o\"/>");
    re->RelayoutContents(0, re->GetContentCount());
    EXPECT_EQ(bar->GetSize().cx, 600);
    SWindow* tree = bar->GetOleWindow();
    bar->ShowSyncMore();
    // The link has only just been shown and needs a layout before it can be clicked.
    host->UpdateWindow();
    EXPECT_TRUE(Shown(tree, u"WndSyncMore"));
    EXPECT_FALSE(Shown(tree, u"WndFetchMore"));
    Click(tree->FindChildByName(u"LnkSyncMore"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kReObjFetchMore3);
    // The click itself switches the bar to loading, with no further call from outside, and the
    // picture starts to play.
    EXPECT_EQ(bar->GetState(), RichEditFetchMoreOle::kLoading);
    EXPECT_TRUE(Shown(tree, u"ImgLoadingMore"));
    EXPECT_TRUE(tree->FindChildByName2<SImageView>(u"ImgLoadingMore")->IsPlaying());
    // Another state can follow directly from loading; it hides the picture and shows its own part.
    bar->ShowOpenHistory();
    EXPECT_FALSE(Shown(tree, u"ImgLoadingMore"));
    EXPECT_TRUE(Shown(tree, u"WndOpenHistory"));
}

}  // namespace
}  // namespace SOUI
