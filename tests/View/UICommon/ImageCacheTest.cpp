// The image cache against the manual dispatcher and clock: decoding on thread 4, registration on
// thread 2 (the dispatcher is loaded, so the code's thread checks hold), the 10 s release pass.
#include "View/UICommon/ImageCache.h"

#include <gtest/gtest.h>

#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/RichEditDecorations.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "base/StringHelper.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Runs the cache with nothing happening by itself: queued work waits until a test runs the
// dispatcher, and timers wait until the clock is advanced and messages are pumped. Pictures are
// files in a temporary folder, and results are looked up both in the cache and in the
// application's skin pool.
class ImageCacheTest : public viewtest::HeadlessUi {
protected:
    void SetUp() override {
        HeadlessUi::SetUp();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        cache = std::make_unique<ImageCache>(&env.Dispatcher());
        // The two sizes lie on either side of the 180 x 180 limit: the small picture keeps its
        // width of 40, the large one comes out 180 wide. Tests use the width to tell which file
        // was decoded.
        kxtest::MakePicture(File("small.png"), 40, 20);
        kxtest::MakePicture(File("large.png"), 400, 400);
    }
    void TearDown() override {
        // The cache registers its skins in the pool of the base fixture's application, so it is
        // destroyed before the base takes that down.
        cache.reset();
        HeadlessUi::TearDown();
    }
    std::string File(const std::string& name) { return dir / name; }
    SStringW Path(const std::string& name) { return W(File(name)); }
    ManualDispatcher& Dispatcher() { return env.Dispatcher(); }
    SSkinPool& Pool() { return *app->GetBuiltinSkinPool(); }
    // The 10 s pass of the release timer.
    void ReleasePass() {
        // Advancing the clock makes the timer due; pumping the messages is what lets its handler
        // run. Both steps are needed for a pass.
        clock.Advance(ImageCache::kReleaseIntervalMs);
        win32::PumpPendingMessages();
    }
    // An ordinary request, which the release pass may drop once nothing holds the picture.
    // ImageAttr::Permanent makes the kind that stays.
    std::unique_ptr<ImageAttr> Request(const char16_t* id, const std::string& file) {
        return std::make_unique<ImageAttr>(id, Path(file));
    }

    win32::ManualTickSource clock;  // before the cache's timer
    AppEnvironment env;
    TempDir dir;
    std::unique_ptr<ImageCache> cache;
};

TEST_F(ImageCacheTest, PicturesAreDecodedOnThread4AndRegisteredOnThread2BeforeTheCompletion) {
    std::vector<std::vector<SStringW>> notified;
    int user = 0;
    ImageAttrList images;
    // Four requests go in and two survive. The repeated "a" names the other file on purpose, so
    // the width checked at the end tells which of the two was kept.
    images.push_back(Request(u"a", "small.png"));
    images.push_back(Request(u"b", "large.png"));
    images.push_back(Request(u"a", "large.png"));  // the same id again: dropped
    images.push_back(Request(u"", "small.png"));   // no id: dropped
    ASSERT_TRUE(cache->AddTask(std::move(images), [&](EventArgs* e) {
        auto* done = static_cast<EventImgCacheNotify*>(e);
        // The ids are copied out during the call, so that the checks after it do not depend on the
        // event or its list still existing.
        std::vector<SStringW> ids;
        for (auto& image : *done->images) {
            ids.push_back(image->id);
            EXPECT_TRUE(Pool().HasKey(image->id, 100));  // registered before the call
        }
        notified.push_back(ids);
        user = done->userValue;
        return true;
    }, 42));
    // The list travels as a single task, not one per picture. Running it on the decoding thread
    // queues one further task for the UI thread, and that one registers the skins and then calls
    // the completion.
    EXPECT_EQ(Dispatcher().Pending(LogicalThread::Settings), 1u);
    EXPECT_EQ(Dispatcher().RunAll(LogicalThread::Settings), 1);
    EXPECT_FALSE(Pool().HasKey(u"a", 100));  // decoded, not registered yet
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(Dispatcher().RunAll(LogicalThread::UI), 1);
    // One call for the whole list, in the order of the requests.
    EXPECT_EQ(notified, (std::vector<std::vector<SStringW>>{{u"a", u"b"}}));
    EXPECT_EQ(user, 42);
    SAntialiasSkin* a = cache->GetCachedSkin(u"a");
    ASSERT_NE(a, nullptr);
    // 40 is the width of small.png, so the first request for "a" won; large.png would have given
    // 180.
    EXPECT_EQ(a->GetSkinSize().cx, 40);   // within 180 x 180
    EXPECT_EQ(cache->GetCachedSkin(u"b")->GetSkinSize().cx, 180);
    // the pool holds the one reference left once the task is gone
    a->AddRef();
    // Release returns the count that is left, so adding a reference and dropping it again reads
    // the count without changing it.
    EXPECT_EQ(a->Release(), 1);
    EXPECT_TRUE(cache->IsCached(u"a"));
    EXPECT_FALSE(cache->IsKept(u"a"));
}

