// The message exporter against a message controller whose store read and downloads wait for the test,
// the manual dispatcher (the writer's thread is a queue the test runs) and the manual clock: the file's
// bytes (code page 936, CR LF, references for what it cannot hold, escaped texts), the pictures folder,
// the progress stages, one export at a time, cancelling, bounded downloads and a failed picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Chat/MessageExporter.h"
#include "base/text/Encoding.h"
#include "common/Utility/FileUrl.h"
#include "platform/cef/Cef.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/TempDir.h"

namespace message_exporter_test {

namespace fs = std::filesystem;

class ExportImCtrl : public RecordingImFilesCtrl {
public:
    std::vector<ImMsg> stored;
    std::vector<std::pair<FileDoneFn, AsyContext*>> downloads;
    int limit = 0;
    void Release() override { ModuleSingleton<ExportImCtrl>::Destroy(); }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn done, const CString&, int, int max, bool before,
                     AsyContext* context) override {
        EXPECT_FALSE(before);
        limit = max;
        read = {done, context};
    }
    void ReceiveFile(const CString& id, bool thumbnail, const CString& path, FileDoneFn done, AsyContext* context) override {
        requests.push_back({id, thumbnail, false, path, static_cast<bool>(done)});
        downloads.push_back({done, context});
    }
    void AnswerRead() {
        std::vector<ImMsg> answer = stored;
        read.first(read.second, answer);
        delete read.second;
    }
    void AnswerDownload(std::size_t i) {
        downloads.at(i).first(downloads[i].second, nullptr);
        delete downloads[i].second;
    }
    std::pair<MsgsFn, AsyContext*> read;
};

ImMsg Msg(const char* when, const char16_t* from, std::vector<ImItem> items) {
    ImMsg m;
    m.From = from;
    int y, mo, d, h, mi, s;
    std::sscanf(when, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    m.DateTime = Poco::LocalDateTime(y, mo, d, h, mi, s);
    m.CItems = std::move(items);
    return m;
}
ImItem Text(const char16_t* text) { return ImItem{{u"Type", u"Text"}, {u"Text", text}}; }
ImItem Picture(const char16_t* id) { return ImItem{{u"Type", u"Image"}, {u"Id", id}}; }

class MessageExporterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_Im, ExportImCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        StartUi("EN");
        fs::create_directories(env.dir / "out");
    }
    void TearDown() override {
        MessageExporter::Cancel();
        env.Dispatcher().RunUntilIdle();
        CommonCallFixture::TearDown();
    }
    ExportImCtrl& Im() { return *ModuleSingleton<ExportImCtrl>::s_instance; }
    bool Start(const std::string& name = "chat.html") {
        return MessageExporter::Export({u"bob@kx.test", W(env.dir / ("out/" + name)),
                                        [this](int stage, double p) { stages.push_back({stage, p}); },
                                        [this](const CString& text) { tips.push_back(U(text)); }});
    }
    // The file as text, its CR LF checked and taken out.
    std::string Written(const std::string& name = "chat.html") {
        std::string bytes = TempDir::Read(env.dir / ("out/" + name));
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a bare LF at " << i;
            if (bytes[i] != '\r') text += bytes[i];
        }
        return encoding::Utf16ToUtf8(encoding::AnsiToUtf16(text));
    }
    void AddPictureFile(const char16_t* id, const std::string& content) {
        const std::string path = env.dir / (U(id) + ".png");
        TempDir::Write(path, content);
        ImFileInfo info;
        info.Path = W(path);
        info.State = 4;
        Im().files[id] = info;
    }
    std::vector<std::pair<int, double>> stages;
    std::vector<std::string> tips;
    win32::ManualTickSource clock;
};

