#pragma once
// What the conference controller's source files share: its log tags and its request context.
#include <memory>

#include "Module/Service/CallRecords.h"
#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "base/AsyContext.h"

namespace ctrl_conf {
constexpr const char* kConfTag = "ConfCtrl";
// The lines about a conference that is not in the table.
constexpr const char* kClassTag = "CCtrl_Conf";
}  // namespace ctrl_conf

// The context of every request and timer of the controller: its completion finds the module only while
// it lives, and what the request needs back.
class CCtrl_Conf::Ctx : public AsyContext {
public:
    explicit Ctx(std::weak_ptr<CCtrl_Conf*> life) : life(std::move(life)) {}
    static bool Alive(AsyContext* context) {
        auto* own = dynamic_cast<Ctx*>(context);
        return own && !own->life.expired();
    }
    static Ctx& Of(AsyContext* context) { return *static_cast<Ctx*>(context); }

    std::weak_ptr<CCtrl_Conf*> life;
    int requestId = 0;  // CreateConf: the caller's entry in the request map
    ConfInfo conf;      // CreateConf: the conference being created
    CallInfo call;      // a conference call's event
    CString id;         // a version check's conference
};
