// The emoticon presenter against a recording picker, the in-memory emoticon controller, the recording
// file controller and the manual clock, over a smiley folder of the test's own: the emoji list's order
// and gaps, the collection tab with and without downloads, failed downloads, picks and deletions.
#include "Presenter/Emoticon/EmoticonPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace emoticon_presenter_test {

namespace fs = std::filesystem;

// Each tab as "<id>[ loading]: <img id>=<file name> ...".
std::string Describe(const EmoticonTabItem& tab) {
    // A loading tab without pictures reads "id_collection loading:". The tests compare these
    // strings whole, so one comparison checks the tab, its state, the order of the pictures and
    // any gap.
    std::string out = U(tab.tabId) + (tab.loading ? " loading" : "") + ":";
    // Only the file name of each path is kept, because the folder in front of it depends on where
    // the test's own directory lies.
    for (const EmoticonListEntry& e : tab.emoticons)
        out += " " + U(e.id) + "=" + fs::path(U(e.path)).filename().string();
    return out;
}

// Takes the emoticon window's place through the view registry: each tab or visibility call becomes
// one line of text, and the tests raise the page's events on the newest instance.
class RecordingEmoticonView : public IEmoticonView {
public:
    // The newest window, or null once that one is deleted. Emit() dereferences it unchecked, so
    // the presenter must have made its view before an event is raised.
    static inline RecordingEmoticonView* last = nullptr;
    // Static, so the lines outlive the window that wrote them. That is why SetUp has to clear them
    // for each test.
    static inline std::vector<std::string> calls;
    RecordingEmoticonView() { last = this; }
    ~RecordingEmoticonView() override {
        // An older window deleted after a newer one was made must not wipe the pointer to the
        // newer one.
        if (last == this) last = nullptr;
    }
    void CreateView(int, int) override {}
    // The window owns itself: after CloseView the caller must not touch it again.
    void CloseView() override { delete this; }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void InitEmoticonInfo(const std::vector<EmoticonTabItem>& tabs) override {
        // One line per tab, in the order given. After a full build Calls().back() is therefore the
        // last tab, which is the collection tab when collecting is on.
        for (const EmoticonTabItem& tab : tabs) calls.push_back("init " + Describe(tab));
    }
    void UpdateEmoticonTab(const EmoticonTabItem& tab) override { calls.push_back("update " + Describe(tab)); }
    void ShowEmoticons(int x, int y) override { calls.push_back("show " + std::to_string(x) + "," + std::to_string(y)); }
    void HideEmoticons() override { calls.push_back("hide"); }
};

// Builds a complete smiley folder and fresh modules for each test. The presenter and the emoticon
// set are shared instances, so both are dropped again at the end.
class EmoticonPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        // Ctrl() and Files() dereference the module instances unchecked, so they are used only
        // after this load.
        env.LoadModules<AppEnvironment::Threads::Manual>();
        // Collected() puts its pictures here, and the download test expects the requested paths to
        // lie directly in this folder.
        GetUserFolders().imageTempFolder = W(env.dir / "img/");
        fs::create_directories(env.dir / "img");
        // The set is shared by the process. Releasing it before the folder is written keeps
        // smileys read from another test's folder out of this one.
        EmoticonSet::Release();
        const std::string smiley = env.dir / "App/res/smiley/";
        fs::create_directories(smiley + "base");
        fs::create_directories(smiley + "emoji");
        TempDir::Write(smiley + "base/config.xml",
                       "<icons><icon id=\"微笑\" encoding=\"/wx\" src=\"wx.png\"/><icon id=\"ok\" encoding=\"/ok\" "
                       "src=\"ok.png\"/></icons>");
        // Three pictures for a list of four: U+1F9FF has none and is the gap the first test looks
        // for. The list puts U+1F600 before U+1F44D, so sorting by code would be noticed, and it
        // holds U+1F600 in an element of another name, which still counts.
        for (const char* file : {"U+1F600.png", "U+1F44D.png", "U+263A.png"}) TempDir::Write(smiley + "emoji/" + file, "x");
        // file order, and one without a picture
        TempDir::Write(smiley + "emoji/emoji.xml",
                       "<?xml version=\"1.0\"?><icons><icon encoding=\"U+263A\"/><icon encoding=\"U+1F9FF\"/>"
                       "<x encoding=\"U+1F600\"/>text<icon encoding=\"U+1F44D\"/></icons>");
        RegisterView<IEmoticonView, RecordingEmoticonView>();
        Calls().clear();
        // Collecting is off unless a test turns it on, so a full build gives no collection tab by
        // default.
        Ctrl().settings.enabled = 0;
    }
    void TearDown() override {
        // The presenter goes first: left alive, it would carry its tabs and picker state into the
        // next test.
        EmoticonPresenter::DestroyInstance();
        EmoticonSet::Release();
        CommonCallFixture::TearDown();
    }
    InMemoryEmoticons& Ctrl() { return *ModuleSingleton<InMemoryEmoticons>::s_instance; }
    RecordingFileCtrl& Files() { return *ModuleSingleton<RecordingFileCtrl>::s_instance; }
    std::vector<std::string>& Calls() { return RecordingEmoticonView::calls; }
    EmoticonPresenter& P() { return *EmoticonPresenter::GetInstance(); }
    // The tab and picture default to empty for events that carry no choice, such as kPageLoaded
    // and kClosed.
    void Emit(int code, const char16_t* tab = u"", const char16_t* img = u"") {
        RecordingEmoticonView::last->Event.Emit2(code, EmoticonChoice{tab, img});
    }
    void Advance(int ms) {
        // The clock moves first and the queue is pumped after it, so whatever became due is
        // handled before the test looks at the calls.
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // A collected emoticon whose picture is on disk (with a finished record) or not (no record).
    EmoticonCollection Collected(const char16_t* id, bool onDisk) {
        // The id goes into both the name and the address, so c1 and c2 never share a download.
        EmoticonCollection c{id, u"png", CString(u"name-") + id, 3, u"d", CString(u"https://files.kx.test/") + id};
        if (onDisk) {
            const std::string path = env.dir / ("img/" + U(id) + ".png");
            TempDir::Write(path, "png");
            // The record carries the same id, address and digest as the emoticon and the path just
            // written. With it the presenter finds the picture instead of asking for it.
            FileSetRequest set{id, FileInfo::kChatImage, c.Url, c.Digest, W(path), false, false, 6, 1, 0};
            Files().Set(&set, {}, nullptr);
        }
        return c;
    }
    // One line per answer, "<result> <kind> <name or id>". At most one of the three records is
    // filled, so they are joined without a separator: "0 2 e1" for a package picture, "-1 0 " for
    // a picker closed without a choice.
    std::vector<std::string> picks;
    void Open() {
        P().ShowPicker([this](const EmoticonPickResult& r) {
            picks.push_back(std::to_string(r.Result) + " " + std::to_string(r.Kind) + " " + U(r.Smiley.name) +
                            U(r.Package.Id) + U(r.Collection.Id));
        }, 300, 500);
    }
    win32::ManualTickSource clock;
};

