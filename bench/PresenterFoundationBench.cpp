// The presenter foundation's three figures, each side by side with a reference doing the same job in
// the same run:
// - RecentList: the name, second line, icon and picture of each entry of a 1,000-conversation recent
//   list of every kind (users, visitors, chat rooms, public accounts, consult conversations, companies,
//   applications, personal contacts, WeChat accounts, the notifications), over the in-memory doubles of
//   the controllers and with the pictures cached (one pass before), against plain map lookups of the same
//   four records. The goal is one 16 ms frame for the whole list: the counter "list_ms" gives it.
// - ClickToSound: AudioPlayer::Play of a 60 s AMR clip (converted to WAV, copied to "Play.wav", opened
//   through MCI) until GStreamer's position moves, against GStreamer opening the converted WAV straight
//   and playing it until its position moves. Goal under 150 ms: the counter "click_ms".
// - CompressLargeImage: a 12000 x 4000 JPEG reduced to 6000 x 2000 beside itself, against Magick++
//   reading (with the JPEG decoder's size hint), scaling and writing it alone.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Group/testing/InMemoryGroupCtrl.h"
#include "Module/LocalContacts/testing/InMemoryLocalContacts.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/InMemoryApplications.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/InMemoryPublicAccounts.h"
#include "Module/Status/testing/InMemoryStatusCtrl.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/LargeImages.h"
#include "base/media/AmrCodec.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/WatchedGStreamer.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/gdi/ImageFiles.h"
#include "tests/support/AppEnvironment.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    CString name, second, icon, picture;
};

struct World {
    World() {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<ILocalContactsCtrl, InMemoryLocalContacts>();
        RegisterModuleOf<IGroupCtrl, InMemoryGroupCtrl>();
        RegisterModuleOf<IStatusCtrl, InMemoryStatusCtrl>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        RegisterModuleOf<ICtrl_PublicAccount, InMemoryPublicAccounts>();
        RegisterModuleOf<ICtrl_Application, InMemoryApplications>();
        env.LoadModules<AppEnvironment::Threads::None>();
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image");
        GetUserFolders().bareJid = u"me@kx.test";
        GetUserFolders().domain = u"kx.test";
        Fill();
    }

    static CString N(const char16_t* prefix, int n) { return CString(prefix) + W(std::to_string(n)); }

    // 100 conversations of each of nine kinds and the notifications, interleaved as a recent list is.
    void Fill() {
        auto& org = *ModuleSingleton<InMemoryOrgCtrl>::s_instance;
        auto& groups = *ModuleSingleton<InMemoryGroupCtrl>::s_instance;
        auto& accounts = *ModuleSingleton<InMemoryPublicAccounts>::s_instance;
        auto& apps = *ModuleSingleton<InMemoryApplications>::s_instance;
        auto& contacts = *ModuleSingleton<InMemoryLocalContacts>::s_instance;
        for (int i = 0; i < 100; ++i) {
            const CString user = N(u"u", i) + u"@kx.test", visitor = N(u"v", i) + u"@xqvisitor.kx.test";
            for (const CString& id : {user, visitor}) {
                VCard card;
                card.Id = id;
                card.AddAttr(u"name", u"", N(u"名字", i));
                card.AddAttr(u"signature", u"", N(u"签名", i));
                card.AddAttr(u"avatar", u"", N(u"eimfs://u", i));
                org.AddVCard(std::move(card));
            }
            GroupInfo room;
            room.Id = N(u"r", i) + u"@xqconference.kx.test";
            room.Subject = N(u"项目组", i);
            room.Description = N(u"周会", i);
            room.Icon = N(u"eimfs://r", i);
            groups.AddGroup(room);
            PublicAccountInfo account;
            account.jid = N(u"pa", i) + u"@dururodi.kx.test";
            account.name = N(u"新闻", i);
            account.icon = N(u"eimfs://pa", i);
            account.description = N(u"每日新闻", i);
            accounts.accounts.push_back(account);
            TenementNode& company = org.AddTenement(N(u"t", i));
            company.Name = company.ShortName = N(u"公司", i);
            company.Icon = N(u"eimfs://t", i);
            AppInfo app;
            app.jid = N(u"a", i) + u"@raroz.kx.test";
            app.name = N(u"审批", i);
            app.icon = N(u"eimfs://a", i);
            apps.Add(app);
            contacts.contacts.push_back({N(u"", i + 1) + u"@localContcats", N(u"老王", i), u"lw", u"laowang",
                                         N(u"139", 10000000 + i)});

            ids.push_back(user);
            ids.push_back(room.Id);
            ids.push_back(account.jid);
            ids.push_back(account.jid + u"~" + user);
            ids.push_back(N(u"t", i) + u"@xqcorp.kx.test");
            ids.push_back(app.jid);
            ids.push_back(visitor);
            ids.push_back(N(u"", i + 1) + u"@localContcats");
            ids.push_back(N(u"w", i) + u"@wxpublicaccount.kx.test");
            ids.push_back(i == 0 ? CString(u"NtyId") : N(u"u", 100 + i) + u"@kx.test");
        }
    }

