#pragma once
// What the card parts of the information presenter share: their one-shot timers (the close after an
// action, the picker, the batched member tiles), opening a card's link, and whether a controller they
// connected to is still the loaded one when they go. User-interface thread only.
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "base/CString.h"

namespace InfoCardParts {

// Starts `timer` again as a one-shot timer of `ms` calling the part's `method` (a running one is killed
// first); the completion does nothing once the part is gone. -1 when no timer could be armed.
template <class Part>
void Restart(ITimer* timers, int& timer, int ms, Part* part, void (Part::*method)(AsyContext*, TimerTick*)) {
    if (!timers) return;
    if (timer > 0) timers->KillTimer(timer);
    auto* context = LivePresenterSet::Stamp(new AsyContext, part);
    timer = timers->SetTimer(ms, PresenterCompletion(part, method), 1, context);
    if (timer <= 0) {
        delete context;
        timer = -1;
    }
}

// The controller the part connected to is still the one registered (not released at shutdown).
template <class Module>
bool IsLoaded(Module* module) {
    return module && GetExistingModule<Module>() == module;
}

// A link of a card (a vCard's or the server's): only an http or https address reaches the desktop's
// browser; anything else is logged and dropped.
void OpenLink(const CString& url);

}  // namespace InfoCardParts