TEST_F(ImageCacheTest, ASecondTaskForAnIdReplacesTheFirstsPicture) {
    // Both tasks are queued before either has run, so the second is not answered from the cache.
    // Both are decoded, and the later registration wins.
    cache->AddTask1(Request(u"pic", "small.png"));
    cache->AddTask1(Request(u"pic", "large.png"));
    Dispatcher().RunUntilIdle();
    ASSERT_NE(cache->GetCachedSkin(u"pic"), nullptr);
    EXPECT_EQ(cache->GetCachedSkin(u"pic")->GetSkinSize().cx, 180);
    // Replaced, not added beside the old one: a single entry, 180 wide, from the second file.
    EXPECT_EQ(Pool().GetCount(), 1u);
}

TEST_F(ImageCacheTest, AShownPictureSurvivesTheReleasePassAndGoesWithinTenSecondsOfItsWindowBuiltInOnesNever) {
    // Three fates in one test: a permanent picture, one held by a window and one that nobody uses.
    cache->AddTask1(ImageAttr::Permanent(u"image.loading", Path("small.png")));
    cache->AddTask1(Request(u"shown", "small.png"));
    cache->AddTask1(Request(u"unused", "small.png"));
    Dispatcher().RunUntilIdle();
    auto host = Host(R"(<image name="img" pos="0,0,@40,@20"/>)");
    // The picture is already cached, so the call returns true and the view takes the skin at once.
    // The view's hold on it is what the next pass has to respect.
    EXPECT_TRUE(ImageCacheHelper::SetWindowImage(host->FindChildByName2<SImageView>(u"img"), u"shown", false, true,
                                                 Path("small.png"), EventHandler(), 0, nullptr));
    ReleasePass();
    EXPECT_FALSE(Pool().HasKey(u"unused", 100));
    EXPECT_FALSE(cache->IsCached(u"unused"));
    EXPECT_TRUE(Pool().HasKey(u"shown", 100));
    host.reset();  // the window closes
    // The window closes right after a pass, so the next one is a full interval away. One
    // millisecond short of it the picture is still there; the last millisecond brings the pass
    // that drops it.
    clock.Advance(ImageCache::kReleaseIntervalMs - 1);
    win32::PumpPendingMessages();
    EXPECT_TRUE(Pool().HasKey(u"shown", 100));
    clock.Advance(1);
    win32::PumpPendingMessages();
    EXPECT_FALSE(Pool().HasKey(u"shown", 100));
    for (int pass = 0; pass < 3; ++pass) ReleasePass();
    EXPECT_TRUE(Pool().HasKey(u"image.loading", 100));
    EXPECT_TRUE(cache->IsKept(u"image.loading"));
    // a released id is decoded again when asked for
    EXPECT_EQ(ImageCacheHelper::GetImageSkin(u"shown", false, true, Path("small.png")), nullptr);
    Dispatcher().RunUntilIdle();
    EXPECT_NE(ImageCacheHelper::GetImageSkin(u"shown", false, true, Path("small.png")), nullptr);
}

TEST_F(ImageCacheTest, AnyWindowThatNamesACachedPictureAsItsSkinHoldsItThroughTheReleasePass) {
    cache->AddTask1(Request(u"background", "small.png"));
    // The picture has to be registered before the layout is built, because the skin attribute
    // looks its name up there.
    Dispatcher().RunUntilIdle();
    auto host = Host(R"(<window name="w" pos="0,0,@40,@20" skin="background"/>)");
    ISkinObj* skin = host->FindChildByName(u"w")->GetSkin();
    // The window holds the cache's own object and not a copy, so its reference counts when the
    // release pass decides what is unused.
    ASSERT_EQ(skin, cache->GetCachedSkin(u"background"));
    ReleasePass();
    EXPECT_TRUE(Pool().HasKey(u"background", 100));
    host->UpdateWindow();  // still drawn from a live skin
    host.reset();
    ReleasePass();
    EXPECT_FALSE(Pool().HasKey(u"background", 100));
}