TEST_F(EmoticonPresenterTest, TabsFollowTheEmojiListSkippingEmojiWithoutAPictureThenSmileysAndPackages) {
    LocalEmoticonPackage package{u"pk1", u"1", 0, W(env.dir / "panel.png"), {}};
    package.Items.push_back(EmoticonItem{u"e1", u"pk1", u"Hi", 0, W(env.dir / "e1.gif"), CString()});
    // Set before P() first makes the presenter, so the build started by the page's load already
    // sees the package.
    Ctrl().packages = {package};
    P();  // made at start-up: the page's load builds the tabs
    Emit(IEmoticonView::kPageLoaded);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"init id_emoji: U+263A=U+263A.png U+1F600=U+1F600.png U+1F44D=U+1F44D.png",
                                                 "init id_base: 微笑=wx.png ok=ok.png", "init pk1: e1=e1.gif"}));
    // a broken list: the emoji tab is empty, the others stay
    TempDir::Write(env.dir / "App/res/smiley/emoji/emoji.xml", "<icons><icon");
    Calls().clear();
    // InitInfo reads emoji.xml again, so the damage done after the first build shows up here.
    P().InitInfo();
    EXPECT_EQ(Calls()[0], "init id_emoji:");
    EXPECT_EQ(Calls().size(), 3u);  // collecting is off: no collection tab
}

TEST_F(EmoticonPresenterTest, OneClickSendsOneChoiceAndHidesAClickOutsideHidesWithNone) {
    // The package's picture is looked up among these items when it is chosen; no package is listed
    // in this test. That is also why pk9 further down comes back with kind 2 and no id.
    Ctrl().items = {EmoticonItem{u"e1", u"pk1", u"Hi", 0, CString(), CString()}};
    Ctrl().collections = {Collected(u"c1", false)};
    // Each choice closes the picker, so it has to be opened again before the next one.
    Open();
    Emit(IEmoticonView::kChosen, u"id_base", u"ok");
    Open();
    Emit(IEmoticonView::kChosen, u"id_emoji", u"U+1F600");
    Open();
    Emit(IEmoticonView::kChosen, u"pk1", u"e1");
    Open();
    Emit(IEmoticonView::kChosen, u"id_collection", u"c1");
    Open();
    Emit(IEmoticonView::kChosen, u"pk9", u"gone");  // no longer there: its kind, no record
    Open();
    Emit(IEmoticonView::kClosed);
    EXPECT_FALSE(P().IsPickerOpen());
    EXPECT_EQ(picks, (std::vector<std::string>{"0 1 ok", "0 0 U+1F600", "0 2 e1", "0 3 c1", "0 2 ", "-1 0 "}));
    // Five choices and one close, each hiding the picker exactly once.
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "hide"), 6);
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "show 300,500"), 6);
    // delete asks the controller to remove the collected one
    Emit(IEmoticonView::kDelete, u"id_collection", u"c1");
    // The picker is already closed here, and the deletion still reaches the controller.
    ASSERT_EQ(Ctrl().collects.size(), 1u);
    EXPECT_FALSE(Ctrl().collects[0].isAdd);
    EXPECT_EQ(Ctrl().collects[0].FileId, CString(u"c1"));
    EXPECT_EQ(Ctrl().collects[0].Type, CString(u"chatImg"));
}