    AppEnvironment env;
    std::vector<CString> ids;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        kxbench::AtRunEnd([w] { delete w; });
        return w;
    }();
    return *world;
}

Row Entry(const CString& id) {
    Row row{CommonCall::GetSessionName(id), CommonCall::GetSessionDescription(id), CommonCall::GetSessionIcon(id), {}};
    TwoStringRecord record;
    if (CommonCall::GetSessionAvatar(id, record)) row.picture = record.avatar.path;
    return row;
}

std::size_t Length(const Row& row) {
    return row.name.GetLength() + row.second.GetLength() + row.icon.GetLength() + row.picture.GetLength();
}

void BM_RecentList(benchmark::State& state) {
    World& w = TheWorld();
    // the pictures cached, and the records the reference reads
    std::map<CString, Row> records;
    for (const CString& id : w.ids) records[id] = Entry(id);
    std::size_t ours = 0, theirs = 0;
    double clientSeconds = 0;
    long rounds = 0;
    kxbench::SideBySide(
        state, static_cast<long>(w.ids.size()),
        [&] {
            const double s = kxbench::Seconds([&] {
                for (const CString& id : w.ids) ours += Length(Entry(id));
            });
            clientSeconds += s;
            ++rounds;
            return s;
        },
        [&] {
            for (const CString& id : w.ids) theirs += Length(records.find(id)->second);
        });
    if (ours != theirs) state.SkipWithError("the two sides read different records");
    state.counters["list_ms"] = rounds ? clientSeconds / rounds * 1000 : 0;
}

using kxbench::WatchedGStreamer;

// Until the player's position moved (bounded at 5 s).
bool UntilItPlays(sound::IPlayer* player) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (player && player->PositionMs() <= 0)
        if (std::chrono::steady_clock::now() > end) return false;
    return player != nullptr;
}

void BM_ClickToSound(benchmark::State& state) {
    TempDir dir;
    if (!qelsiptest::WriteTone(dir / "tone.wav", 440, 60) || AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "voice.amr")) != 3000) {
        state.SkipWithError("the clip could not be made");
        return;
    }
    AmrCodec::AmrToWav(W(dir / "voice.amr"), W(dir / "straight.wav"));
    WatchedGStreamer backend;
    sound::SetPlayerBackendForTesting(&backend);
    AudioPlayer* player = AudioPlayer::GetInstance();
    double clickSeconds = 0;
    long rounds = 0;
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            backend.last = nullptr;
            const double s = kxbench::Seconds([&] {
                ok = player->Play(u"m1", W(dir / "voice.amr"), u"bench") && UntilItPlays(backend.last) && ok;
            });
            player->Stop(u"m1");
            clickSeconds += s;
            ++rounds;
            return s;
        },
        [&] {
            std::unique_ptr<sound::IPlayer> straight;
            const double s = kxbench::Seconds([&] {
                sound::OpenError error;
                straight = backend.real->Open(dir / "straight.wav", [](bool) {}, error);
                ok = straight && straight->Play() && UntilItPlays(straight.get()) && ok;
            });
            straight.reset();
            return s;
        });
    AudioPlayer::DestroyInstance();
    sound::SetPlayerBackendForTesting(nullptr);
    if (!ok) state.SkipWithError("a clip did not play");
    state.counters["click_ms"] = rounds ? clickSeconds / rounds * 1000 : 0;
}

void BM_CompressLargeImage(benchmark::State& state) {
    TempDir dir;
    const std::string source = dir / "wide.jpg", reduced = dir / "wide_compress.jpg", reference = dir / "ref.jpg";
    kxtest::MakePhoto(source, 12000, 4000);
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            fs::remove(reduced);
            fs::remove(reference);
        },
        [&] { ok = U(CommonCall::CompressLargeImage(W(source))) == reduced && ok; },
        [&] {
            try {
                Magick::Image picture;
                picture.quiet(true);
                picture.defineValue("jpeg", "size", "6000x2000");
                picture.read(source);
                Magick::Geometry size(6000, 2000);
                size.aspect(true);
                picture.scale(size);
                picture.write(reference);
            } catch (const Magick::Exception& e) {
                ok = false;
            }
        });
    if (!ok) state.SkipWithError("a side failed");
}

BENCHMARK(BM_RecentList)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_ClickToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CompressLargeImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
