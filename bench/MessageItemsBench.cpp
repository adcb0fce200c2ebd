// The chat items of a long conversation's first open: 1,000 stored messages of mixed kinds (texts with
// base emoticon codes and emoji, pictures, voice clips, files with running and ended transfers, link
// cards, recalled messages, notices and news) turned into ChatItem records by CommonCall::ImToChatItem,
// side by side with copying the same fields into plain records (id, sender, time, kind, the content
// items as they are) in the same run. Besides the time per message and the ratio it reports:
// - longest_page_ms: the longest of the pages of 20 items a presenter builds between two turns of the
//   UI thread's loop, the UI thread's longest gap while the conversation opens (goal: under 16 ms);
// - heap_ratio: the heap held by the 1,000 chat items against the heap held by the 1,000 messages.
// The senders' cards, the transfer records and the emoticons live in the doubles of the directory, the
// message controller and the emoticon controller; base codes and emoji are the build's.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Group/testing/InMemoryGroupCtrl.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/MessageItems.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 1000;
constexpr int kPage = 20;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct World {
    World() {
        env.Set("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf");
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<IGroupCtrl, InMemoryGroupCtrl>();
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = u"me@kx.test";
        const fs::path smiley = env.dir / "smiley";
        fs::create_directories(smiley / "base");
        fs::copy_file(KX_SOURCE_DIR "/res/smiley/base/config.xml", smiley / "base/config.xml");
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley/emoji", smiley / "emoji");
        EmoticonSet::LoadFrom(W(smiley.string() + "/"));
        InMemoryOrgCtrl& org = *ModuleSingleton<InMemoryOrgCtrl>::Get();
        for (int i = 0; i < 8; ++i) {
            VCard card;
            card.Id = W("user" + std::to_string(i) + "@kx.test");
            card.AddAttr(u"name", u"", W("同事" + std::to_string(i)));
            org.AddVCard(std::move(card));
        }
        ModuleSingleton<InMemoryEmoticons>::Get()->items = {{u"e1", u"p1", u"笑脸", 0, u"/pk/e1.png", u""}};
        Fill();
    }
    ~World() { AudioPlayer::DestroyInstance(); }

    void Fill() {
        RecordingImFilesCtrl& im = *ModuleSingleton<RecordingImFilesCtrl>::Get();
        std::vector<CString> codes;
        for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons()) codes.push_back(r.code);
        const std::vector<CString> words = {u"好的", u"明天上午开会", u"收到", u"please check the file", u"谢谢大家"};
        const std::vector<CString> emoji = {u"😀", u"👍", u"👍🏽", u"❤️", u"🎉", u"👨‍👩‍👧"};
        std::mt19937 random(5);
        Poco::LocalDateTime time(2026, 1, 1);
        for (int i = 0; i < kMessages; ++i) {
            ImMsg msg;
            msg.Id = W("m" + std::to_string(i));
            const bool own = random() % 3 == 0;
            msg.From = own ? CString(u"me@kx.test") : W("user" + std::to_string(random() % 8) + "@kx.test");
            msg.To = own ? CString(u"user1@kx.test") : CString(u"me@kx.test");
            msg.SessionId = u"user1@kx.test";
            msg.DateTime = time + Poco::Timespan(i * 60, 0);
            msg.SItems = {{{u"Type", u"Font"}, {u"FontSize", u"12px"}}};
            const CString id = W("i" + std::to_string(i));
            switch (random() % 10) {
                case 0:
                    msg.CItems = {{{u"Type", u"Image"}, {u"Id", id}, {u"Size", u"800x600"}}};
                    im.thumbnails[id].State = 4;
                    break;
                case 1: msg.CItems = {{{u"Type", u"Voice"}, {u"Id", id}, {u"VoiceLength", u"5300"}}}; break;
                case 2:
                    msg.CItems = {{{u"Type", u"File"}, {u"Id", id}, {u"Name", u"report.docx"}, {u"Size", u"123456"}}};
                    im.files[id].State = random() % 2 ? 3 : 4;
                    im.files[id].TransferSize = 1000;
                    im.files[id].TotalSize = 123456;
                    break;
                case 3: msg.CItems = {{{u"Type", u"Function"}, {u"Id", id}, {u"Title", u"日程"}, {u"Desc", u"十点"}}}; break;
                case 4:
                    msg.MsgType = ImMsg::kMsgRecalled;
                    break;
                case 5:
                    msg.From.Empty();
                    msg.CItems = {{{u"Type", u"Text"}, {u"Text", u"你已添加了同事，现在可以开始聊天了"}}};
                    break;
                default: {
                    CString text;
                    const int parts = 3 + static_cast<int>(random() % 6);
                    for (int p = 0; p < parts; ++p) {
                        const unsigned kind = random() % 4;
                        if (kind <= 1) text += words[random() % words.size()];
                        else if (kind == 2) text += codes[random() % codes.size()];
                        else text += emoji[random() % emoji.size()];
                    }
                    msg.CItems = {{{u"Type", u"Text"}, {u"Text", text}}};
                    if (random() % 4 == 0) msg.CItems.push_back({{u"Type", u"Emoticon"}, {u"Id", u"e1"}, {u"Text", u"[笑脸]"}});
                }
            }
            msgs.push_back(std::move(msg));
        }
    }

    AppEnvironment env;
    std::vector<ImMsg> msgs;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        kxbench::AtRunEnd([w] { delete w; });
        return w;
    }();
    return *world;
}

