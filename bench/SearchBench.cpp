// Incremental contact search while typing, over the test company's 20,000 members (most with Chinese
// names, their full pinyin and initials): each keystroke of "zhangs", "zs", the keypad digits of
// "zhangshu" and a text no one matches runs the search module's member search with every filter (name,
// full pinyin, initials, keypad, numbers), against a plain substring scan of the same keyword over the
// same upper-cased names in the same run, in alternating rounds. "Limit50" stops at 50 hits as the
// search box asks; "Complete" finds every hit, a full pass per keystroke. Prints the time per keystroke
// (goal below 16 ms, one frame) and the ratio (search module / plain scan).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Module/Search/Search.h"
#include "Module/Service/Data_UserSession.h"
#include "base/StringHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/server/OrgFixture.h"
#include "tests/support/FixtureCards.h"
#include "tests/support/SignedInUser.h"

namespace {

CString W(const std::string& s) { return StringHelper::Utf8ToCString(s.c_str()); }

std::vector<VCard> Cards(const kxtest::OrgFixture& org) {
    std::vector<VCard> cards;
    for (const auto& m : org.members) cards.push_back(FixtureCard(m));
    return cards;
}

// Every prefix of each typed text, in typing order.
std::vector<CString> Keystrokes() {
    std::vector<CString> keys;
    for (const char16_t* typed : {u"zhangs", u"zs", u"94264748", u"qxqxqx"}) {
        const CString text(typed);
        for (int n = 1; n <= text.GetLength(); ++n) keys.push_back(text.Left(n));
    }
    return keys;
}

struct World {
    World() {
        RegisterModuleOf<ISearch, CSearch>();
        search = ModuleSingleton<CSearch>::Get();
        const kxtest::OrgFixture org = kxtest::OrgFixture::Generate();
        search->SetOrgCards(Cards(org));
        for (const auto& m : org.members) {
            CString name = W(m.name);
            name.MakeUpper();
            names.push_back(name);
        }
    }
    SignedInUser user;
    CSearch* search = nullptr;
    std::vector<CString> names;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        kxbench::AtRunEnd([w] { delete w; });  // its temp folder goes with it
        return w;
    }();
    return *world;
}

void Typing(benchmark::State& state, int limit) {
    World& w = TheWorld();
    const std::vector<CString> keys = Keystrokes();
    std::size_t hits = 0, plainHits = 0;
    kxbench::SideBySide(
        state, static_cast<long>(keys.size()),
        [&] {
            for (const CString& key : keys) {
                std::vector<FilterMatch> found;
                w.search->SearchMembers(key, found, limit, 0x3F, ISearch::kSourceOrg, CString());
                hits += found.size();
            }
        },
        [&] {
            for (const CString& key : keys) {
                CString upper = key;
                upper.MakeUpper();
                for (const CString& name : w.names) plainHits += name.Find(upper) >= 0;
            }
        });
    state.counters["hits_per_keystroke"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations() * keys.size());
    benchmark::DoNotOptimize(plainHits);
}

void BM_TypingLimit50(benchmark::State& state) { Typing(state, 50); }
void BM_TypingComplete(benchmark::State& state) { Typing(state, 1 << 30); }

BENCHMARK(BM_TypingLimit50)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TypingComplete)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
