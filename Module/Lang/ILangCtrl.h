#pragma once
// The server's own texts in several languages (names and labels the server defines), from its language
// packs: checked at every sign-in and reconnection and every 30 minutes, the changed packs downloaded,
// kept in lang.db and looked up by text id. User-interface thread only.
#include "Module/Lang/LangRecords.h"
#include "base/Signal.h"

class ILangCtrl {
public:
    // The stored texts were read after a login.
    Signal<> TextsLoadedSignal;
    // Every changed pack of one check was applied (or failed).
    Signal<> TextsUpdatedSignal;

    // The texts of that id (exact match); null when unknown. Valid until the entry is replaced or the
    // user logs out.
    virtual const LangEntry* GetText(const CString& id) = 0;

protected:
    virtual ~ILangCtrl() = default;
};
