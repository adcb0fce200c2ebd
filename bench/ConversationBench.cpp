// The recent-conversation list with 10,000 conversations: one update (a message merged into a
// conversation, the list sorted again, the change announced and handed to the store) against the same
// job done plainly on a vector in the same run (a linear lookup, the fields copied, std::stable_sort
// with the same order), rounds of both sides taking turns. The counters give the time per update
// (client_ns, reference_ns), its share of a 16 ms frame and the ratio (list / reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"

namespace {

constexpr int kConversations = 10000;
constexpr std::int64_t kStart = 1700000000000000LL;  // microseconds

// Writes go nowhere: the store's own cost is on its thread, not the user interface's.
class DiscardingStore : public IConversationStorage, public ModuleImpl<DiscardingStore> {
public:
    int Get(GetCallback, AsyContext* context) override { return Drop(context); }
    int Set(const std::vector<ConversationInfo>& entries, Callback, AsyContext* context) override {
        benchmark::DoNotOptimize(entries.data());
        return Drop(context);
    }
    int Del(const std::vector<CString>&, Callback, AsyContext* context) override { return Drop(context); }
    int Clr(Callback, AsyContext* context) override { return Drop(context); }

private:
    static int Drop(AsyContext* context) {
        delete context;
        return 1;
    }
};

// 10,000 conversations of a year, one in fifty pinned, and the order in which messages arrive.
struct Data {
    Data() {
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int64_t> time(0, 365LL * 86400 * 1000000);
        for (int i = 0; i < kConversations; ++i) {
            ConversationInfo entry;
            entry.Id = StringHelper::Utf8ToCString(("user" + std::to_string(i) + "@kx.test").c_str());
            entry.InnerId = entry.Id;
            entry.Content = u"a preview of the last message of this conversation";
            entry.IsTop = i % 50 == 0;
            entry.Time = TimeHelper::ToTime(kStart + time(random));
            entries.push_back(entry);
        }
        std::uniform_int_distribution<int> who(0, kConversations - 1);
        for (int i = 0; i < 4096; ++i) arrivals.push_back(who(random));
    }
    std::vector<ConversationInfo> entries;
    std::vector<int> arrivals;
};

const Data& Conversations() {
    static const Data data;
    return data;
}

// The message of update i: into conversation arrivals[i], later than everything before.
ConversationInfo Arrival(const Data& data, std::int64_t i) {
    ConversationInfo entry = data.entries[data.arrivals[i % data.arrivals.size()]];
    entry.IsTop = false;
    entry.Content = u"a new message";
    entry.Time = TimeHelper::ToTime(kStart + 366LL * 86400 * 1000000 + i * 1000);
    return entry;
}

constexpr long kUpdatesPerRound = 16;

void BM_ListUpdate(benchmark::State& state) {
    const Data& data = Conversations();
    RegisterModuleOf<IConversationStorage, DiscardingStore>();
    ConversationCtrl list;
    list.Load();
    list.Update(data.entries, false);
    std::vector<ConversationInfo> reference = data.entries;
    std::stable_sort(reference.begin(), reference.end(), &ConversationInfo::Before);
    std::int64_t ours = 0, theirs = 0;
    kxbench::SideBySide(
        state, kUpdatesPerRound,
        [&] {
            for (long n = 0; n < kUpdatesPerRound; ++n) {
                const ConversationInfo message = Arrival(data, ours++);
                if (!list.Update({message}, false)) state.SkipWithError("not merged");
            }
        },
        [&] {
            for (long n = 0; n < kUpdatesPerRound; ++n) {
                const ConversationInfo message = Arrival(data, theirs++);
                auto it = std::find_if(reference.begin(), reference.end(),
                                       [&](const ConversationInfo& e) { return e.Id == message.Id; });
                it->InnerId = message.InnerId;
                it->Type = message.Type;
                it->Content = message.Content;
                it->Time = message.Time;
                std::stable_sort(reference.begin(), reference.end(), &ConversationInfo::Before);
                benchmark::DoNotOptimize(reference.data());
            }
        });
    if (state.counters.count("client_ns")) state.counters["frame_%"] = state.counters["client_ns"] / 16e6 * 100;
    std::vector<ConversationInfo> all;
    list.GetAll(all);
    if (all.size() != kConversations) state.SkipWithError("lost entries");
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
}

BENCHMARK(BM_ListUpdate)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
