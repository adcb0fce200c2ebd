// libFuzzer target: any byte string as what reaches the friends from outside: the reply to each of the
// friend protocol's four requests with an answer and a pushed message (each only when it passes the stanza
// limits, as the bridge passes it on), through the friends controller, which merges pushed events into its
// application list. Beyond the sanitizers it checks that every request completes exactly once and that the
// controller's unread count never exceeds its list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Module/Service/Ctrl_/Ctrl_BFriend.h"
#include "Module/Service/Proto_/Proto_BFriend.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/xml/XmlHelper.h"
#include "tests/support/SignedInUser.h"

namespace {

struct Counter {
    int completions = 0;
    void Done(AsyContext*, void*) { ++completions; }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_BFriend, CProto_BFriend>();
        RegisterModuleOf<ICtrl_BFriend, CCtrl_BFriend>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_BFriend>();
        friends = GetModule<ICtrl_BFriend>();
    }
    SignedInUser user;  // me@kx.test/kx
    RecordingVizClient* viz;
    IProto_BFriend* proto;
    ICtrl_BFriend* friends;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    const IProto_BFriend::ReplyFn done(&s->counter, &Counter::Done);
    IProto_BFriend& p = *s->proto;
    const Poco::LocalDateTime start = TimeHelper::ToTime(0);
    const std::function<void()> requests[] = {
        [&] { p.Apply({u"a@kx.test"}, {u"1"}, done, nullptr); },
        [&] { p.GetFriends(0, 10, done, nullptr); },
        [&] { p.GetApplyList(start, done, nullptr); },
        [&] { p.PullNotification(start, 0, 10, done, nullptr); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }
    s->viz->InjectMessage(text);
    s->viz->ClearSent();
    std::vector<BFrdRecord> all;
    s->friends->GetApplyRecords(0, 1 << 30, all);
    if (s->friends->GetUnreadCount() > static_cast<int>(all.size())) std::abort();
    if (all.size() > 10000) s->friends->ClearApplyRecords();
    return 0;
}
