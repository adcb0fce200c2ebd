// Recycling of old messages through the message controller that owns it: the server's settings, the
// unread and read passes over the real message store, the conversation list that follows, and the cache
// folders emptied without leaving the user's own folders.
#include "Module/Im/Component/ImRecycleHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "Module/Component/ImItems.h"
#include "Module/Service/IData_UserSession.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Service/Ctrl_/ImCtrlFixture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Ages are in microseconds, held in 64 bits: a minute is 60,000,000 and a day 86,400,000,000,
// which no 32-bit int can hold.
constexpr std::int64_t kMinute = 60LL * 1000000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// Runs the handler inside a working controller. A test stores messages with Keep, serves settings
// with Recycle, then compares the stored ids, the unread counts, the conversation list and the
// files on disk.
class ImRecycleHandlerTest : public ImCtrlFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, since the lines below already use ctrl and the user's
        // folders.
        ImCtrlFixture::SetUp();
        recycler = ctrl->Recycler();
        ASSERT_NE(recycler, nullptr);
        user = fs::path(U(GetUserFolders().userFolder));
    }

    // A message of `from` in the conversation, `age` microseconds old; with `file`, a file item saved
    // at that path.
    ImMsg Msg(const char* id, const char* session, std::int64_t age, const std::string& file = std::string(),
              const char* from = nullptr) {
        ImMsg msg;
        msg.Id = W(id);
        msg.SessionId = W(session);
        msg.From = W(from ? from : session);
        msg.To = u"alice@kx.test";
        // The age is counted back from the server time, not the local clock. An age of 2 * kDay
        // puts the message 172,800,000,000 microseconds before it.
        msg.DateTime = TimeHelper::ToTime(TimeHelper::ToTimestamp(VizHelper::GetServerTime()) - age);
        if (file.empty()) {
            // The text is the message's own id, so a test can tell from a conversation's Content
            // which message it shows.
            msg.CItems = {ImItems::Text(W(std::string(id) + "-t"), W(id))};
        } else {
            // The local path ties a file on disk to its message; the tests use it to see whether
            // the file goes when the message does.
            msg.CItems = {ImItem{{ImField::kType, ImType::kFile},
                                 {ImField::kId, W(std::string(id) + "-f")},
                                 {ImField::kName, u"f.bin"},
                                 {ImField::kLocalPath, W(file)}}};
        }
        return msg;
    }
    // Stored and listed; `unread` also cached as unread.
    void Keep(const ImMsg& msg, bool unread) {
        // A message that skips AddUnreadIm counts as read, which is how the tests make read ones.
        // Pump runs the queued work, so the message is settled before the next one is kept.
        ctrl->SaveMsg(msg, false, ICtrl_Im::DoneFn(), 0);
        conversations->UpdateByMsgs({msg}, false);
        if (unread) ctrl->AddUnreadIm(msg);
        Pump();
    }
    // A set makes the comparison independent of store order; an id stored twice would show up
    // once.
    std::set<std::string> Ids(const char* session) {
        std::set<std::string> ids;
        for (const ImMsg& m : Stored(W(session))) ids.insert(U(m.Id));
        return ids;
    }
    // The settings answered, and both passes run.
    void Recycle(const std::vector<std::pair<std::string, std::string>>& settings) {
        // The answer has to be in place before RequestConfig asks for it. Pump then delivers it
        // and lets the passes it starts finish.
        ServeConfig(settings);
        recycler->RequestConfig();
        Pump();
    }
    // Makes missing parent folders and returns the path as a string, ready to be passed to Msg as
    // the message's file.
    static std::string Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path.string();
    }

    // Borrowed from the controller in SetUp; the test must not delete it.
    ImRecycleHandler* recycler = nullptr;
    fs::path user;
};

// Messages 400 days old would exceed the limits used in the other tests, so their survival shows
// that an empty answer leaves both passes off.
TEST_F(ImRecycleHandlerTest, WithoutSettingsNothingIsEverDeleted) {
    Keep(Msg("u1", "bob@kx.test", 400 * kDay), true);
    Keep(Msg("r1", "bob@kx.test", 400 * kDay), false);
    const std::string picture = Touch(fs::path(U(GetUserFolders().imageTempFolder)) / "p.png");
    Recycle({});
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"r1", "u1"}));
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_FALSE(recycler->UnreadTimerPending() || recycler->ReadTimerPending()) << "a disabled pass sets no timer";
}

