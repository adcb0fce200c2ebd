// The presenter helpers end to end: alice signs in to the test company server, the directory loads the
// fixture company and the language packs come down; the deregistered member, the inactive member
// without a name and bob (whose position is masked) are shown as the helpers' tables say; the company's
// and a field's names come from the server's packs in Chinese and English; the message sound plays
// through GStreamer (to a sink that plays to nowhere in real time).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "Module/Org/OrgCtrl.h"
#include "Presenter/Base/CommonCall.h"
#include "platform/sound/PlaySound.h"
#include "platform/sound/PlayerBackend.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

// GStreamer, with the files it opened and the plays that reached their end.
class ObservedGStreamer : public sound::IPlayerBackend {
public:
    ObservedGStreamer() { sound::SetPlayerBackendForTesting(this); }
    ~ObservedGStreamer() override { sound::SetPlayerBackendForTesting(nullptr); }
    std::unique_ptr<sound::IPlayer> Open(const std::string& path, sound::EndCallback ended,
                                         sound::OpenError& error) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opened.push_back(path);
        }
        return m_real->Open(path, [this, ended](bool reachedEnd) {
            if (reachedEnd) ++endsReached;
            ended(reachedEnd);
        }, error);
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }
    std::atomic<int> endsReached{0};

private:
    std::unique_ptr<sound::IPlayerBackend> m_real = sound::CreateGStreamerBackend("fakesink");
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

class CommonCallIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<IFileCtrl, FileCtrl>();
            RegisterModuleOf<IFileProto, FileProto>();
            RegisterModuleOf<IFileStorage, FileStorage>();
            RegisterModuleOf<ILangCtrl, LangCtrl>();
            RegisterModuleOf<ILangStorage, LangStorage>();
        }));
        server = road.server;
        org = GetModule<IOrgCtrl>();
        langs = GetModule<ILangCtrl>();
        org->OrgLoaded.Connect(this, &CommonCallIntegrationTest::OnOrgLoaded);
        langs->TextsUpdatedSignal.Connect(this, &CommonCallIntegrationTest::OnTextsUpdated);
    }
    void TearDown() override {
        if (org) org->OrgLoaded.Disconnect(this, &CommonCallIntegrationTest::OnOrgLoaded);
        if (langs) langs->TextsUpdatedSignal.Disconnect(this, &CommonCallIntegrationTest::OnTextsUpdated);
    }
    void OnOrgLoaded() { ++orgLoaded; }
    void OnTextsUpdated() { ++textsUpdated; }

    static CString Jid(const std::string& user) { return W(user + "@localhost"); }
    // The card of the user once the directory has it (asked for by the name lookup).
    const VCard* CardOf(const std::string& user) {
        CommonCall::GetUserName(Jid(user));
        road.Until([&] { return org->GetVCard(Jid(user), false) != nullptr; });
        return org->GetVCard(Jid(user), false);
    }
    void SetLanguage(const char* setting) {
        road.env.WritePublicConfig(std::string("[AppInfo]\r\nLanguage=") + setting + "\r\n");
    }

    OrgRoad road;
    kxtest::TestServer* server = nullptr;
    IOrgCtrl* org = nullptr;
    ILangCtrl* langs = nullptr;
    int orgLoaded = 0, textsUpdated = 0;
};

TEST_F(CommonCallIntegrationTest, MembersCompaniesAndFieldsAsTheTablesSayAndTheMessageSoundPlays) {
    server->Packs().ServeLangPacks({{"org", "1",
                                     {{"org.json", U(u"{\"zh-CN\":{\"org.tenement.name.kx-t1\":\"凯斯翠克斯科技\","
                                                     u"\"vcard.tenement.position\":\"职务\"},"
                                                     u"\"en-US\":{\"org.tenement.name.kx-t1\":\"Kestrix Technology\","
                                                     u"\"vcard.tenement.position\":\"Job title\"}}")}}}});
    SetLanguage("CN");
    ASSERT_TRUE(road.SignIn());
    ASSERT_TRUE(road.Until([&] { return orgLoaded > 0 && textsUpdated > 0; })) << "no directory or no packs";
    const kxtest::OrgFixture fixture = server->Org().Snapshot();

    // the members the windows show apart
    const VCard* deregistered = CardOf(kxtest::OrgFixture::kDeregisteredMember);
    const VCard* inactive = CardOf(kxtest::OrgFixture::kInactiveMember);
    const VCard* bob = CardOf("bob");
    ASSERT_TRUE(deregistered && inactive && bob);
    EXPECT_EQ(CommonCall::GetUserName(deregistered->Id),
              u"[已注销]" + W(fixture.FindMember(kxtest::OrgFixture::kDeregisteredMember)->name));
    EXPECT_TRUE(CommonCall::IsVCardDeleted(*deregistered));
    EXPECT_EQ(CommonCall::GetUserName(inactive->Id), W(fixture.FindMember(kxtest::OrgFixture::kInactiveMember)->mobile));
    EXPECT_EQ(CommonCall::GetUserName(bob->Id), CString(u"鲍勃"));
    EXPECT_EQ(CommonCall::GetUserShortPinyin(bob->Id), CString(u"bb"));
    const CString bobsPosition = W(fixture.FindMember("bob")->posts.front().position);
    ASSERT_FALSE(bobsPosition.IsEmpty());
    EXPECT_EQ(CommonCall::GetVCardPosition(*bob, u""), bobsPosition);
    EXPECT_EQ(CommonCall::GetUserPosition(bob->Id, u""), CommonCall::MaskText(bobsPosition));  // alice sees it masked
    EXPECT_EQ(CommonCall::GetUserName(u"nobody@localhost"), CString(u"未知用户"));

    // names from the server's packs, in the interface's language
    EXPECT_EQ(CommonCall::TrTenementName(u"kx-t1"), CString(u"凯斯翠克斯科技"));
    EXPECT_EQ(CommonCall::GetVCardFieldLabel(*bob, u"position", u"kx-t1"), CString(u"职务"));
    SetLanguage("EN");
    EXPECT_EQ(CommonCall::TrTenementName(u"kx-t1"), CString(u"Kestrix Technology"));
    EXPECT_EQ(CommonCall::GetVCardFieldLabel(*bob, u"position", u"kx-t1"), CString(u"Job title"));
    EXPECT_EQ(CommonCall::TrTenementName(u"kx-t2"), CString());

    // the message sound, on the sound channel through GStreamer
    ObservedGStreamer gstreamer;
    std::filesystem::create_directories(road.env.dir / "App/res/voice");
    std::filesystem::copy_file(KX_SOURCE_DIR "/res/voice/msg.wav", road.env.dir / "App/res/voice/msg.wav");
    CommonCall::PlayMessageSound();
    EXPECT_TRUE(road.Until([&] { return gstreamer.endsReached > 0; }, 10000)) << "the sound did not play to its end";
    EXPECT_EQ(gstreamer.Opened(), std::vector<std::string>{road.env.dir / "App/res/voice/msg.wav"});
    // the next sound (its file gone: none) plays nothing
    std::filesystem::remove(road.env.dir / "App/res/voice/msg.wav");
    CommonCall::PlayMessageSound();
    sound::WaitForSoundChannel();
    EXPECT_EQ(gstreamer.endsReached, 1);
}

}  // namespace
