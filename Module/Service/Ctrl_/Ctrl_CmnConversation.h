#pragma once
// The frequent chat rooms (see ICtrl_CmnConversation), in memory, read by a login task of level 3.
// Contacts travel in the server's lists and pushes but only chat rooms are kept.
#include <cstdint>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class IProto_CmnConversation;

class CCtrl_CmnConversation : public ICtrl_CmnConversation, public ModuleImpl<CCtrl_CmnConversation> {
public:
    static constexpr unsigned kLoadLevel = 3;

    CCtrl_CmnConversation() = default;
    ~CCtrl_CmnConversation() override;

    // IModule: follows the protocol module's pushes and registers the load task; Clear takes the task out
    // again at shutdown.
    void Load() override;
    void Clear() override;

    // ICtrl_CmnConversation
    void GetAll(std::vector<CmnConvEntry>& out) override;
    bool IsCmn(const CString& chatRoomId) override;
    void Add(const CString& chatRoomId, ReplyFn done, AsyContext* context) override;
    void Remove(const CString& chatRoomId, ReplyFn done, AsyContext* context) override;

private:
    void OnLoadTask(std::intptr_t argument, int* reserved);
    void OnQueried(AsyContext* context, void* result);
    void OnAddedPush(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms);
    void OnRemovedPush(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms);

    IProto_CmnConversation* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    int m_task = 0;
    std::vector<CmnConvEntry> m_list;
};