TEST_F(ImRecycleHandlerTest, AOneDayIdleDeletesOnlyTheOldUnreadMessagesWithTheirReceivedFiles) {
    const fs::path received = user / "FileRecv";
    const std::string oldFile = Touch(received / "old.bin"), keptFile = Touch(received / "kept.bin"),
                      loose = Touch(received / "mine.txt");
    Keep(Msg("u-old", "bob@kx.test", 2 * kDay, oldFile), true);
    Keep(Msg("u-new", "bob@kx.test", kDay / 24), true);
    // As old as u-old but read. With just the unread switch on, both the message and its file must
    // survive.
    Keep(Msg("r-old", "bob@kx.test", 2 * kDay, keptFile), false);
    Keep(Msg("c-old", "carol@kx.test", 3 * kDay), true);  // carol's only message
    // Dave loses one message of two, so his conversation stays listed, while carol's, left empty,
    // must go.
    Keep(Msg("d-unread", "dave@kx.test", 3 * kDay), true);
    Keep(Msg("d-read", "dave@kx.test", 2 * kDay), false);
    const std::string picture = Touch(fs::path(U(GetUserFolders().imageTempFolder)) / "sub/p.png"), voice = Touch(user / "temp/Voicetemp/v.amr"),
                      video = Touch(user / "temp/Videotemp/v.mp4");

    Recycle({{"msg.client.recycle.enabled", "true"}, {"msg.idleTime", "86400000"}, {"msg.recycle.interval", "3600000"}});

    // The server gives milliseconds and the handler keeps microseconds: 86400000 * 1000 =
    // 86,400,000,000, which is kDay.
    EXPECT_EQ(recycler->Settings().UnreadIdle, kDay);
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"r-old", "u-new"}));
    EXPECT_TRUE(Ids("carol@kx.test").empty());
    EXPECT_EQ(Ids("dave@kx.test"), (std::set<std::string>{"d-read"}));
    // Bob had two unread messages; u-old is gone and u-new, one hour old, remains.
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1) << "the deleted ones count as read";
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 0);
    EXPECT_EQ(conversations->Find(u"carol@kx.test"), nullptr) << "nothing left: gone from the list";
    const ConversationInfo* dave = conversations->Find(u"dave@kx.test");
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(U(dave->Content), "d-read") << "the newest message left";

    EXPECT_FALSE(fs::exists(oldFile)) << "the received file of a deleted message";
    // The kept file belongs to r-old, which stays, and the loose one to no message. Received files
    // go one by one with their messages, unlike the cache folders, which are emptied whole.
    EXPECT_TRUE(fs::exists(keptFile) && fs::exists(loose)) << "the received-files folder is not emptied";
    for (const std::string& cached : {picture, voice, video}) EXPECT_FALSE(fs::exists(cached)) << cached;
    EXPECT_TRUE(fs::is_directory(user / "temp/Voicetemp")) << "the folders stay";

    EXPECT_TRUE(recycler->UnreadTimerPending());
    EXPECT_FALSE(recycler->ReadTimerPending());
    // An hour later the next pass: u-new is not a day old yet.
    Advance(3600 * 1000);
    // The clock moved by 3600 * 1000 ms, exactly the served interval, so the pass is due and runs
    // here.
    Pump();
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"r-old", "u-new"}));
    EXPECT_TRUE(recycler->UnreadTimerPending()) << "every pass arms the next";
}

// The read message is 30 days old and the unread one a minute old. Age alone must not make the
// unread pass take a read message.
TEST_F(ImRecycleHandlerTest, NoOldUnreadMessageMeansNothingIsDeletedByTheUnreadPass) {
    Keep(Msg("r-old", "bob@kx.test", 30 * kDay), false);
    Keep(Msg("u-new", "bob@kx.test", kMinute), true);
    Recycle({{"msg.client.recycle.enabled", "true"}, {"msg.idleTime", "86400000"}});
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"r-old", "u-new"}));
}

// No idle time is served, so the thirty minutes are the handler's own limit. Ages of 31 and 29
// minutes stand on either side of it, and an unread message of 400 days shows that age does not
// matter there.
TEST_F(ImRecycleHandlerTest, TheReadPassDeletesReadMessagesOlderThanThirtyMinutesAndNoUnreadOne) {
    Keep(Msg("r-31", "bob@kx.test", 31 * kMinute), false);
    Keep(Msg("r-29", "bob@kx.test", 29 * kMinute), false);
    Keep(Msg("u-old", "bob@kx.test", 400 * kDay), true);
    Recycle({{"msg.client.recycle.enabled.read", "true"}});
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"r-29", "u-old"}));
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
    EXPECT_TRUE(recycler->ReadTimerPending());
    EXPECT_FALSE(recycler->UnreadTimerPending());
}

// Settings can also arrive as a push, without RequestConfig. The first push leaves the two-day-old
// message alone because no pass is switched on; the second switches it on and the message goes
// without waiting for a timer.
TEST_F(ImRecycleHandlerTest, APushedSwitchRunsThePassAtOnceAndAnIdleTimeAloneDoesNot) {
    Keep(Msg("u-old", "bob@kx.test", 2 * kDay), true);
    PropertyList idle{{u"msg.idleTime", u"86400000"}};
    config->PropertiesUpdated.Emit(&idle);
    Pump();
    EXPECT_EQ(Ids("bob@kx.test"), (std::set<std::string>{"u-old"}));
    PropertyList on{{u"msg.client.recycle.enabled", u"true"}};
    config->PropertiesUpdated.Emit(&on);
    Pump();
    EXPECT_TRUE(Ids("bob@kx.test").empty());
    EXPECT_TRUE(recycler->UnreadTimerPending());
    // The connection drops: no pass until the settings come again.
    viz->Disconnect(7);
    // Checked without a Pump: the timer has to be cancelled within the disconnect itself, not by
    // work queued for later.
    EXPECT_FALSE(recycler->UnreadTimerPending());
}

