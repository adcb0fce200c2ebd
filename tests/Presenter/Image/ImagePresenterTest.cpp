// The image viewer's presenter against a recording viewer window, a message controller whose
// conversation queries wait for the test, the recording file controller and the avatar double.
#include "Presenter/Image/ImagePresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Image/IImageView.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace image_presenter_test {

// Every call as a line; deletes itself when closed, as the window does.
class RecordingImageView : public IImageView {
public:
    static inline RecordingImageView* last = nullptr;
    static inline std::vector<std::string> calls;

    RecordingImageView() { last = this; }
    ~RecordingImageView() override {
        if (last == this) last = nullptr;
    }
    void CreateView(int, int) override { calls.push_back("create"); }
    void CloseView() override {
        calls.push_back("close");
        delete this;
    }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void Maximize() override { calls.push_back("maximize"); }
    void InitCurImage(const CString& path, bool original) override { Add("init", path, original); }
    void UpdateCurImage(const CString& path, bool original) override { Add("update", path, original); }
    void UpdateImageProgress(int percent) override { calls.push_back("progress " + std::to_string(percent)); }
    void ShowImageTips(const CString& text) override { calls.push_back("tip " + U(text)); }
    void SetUpButtonState(bool enable) override { calls.push_back(std::string("up ") + (enable ? "1" : "0")); }
    void SetDownButtonState(bool enable) override { calls.push_back(std::string("down ") + (enable ? "1" : "0")); }

private:
    static void Add(const char* op, const CString& path, bool original) {
        calls.push_back(std::string(op) + " " + std::filesystem::path(U(path)).filename().string() + " " +
                        (original ? "1" : "0"));
    }
};

// Conversation queries wait in `queries` until the test answers them.
class ImagesImCtrl : public RecordingImFilesCtrl {
public:
    struct Query {
        CString session;
        MsgsFn done;
        AsyContext* context = nullptr;
    };
    std::vector<Query> queries;
    // A query never answered ends with the controller, which owns its context as the real one does.
    ~ImagesImCtrl() override {
        for (Query& q : queries) delete q.context;
    }
    void Release() override { ModuleSingleton<ImagesImCtrl>::Destroy(); }
    void GetAllTypeMsg(const CString& session, const CString& type, MsgsFn done, AsyContext* context) override {
        EXPECT_EQ(type, CString(u"Image"));
        queries.push_back({session, done, context});
    }
    void Answer(std::size_t i, std::vector<ImMsg> msgs) {
        Query q = queries.at(i);
        queries.at(i).context = nullptr;
        if (q.done) q.done(q.context, msgs);
        delete q.context;
    }
};

ImMsg Pictures(std::initializer_list<const char16_t*> ids) {
    ImMsg msg;
    for (const char16_t* id : ids) msg.CItems.push_back(ImItem{{u"Type", u"Image"}, {u"Id", id}});
    msg.CItems.push_back(ImItem{{u"Type", u"Text"}, {u"Id", u"t"}, {u"Text", u"x"}});
    return msg;
}

class ImagePresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_Im, ImagesImCtrl>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = kMe;
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        GetUserFolders().imageTempFolder = W(env.dir / "img/");
        std::filesystem::create_directories(env.dir / "img");
        RegisterView<IImageView, RecordingImageView>();
        RecordingImageView::calls.clear();
    }
    void TearDown() override {
        ImagePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ImagesImCtrl& Im() { return *ModuleSingleton<ImagesImCtrl>::s_instance; }
    RecordingFileCtrl& Files() { return *ModuleSingleton<RecordingFileCtrl>::s_instance; }
    std::vector<std::string>& Calls() { return RecordingImageView::calls; }
    // A picture file of `bytes` bytes for the item (its thumbnail with `thumbnail`).
    void Picture(const char16_t* id, std::size_t bytes, bool thumbnail = false, int state = 4) {
        const std::string name = U(id) + (thumbnail ? "_thumb.jpg" : ".jpg");
        TempDir::Write(env.dir / name, std::string(bytes, 'x'));
        ImFileInfo info;
        info.Path = W(env.dir / name);
        info.State = state;
        (thumbnail ? Im().thumbnails : Im().files)[id] = info;
    }
    ImagePresenter& P() { return *ImagePresenter::GetInstance(); }
};