TEST_F(EmoticonPresenterTest, CollectedPicturesOnDiskNeedNoDownloadAMissingOneHoldsTheTab) {
    Ctrl().settings.enabled = 1;
    // none collected: an empty tab, never loading
    P().InitInfo();
    EXPECT_EQ(Calls().back(), "init id_collection:");
    Advance(10);
    EXPECT_TRUE(Files().CallsOf("receive").empty());

    Ctrl().collections = {Collected(u"c1", true), Collected(u"c2", true)};
    Calls().clear();
    P().InitInfo();
    // Even with both pictures on disk the tab is first sent as loading and without entries; they
    // follow in an update once the timers have run.
    EXPECT_EQ(Calls().back(), "init id_collection loading:");
    Advance(10);
    EXPECT_EQ(Calls().back(), "update id_collection: c1=c1.png c2=c2.png");
    EXPECT_TRUE(Files().CallsOf("receive").empty());

    // one missing: the tab waits for its download
    Ctrl().collections.push_back(Collected(u"c3", false));
    // A name that tries to climb out of the folder, checked below through the parent of the
    // requested path.
    Ctrl().collections.back().Name = u"../../evil";
    Calls().clear();
    P().InitInfo();
    Advance(10);
    ASSERT_EQ(Files().CallsOf("receive").size(), 1u);
    const FileSendRequest request = Files().CallsOf("receive")[0].send;
    EXPECT_EQ(request.Id, CString(u"c3"));
    // the server's name stays a file inside the cache folder
    EXPECT_EQ(fs::path(U(request.Path)).parent_path(), env.dir / "img");
    EXPECT_TRUE(fs::exists(U(request.Path)));
    // rfind with position 0 finds the word only at the start of the line, so anything but 0 means
    // the tab has not been updated yet.
    EXPECT_NE(Calls().back().rfind("update", 0), 0u);
    // The picture is written before the download is reported finished, because the rebuild that
    // follows looks for it on disk.
    TempDir::Write(U(request.Path), "png");
    Files().Finish(u"c3", true);
    Advance(10);
    EXPECT_EQ(Calls().back(), "update id_collection: c1=c1.png c2=c2.png c3=" + fs::path(U(request.Path)).filename().string());
}

TEST_F(EmoticonPresenterTest, AFailedDownloadShowsTheErrorPictureUntilTheNextFullRebuild) {
    Ctrl().settings.enabled = 1;
    Ctrl().collections = {Collected(u"c1", false), Collected(u"c2", false)};
    P().InitInfo();
    Advance(10);
    ASSERT_EQ(Files().CallsOf("receive").size(), 2u);
    // A failure counts as an answer too: c1 no longer holds the tab, which now waits for c2 alone.
    Files().Finish(u"c1", false);
    TempDir::Write(U(Files().CallsOf("receive")[1].send.Path), "png");
    Files().Finish(u"c2", true);  // the last one: the tab is built again, c1 not asked for again
    Advance(10);
    EXPECT_EQ(Files().CallsOf("receive").size(), 2u);
    EXPECT_EQ(Calls().back(), "update id_collection: c1=imageError.png c2=" +
                                  fs::path(U(Files().CallsOf("receive")[1].send.Path)).filename().string());
    // a full rebuild tries it again
    P().InitInfo();
    Advance(10);
    // Two requests from before plus one for c1. The picture of c2 is on disk by now and is not
    // fetched again.
    EXPECT_EQ(Files().CallsOf("receive").size(), 3u);
}

TEST_F(EmoticonPresenterTest, ChangesWhileThePickerIsClosedWaitForTheNextOpening) {
    Ctrl().settings.enabled = 1;
    P();
    // Two signals while the picker is closed, answered by a single sync when it opens.
    Ctrl().PackagesUpdatedSignal.Emit();
    Ctrl().PackageStateSignal.Emit();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Ctrl().syncs, 0);
    Open();
    EXPECT_EQ(Ctrl().syncs, 1);
    // The tabs are sent before the picker is shown, so it never opens on old contents.
    EXPECT_EQ(Calls().front().rfind("init id_emoji", 0), 0u);
    EXPECT_EQ(Calls().back(), "show 300,500");
    // while it is open: at once
    Calls().clear();
    Ctrl().PackageStateSignal.Emit();
    EXPECT_EQ(Ctrl().syncs, 2);
    Ctrl().CollectionsChangedSignal.Emit();
    // The single line shows that neither signal rebuilt all tabs: the package state led to a sync,
    // the collection change to an update of its own tab.
    EXPECT_EQ(Calls(), std::vector<std::string>{"update id_collection:"});
}

}  // namespace emoticon_presenter_test