TEST_F(ImRecycleHandlerTest, TheSettingsAreAskedHalfAMinuteAfterTheLoginAndAFailedAnswerKeepsThem) {
    // Counts the requests for settings by a setting name in their text, so other calls of the
    // controller don't disturb the count.
    auto asked = [&] {
        return std::count_if(rpc->Calls().begin(), rpc->Calls().end(), [](const auto& call) {
            return call.text.find("msg.client.recycle.enabled.read") != std::string::npos;
        });
    };
    ServeConfig({{"msg.client.recycle.enabled", "true"}, {"msg.recycle.interval", "0"}});
    // 29000 ms is one second short of the half minute; the next 1000 ms complete it, and exactly
    // one request must follow.
    Advance(29000);
    Pump();
    EXPECT_EQ(asked(), 0);
    Advance(1000);
    Pump();
    EXPECT_EQ(asked(), 1);
    EXPECT_TRUE(recycler->Settings().UnreadEnabled);
    EXPECT_TRUE(recycler->UnreadTimerPending()) << "a zero interval still waits the shortest one";
    // From here the request fails with code -1 and an empty body. UnreadEnabled must stay true
    // rather than fall back to a default.
    rpc->ScriptPost("utils.client.getGeneralConfig", -1, "");
    recycler->RequestConfig();
    Pump();
    EXPECT_TRUE(recycler->Settings().UnreadEnabled);
}

// ---- the folders

class RecycleFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(dir.path());
        user = root / "user";
        outside = root / "outside";
        fs::create_directories(user / "FileRecv");
        fs::create_directories(user / "temp");
        fs::create_directories(outside);
    }
    // Reports whether the file could be made. Without that check, a file that was never created
    // would later pass for a deleted one.
    static bool Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        return static_cast<bool>(std::ofstream(path) << "x");
    }
    RecycleFolderJob Job() const {
        RecycleFolderJob job;
        // Each pair holds the user's folder and a folder to work on. Joining with "" adds the
        // trailing separator.
        job.FileRecv = {W((user / "").string()), W((user / "FileRecv/").string())};
        return job;
    }
    RecycleFolderJob::Folder InUser(const std::string& relative) const {
        return {W((user / "").string()), W((user / relative).string())};
    }

    TempDir dir;
    fs::path root, user, outside;
};

// Mixes legitimate targets with paths that leave the user's folder by links or by "..", then
// checks what is left on both sides.
TEST_F(RecycleFoldersTest, NothingOutsideTheUsersFoldersIsDeleted) {
    ASSERT_TRUE(Touch(outside / "precious.txt") && Touch(outside / "target.txt") && Touch(outside / "deep/x.bin"));
    fs::create_directory_symlink(outside, user / "temp/Imgtemp");  // a cache folder that leads out
    fs::create_directory_symlink(outside / "deep", user / "FileRecv/link");
    fs::create_symlink(outside / "target.txt", user / "FileRecv/l.txt");
    ASSERT_TRUE(Touch(user / "FileRecv/ok.bin") && Touch(user / "FileRecv/dir/inner.bin") &&
                Touch(user / "temp/Voicetemp/saved/mine.amr"));
    RecycleFolderJob job = Job();
    // "temp/../../outside/" climbs from temp to user, then to root, and ends in outside. The empty
    // name gives the user's folder itself; emptying that would take FileRecv/dir/inner.bin along.
    job.Folders = {InUser("temp/Imgtemp/"), InUser("temp/Voicetemp/"), InUser("temp/../../outside/"), InUser("")};
    // The save folder lies inside Voicetemp, which is itself on the list to be emptied, so it has
    // to be spared during that walk.
    job.SaveFolder = W((user / "temp/Voicetemp/saved").string());
    // The first path begins with FileRecv yet resolves to outside/precious.txt, so comparing
    // prefixes of the text is not enough. The others are a plain outside path, a file reached
    // through a linked folder, a link, a folder, and one ordinary file that must go.
    job.Files = {W((user / "FileRecv/../../outside/precious.txt").string()), W(outside.string() + "/target.txt"),
                 W((user / "FileRecv/link/x.bin").string()),  W((user / "FileRecv/l.txt").string()),
                 W((user / "FileRecv/dir").string()),         W((user / "FileRecv/ok.bin").string())};

    ImRecycleHandler::ClearCacheFolders(job);

    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "target.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep/x.bin"));
    EXPECT_TRUE(fs::exists(user / "temp/Voicetemp/saved/mine.amr")) << "the chosen save folder is not touched";
    EXPECT_TRUE(fs::exists(user / "FileRecv/dir/inner.bin")) << "never a folder";
    // symlink_status looks at the link itself. A plain exists would follow it to target.txt, which
    // is still there, if the link remained.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "FileRecv/l.txt"))) << "the link goes, not its target";
    EXPECT_FALSE(fs::exists(user / "FileRecv/ok.bin"));
}

}  // namespace
