// libFuzzer target: any byte string as what reaches the organisation directory from outside: the reply
// to each of the organisation protocol's sixteen requests and a pushed message (each only when it passes
// the stanza limits, as the bridge passes it on), and a card's stored JSON. Beyond the sanitizers it
// checks that every request completes exactly once with code 0 or -1, and that stored JSON that reads
// writes back to a text that reads to the same card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Module/Org/OrgProto.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

struct Counter {
    int completions = 0;
    void On(AsyContext*, void* result) {
        ++completions;
        const int code = *static_cast<int*>(result);  // every reply record starts with its code
        if (code != 0 && code != -1) std::abort();
    }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IOrgProto, OrgProto>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IOrgProto>();
    }
    RecordingVizClient* viz;
    IOrgProto* proto;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IOrgProto::ReplyFn done(&s->counter, &Counter::On);

    if (XmlHelper::WithinLimits(text)) {
        IOrgProto& p = *s->proto;
        const std::function<void()> requests[] = {
            [&] { p.GetTenements(true, done, nullptr); },
            [&] { p.GetTenement(u"t1", true, done, nullptr); },
            [&] { p.LoadDepartments({u"t1"}, done, nullptr); },
            [&] { p.LoadDepartmentMembers({u"t1"}, {{u"d1", u"1"}}, done, nullptr); },
            [&] { p.LoadMainVCards({u"d1"}, done, nullptr); },
            [&] { p.GetVCards(Poco::LocalDateTime(), 0, 1000, done, nullptr); },
            [&] { p.GetVCard({{u"a@kx.test", u""}}, done, nullptr); },
            [&] { p.ExitTenement(u"t1", done, nullptr); },
            [&] { p.UpdateVCard(u"name", u"", u"N", done, nullptr); },
            [&] { p.IsChatAvailable(u"a@kx.test", done, nullptr); },
            [&] { p.GetFullDepartment(u"a@kx.test", u"t1", done, nullptr); },
            [&] { p.SubscribeVCard({u"a@kx.test"}, done, nullptr); },
            [&] { p.SetMainCorp(u"t1", done, nullptr); },
            [&] { p.GetVCardByKey(u"k", done, nullptr); },
            [&] { p.GetVCardMetas(done, nullptr); },
            [&] { p.CheckPrivilege(u"a@kx.test", u"t1", 0, done, nullptr); },
        };
        for (const auto& request : requests) {
            const int before = s->counter.completions;
            request();
            s->viz->Answer(s->viz->LastIq().id, text);
            if (s->counter.completions != before + 1) std::abort();
        }
        s->viz->InjectMessage(text);
        s->viz->ClearSent();
    }

    // Stored JSON: what reads once is a fixed point of writing and reading.
    VCard card;
    if (VCardCodec::FromStoreJson(card, StringHelper::Utf8ToCString(text.c_str()))) {
        CString json;
        VCardCodec::ToStoreJson(card, json);
        VCard again;
        if (!VCardCodec::FromStoreJson(again, json)) std::abort();
        CString twice;
        VCardCodec::ToStoreJson(again, twice);
        if (twice != json) std::abort();
    }
    return 0;
}
