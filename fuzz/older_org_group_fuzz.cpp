// libFuzzer target: any byte string as what reaches the older generation's directory and chat rooms
// from outside: the reply to each of the older organisation protocol's answered requests and to the older
// chat-room protocol's three, and a pushed message (each only when it passes the stanza limits, as the
// bridge passes it on), with the tenement-invitation controller listening to the organisation pushes.
// Beyond the sanitizers it checks that every request completes exactly once and that one push adds at
// most one invitation record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Tene.h"
#include "Module/Service/Proto_/Proto_Group.h"
#include "Module/Service/Proto_/Proto_Org.h"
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
        RegisterModuleOf<IProto_Org, CProto_Org>();
        RegisterModuleOf<IProto_Group, CProto_Group>();
        RegisterModuleOf<ICtrl_Tene, CCtrl_Tene>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        org = GetModule<IProto_Org>();
        group = GetModule<IProto_Group>();
        tene = GetModule<ICtrl_Tene>();
    }
    SignedInUser user;  // me@kx.test/kx
    RecordingVizClient* viz;
    IProto_Org* org;
    IProto_Group* group;
    ICtrl_Tene* tene;
    Counter counter;
};

int Records(ICtrl_Tene& tene) {
    std::vector<const TeneRecord*> all;
    tene.GetRecords(0, 1 << 30, all);
    return static_cast<int>(all.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    const CallbackMap::Callback done(&s->counter, &Counter::Done);
    IProto_Org& o = *s->org;
    IProto_Group& g = *s->group;
    const std::vector<CString> one{u"a@kx.test"};
    const std::function<void()> requests[] = {
        [&] { o.CreateTenement(u"n", done, nullptr); },
        [&] { o.ExitTenement(u"t", done, nullptr); },
        [&] { o.GetTenement(1, done, nullptr); },
        [&] { o.GetTenements(1, done, nullptr); },
        [&] { o.DownloadOrg2(done, nullptr); },
        [&] { o.GetUsersByDepartment(one, done, nullptr); },
        [&] { o.GetVCard(one, done, nullptr); },
        [&] { o.UpdateVCard(u"k", u"t", u"v", done, nullptr); },
        [&] { o.GetVCardMetasByTenement(one, done, nullptr); },
        [&] { o.IsChatAvailable(one, one, done, nullptr); },
        [&] { o.GetUsersWithAuthKey(u"k", done, nullptr); },
        [&] { o.QueryUserBaseInfo(u"k", done, nullptr); },
        [&] { o.ModifyPwd(u"a", u"b", done, nullptr); },
        [&] { o.PullNotification(Poco::LocalDateTime(), done, nullptr); },
        [&] { o.GetVCards(u"", Poco::LocalDateTime(), Poco::LocalDateTime(), done, nullptr); },
        [&] { o.SubscribeVCard(one, done, nullptr); },
        [&] { o.UnSubscribeVCard(one, done, nullptr); },
        [&] { o.GetFullDepartment(u"a@kx.test", u"t", done, nullptr); },
        [&] { g.GetById({{u"r@xqconference.kx.test", {}}}, done, nullptr); },
        [&] { g.PullNotification({}, done, nullptr); },
        [&] { g.GetChatRooms(u"all", {}, done, nullptr); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }
    const int before = Records(*s->tene);
    s->viz->InjectMessage(text);
    if (Records(*s->tene) > before + 1) std::abort();
    s->viz->ClearSent();
    if (Records(*s->tene) > 1000) s->tene->ClearRecords();
    return 0;
}
