#pragma once
// The promotion controller (see ICtrl_Promotion): a level-3 login task asks for the items; a successful
// answer replaces the list wholesale, a failed one keeps it. Nothing is stored.
#include <cstdint>

#include "Module/Service/Ctrl_/ICtrl_Promotion.h"
#include "Module/Service/IModule.h"

class IAvatarCtrl;
class ICtrl_UserSession;

class CCtrl_Promotion : public ICtrl_Promotion, public ModuleImpl<CCtrl_Promotion> {
public:
    static constexpr const char* kTag = "PromotionCtrl";

    CCtrl_Promotion() = default;

    // IModule: registers the login task; Clear takes it out again.
    void Load() override;
    void Clear() override;

    // ICtrl_Promotion
    void GetPromotions(std::list<PromotionItem>& out) override;

private:
    void GetPromotionInfo(std::intptr_t argument, int* reserved);
    void OnGotPromInfo(AsyContext* context, void* result);

    IProto_Promotion* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    std::list<PromotionItem> m_items;
    int m_loginTaskId = 0;
};
