// libFuzzer target: any byte string as what reaches the work-bench from outside: the reply to each request
// of the application protocol (through the application controller where it has one), of the promotion
// protocol and of the external services, a pushed message (each only when it passes the stanza limits, as
// the bridge passes it on), the body of a silent request's answer and the Location of its redirect.
// Beyond the sanitizers it checks that every request completes exactly once, that the controller's
// tenement index holds only applications of its application index and none twice in one tenement, that a
// silent answer is read only as result 0 or -1 with nothing filled on -1, and that a redirect goes only to
// http or https and never from https down to http.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Ctrl_/Ctrl_ExternalService.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Module/Service/Proto_/Proto_ExternalService.h"
#include "Module/Service/Proto_/Proto_Promotion.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/UrlHelper.h"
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
        RegisterModuleOf<IProto_Application, CProto_Application>();
        RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
        RegisterModuleOf<IProto_Promotion, CProto_Promotion>();
        RegisterModuleOf<IProto_ExternalService, CProto_ExternalService>();
        RegisterModuleOf<ICtrl_ExternalService, CCtrl_ExternalService>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_Application>();
        apps = GetModule<ICtrl_Application>();
        promotions = GetModule<IProto_Promotion>();
        services = GetModule<ICtrl_ExternalService>();
    }
    SignedInUser user;  // me@kx.test/kx
    RecordingVizClient* viz;
    IProto_Application* proto;
    ICtrl_Application* apps;
    IProto_Promotion* promotions;
    ICtrl_ExternalService* services;
    Counter counter;
};

void CheckIndexes(ICtrl_Application& apps) {
    const AppLists lists = apps.GetAppsByTenement();
    for (const auto& [tenement, vector] : lists.appsByTenement) {
        std::set<CString> seen;
        for (const AppInfo& a : vector) {
            if (!lists.apps.count(a.jid) || !seen.insert(a.jid).second) std::abort();
        }
    }
}

void CheckSilent(const std::string& text) {
    SilentResult r;
    const bool read = CProto_Application::ReadSilentAnswer(text, r);
    if (read != (r.result == 0)) std::abort();
    if (!read && (r.code != 0 || !r.message.IsEmpty() || !r.command.IsEmpty())) std::abort();
    for (const char* from : {"https://a.test/x/y?q=1", "http://a.test/x"}) {
        const std::string next = UrlHelper::NextRedirectUrl(from, text);
        if (next.empty()) continue;
        const bool secure = next.rfind("https://", 0) == 0;
        if (!secure && next.rfind("http://", 0) != 0) std::abort();
        if (!secure && std::string(from).rfind("https", 0) == 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckSilent(text);
    if (!XmlHelper::WithinLimits(text)) return 0;
    const CallbackMap::Callback done(&s->counter, &Counter::Done);
    const std::function<void()> requests[] = {
        [&] { s->proto->GetApps(done, nullptr); },
        [&] { s->proto->GetAllAppInfos(done, nullptr); },
        [&] { s->proto->GetAppNotices({}, done, nullptr); },
        [&] { s->proto->GetAppNewStates({u"a"}, done, nullptr); },
        [&] { s->promotions->GetPromotionItems(done, nullptr); },
        [&] { s->services->GetOrgManageLink(u"t", done, nullptr); },
        [&] { s->services->GetExternalAppLink(done, nullptr); },
        [&] { s->services->QueryUserBaseInfo(u"k", done, nullptr); },
        [&] { s->services->GetUsersWithAuthKey(u"k", done, nullptr); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }
    // Through the controller: the lists, then whatever notices and new-states it asks for next.
    s->apps->RequestApps();
    for (int i = 0; i < 3 && !s->viz->PendingIds().empty(); ++i) s->viz->Answer(s->viz->PendingIds().front(), text);
    CheckIndexes(*s->apps);
    s->viz->InjectMessage(text);
    CheckIndexes(*s->apps);
    for (int id : s->viz->PendingIds()) s->viz->TimeOut(id);
    s->viz->ClearSent();
    return 0;
}
