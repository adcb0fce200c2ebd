// Which missing files of stored messages are asked of the message controller (a recording double with
// the file records the test gives), where a short video's thumbnail is looked for, and the voice read
// marks.
#include "Presenter/Base/MessageFiles.h"

#include <filesystem>

#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/IApp.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using Request = RecordingImFilesCtrl::FileRequest;

// Puts a recording double behind ICtrl_Im: a test fills its `files` and `thumbnails` records, runs
// a CommonCall function and compares what landed in `requests` or `saved`.
class MessageFilesTest : public CommonCallFixture {
protected:
    void SetUp() override {
        // Registered before the base SetUp, so the double is already in the registry when the rest
        // of the environment is set up.
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        CommonCallFixture::SetUp();
    }
    // Dereferences the singleton without a check, so it may be used only after SetUp has
    // registered the double.
    RecordingImFilesCtrl& Im() { return *ModuleSingleton<RecordingImFilesCtrl>::s_instance; }

    // A file of `bytes` bytes in the test folder.
    CString File(const std::string& name, const std::string& bytes) {
        TempDir::Write(env.dir / name, bytes);
        return W(env.dir / name);
    }
    // The expectations treat result 0 as success; 1, 2 and 3 serve as endings that left no file.
    static ImFileInfo Ended(int result, const CString& path) {
        ImFileInfo info;
        info.State = 4;
        info.Result = result;
        info.Path = path;
        return info;
    }
    static ImFileInfo Running() {
        ImFileInfo info;
        info.State = 3;
        return info;
    }
    // An expected request. The UTF-16 literal selects this overload instead of the one that writes
    // a file. Requests are compared whole, so the last three members count too.
    static Request File(const char16_t* id, bool thumbnail = false) { return {id, thumbnail, false, u"", false}; }
};

// An image is asked for when it has no record, or when its record says success but the file is
// missing or has no bytes. Failed, removed and running records are left alone.
TEST_F(MessageFilesTest, ImagesAreAskedWhenUnknownOrGoneAfterSuccessOnly) {
    const CString good = File("good.jpg", "jpeg"), empty = File("empty.jpg", "");
    Im().files = {
        {u"ok", Ended(0, good)},           {u"deleted", Ended(0, W(env.dir / "gone.jpg"))},
        {u"empty", Ended(0, empty)},       {u"failed", Ended(2, u"")},
        {u"removed", Ended(1, u"")},       {u"running", Running()},
    };
    // These records disagree with the file records: "ok" succeeded without a path and "deleted"
    // has its file. The second pass can therefore give its expected answer only by reading this
    // map.
    Im().thumbnails = {{u"ok", Ended(0, u"")}, {u"deleted", Ended(0, good)}};
    ImMsg msg;
    for (const char16_t* id : {u"ok", u"deleted", u"empty", u"failed", u"removed", u"running", u"unknown"})
        msg.CItems.push_back({{u"Type", u"Image"}, {u"Id", id}});
    // This item has no record either, yet it is never requested: the type decides before the
    // record does.
    msg.CItems.push_back({{u"Type", u"Text"}, {u"Id", u"text"}});

    CommonCall::ResolveImFiles(msg, false);
    EXPECT_EQ(Im().requests, (std::vector<Request>{File(u"deleted"), File(u"empty"), File(u"unknown")}));

    // The thumbnail variant reads and asks the thumbnail records.
    Im().requests.clear();
    // Five ids have no thumbnail record and count as unknown, even "failed", "removed" and
    // "running", whose file records kept them out of the first pass.
    CommonCall::ResolveImFiles(msg, true);
    EXPECT_EQ(Im().requests, (std::vector<Request>{File(u"ok", true), File(u"empty", true), File(u"failed", true),
                                                   File(u"removed", true), File(u"running", true),
                                                   File(u"unknown", true)}));
}

// Unlike images, Function and News pictures are asked for again after a failed result. Success
// with an existing file and a running transfer still hold the request back.
TEST_F(MessageFilesTest, FailedLinkPicturesAreAskedEachTime) {
    const CString good = File("link.png", "png");
    Im().files = {{u"fn-failed", Ended(2, u"")}, {u"fn-ok", Ended(0, good)}, {u"fn-running", Running()},
                  {u"news-failed", Ended(3, u"")}, {u"news-gone", Ended(0, W(env.dir / "gone.png"))}};
    ImMsg msg;
    msg.CItems = {{{u"Type", u"Function"}, {u"Id", u"fn-failed"}, {u"PicUrl", u"http://p/1"}},
                  {{u"Type", u"Function"}, {u"Id", u"fn-ok"}, {u"PicUrl", u"http://p/2"}},
                  {{u"Type", u"Function"}, {u"Id", u"fn-running"}, {u"PicUrl", u"http://p/3"}},
                  {{u"Type", u"Function"}, {u"Id", u"fn-nopic"}}};
    msg.NewsItems = {{u"n1", u"", {{{u"Type", u"News"}, {u"Id", u"news-failed"}, {u"PicUrl", u"http://p/4"}},
                                   {{u"Type", u"News"}, {u"Id", u"news-nopic"}}}},
                     {u"n2", u"", {{{u"Type", u"News"}, {u"Id", u"news-gone"}, {u"PicUrl", u"http://p/5"}},
                                   {{u"Type", u"News"}, {u"Id", u"news-new"}, {u"PicUrl", u"http://p/6"}}}}};
    // These are plain file requests although the calls below pass true, so the thumbnail flag does
    // not reach link pictures. Items without a PicUrl are absent even though they have no record.
    const std::vector<Request> expected{File(u"fn-failed"), File(u"news-failed"), File(u"news-gone"),
                                        File(u"news-new")};
    CommonCall::ResolveImFiles(msg, true);
    EXPECT_EQ(Im().requests, expected);
    Im().requests.clear();
    // The double leaves the records as they were, so the second pass has to ask for the same four
    // again: no earlier request is remembered.
    CommonCall::ResolveImFiles(msg, true);
    EXPECT_EQ(Im().requests, expected);

    Im().requests.clear();
    CommonCall::ResolveImFiles(ImMsg(), false);
    EXPECT_TRUE(Im().requests.empty());
}

