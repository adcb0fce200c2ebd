#pragma once
// The protocol module of promotions (see IProto_Promotion). Keeps only the completions of the requests
// in flight.
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Promotion.h"

class IVizClient;
class TiXmlElement;

class CProto_Promotion : public IProto_Promotion, public ModuleImpl<CProto_Promotion> {
public:
    CProto_Promotion() = default;

    // IModule: finds IVizClient.
    void Load() override;

    // IProto_Promotion
    void GetPromotionItems(ReplyFn done, AsyContext* context) override;

    // The promotionItem children of a getPromotionItems element, in order (none for a null element).
    static std::list<PromotionItem> ReadItems(const TiXmlElement* list);

private:
    void OnReply(AsyContext* context, void* argument);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
