// The presenter helpers that lists call once per entry, side by side with the same job done plainly in
// the same run, in alternating rounds:
// - ContactListOrder: the test company's 20,000 members ordered for a contact list with
//   CommonCall::ComparePresenceThenPinyin (each comparison looks up both presences and both cards' short
//   pinyin, as the helper does), against std::stable_sort of the same members on keys computed
//   beforehand (online flag, pinyin mapped so that plain comparison gives the same order); the two
//   orders are checked to be equal.
// - NamesWithShortPinyin: the name and short pinyin of each of the 20,000 members through
//   CommonCall::GetUserName and GetUserShortPinyin, against reading the same two attributes of the
//   same cards straight from the card map.
// - FormatImTime: the 1,000 times of a chat (a year of messages, the last ones today and yesterday)
//   through CommonCall::FormatImTime, against Poco's formatter alone with one fixed format.
// - CallListFold: CommonCall::GetCallRecord folding the newest 1,000 of 10,000 call records (500 parties,
//   a few conference lines) from the call controller's copy into the call list, against a plain loop
//   over a copy of the same records keeping each party's newest record in a map (the goal: under 16 ms a
//   fold).
// The cards and presences live in the in-memory doubles of the directory and the presence controller,
// kept as the real controllers keep them (maps by JID). Prints the time per entry and the ratio.
#include <benchmark/benchmark.h>

#include <Poco/DateTimeFormatter.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Status/testing/InMemoryStatusCtrl.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonCall.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/server/OrgFixture.h"
#include "tests/support/FixtureCards.h"
#include "tests/support/SignedInUser.h"

namespace {

struct World {
    World() {
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<IStatusCtrl, InMemoryStatusCtrl>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        org = ModuleSingleton<InMemoryOrgCtrl>::Get();
        calls = ModuleSingleton<ScriptedCallCtrl>::Get();
        status = ModuleSingleton<InMemoryStatusCtrl>::Get();
        const kxtest::OrgFixture fixture = kxtest::OrgFixture::Generate();
        std::mt19937 random(11);
        for (const auto& m : fixture.members) {
            VCard card = FixtureCard(m);
            ids.push_back(card.Id);
            org->AddVCard(std::move(card));
            // about a fifth online, a few on a mobile device only
            if (random() % 5 == 0) status->SetPresence(ids.back(), random() % 4 ? u"kx" : u"KX_Mobile", 1);
        }
    }
    SignedInUser user;
    InMemoryOrgCtrl* org = nullptr;
    InMemoryStatusCtrl* status = nullptr;
    ScriptedCallCtrl* calls = nullptr;
    std::vector<CString> ids;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        kxbench::AtRunEnd([w] { delete w; });  // its temp folder goes with it
        return w;
    }();
    return *world;
}

// The reference's key: letters 1-26 and digits 27-36 in place of the characters, so that a plain
// comparison orders as CompareLettersFirst does.
struct ContactKey {
    bool online;
    bool hasPinyin;
    std::u16string letters;
    bool operator<(const ContactKey& o) const {
        if (online != o.online) return online;
        if (hasPinyin != o.hasPinyin) return hasPinyin;
        return letters < o.letters;
    }
};

ContactKey KeyOf(World& w, const CString& id) {
    ContactKey key{false, false, {}};
    const UserPresence* presence = w.status->GetStatus(id, false);
    key.online = presence && presence->IsOnline();
    const VCard* card = w.org->GetVCard(id, false);
    CString pinyin = card ? CommonCall::GetVCardShortPinyin(*card) : CString(u"wzyh");
    std::vector<CString> alternatives;
    StringHelper::Split(u",", pinyin, alternatives);
    if (alternatives.size() >= 2) pinyin = alternatives.front();
    key.hasPinyin = !pinyin.IsEmpty();
    for (char16_t c : pinyin.View()) {
        if (c >= u'a' && c <= u'z') key.letters += static_cast<char16_t>(c - u'a' + 1);
        else if (c >= u'A' && c <= u'Z') key.letters += static_cast<char16_t>(c - u'A' + 1);
        else if (c >= u'0' && c <= u'9') key.letters += static_cast<char16_t>(c - u'0' + 27);
    }
    return key;
}

