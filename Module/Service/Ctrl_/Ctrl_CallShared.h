#pragma once
// What the call controller's source files share: its log tag and the contexts it posts and hands out.
#include <memory>

#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "base/AsyContext.h"

namespace ctrl_call {
constexpr const char* kCallTag = "Ctrl_Call";
// A number holding it is a conference's.
constexpr const char16_t* kConferenceMark = u"met";
}  // namespace ctrl_call

// The context of a request whose completion may come after the module went.
class Ctrl_Call::LifeContext : public AsyContext {
public:
    LifeContext(std::weak_ptr<Ctrl_Call*> life, int run) : life(std::move(life)), run(run) {}
    static bool Alive(AsyContext* context) {
        auto* own = dynamic_cast<LifeContext*>(context);
        return own && !own->life.expired();
    }
    std::weak_ptr<Ctrl_Call*> life;
    int run;  // the registration run it was asked in (see m_sipRun)
};

// A notification of the library, copied on its thread for thread 2.
struct Ctrl_Call::Posted {
    enum Kind { kRegState, kEvent, kConferenceConnected };
    Kind kind = kEvent;
    int code = 0;             // kRegState: the registration result
    CallInfo info;            // kEvent, kConferenceConnected (its number the extension's meet)
    CString remote;           // kConferenceConnected: the line's remote number
    bool activeOnly = false;  // an end: only for the active line
    int endReason = -1;       // >= 0: CallEndReason before the event
    bool setsCallId = false;  // the event brings the callId (an incoming call: also an empty one)
    CString callId;
};