TEST_F(MessageExporterTest, WritesCp936WithCrLfEscapedTextsReferencesDateLinesAndPictures) {
    const Poco::LocalDateTime now;
    char today[32];
    std::snprintf(today, sizeof today, "%d-%02d-%02d 08:00:00", now.year(), now.month(), now.day());
    ImMsg recalled = Msg("2026-03-02 10:00:00", u"bob@kx.test", {Text(u"gone")});
    recalled.MsgType = ImMsg::kMsgRecalled;
    ImMsg news = Msg("2026-03-02 11:00:00", u"news@kx.test", {});
    news.NewsItems = {ImNews{u"n1", u"", {ImItem{{u"Title", u"A&B"}}, ImItem{{u"Title", u"C"}}}},
                      ImNews{u"n2", u"", {ImItem{{u"Title", u"D"}}, ImItem{{u"Title", u"E"}}}}};
    Im().stored = {Msg(today, u"bob@kx.test", {Text(u"<b>早</b> 😀"), Picture(u"p1")}),
                   Msg("2026-03-01 09:30:05", u"", {Text(u"系统")}), recalled, news,
                   Msg("2026-03-03 12:00:00", u"bob@kx.test", {Picture(u"p1"), Picture(u"p2")})};
    AddPictureFile(u"p1", "one");
    AddPictureFile(u"p2", "two");
    ASSERT_TRUE(Start("my <chat>.html"));
    EXPECT_FALSE(Start("other.html"));  // one at a time
    EXPECT_EQ(Im().limit, 100000);
    Im().AnswerRead();
    EXPECT_TRUE(Im().requests.empty());  // both pictures on disk
    env.Dispatcher().RunUntilIdle();
    EXPECT_FALSE(MessageExporter::IsRunning());

    const std::string html = Written("my <chat>.html");
    // the title escaped, every text escaped, the emoji as a reference
    EXPECT_NE(html.find("<title>my &lt;chat&gt;.html</title>"), std::string::npos);
    EXPECT_NE(html.find("<font>&lt;b&gt;早&lt;/b&gt; &#128512;</font>"), std::string::npos) << html;
    // a first day that is today gets no date line; three other days three
    EXPECT_EQ(html.find("Date: " + std::string(today).substr(0, 10)), std::string::npos);
    for (const char* day : {"Date: 2026-03-01", "Date: 2026-03-02", "Date: 2026-03-03"})
        EXPECT_NE(html.find(day), std::string::npos) << day;
    EXPECT_NE(html.find("<div class=\"title\">system message 2026-03-01 09:30:05</div>"), std::string::npos);
    EXPECT_NE(html.find("<font class=\"system_text\">系统</font>"), std::string::npos);
    EXPECT_NE(html.find("recalled a message</font>"), std::string::npos);
    EXPECT_EQ(html.find("gone"), std::string::npos);
    EXPECT_NE(html.find("<font class=\"text\">[A&amp;B]</font><br/><font class=\"text\">[C]</font><font class=\"text\">[D]</font>"
                        "<br/><font class=\"text\">[E]</font>"),
              std::string::npos);
    const std::string folder = env.dir / "out/my <chat>_files/";
    EXPECT_EQ(TempDir::Read(folder + "p1.png"), "one");
    EXPECT_EQ(TempDir::Read(folder + "p2.png"), "two");
    EXPECT_NE(html.find("<IMG src=\"my%20&lt;chat&gt;_files/p1.png\">"), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with("</table></body></html>\n"));

    // 0, 0.05, the two pictures found, the writing to 0.05 + 0.3 + 0.6, the end
    ASSERT_GE(stages.size(), 5u);
    EXPECT_EQ(stages[0], (std::pair<int, double>{0, 0.0}));
    EXPECT_EQ(stages[1], (std::pair<int, double>{1, static_cast<double>(0.05f)}));
    EXPECT_EQ(stages[3].first, 3);
    EXPECT_DOUBLE_EQ(stages[3].second, static_cast<double>(0.05f) + static_cast<double>(0.3f));
    EXPECT_NEAR(stages[stages.size() - 2].second, 0.95, 1e-6);
    EXPECT_EQ(stages.back(), (std::pair<int, double>{5, 1.0}));
    EXPECT_TRUE(tips.empty());
}

// Two pictures of one file name get a copy each; the file names its copies relative to itself, so an
// export moved elsewhere with its folder still shows them; a short video is written as the video text and
// emoticon codes as their names.
TEST_F(MessageExporterTest, PicturesOfOneNameKeepACopyEachReferencedBesideTheFileWithVideosAndEmoticonsAsText) {
    EmoticonSet::Release();
    const std::string smiley = env.dir / "App/res/smiley/";
    fs::create_directories(smiley + "base");
    TempDir::Write(smiley + "base/config.xml", "<icons><icon id=\"smile\" encoding=\"/wx\" src=\"wx.png\"/></icons>");
    for (const char* id : {"p1", "p2"}) {
        const std::string path = env.dir / (std::string(id) + "/pic.png");
        fs::create_directories(fs::path(path).parent_path());
        TempDir::Write(path, std::string("picture ") + id);
        ImFileInfo info;
        info.Path = W(path);
        info.State = 4;
        Im().files[W(id)] = info;
    }
    ImItem video{{u"Type", u"shortvideo"}, {u"Id", u"v1"}, {u"Text", u"clip.mp4"}};
    Im().stored = {
        Msg("2026-03-03 12:00:00", u"bob@kx.test", {Picture(u"p1"), Text(u"hi /wx"), video, Picture(u"p2")})};
    ASSERT_TRUE(Start("week #1.html"));
    Im().AnswerRead();
    env.Dispatcher().RunUntilIdle();
    ASSERT_FALSE(MessageExporter::IsRunning());
    EmoticonSet::Release();

    // moved elsewhere, with its folder
    fs::rename(env.dir / "out", env.dir / "moved");
    const std::string html = encoding::Utf16ToUtf8(
        encoding::AnsiToUtf16(TempDir::Read(env.dir / "moved/week #1.html")));
    EXPECT_NE(html.find("<font>hi [wx]</font><font>[Video]</font>"), std::string::npos) << html;
    std::vector<std::string> shown;
    for (std::size_t at = html.find("<IMG src=\""); at != std::string::npos; at = html.find("<IMG src=\"", at + 1)) {
        const std::size_t from = at + 10;
        const std::string src = html.substr(from, html.find('"', from) - from);
        EXPECT_EQ(src.find(':'), std::string::npos) << src << " is relative";
        CString path = UrlToFilePath(W("file://" + std::string(env.dir / "moved") + "/" + src));
        shown.push_back(TempDir::Read(U(path)));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"picture p1", "picture p2"}));
}

