#pragma once
// Conversation notification types the test sets; the default type 2 for the others. SetType stores the
// type and records the call. User-interface thread.
#include <map>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/IModule.h"

class InMemoryNotify : public ICtrl_Notify, public ModuleImpl<InMemoryNotify> {
public:
    void SetDefaultType(int) override {}
    int GetDefaultType() override { return kBuiltInDefault; }
    void SetType(const CString& id, int type) override {
        types[id] = type;
        set.push_back({id, type});
    }
    int GetType(const CString& id) override {
        auto it = types.find(id);
        return it == types.end() ? kBuiltInDefault : it->second;
    }
    std::map<CString, int> types;
    std::vector<std::pair<CString, int>> set;  // SetType calls, in order
};
