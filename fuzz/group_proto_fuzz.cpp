// libFuzzer target: any byte string as what reaches the chat rooms from outside: the reply to each of the
// group protocol's six requests and a pushed message (each only when it passes the stanza limits, as the
// bridge passes it on), through the group controller, whose list it changes. Beyond the sanitizers it
// checks that every request completes exactly once with a status of its kind, and that the controller's
// list holds no room without an id and every room once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Hz2Py.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "tests/support/SignedInUser.h"

namespace {

struct Counter {
    int completions = 0;
    void Sync(AsyContext*, void* result) {
        ++completions;
        const int status = static_cast<ChatRoomSyncResult*>(result)->Status;
        if (status != 0 && status != -1) std::abort();
    }
    void Operation(AsyContext*, void* result) {
        ++completions;
        const int status = static_cast<ChatRoomOpResult*>(result)->Status;
        if (status < ChatRoomOpResult::kOk || status > ChatRoomOpResult::kErrorReply) std::abort();
    }
};

struct Setup {
    Setup() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IGroupCtrl, GroupCtrl>();
        RegisterModuleOf<IGroupProto, GroupProto>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IGroupProto>();
        groups = GetModule<IGroupCtrl>();
    }
    SignedInUser user;  // me@kx.test/kx
    RecordingVizClient* viz;
    IGroupProto* proto;
    IGroupCtrl* groups;
    Counter counter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    const IGroupProto::ReplyFn sync(&s->counter, &Counter::Sync);
    const IGroupProto::ReplyFn operation(&s->counter, &Counter::Operation);
    IGroupProto& p = *s->proto;
    const std::function<void()> requests[] = {
        [&] { p.GetChatRooms(TimeHelper::kEpoch, sync, nullptr); },
        [&] {
            p.CreateChatRoom({u"s", u"d", {u"a@kx.test"}, true}, operation, nullptr);
        },
        [&] {
            ChatRoomUpdateRequest update;
            update.Jid = u"r@xqconference.kx.test";
            p.UpdateChatRoom(update, operation, nullptr);
        },
        [&] { p.ExitChatRoom(u"r@xqconference.kx.test", operation, nullptr); },
        [&] { p.DelChatRoom(u"r@xqconference.kx.test", operation, nullptr); },
        [&] { p.TransferAdmin(u"r@xqconference.kx.test", u"a@kx.test", operation, nullptr); },
    };
    for (const auto& request : requests) {
        const int before = s->counter.completions;
        request();
        s->viz->Answer(s->viz->LastIq().id, text);
        if (s->counter.completions != before + 1) std::abort();
    }
    s->viz->InjectMessage(text);
    s->viz->ClearSent();

    std::vector<const GroupInfo*> rooms;
    s->groups->GetGroups(rooms);
    std::set<CString> ids;
    for (const GroupInfo* room : rooms)
        if (room->Id.IsEmpty() || !ids.insert(room->Id).second) std::abort();
    return 0;
}