TEST_F(MessageFilesTest, VideoThumbnailsComeFromTheirRecordOrTheVideoFolder) {
    // The user folder of an id with "@" and "_": first with "_" for "@", then with "#" for both.
    GetUserFolders().bareJid = u"li_na@kx.test";
    const std::filesystem::path accounts = U(GetAppPaths().accountsFolder);
    const std::filesystem::path first = accounts / "li_na_kx.test/temp/Videotemp", second = accounts / "li#na#kx.test/temp/Videotemp";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    TempDir::Write(first / "v1_thumbnail.png", "png");
    TempDir::Write(second / "v2_thumbnail.png", "png");
    TempDir::Write(first / "v3.png", "png");
    EXPECT_EQ(U(CommonCall::GetVideoThumbnailPath(u"v1")), (first / "v1_thumbnail.png").string());
    EXPECT_EQ(U(CommonCall::GetVideoThumbnailPath(u"v2")), (second / "v2_thumbnail.png").string());
    // The file v3.png exists in the folder, but only the name with the "_thumbnail" ending counts.
    EXPECT_EQ(CommonCall::GetVideoThumbnailPath(u"v3"), CString());
    // An id from a message cannot leave the folder.
    EXPECT_EQ(CommonCall::GetVideoThumbnailPath(u"../../li_na_kx.test/temp/Videotemp/v1"), CString());

    const CString thumb = File("t.png", "png");
    Im().thumbnails = {{u"rec-ok", Ended(0, thumb)}, {u"rec-gone", Ended(2, u"")}, {u"rec-running", Running()}};
    ImMsg msg;
    for (const char16_t* id : {u"rec-ok", u"rec-gone", u"rec-running", u"v1", u"v2", u"v3"})
        msg.CItems.push_back({{u"Type", u"shortvideo"}, {u"Id", id}});
    CommonCall::ResolveImFiles(msg, false);
    // A failed record is asked for again, while v1 and v2 need no record because their files lie
    // in the folders. v3 has neither, and its request carries the third member set. Both are
    // thumbnail requests although the call passes false.
    EXPECT_EQ(Im().requests, (std::vector<Request>{File(u"rec-gone", true), {u"v3", true, true, u"", false}}));
}

TEST_F(MessageFilesTest, BatchesRunFromTheLastMessage) {
    std::vector<ImMsg> msgs(3);
    // The ids become "a", "b" and "c" in message order, so the expected c, b, a shows the reversed
    // walk.
    for (int i = 0; i < 3; ++i) msgs[i].CItems = {{{u"Type", u"Image"}, {u"Id", CString(std::u16string(1, u'a' + i))}}};
    CommonCall::ResolveImsFiles(true, msgs);
    EXPECT_EQ(Im().requests, (std::vector<Request>{File(u"c", true), File(u"b", true), File(u"a", true)}));
}

TEST_F(MessageFilesTest, VoiceReadMarks) {
    // The mark must read exactly "False": "false" or a missing field counts as read. Every item is
    // looked at, and a short video counts as well as a voice.
    const struct {
        std::vector<ImItem> items;
        bool unread;
    } cases[] = {
        {{{{u"Type", u"Voice"}, {u"IsRead", u"False"}}}, true},
        {{{{u"Type", u"Voice"}, {u"IsRead", u"false"}}}, false},
        {{{{u"Type", u"Voice"}}}, false},
        {{{{u"Type", u"Text"}}, {{u"Type", u"shortvideo"}, {u"IsRead", u"False"}}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        ImMsg msg;
        msg.CItems = c.items;
        EXPECT_EQ(CommonCall::IsVoiceUnread(msg), c.unread) << c.items.size();
    }

    ImMsg msg;
    msg.Id = u"m1";
    msg.CItems = {{{u"Type", u"Text"}, {u"Text", u"hi"}}, {{u"Type", u"Voice"}, {u"IsRead", u"False"}}};
    // The message is changed in place and saved once with the new marks, so the caller's copy and
    // the stored one agree.
    EXPECT_EQ(CommonCall::MarkVoiceRead(msg), 1);
    EXPECT_FALSE(CommonCall::IsVoiceUnread(msg));
    ASSERT_EQ(Im().saved.size(), 1u);
    EXPECT_TRUE(Im().saved[0].Notify);
    EXPECT_FALSE(Im().saved[0].HasDone);
    EXPECT_EQ(Im().saved[0].Msg.Id, CString(u"m1"));
    // The text item had no IsRead field before; marking sets it on every item, not only on the
    // voice.
    for (const ImItem& item : Im().saved[0].Msg.CItems) EXPECT_EQ(item.GetField(u"IsRead"), CString(u"True"));
}

}  // namespace
