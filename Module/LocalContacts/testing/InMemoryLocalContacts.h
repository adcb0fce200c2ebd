/*
 * Stands in for the contacts controller in tests, working straight from a public vector without
 * store, network or other threads. A test fills contacts and refreshReply, runs the code under
 * test, and can then read refreshes to see how often a refresh was asked for.
 */
#pragma once
// Personal contacts the test fills, looked up and searched as the real controller does; a refresh
// completes at once as refused (status 3). User-interface thread.
#include <vector>

#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Service/IModule.h"
#include "base/StringHelper.h"

class InMemoryLocalContacts : public ILocalContactsCtrl, public ModuleImpl<InMemoryLocalContacts> {
public:
    void GetContacts(std::vector<LocalContact>& out) override { out = contacts; }
    const LocalContact* FindContactById(const CString& id) override {
        // The pointer returned leads into contacts, so changing the vector can invalidate it.
        for (const LocalContact& c : contacts)
            if (c.Id == id) return &c;
        return nullptr;
    }
    void RefreshContacts(ReplyFn done, AsyContext* context) override {
        ++refreshes;
        // A copy is handed out, so a completion that alters its result leaves refreshReply as the
        // test set it.
        LocalContactsSyncResult result = refreshReply;
        CompleteRequest(done, context, &result);
    }
    void SearchContacts(const LocalContactsQuery& query, std::vector<LocalContact>& out) override {
        auto has = [&](const CString& field) { return StringHelper::FindNoCase(field, query.Text) >= 0; };
        for (const LocalContact& c : contacts) {
            // A field counts only if its flag is set, and a contact matching in several fields is
            // still added once. Results are appended; out is not cleared first.
            if (((query.Flags & LocalContactsQuery::kName) && has(c.Name)) ||
                ((query.Flags & LocalContactsQuery::kShortPy) && has(c.ShortPy)) ||
                ((query.Flags & LocalContactsQuery::kFullPy) && has(c.FullPy)) ||
                ((query.Flags & LocalContactsQuery::kNumber) && has(c.Number)))
                out.push_back(c);
        }
    }
    const LocalContact* FindContactByNumber(const CString& number) override {
        for (const LocalContact& c : contacts)
            if (c.Number == number) return &c;
        return nullptr;
    }

    std::vector<LocalContact> contacts;
    LocalContactsSyncResult refreshReply;  // what RefreshContacts answers
    int refreshes = 0;
};