// What the reference keeps of a message: its fields copied as they are.
struct PlainItem {
    CString msgId, sender;
    Poco::LocalDateTime time;
    int kind = 0;
    std::vector<ImItem> items;
};

void BM_ChatItemsOf1000Messages(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<ChatItem> items;
    std::vector<PlainItem> plain;
    double longestPage = 0;
    kxbench::SideBySide(
        state, kMessages,
        [&] {
            items.clear();
            plain.clear();
        },
        [&] {
            using Clock = std::chrono::steady_clock;
            double total = 0;
            items.reserve(kMessages);
            for (int first = 0; first < kMessages; first += kPage) {
                const auto start = Clock::now();
                for (int i = first; i < std::min(first + kPage, kMessages); ++i) {
                    items.emplace_back();
                    CommonCall::ImToChatItem(w.msgs[static_cast<std::size_t>(i)], items.back());
                }
                const double page = std::chrono::duration<double>(Clock::now() - start).count();
                longestPage = std::max(longestPage, page);
                total += page;
            }
            return total;
        },
        [&] {
            plain.reserve(kMessages);
            for (const ImMsg& msg : w.msgs)
                plain.push_back({msg.Id, msg.From, msg.DateTime, msg.MsgType, msg.CItems});
            benchmark::DoNotOptimize(plain.data());
        });
    state.counters["longest_page_ms"] = longestPage * 1e3;

    // the heap the items hold against the heap the messages hold
    items.clear();
    items.shrink_to_fit();
    plain.clear();
    plain.shrink_to_fit();
    malloc_trim(0);
    std::size_t before = HeapInUse();
    std::vector<ImMsg> copies(w.msgs);
    const std::size_t messagesHeap = HeapInUse() - before;
    before = HeapInUse();
    std::vector<ChatItem> built(kMessages);
    for (int i = 0; i < kMessages; ++i) CommonCall::ImToChatItem(copies[static_cast<std::size_t>(i)], built[static_cast<std::size_t>(i)]);
    const std::size_t itemsHeap = HeapInUse() - before;
    state.counters["messages_heap_kib"] = static_cast<double>(messagesHeap) / 1024;
    state.counters["items_heap_kib"] = static_cast<double>(itemsHeap) / 1024;
    state.counters["heap_ratio"] = static_cast<double>(itemsHeap) / static_cast<double>(messagesHeap);
}

}  // namespace

BENCHMARK(BM_ChatItemsOf1000Messages)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