void BM_ContactListOrder(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<CString> ours, theirs;
    std::vector<std::pair<ContactKey, CString>> keyed;
    for (const CString& id : w.ids) keyed.emplace_back(KeyOf(w, id), id);
    kxbench::SideBySide(
        state, static_cast<long>(w.ids.size()),
        [&] {
            ours = w.ids;
            theirs.clear();
        },
        [&] { std::stable_sort(ours.begin(), ours.end(), CommonCall::ComparePresenceThenPinyin); },
        [&] {
            std::vector<std::pair<ContactKey, CString>> sorted = keyed;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& entry : sorted) theirs.push_back(std::move(entry.second));
        });
    if (ours != theirs) state.SkipWithError("the two orders differ");
}

void BM_NamesWithShortPinyin(benchmark::State& state) {
    World& w = TheWorld();
    std::size_t ours = 0, theirs = 0;
    kxbench::SideBySide(
        state, static_cast<long>(w.ids.size()),
        [&] {
            for (const CString& id : w.ids)
                ours += CommonCall::GetUserName(id).GetLength() + CommonCall::GetUserShortPinyin(id).GetLength();
        },
        [&] {
            for (const CString& id : w.ids) {
                auto it = w.org->cards.find(id);
                const CString name = it->second->GetAttr(u"name");
                const CString pinyin = it->second->GetAttr(u"short_py");
                theirs += name.GetLength() + pinyin.GetLength();
            }
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
}

void BM_FormatImTime(benchmark::State& state) {
    TheWorld();
    // 1,000 messages of a year, in time order, the last ones of yesterday and today
    const std::int64_t now = TimeHelper::ToTimestamp(TimeHelper::Now());
    std::vector<Poco::LocalDateTime> times;
    constexpr std::int64_t kYearMicros = 365LL * 86400 * 1000000;
    for (std::int64_t i = 999; i >= 0; --i) times.push_back(TimeHelper::ToTime(now - i * i * (kYearMicros / (999 * 999))));
    std::size_t ours = 0, theirs = 0;
    kxbench::SideBySide(
        state, static_cast<long>(times.size()),
        [&] {
            for (const auto& t : times) ours += CommonCall::FormatImTime(t, 1).GetLength();
        },
        [&] {
            for (const auto& t : times) theirs += Poco::DateTimeFormatter::format(t, "%Y-%m-%d %H:%M").size();
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
}

void BM_CallListFold(benchmark::State& state) {
    World& w = TheWorld();
    std::mt19937 random(7);
    w.calls->records.clear();
    for (int i = 0; i < 10000; ++i) {
        CallRecord r;
        const std::string n = std::to_string(i);
        r.Id = StringHelper::Utf8ToCString(("call-" + n).c_str());
        const int party = static_cast<int>(random() % 500);
        if (party % 3) r.UserId = w.ids[static_cast<size_t>(party)];
        r.Number = StringHelper::Utf8ToCString(((party % 50 == 0 ? "88met" : "1380000") + std::to_string(party)).c_str());
        r.StartTime = 1700000000 + static_cast<std::int64_t>(random() % 10000000);
        r.TimeLen = static_cast<int>(random() % 600);
        r.Type = static_cast<int>(random() % 4);
        w.calls->records.push_back(r);
    }
    std::size_t ours = 0, theirs = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            CallList list;
            CommonCall::GetCallRecord(list, 1000);
            ours += list.size();
        },
        [&] {
            const std::vector<CallRecord> copy = w.calls->GetAllCallRecords();
            std::map<CString, const CallRecord*> newest;
            for (const CallRecord& r : copy) {
                const CallRecord*& kept = newest[r.UserId.IsEmpty() ? r.Number : r.UserId];
                if (!kept || kept->StartTime < r.StartTime) kept = &r;
            }
            theirs += newest.size();
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
}

BENCHMARK(BM_CallListFold)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ContactListOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NamesWithShortPinyin)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FormatImTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
