// The pictures of list entries and the splitting of message texts, side by side with the same job done
// plainly in the same run, in alternating rounds:
// - NewNamePicture: a person's picture resolved for a name never drawn before (no stored picture:
//   drawn on its background and saved in the head-logo folder), query to file, against the same picture
//   drawn and saved straight with cairo and pango (platform/soui/testing/TextPictureReference).
// - CachedNamePicture: the same query for a name drawn before (goal: under 50 µs), against testing that
//   the file is there.
// - ListOf2000: the pictures of a 2,000-member list, a third stored (the avatar controller's memory), a
//   third drawn before, a third the default image, every one resolved (goal: within one 16 ms frame),
//   against the same three answers looked up plainly (a map, a file test, a path).
// - SplitMessages: the texts of 1,000 messages holding base emoticon codes and emoji split into items,
//   with the emoticons the build draws (res/smiley of the build), against a plain scan finding the same
//   codes (a search per base code, and per emoji start the longest stored sequence in a hash set).
// Prints the time per entry and the ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IModule.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/EmoticonSet.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/soui/testing/TextPictureReference.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

// The avatar controller's memory cache, as the real one answers from it.
class CachedAvatars : public IAvatarCtrl, public ModuleImpl<CachedAvatars> {
public:
    void SetAvatars(const std::vector<std::pair<CString, CString>>&) override {}
    void SetAvatar(const CString&, const CString&) override {}
    void SendAvatar(const CString&, SendCallback, AsyContext* context) override { delete context; }
    bool GetAvatar(const CString& id, AvatarEntry& entry) override {
        wanted.insert(id);
        auto it = pictures.find(id);
        if (it == pictures.end()) return false;
        entry = it->second;
        return true;
    }
    void GetOriginalAvatar(const CString&, SendCallback, AsyContext* context) override { delete context; }

    std::map<CString, AvatarEntry> pictures;
    std::set<CString> wanted;
};

struct World {
    World() {
        env.Set("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf");
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IAvatarCtrl, CachedAvatars>();
        env.LoadModules<AppEnvironment::Threads::None>();
        avatars = ModuleSingleton<CachedAvatars>::s_instance;
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image");
        headLogo = env.dir / "HeadLogo/";
        reference = env.dir / "reference/";
        fs::create_directories(headLogo);
        fs::create_directories(reference);
        GetUserFolders().bareJid = u"me@kx.test";
        GetUserFolders().headLogoFolder = W(headLogo);
        background = U(GetAppPaths().rootFolder) + "res/image/bg_head.png";
    }
    // A two-character Chinese name of its own for each number.
    static CString Name(int n) {
        CString name;
        name += static_cast<char16_t>(0x4E00 + n / 900);
        name += static_cast<char16_t>(0x4E00 + 900 + n % 900);
        return name;
    }
    AppEnvironment env;
    CachedAvatars* avatars = nullptr;
    std::string headLogo, reference, background;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        kxbench::AtRunEnd([w] { delete w; });  // its temp folder goes with it
        return w;
    }();
    return *world;
}

AvatarQuery PersonQuery(const CString& id, const CString& name) {
    AvatarQuery query;
    query.id = id;
    query.SetUserDefault();
    query.flags |= AvatarFromName;
    query.name = name;
    query.gender = 1;
    return query;
}

void BM_NewNamePicture(benchmark::State& state) {
    World& w = TheWorld();
    // each round a name neither side has drawn (the sides take turns going first, so each finds the
    // other's glyphs in pango's caches as often); the count goes on over the library's runs of the function
    static int next = 0;
    CString name;
    std::size_t bytes = 0;
    kxbench::SideBySide(
        state, 1, [&] { name = World::Name(next++); },
        [&] {
            CString path;
            if (!CommonAvatar::ResolveAvatarPath(PersonQuery(u"p@kx.test", name), path)) state.SkipWithError("not drawn");
            bytes += path.GetLength();
        },
        [&] {
            const std::string utf8 = U(name);
            if (!souitest::DrawTextOnPictureDirectly(w.background, utf8, "Noto Sans CJK SC", 40, 80, 45,
                                                     w.reference + utf8 + "_male"))
                state.SkipWithError("reference not drawn");
        });
    benchmark::DoNotOptimize(bytes);
}

void BM_CachedNamePicture(benchmark::State& state) {
    World& w = TheWorld();
    const AvatarQuery query = PersonQuery(u"p@kx.test", u"缓存");
    CString path;
    CommonAvatar::ResolveAvatarPath(query, path);
    const std::string file = U(path);
    std::size_t found = 0;
    kxbench::SideBySide(
        state, 1000,
        [&] {
            for (int i = 0; i < 1000; ++i) found += CommonAvatar::ResolveAvatarPath(query, path);
        },
        [&] {
            struct stat st;
            for (int i = 0; i < 1000; ++i) found += ::stat(file.c_str(), &st) == 0;
        });
    benchmark::DoNotOptimize(found);
    (void)w;
}

