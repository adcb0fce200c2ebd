#pragma once
// Presences the test sets, one record per person kept as the real controller keeps them; the lookups
// that would subscribe and the subscriptions asked are recorded, nothing is sent. User-interface thread.
#include <map>
#include <memory>
#include <vector>

#include "Module/Service/IModule.h"
#include "Module/Status/IStatusCtrl.h"

class InMemoryStatusCtrl : public IStatusCtrl, public ModuleImpl<InMemoryStatusCtrl> {
public:
    // The person's resource with that show value (0 offline), creating the record.
    void SetPresence(const CString& jid, const CString& resource, int value) {
        auto& record = presences[jid];
        if (!record) record = std::make_unique<UserPresence>(jid);
        record->SetResource(resource, value);
    }

    void SetPersonalStatus(int status) override { personalStatus = status; }
    const UserPresence* GetStatus(const CString& jid, bool subscribe) override {
        if (subscribe) subscribeLookups.push_back(jid);
        auto it = presences.find(jid);
        return it == presences.end() ? nullptr : it->second.get();
    }
    void SubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) override {
        subscribed.push_back(jids);
        SubscribeReply result;
        result.code = 0;
        CompleteRequest(reply, context, &result);
    }
    void UnSubscribeUsers(const std::vector<CString>&, ReplyFn reply, AsyContext* context) override {
        int code = 0;
        CompleteRequest(reply, context, &code);
    }
    void SubscribeUsersNow(const std::vector<CString>& jids) override { subscribedNow.push_back(jids); }

    std::map<CString, std::unique_ptr<UserPresence>> presences;
    int personalStatus = 0;
    std::vector<CString> subscribeLookups;             // GetStatus with subscribe set
    std::vector<std::vector<CString>> subscribed;      // SubscribeUsers
    std::vector<std::vector<CString>> subscribedNow;   // SubscribeUsersNow
};
