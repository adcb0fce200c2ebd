#pragma once
// The promotion items of the user's server, fetched once per sign-in and reconnection and kept in
// memory; each item's picture is handed to the avatar service under the item's id. User-interface
// thread only.
#include <list>

#include "Module/Service/Proto_/IProto_Promotion.h"

class ICtrl_Promotion {
public:
    // Replaces `out` with a copy of the current list.
    virtual void GetPromotions(std::list<PromotionItem>& out) = 0;

protected:
    virtual ~ICtrl_Promotion() = default;
};