void BM_ListOf2000(benchmark::State& state) {
    World& w = TheWorld();
    struct Member {
        CString id, name;
    };
    std::vector<Member> members;
    for (int i = 0; i < 2000; ++i) {
        Member m{FormatW(u"u%05d@kx.test", i), CString()};
        if (i % 3 == 0) {
            const CString file = FormatW(u"%032d", i);
            w.avatars->pictures[m.id] = AvatarEntry{m.id, file, W(w.headLogo) + file};
        } else if (i % 3 == 1) {
            m.name = World::Name(100000 + i);
        }
        members.push_back(std::move(m));
    }
    // drawn once, before the rounds: every picture cached
    for (const Member& m : members) {
        AvatarFields fields;
        CommonAvatar::ResolveAvatar(PersonQuery(m.id, m.name), fields.path, fields.key, fields.kind);
    }
    const std::string defaultPath = U(GetAppPaths().rootFolder) + "res/image/head_default.png";
    std::size_t seen = 0;
    kxbench::SideBySide(
        state, static_cast<long>(members.size()),
        [&] {
            for (const Member& m : members) {
                AvatarFields fields;
                CommonAvatar::ResolveAvatar(PersonQuery(m.id, m.name), fields.path, fields.key, fields.kind);
                seen += fields.path.GetLength();
            }
        },
        [&] {
            struct stat st;
            for (const Member& m : members) {
                auto it = w.avatars->pictures.find(m.id);
                if (it != w.avatars->pictures.end()) {
                    seen += it->second.Path.GetLength();
                } else if (!m.name.IsEmpty() &&
                           ::stat((w.headLogo + U(m.name.Right(2)) + "_male").c_str(), &st) == 0) {
                    seen += 1;
                } else {
                    seen += defaultPath.size();
                }
            }
        });
    benchmark::DoNotOptimize(seen);
}

// 1,000 message texts: words, base codes and emoji of every kind, from a fixed seed.
std::vector<CString> Messages() {
    const std::vector<CString> words = {u"好的", u"明天上午开会", u"收到", u"please check the file", u"ok",
                                        u"谢谢大家", u"see https://kx.test/ok/page", u"周报已发", u"lunch?"};
    const std::vector<CString> emoji = {u"😀", u"👍", u"👍🏽", u"❤️", u"🎉", u"👨‍👩‍👧", u"🇨🇳", u"1⃣", u"☺", u"🙏🏻"};
    std::vector<CString> codes;
    for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons()) codes.push_back(r.code);
    std::mt19937 random(7);
    std::vector<CString> texts;
    for (int i = 0; i < 1000; ++i) {
        CString text;
        const int parts = 3 + static_cast<int>(random() % 6);
        for (int p = 0; p < parts; ++p) {
            const unsigned kind = random() % 4;
            if (kind <= 1) text += words[random() % words.size()];
            else if (kind == 2) text += codes[random() % codes.size()];
            else text += emoji[random() % emoji.size()];
        }
        texts.push_back(text);
    }
    return texts;
}

void BM_SplitMessages(benchmark::State& state) {
    World& w = TheWorld();
    // the emoji the build drew and the base codes of the source tree (once: the function runs again for
    // each length of run the library tries)
    const fs::path smiley = w.env.dir / "smiley";
    if (!fs::exists(smiley)) {
        fs::create_directories(smiley / "base");
        fs::copy_file(KX_SOURCE_DIR "/res/smiley/base/config.xml", smiley / "base/config.xml");
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley/emoji", smiley / "emoji");
        EmoticonSet::LoadFrom(W(smiley.string() + "/"));
    }
    if (EmoticonSet::GetEmojisByName().empty()) return state.SkipWithError("no emoji pictures in the build");
    const std::vector<CString> texts = Messages();
    std::vector<std::u16string> codes;
    for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons()) codes.push_back(r.code.Str());
    std::unordered_set<std::u16string> sequences;
    std::size_t longest = 0;
    for (const auto& [name, record] : EmoticonSet::GetEmojisByName()) {
        sequences.insert(record.code.Str());
        longest = std::max<std::size_t>(longest, record.code.GetLength());
    }
    std::size_t ours = 0, theirs = 0;
    kxbench::SideBySide(
        state, static_cast<long>(texts.size()),
        [&] {
            for (const CString& text : texts) {
                std::vector<ImItem> items;
                CommonCall::SplitTextToItems(text, items);
                ours += items.size();
            }
        },
        [&] {
            for (const CString& text : texts) {
                const std::u16string_view t = text.View();
                for (const std::u16string& code : codes)
                    for (std::size_t at = t.find(code); at != std::u16string_view::npos; at = t.find(code, at + 1)) ++theirs;
                for (std::size_t i = 0; i < t.size(); ++i) {
                    const char16_t c = t[i];
                    if (!((c >= 0xD800 && c <= 0xDBFF) || (c >= 0x2000 && c <= 0x3300) || c == 0xA9 || c == 0xAE ||
                          (i + 1 < t.size() && t[i + 1] == 0x20E3)))
                        continue;
                    for (std::size_t n = std::min(longest, t.size() - i); n > 0; --n)
                        if (sequences.count(std::u16string(t.substr(i, n)))) {
                            ++theirs;
                            i += n - 1;
                            break;
                        }
                }
            }
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
}

BENCHMARK(BM_NewNamePicture)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_CachedNamePicture)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_ListOf2000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SplitMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
