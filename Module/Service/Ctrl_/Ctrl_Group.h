#pragma once
// The older chat-room controller (see ICtrl_Group). Registered and constructed with every module but
// inert: Load looks nothing up, so without Wire its operations reach no collaborator and do nothing
// (answering 0, false or nothing). Wire takes the protocol, the store and the dispatcher; nothing in the
// client calls it.
#include <map>
#include <set>

#include "Module/Service/Ctrl_/ICtrl_Group.h"
#include "Module/Service/IModule.h"

class IStorage_Group;
class ITrdDispatch;

class CCtrl_Group : public ICtrl_Group, public ModuleImpl<CCtrl_Group> {
public:
    CCtrl_Group() = default;

    void Load() override {}
    void Clear() override {}
    void Wire();

    void CreateChatRoom(const CString& subject, const CString& description, const std::vector<CString>& invited,
                        bool applyAdmin) override;
    void ModifyChatRoom(const ChatRoomModifyRequest& request) override;
    void ExitChatRoom(const CString& roomJid) override;
    void DelChatRoom(const CString& roomJid) override;
    void ApplyAdmin(const CString& roomJid) override;
    void GiveUpAdmin(const CString& roomJid) override;
    void TransferAdmin(const CString& roomJid, const CString& userJid) override;
    bool GetGroup(const CString& roomJid, ChatRoomInfo& room) override;
    int GetMembers(const CString& roomJid, ChatRoomInfo& room) override;
    int LoadAll(std::vector<ChatRoomInfo>& rooms) override;
    void GetGroups(std::vector<ChatRoomInfo>& rooms) override;

private:
    void Fetch(const CString& roomJid);
    void OnFetched(AsyContext* context, void* result);

    IProto_Group* m_proto = nullptr;
    IStorage_Group* m_store = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    std::map<CString, ChatRoomInfo> m_rooms;
    std::set<CString> m_pendingFetches;
};
