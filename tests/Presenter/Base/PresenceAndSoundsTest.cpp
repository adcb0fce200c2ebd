// A user's presence as one code from the presence records, and the two sounds on the sound channel over
// a player the test plays.
#include "Presenter/Base/PresenceAndSounds.h"

#include <filesystem>

#include "platform/sound/PlaySound.h"
#include "platform/sound/testing/FakePlayer.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class PresenceAndSoundsTest : public CommonCallFixture {};

TEST_F(PresenceAndSoundsTest, PresenceCodesFromTheRecords) {
    struct Case {
        std::vector<std::pair<const char16_t*, int>> resources;  // none: no record
        int code;
        bool pcAway;
    } cases[] = {
        {{}, 0, false},
        {{{u"kx", 1}}, 1, false},
        {{{u"kx", 1}, {u"KX_Mobile", 1}}, 2, false},  // desktop and mobile: mobile
        {{{u"kx", 3}}, 4, true},
        {{{u"kx", 3}, {u"tn_iOS", 1}}, 2, true},
        {{{u"kx", 0}, {u"KX_Mobile", 0}}, 0, false},  // resources gone offline
        {{{u"web", 1}}, 0, false},                    // online, but neither on the desktop nor on a mobile
    };
    int n = 0;
    for (const Case& c : cases) {
        const CString id = W("p" + std::to_string(++n) + "@kx.test");
        for (const auto& [resource, value] : c.resources) Status().SetPresence(id, resource, value);
        EXPECT_EQ(CommonCall::GetUserPresence(id), c.code) << n;
        EXPECT_EQ(CommonCall::IsUserPcAway(id), c.pcAway) << n;
    }
    // a lookup subscribes the person; a request subscribes at once
    EXPECT_EQ(Status().subscribeLookups.front(), CString(u"p1@kx.test"));
    CommonCall::RequestUserPresence(u"p9@kx.test");
    EXPECT_EQ(Status().subscribedNow, (std::vector<std::vector<CString>>{{u"p9@kx.test"}}));
}

// The first message's sound while the user-interface thread is busy: the call does not wait for its file
// to open; the key sound asked for meanwhile replaces it before it plays.
TEST_F(PresenceAndSoundsTest, EachSoundStopsTheOneBeforeWithoutWaitingForItsFileAndAMissingFilePlaysNothing) {
    sound::testing::FakePlayerBackend player;
    CommonCall::PlayMessageSound();  // not installed yet
    sound::WaitForSoundChannel();
    EXPECT_EQ(player.OpenedCount(), 0);

    std::filesystem::create_directories(env.dir / "App/res/voice");
    for (const char* name : {"msg.wav", "key.wav"})
        std::filesystem::copy_file(std::string(KX_SOURCE_DIR "/res/voice/") + name, env.dir / ("App/res/voice/" + std::string(name)));
    player.HoldOpens();
    CommonCall::PlayMessageSound();
    ASSERT_TRUE(player.WaitForHeldOpens(1)) << "the message sound waited for its file to open";
    CommonCall::PlayKeySound();
    player.ReleaseOpens();
    sound::WaitForSoundChannel();
    ASSERT_EQ(player.OpenedCount(), 2);
    EXPECT_EQ(player.PathOf(0), env.dir / "App/res/voice/msg.wav");
    EXPECT_EQ(player.Calls(0), (std::vector<std::string>{"Closed"}));
    EXPECT_EQ(player.PathOf(1), env.dir / "App/res/voice/key.wav");
    EXPECT_EQ(player.Calls(1), (std::vector<std::string>{"Play"}));
    EXPECT_EQ(player.LivePlayers(), 1);
    // the files gone: the next sound still stops the one before and plays nothing
    std::filesystem::remove_all(env.dir / "App/res/voice");
    CommonCall::PlayKeySound();
    sound::WaitForSoundChannel();
    EXPECT_EQ(player.OpenedCount(), 2);
    EXPECT_EQ(player.LivePlayers(), 0);
}

}  // namespace
