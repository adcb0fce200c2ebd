#pragma once
// The frequent chat rooms' store (see IStorage_CmnConversation): a registered module that holds nothing.
// It does not register with the databases manager, so no sign-in opens "CmnConv.db"; its Open succeeds
// without opening anything.
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_CmnConversation.h"

class CStorage_CmnConversation : public IStorage_CmnConversation,
                                 public IDb,
                                 public ModuleImpl<CStorage_CmnConversation> {
public:
    // IDb
    int Open() override { return 1; }
    void Close() override {}
    void ClearAll() override {}
    CString GetName() override { return u"CStorage_CmnConversation"; }
};
