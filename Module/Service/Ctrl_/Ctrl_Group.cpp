/*
 * Passes room commands to the protocol and looks for room details in three places in turn: the map
 * in memory, the store, then the server. Without Wire the pointers are null and none of the last
 * two is reached. What a background read or a fetch brings is put into the map and followed by a
 * signal, so a caller that got false from GetGroup asks again after RoomLoaded or RoomFetched.
 */
#include "Module/Service/Ctrl_/Ctrl_Group.h"

#include <memory>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Group.h"
#include "base/TimeHelper.h"

namespace {

// Takes the key to the store's thread and brings the room back. A found of 0 sends the answer on
// to Fetch.
struct GetGroupContext : AsyContext {
    CString roomJid;
    ChatRoomInfo room;
    int found = 0;
};

struct SetGroupContext : AsyContext {
    ChatRoomInfo room;
};

struct GroupMemberContext : AsyContext {
    CString roomJid;
    std::vector<CString> members;
};

}  // namespace

void CCtrl_Group::Wire() {
    m_proto = GetModule<IProto_Group>();
    m_store = GetModule<IStorage_Group>();
    m_dispatcher = GetModule<ITrdDispatch>();
}

void CCtrl_Group::CreateChatRoom(const CString& subject, const CString& description,
                                 const std::vector<CString>& invited, bool applyAdmin) {
    if (m_proto) m_proto->CreateChatRoom(subject, description, invited, applyAdmin);
}
void CCtrl_Group::ModifyChatRoom(const ChatRoomModifyRequest& request) {
    if (m_proto) m_proto->ModifyChatRoom(request);
}
void CCtrl_Group::ExitChatRoom(const CString& roomJid) {
    if (m_proto) m_proto->ExitChatRoom(roomJid);
}
void CCtrl_Group::DelChatRoom(const CString& roomJid) {
    if (m_proto) m_proto->DelChatRoom(CString(roomJid));
}
void CCtrl_Group::ApplyAdmin(const CString& roomJid) {
    if (m_proto) m_proto->ApplyAdmin(roomJid);
}
void CCtrl_Group::GiveUpAdmin(const CString& roomJid) {
    if (m_proto) m_proto->GiveUpAdmin(roomJid);
}
void CCtrl_Group::TransferAdmin(const CString& roomJid, const CString& userJid) {
    if (m_proto) m_proto->TransferAdmin(roomJid, userJid);
}

// Reads on the calling thread and leaves m_rooms alone, so a room read this way is still unknown
// to GetGroups.
int CCtrl_Group::GetMembers(const CString& roomJid, ChatRoomInfo& room) { return m_store ? m_store->Get(roomJid, room) : 0; }

int CCtrl_Group::LoadAll(std::vector<ChatRoomInfo>& rooms) {
    rooms.clear();
    return m_store ? m_store->GetAll(rooms) : 0;
}

// Appends to the caller's vector without clearing it, unlike LoadAll, and lists just the rooms
// already in memory.
void CCtrl_Group::GetGroups(std::vector<ChatRoomInfo>& rooms) {
    for (const auto& [jid, room] : m_rooms) rooms.push_back(room);
}

// True means room was filled from memory. On false room is untouched, and a read may be on its
// way.
bool CCtrl_Group::GetGroup(const CString& roomJid, ChatRoomInfo& room) {
    const auto it = m_rooms.find(roomJid);
    if (it != m_rooms.end()) {
        room = it->second;
        return true;
    }
    if (!m_store || !m_dispatcher) return false;
    auto context = std::make_unique<GetGroupContext>();
    context->roomJid = roomJid;
    IStorage_Group* store = m_store;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [store](GetGroupContext& c) { c.found = store->Get(c.roomJid, c.room); }, LogicalThread::UI,
        [this](GetGroupContext& c) {
            if (c.found) {
                m_rooms[c.roomJid] = c.room;
                RoomLoaded.Emit(c.roomJid);
            } else {
                Fetch(c.roomJid);
            }
        });
    return false;
}

void CCtrl_Group::Fetch(const CString& roomJid) {
    // The protocol is tested before the insert, so no id is left pending without a request. A
    // second request for the same room fails the insert and ends here.
    if (!m_proto || !m_pendingFetches.insert(roomJid).second) return;
    m_proto->GetById({GroupTimestamp{roomJid, TimeHelper::kEpoch}}, IProto_Group::ReplyFn(this, &CCtrl_Group::OnFetched),
                     new IdContext(nullptr, roomJid));
}

void CCtrl_Group::OnFetched(AsyContext* context, void* result) {
    const CString roomJid = static_cast<IdContext*>(context)->m_id;
    const auto& r = *static_cast<ChatRoomsById*>(result);
    if (r.code == 0 && !r.rooms.empty()) {
        const ChatRoomInfo& room = r.rooms.front();
        auto set = std::make_unique<SetGroupContext>();
        set->room = room;
        // No null test is needed: this is reached through GetGroup alone, which requires both the
        // store and the dispatcher.
        IStorage_Group* store = m_store;
        DispatchTask(m_dispatcher, LogicalThread::Store, std::move(set), [store](SetGroupContext& c) { store->Set(c.room); });
        m_rooms[room.Id] = room;
    } else if (r.code == 0 && !r.bareIds.empty()) {
        // The server keeps the room but no longer lists its details for the user: the user left it.
        const auto it = m_rooms.find(r.bareIds.front());
        const CString me = CurrentUserOrEmpty().bareJid;
        if (it != m_rooms.end() && it->second.RemoveMember(me)) {
            auto members = std::make_unique<GroupMemberContext>();
            members->roomJid = it->first;
            members->members = {me};
            IStorage_Group* store = m_store;
            DispatchTask(m_dispatcher, LogicalThread::Store, std::move(members),
                         [store](GroupMemberContext& c) { store->DelMember(c.roomJid, c.members); });
        }
    }
    // Erased whatever the answer was; an id left here would block each later fetch of that room.
    m_pendingFetches.erase(roomJid);
    RoomFetched.Emit(r.code == 0 && (!r.rooms.empty() || !r.bareIds.empty()) ? 1 : 0, roomJid);
}
