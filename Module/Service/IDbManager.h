#pragma once
// Collects the stores and opens them after login with the key the server gives (a level-0 login task),
// closes them at logout. Stores register their IDb part in their own IModule::Load, so the list follows
// the module table's order. User-interface thread only.
#include "Module/Service/IDb.h"
#include "base/Signal.h"

class IDbManager {
public:
    // After every registered store opened.
    Signal<> Opened;
    // A store of the login's opening that has opened, as soon as it has, while the others still open
    // (before Opened; never after a logout). Work posted to it then finds its connections open; whether
    // the opening as a whole succeeded is told later (Opened, or the logout of a failed store).
    Signal<IDb*> StoreOpened;

    // Appends the store (not owned; no duplicate check).
    virtual void Register(IDb* store) = 0;
    // Removes the first entry equal to the store.
    virtual void Unregister(IDb* store) = 0;
    // The manager's own IDb part (open, close and clear every store).
    virtual IDb* AsDb() = 0;
    virtual void ClearAll() = 0;

protected:
    virtual ~IDbManager() = default;
};