TEST_F(ImageCacheTest, AWindowShowsTheFallbackAtOnceAndThePictureOnceItIsCached) {
    auto host = Host(R"(<image name="img" pos="0,0,@40,@40"/>)");
    auto* view = host->FindChildByName2<SImageView>(u"img");
    // The test keeps the reference that new gives it and releases it at the end. The fallback
    // therefore outlives the view's switch to the real picture and can be passed in twice.
    auto* fallback = new SAntialiasSkin;
    int completions = 0;
    // False means the picture is not there yet: the view gets the fallback and one decode is
    // queued, with the handler to be called when it is done.
    EXPECT_FALSE(ImageCacheHelper::SetWindowImage(view, u"avatar", true, true, Path("large.png"), [&](EventArgs*) {
        ++completions;
        return true;
    }, 0, fallback));
    EXPECT_EQ(view->GetImageSkin(), fallback);
    EXPECT_EQ(Dispatcher().PendingTotal(), 1u);
    Dispatcher().RunUntilIdle();
    EXPECT_EQ(completions, 1);
    // The same call now finds the id cached, returns true and swaps the fallback for the picture.
    EXPECT_TRUE(ImageCacheHelper::SetWindowImage(view, u"avatar", true, true, Path("large.png"), EventHandler(), 0, fallback));
    SAntialiasSkin* cached = cache->GetCachedSkin(u"avatar");
    EXPECT_EQ(view->GetImageSkin(), cached);
    // circular as asked: a corner is clear
    IBitmap* frame = cached->GetFrame(0);
    // The first pixel is the top left corner and its alpha is the top byte, so a shift by 24 that
    // leaves 0 means fully transparent.
    EXPECT_EQ(frame->Pixels()[0] >> 24, 0u);
    EXPECT_EQ(Dispatcher().PendingTotal(), 0u);  // nothing queued again
    // without a load nothing is queued; without a window or an id nothing happens at all
    EXPECT_EQ(ImageCacheHelper::GetImageSkin(u"other", false, false, Path("small.png")), nullptr);
    EXPECT_FALSE(ImageCacheHelper::SetWindowImage(nullptr, u"x", false, true, Path("small.png"), EventHandler(), 0, nullptr));
    EXPECT_FALSE(ImageCacheHelper::SetWindowImage(view, u"", false, true, Path("small.png"), EventHandler(), 0, nullptr));
    EXPECT_EQ(ImageCacheHelper::GetImageSkin(u"nopath", false, true, u""), nullptr);
    EXPECT_EQ(Dispatcher().PendingTotal(), 0u);
    fallback->Release();
}

TEST_F(ImageCacheTest, ATaskOfEmptyIdsStillCompletesWithAnEmptyList) {
    ImageAttrList images;
    images.push_back(std::make_unique<ImageAttr>(true));
    images.push_back(Request(u"", "small.png"));
    int calls = 0;
    // Starts at a value the callback would not give, so the 0 checked later must have come from
    // the event's list.
    std::size_t seen = 99;
    ASSERT_TRUE(cache->AddTask(std::move(images), [&](EventArgs* e) {
        // A caller waiting for its completion is still answered when every request in its list was
        // dropped.
        ++calls;
        seen = static_cast<EventImgCacheNotify*>(e)->images->size();
        return true;
    }));
    Dispatcher().RunUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 0u);
}

