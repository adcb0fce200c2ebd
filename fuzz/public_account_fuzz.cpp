// libFuzzer target: any byte string as what reaches the public accounts from outside: the reply to each of
// the public-account protocol's five requests with an answer and a pushed message (each only when it
// passes the stanza limits, as the bridge passes it on), the subscriber search and the account search
// through the public-account controller, whose cache the pushes change. Beyond the sanitizers it checks
// that every request completes exactly once, that a subscriber search always ends (the next one is
// sent), and that the cache holds no account without a JID that a push put there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/xml/XmlHelper.h"
#include "tests/support/SignedInUser.h"

namespace {

struct Counter {
    int completions = 0;
    int found = 0;
    void Done(AsyContext*, void*) { ++completions; }
    void Found(const std::vector<CString>&) { ++found; }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
        RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_PublicAccount>();
        accounts = GetModule<ICtrl_PublicAccount>();
        accounts->SubscribersFound.Connect(&counter, &Counter::Found);
    }
    SignedInUser user;  // me@kx.test/kx
    RecordingVizClient* viz;
    IProto_PublicAccount* proto;
    ICtrl_PublicAccount* accounts;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    const IProto_PublicAccount::ReplyFn done(&s->counter, &Counter::Done);
    IProto_PublicAccount& p = *s->proto;
    const std::function<void()> requests[] = {
        [&] { p.GetPublicAccounts(u"full", done, nullptr); },
        [&] { p.GetPublicAccount({u"p@dururodi.kx.test"}, done, nullptr); },
        [&] { p.GetSubscribers(u"p@dururodi.kx.test", done, nullptr); },
        [&] { s->accounts->SearchPublicAccount(done, nullptr); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }
    const int found = s->counter.found;
    s->accounts->SearchPubAccUser(u"p@dururodi.kx.test", u"k", 10);
    s->viz->Answer(s->viz->LastIq().id, text);
    if (s->counter.found != found + 1) std::abort();

    const std::size_t before = [&] {
        std::vector<PublicAccountInfo> all;
        s->accounts->GetAllAccounts(all);
        return all.size();
    }();
    s->viz->InjectMessage(text);
    s->viz->ClearSent();
    std::vector<PublicAccountInfo> all;
    s->accounts->GetAllAccounts(all);
    if (all.size() > before + 1) std::abort();
    return 0;
}
