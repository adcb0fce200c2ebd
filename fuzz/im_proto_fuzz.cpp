// libFuzzer target: any byte string as what reaches the message protocol module from outside, each only
// when it passes the stanza limits (as the bridge passes it on): a pushed message stanza (from the
// message service, from the user's own account and from a peer), the reply to each of its requests, and
// a receipt for a chat message waiting for one. Beyond the sanitizers it checks that every request
// completes exactly once with code 0 or -1, that a recall's answer is 0 or 1, and that a chat message
// completes once, whatever the receipt said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/xml/XmlHelper.h"

namespace {

struct Counter {
    int completions = 0;
    void On(AsyContext*, void* result) {
        ++completions;
        const int code = *static_cast<int*>(result);  // every answer record starts with its code
        if (code != 0 && code != -1) std::abort();
    }
    void Recall(AsyContext*, void* result) {
        ++completions;
        const auto* r = static_cast<RecallResult*>(result);
        if ((r->Code != 0 && r->Code != -1) || (r->Ok != 0 && r->Ok != 1) || (r->Code == -1 && r->Ok)) std::abort();
    }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Im, CProto_Im>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.fullJid = u"me@kx.test/kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = ModuleSingleton<CProto_Im>::s_instance;
    }
    RecordingVizClient* viz;
    CProto_Im* proto;
    Counter counter;
};

// The text with its "from" attribute (the first one) replaced.
std::string From(const std::string& text, const std::string& sender) {
    const std::size_t at = text.find("from='");
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('\'', at + 6);
    if (end == std::string::npos) return text;
    return text.substr(0, at + 6) + sender + text.substr(end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    CProto_Im& p = *s->proto;
    const IProto_Im::ReplyFn done(&s->counter, &Counter::On);

    // pushes from each kind of sender
    for (const char* sender : {"xqmessage.kx.test", "me@kx.test/KX_Mobile", "dururodi.kx.test", "bob@kx.test/kx"})
        s->viz->InjectMessage(From(text, sender));

    // replies to every request
    const std::function<void()> requests[] = {
        [&] { p.QuerySupportMessages(u"help@dururodi.kx.test", u"carol@kx.test", done, nullptr); },
        [&] { p.GetCurrentSupportAssociate(u"carol@kx.test", done, nullptr); },
        [&] { p.QueryRecentArchive(RecentArchiveQuery(), done, nullptr); },
        [&] { p.QueryArchive(ArchiveQuery(), done, nullptr); },
        [&] { p.QueryArchivesById(ArchivesByIdQuery(), done, nullptr); },
        [&] { p.GetUrlInfo(u"https://kx.test/", done, nullptr); },
        [&] { p.QueryHistoryArchive(HistoryQuery(), done, nullptr); },
        [&] {
            p.CancelArchive(ArchiveRef{u"bob@kx.test", u"m1", ArchiveRef::kMessage, 0},
                            IProto_Im::ReplyFn(&s->counter, &Counter::Recall), nullptr);
        },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }

    // a receipt for a waiting chat message, then the service's own one: one completion in all
    ImMsg msg;
    msg.Id = u"m-fuzz";
    msg.From = u"me@kx.test";
    msg.FromRs = u"kx";
    msg.To = u"bob@kx.test";
    msg.CItems = {ImItem{{ImField::kType, ImType::kText}, {ImField::kText, u"x"}}};
    const int before = s->counter.completions;
    if (!p.SendIm(msg, done, nullptr)) std::abort();
    s->viz->InjectMessage(From(text, "xqmessage.kx.test"));
    s->viz->InjectMessage("<message from='xqmessage.kx.test'><received xmlns='urn:xmpp:receipts' id='m-fuzz'/></message>");
    if (s->counter.completions != before + 1) std::abort();
    s->viz->ClearSent();
    return 0;
}