TEST_F(ImagePresenterTest, ASecondOpenReplacesTheListAndDropsTheOldListsReplies) {
    Picture(u"a", 10);
    Picture(u"x", 10);
    Picture(u"y", 10);
    P().OpenSessionImage(u"s1", u"a");
    P().OpenSessionImage(u"s2", u"x");
    ASSERT_EQ(Im().queries.size(), 2u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "init a.jpg 1", "up 0", "down 0", "init x.jpg 1", "up 0", "down 0"}));
    Calls().clear();
    Im().Answer(0, {Pictures({u"a", u"b"})});  // the old list's reply
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(P().Images().size(), 1u);
    EXPECT_EQ(P().Images()[0].Id, CString(u"x"));
    Im().Answer(1, {Pictures({u"x"}), Pictures({u"y"})});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update x.jpg 1", "up 0", "down 1"}));
}

TEST_F(ImagePresenterTest, PagingFollowsThePositionAmongTheConversationsPicturesOldestFirst) {
    for (const char16_t* id : {u"a", u"b", u"c", u"d"}) Picture(id, 10);
    Picture(u"b", 0);            // an empty full picture is not readable:
    Picture(u"b", 5, true);      // its thumbnail stands in
    Im().files.erase(u"d");      // no file at all: an empty entry
    P().OpenSessionImage(u"s", u"c");
    Calls().clear();
    // the second message holds two pictures: both, in item order
    Im().Answer(0, {Pictures({u"a"}), Pictures({u"b", u"c"}), Pictures({u"d"})});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update c.jpg 1", "up 1", "down 1"}));
    const std::vector<ViewerImage> expected{{u"a", W(env.dir / "a.jpg"), true},
                                            {u"b", W(env.dir / "b_thumb.jpg"), false},
                                            {u"c", W(env.dir / "c.jpg"), true},
                                            {u"d", u"", false}};
    EXPECT_EQ(P().Images(), expected);
    EXPECT_EQ(P().Current(), 2);

    // next to the last (its full picture is asked for), next at the last changes nothing
    Calls().clear();
    Im().requests.clear();
    RecordingImageView::last->Event.Emit2(IImageView::kNext, 0);
    RecordingImageView::last->Event.Emit2(IImageView::kNext, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update  0", "up 1", "down 0"}));
    ASSERT_EQ(Im().requests.size(), 1u);
    EXPECT_EQ(Im().requests[0].ItemId, CString(u"d"));
    EXPECT_FALSE(Im().requests[0].Thumbnail);
    // back to the first; a transfer already running is not asked for again
    Im().files[u"b"].State = 3;
    Calls().clear();
    Im().requests.clear();
    for (int i = 0; i < 4; ++i) RecordingImageView::last->Event.Emit2(IImageView::kPrevious, 0);
    EXPECT_EQ(P().Current(), 0);
    EXPECT_EQ(Calls().back(), "down 1");
    EXPECT_EQ(Calls()[Calls().size() - 2], "up 0");
    EXPECT_TRUE(Im().requests.empty());
}

TEST_F(ImagePresenterTest, AnIndexOutsideTheListStaysInsideIt) {
    // a page's index beyond its list, or below it
    P().OpenWebImages({u"https://img.kx.test/1.png", u"https://img.kx.test/2.png"}, 7);
    EXPECT_EQ(P().Current(), 1);
    P().OpenWebImages({u"https://img.kx.test/1.png"}, -3);
    EXPECT_EQ(P().Current(), 0);
    // the conversation's messages hold no picture after all: the one shown stays
    Picture(u"m", 10);
    P().OpenSessionImage(u"s", u"m");
    Calls().clear();
    Im().Answer(0, {Pictures({})});
    EXPECT_EQ(P().Current(), 0);
    ASSERT_EQ(P().Images().size(), 1u);
    EXPECT_EQ(P().Images()[0].Id, CString(u"m"));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update m.jpg 1", "up 0", "down 0"}));
}

TEST_F(ImagePresenterTest, WebPicturesAreCachedUnderTheMd5OfTheirUrlWithASafeExtension) {
    struct Case {
        const char16_t* url;
        const char* extension;
    } cases[] = {
        {u"https://img.kx.test/get?id=1&ext=png&size=2", ".png"},
        {u"https://img.kx.test/get?id=1&ext=png", ""},           // "&ext=" last: no extension
        {u"https://img.kx.test/get?id=1&ext=../../evil&x=1", ""},  // not a plain word: none
        {u"https://img.kx.test/get?id=1&ext=a/b&x=1", ""},
        {u"https://img.kx.test/a.jpg", ""},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = U(ImagePresenter::GetWebImagePath(c.url));
        EXPECT_EQ(path.parent_path(), env.dir / "img") << U(c.url);
        EXPECT_EQ(path.extension().string(), c.extension) << U(c.url);
        EXPECT_EQ(path.stem().string().size(), 32u) << U(c.url);
    }
    EXPECT_EQ(ImagePresenter::GetWebImagePath(u"https://img.kx.test/a.jpg"), W(env.dir / "img/42f1c23d246479da4be390d2effe350e"));
}

TEST_F(ImagePresenterTest, DownloadsShowProgressThePictureOrATip) {
    StartUi("EN");
    Picture(u"a", 10, true);  // the thumbnail only: the full picture is fetched
    P().OpenSessionImage(u"s", u"a");
    ASSERT_EQ(Im().requests.size(), 1u);
    Calls().clear();
    ImMsg changed = Pictures({u"a"});
    // unknown total: no percentage
    Im().files[u"a"] = ImFileInfo{};
    Im().files[u"a"].State = 3;
    Im().files[u"a"].TransferSize = 50;
    Im().ImChanged.Emit(changed);
    Im().files[u"a"].TotalSize = 200;
    Im().ImChanged.Emit(changed);
    // ended, but nothing on disk; ended missing on the service; then the picture
    Im().files[u"a"].State = 4;
    Im().files[u"a"].Result = 2;
    Im().ImChanged.Emit(changed);
    Im().files[u"a"].Result = 3;
    Im().ImChanged.Emit(changed);
    Picture(u"a", 10);
    Im().ImChanged.Emit(changed);
    Im().ImChanged.Emit(changed);  // the same file again: nothing
    // a message whose first item is no listed picture
    Im().ImChanged.Emit(Pictures({u"zz"}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"progress 25", "tip Failed to open, please try again",
                                                 "tip The image is no longer available", "update a.jpg 1"}));

    // a web picture the service does not have
    P().OpenWebImages({u"https://img.kx.test/gone.png"}, 0);
    ASSERT_EQ(Files().CallsOf("receive").size(), 1u);
    const FileSendRequest request = Files().CallsOf("receive")[0].send;
    EXPECT_EQ(request.Url, CString(u"https://img.kx.test/gone.png"));
    EXPECT_EQ(request.Path, ImagePresenter::GetWebImagePath(u"https://img.kx.test/gone.png"));
    Calls().clear();
    Files().Finish(request.Id, false, {}, IFileCtrl::kErrorNotFound);
    EXPECT_EQ(Calls(), std::vector<std::string>{"tip The image is no longer available"});
}

TEST_F(ImagePresenterTest, ClosingMaximisedOpensMaximisedNextTime) {
    TempDir::Write(env.dir / "p.png", "x");
    P().OpenImageFile(W(env.dir / "p.png"));
    RecordingImageView::last->Event.Emit2(IImageView::kClosed, 1);
    EXPECT_EQ(ImagePresenter::Existing(), nullptr);
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.ImageViewZoomed", 0), 1);
    Calls().clear();
    P().OpenImageFile(W(env.dir / "p.png"));
    EXPECT_EQ(Calls()[0], "create");
    EXPECT_EQ(Calls()[1], "maximize");
    RecordingImageView::last->Event.Emit2(IImageView::kClosed, 0);
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.ImageViewZoomed", 1), 0);
}

}  // namespace image_presenter_test