TEST_F(ImageCacheTest, AnUndecodableFileRegistersAnEmptySkinThatNoWindowShowsAndAnIdOfAnotherSkinIsRefused) {
    LogCapture log;
    // The signature is right but no image data follows, so the file is recognised as PNG and then
    // fails to decode.
    TempDir::Write(File("broken.png"), "\x89PNG\r\n\x1A\n but nothing more");
    cache->AddTask1(Request(u"broken", "broken.png"));
    cache->AddTask1(Request(u"skin.test.icon64", "small.png"));  // a named skin of the resources
    Dispatcher().RunUntilIdle();
    SAntialiasSkin* broken = cache->GetCachedSkin(u"broken");
    ASSERT_NE(broken, nullptr);
    // The failed picture is registered all the same, with no frames and no size. That entry marks
    // the id as dealt with, so later requests do not decode the file again.
    EXPECT_EQ(broken->GetFrameCount(), 0);
    EXPECT_EQ(broken->GetSkinSize().cx, 0);
    EXPECT_FALSE(Pool().HasKey(u"skin.test.icon64", 100));
    EXPECT_FALSE(cache->IsCached(u"skin.test.icon64"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Cannt load image file id:broken"), std::string::npos);
    // a window that asks for it keeps its fallback in place of the empty skin; nothing is queued again
    auto host = Host(R"(<image name="img" pos="0,0,@40,@40"/>)");
    auto* view = host->FindChildByName2<SImageView>(u"img");
    SAutoRefPtr<SAntialiasSkin> fallback;
    // Attach takes over the reference that new created without adding one, so the pointer's own
    // release is enough.
    fallback.Attach(new SAntialiasSkin);
    // True because the id is cached, even though its skin is empty. The view shows the fallback
    // instead of a skin without frames.
    EXPECT_TRUE(ImageCacheHelper::SetWindowImage(view, u"broken", false, true, Path("broken.png"), EventHandler(), 0, fallback));
    EXPECT_EQ(view->GetImageSkin(), fallback.get());
    EXPECT_EQ(Dispatcher().PendingTotal(), 0u);
}

TEST_F(ImageCacheTest, ARefusedTaskReportsFailureAndRegistersNothing) {
    // The decoding thread turns the task away, so AddTask1 has to return false and the handler
    // must stay uncalled. The dispatcher is still run afterwards, to show that nothing was left
    // queued elsewhere.
    Dispatcher().Refuse(LogicalThread::Settings);
    bool called = false;
    EXPECT_FALSE(cache->AddTask1(Request(u"pic", "small.png"), [&](EventArgs*) { return called = true; }));
    Dispatcher().RunUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_EQ(Pool().GetCount(), 0u);
}

TEST_F(ImageCacheTest, ARichEditAvatarAsksForItsPictureOnceAndShowsItOnceCached) {
    auto host = Host(R"(<imrichedit name="re" pos="0,0,-0,-0" readOnly="1"/>)");
    auto* re = host->FindChildByName2<SImRichEdit>(u"re");
    // The avatar's version attribute is its picture key. Here the key is itself a file path, so
    // the avatar can load from it without being given a path.
    const SStringW key = Path("small.png");
    re->InsertContent(u"<RichEditContent><avatar id=\"av\" pos=\"0,0,@40,@40\" version=\"" + key + u"\"/></RichEditContent>", 0);
    auto* avatar = dynamic_cast<RichEditAvatar*>(re->GetContent(0)->FindChildById(u"av"));
    ASSERT_NE(avatar, nullptr);
    for (int paint = 0; paint < 3; ++paint) {
        re->Invalidate();
        host->UpdateWindow();
    }
    EXPECT_EQ(Dispatcher().PendingTotal(), 1u);  // one decode, not one a paint
    // Until the picture is registered the avatar has no skin, and its paints have to cope with
    // that.
    EXPECT_EQ(avatar->GetSkinObj(), nullptr);
    Dispatcher().RunUntilIdle();
    win32::PumpPendingMessages();
    re->Invalidate();
    host->UpdateWindow();
    EXPECT_EQ(avatar->GetSkinObj(), cache->GetCachedSkin(key));
    // Needed beside the comparison above, which would also hold if both sides were null.
    EXPECT_NE(avatar->GetSkinObj(), nullptr);
}

// A message's avatar named by its stored key, a key that is no file: its picture comes from the path given.
TEST_F(ImageCacheTest, ARichEditAvatarKeyedByAnotherNameLoadsThePictureFromItsPath) {
    auto host = Host(R"(<imrichedit name="re" pos="0,0,-0,-0" readOnly="1"/>)");
    auto* re = host->FindChildByName2<SImRichEdit>(u"re");
    re->InsertContent(u"<RichEditContent><avatar id=\"av\" pos=\"0,0,@40,@40\" version=\"alice-key\"/></RichEditContent>", 0);
    auto* avatar = dynamic_cast<RichEditAvatar*>(re->GetContent(0)->FindChildById(u"av"));
    ASSERT_NE(avatar, nullptr);
    // The key matches the one in the markup; what is new is the path. The test does not paint
    // between this call and running the dispatcher.
    avatar->SetImageKey(u"alice-key", Path("small.png"));
    Dispatcher().RunUntilIdle();
    win32::PumpPendingMessages();
    re->Invalidate();
    host->UpdateWindow();
    ASSERT_NE(cache->GetCachedSkin(u"alice-key"), nullptr);
    EXPECT_EQ(avatar->GetSkinObj(), cache->GetCachedSkin(u"alice-key"));
    // her new picture (a card changed): the old one goes at once, the new one shows once loaded
    avatar->SetImageKey(u"alice-key-2", Path("small.png"));
    EXPECT_EQ(avatar->GetSkinObj(), nullptr);
    Dispatcher().RunUntilIdle();
    win32::PumpPendingMessages();
    re->Invalidate();
    host->UpdateWindow();
    EXPECT_EQ(avatar->GetSkinObj(), cache->GetCachedSkin(u"alice-key-2"));
    EXPECT_NE(avatar->GetSkinObj(), nullptr);
}

}  // namespace
}  // namespace SOUI