TEST_F(MessageExporterTest, TheClientsPagesMayReadTheExportsPicturesFolderAndNoOther) {
    CefSettings settings;  // the browser layer without a screen
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
    Im().stored = {Msg("2026-03-03 12:00:00", u"bob@kx.test", {Picture(u"p1")})};
    AddPictureFile(u"p1", "one");
    ASSERT_TRUE(Start("week.html"));
    Im().AnswerRead();
    env.Dispatcher().RunUntilIdle();
    const std::vector<std::u16string> allowed = CefCurrentSettings().picture_folders;
    cef_shutdown();
    EXPECT_EQ(allowed, std::vector<std::u16string>{W(env.dir / "out/week_files/").Str()});
}

TEST_F(MessageExporterTest, AMissingPictureIsDownloadedAFailedOneReportedAndALostOneBounded) {
    Im().stored = {Msg("2026-03-01 09:00:00", u"bob@kx.test", {Picture(u"p1"), Picture(u"p2"), Picture(u"p3")})};
    AddPictureFile(u"p1", "");  // empty: not a picture on disk
    ASSERT_TRUE(Start());
    Im().AnswerRead();
    ASSERT_EQ(Im().requests.size(), 3u);
    AddPictureFile(u"p1", "one");
    Im().AnswerDownload(0);  // arrived
    Im().AnswerDownload(1);  // failed: no file
    EXPECT_TRUE(MessageExporter::IsRunning());
    // p3's download never ends: the export goes on without it
    clock.Advance(MessageExporter::kDownloadTimeoutMs + 10);
    win32::PumpPendingMessages();
    env.Dispatcher().RunUntilIdle();
    EXPECT_FALSE(MessageExporter::IsRunning());
    const std::string html = Written();
    EXPECT_NE(html.find("chat_files/p1.png"), std::string::npos);
    EXPECT_EQ(html.find("image path is empty"), std::string::npos);
    EXPECT_EQ(std::count(html.begin(), html.end(), '[') , 2);  // two "[Image]" in place of the lost ones
    EXPECT_EQ(tips, std::vector<std::string>{"Some pictures could not be saved with the export"});
    Im().AnswerDownload(2);  // late: nothing
}

TEST_F(MessageExporterTest, CancelEndsAtTheNextStepAndAnExportCanStartAgain) {
    Im().stored = {Msg("2026-03-01 09:00:00", u"bob@kx.test", {Picture(u"p1")})};
    ASSERT_TRUE(Start());
    Im().AnswerRead();
    ASSERT_EQ(Im().requests.size(), 1u);
    MessageExporter::Cancel();  // waiting for a download: ends at once
    EXPECT_FALSE(MessageExporter::IsRunning());
    EXPECT_EQ(stages.back(), (std::pair<int, double>{5, 1.0}));
    Im().AnswerDownload(0);

    // cancelled while the store reads: nothing written
    ASSERT_TRUE(Start("second.html"));
    MessageExporter::Cancel();
    Im().AnswerRead();
    EXPECT_FALSE(MessageExporter::IsRunning());
    EXPECT_EQ(TempDir::Read(env.dir / "out/second.html"), "");

    // cancelled while the rows are read, a turn's share at a time: ends at the next turn, nothing written
    Im().stored.assign(2500, Msg("2026-03-01 09:00:00", u"bob@kx.test", {Text(u"hi")}));
    ASSERT_TRUE(Start("third.html"));
    Im().AnswerRead();
    ASSERT_TRUE(env.Dispatcher().RunNext(LogicalThread::UI));
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::UI), 1u);  // the next turn's rows
    MessageExporter::Cancel();
    EXPECT_TRUE(MessageExporter::IsRunning());
    env.Dispatcher().RunUntilIdle();
    EXPECT_FALSE(MessageExporter::IsRunning());
    EXPECT_EQ(stages.back(), (std::pair<int, double>{5, 1.0}));
    EXPECT_EQ(TempDir::Read(env.dir / "out/third.html"), "");

    // a file that cannot be made: false, the tip, no running export
    stages.clear();
    EXPECT_FALSE(Start("missing-folder/x.html"));
    EXPECT_FALSE(MessageExporter::IsRunning());
    EXPECT_EQ(tips, std::vector<std::string>{"Can not open file,please reselect another one"});
    EXPECT_TRUE(stages.empty());
}

TEST(MessageExporterCp936, KeepsEveryCharacter) {
    EXPECT_EQ(MessageExporter::ToCp936(u"a\nb"), "a\r\nb");
    EXPECT_EQ(MessageExporter::ToCp936(u"?"), "?");
    EXPECT_EQ(MessageExporter::ToCp936(u"中😀?"), encoding::Utf16ToAnsi(u"中") + "&#128512;?");
    EXPECT_EQ(MessageExporter::ToCp936(u"\U0001F44D\U0001F3FD"), "&#128077;&#127997;");
}

}  // namespace message_exporter_test
