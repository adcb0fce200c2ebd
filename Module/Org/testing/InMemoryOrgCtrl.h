#pragma once
// A directory the test fills: cards by JID (kept as the real cache keeps them), tenements with their
// main-company flag and departments, and the platform language. It talks to no server: every request that would go
// there completes at once with the failure its result record starts with, except the department paths and
// the own card with its metas the test lists (`departmentPaths`, `selfMetas`); changes of the own card and
// the main company are only recorded. User-interface thread.
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/IModule.h"

class InMemoryOrgCtrl : public IOrgCtrl, public ModuleImpl<InMemoryOrgCtrl> {
public:
    struct SelfChange {
        CString key, tenementId, value;
        bool operator==(const SelfChange&) const = default;
    };

    // Adds the card under its Id, replacing one there; the stored card.
    VCard& AddVCard(VCard card) {
        auto& slot = cards[card.Id];
        slot = std::make_unique<VCard>(std::move(card));
        return *slot;
    }
    // Adds a tenement (the user's main company when `main`).
    TenementNode& AddTenement(const CString& id, bool main = false) {
        auto node = std::make_unique<TenementNode>();
        node->Id = id;
        node->MainTenement = main ? 1 : 0;
        tree.push_back(std::move(node));
        return *tree.back();
    }
    // Adds a department of the tenement, at its top (parent null) or under `parent`.
    DepartmentNode& AddDepartment(TenementNode& tenement, DepartmentNode* parent, const CString& id,
                                  const CString& name, std::vector<CString> members = {}) {
        auto node = std::make_unique<DepartmentNode>();
        node->Id = id;
        node->Name = name;
        node->TenementId = tenement.Id;
        node->Tenement = &tenement;
        node->MemberIds = std::move(members);
        auto& siblings = parent ? parent->Children : tenement.Departments;
        siblings.push_back(std::move(node));
        return *siblings.back();
    }

    const OrgTree* GetTenements() override { return &tree; }
    TenementNode* FindTenement(const CString& tenementId) override {
        for (auto& t : tree)
            if (t->Id == tenementId) return t.get();
        return nullptr;
    }
    // Searches the tree depth first, the tenements in order.
    DepartmentNode* FindDepartment(const CString& departmentId) override {
        std::vector<DepartmentNode*> pending;
        for (auto& t : tree)
            for (auto& d : t->Departments) pending.push_back(d.get());
        while (!pending.empty()) {
            DepartmentNode* d = pending.back();
            pending.pop_back();
            if (d->Id == departmentId) return d;
            for (auto& c : d->Children) pending.push_back(c.get());
        }
        return nullptr;
    }
    const VCard* GetVCard(const CString& jid, bool refresh) override {
        if (refresh) ++refreshes;
        if (unread.count(jid)) return nullptr;
        auto it = cards.find(jid);
        return it == cards.end() ? nullptr : it->second.get();
    }
    void GetAllMemberIds(std::vector<CString>& ids) override {
        for (const auto& [jid, card] : cards) ids.push_back(jid);
    }
    bool GetTenementMembers(const CString&, std::vector<CString>&) override { return false; }
    bool IsOrgMember(const CString& jid) override { return cards.count(jid) != 0; }
    void SetSelfVCardAttr(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                          AsyContext* context) override {
        selfChanges.push_back({key, tenementId, value});
        Fail<OrgPlainResult>(done, context);
    }
    void GetPlatformLang(CString& out) override { out = platformLang; }
    int IsCorpControlEnabled() override { return corpControl; }
    std::vector<DepartmentNode*>& GetDepartmentsOfMember(std::vector<DepartmentNode*>& out, const CString&) override {
        return out;
    }
    void GetUiConfig(OrgUiConfig& out) override { out = uiConfig; }
    void GetMainTabs(MainTabConfig& out) override { out = mainTabs; }

    void UpdateOrganization(ReplyFn done, AsyContext* context) override {
        orgRequests.push_back(u"UpdateOrganization");
        Fail<OrgCodeResult>(done, context);
    }
    void UpdateTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override {
        orgRequests.push_back(u"UpdateTenement " + tenementId);
        Fail<OrgCodeResult>(done, context);
    }
    void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override {
        orgRequests.push_back(u"ExitTenement " + tenementId);
        Fail<OrgCodeResult>(done, context);
    }
    void IsChatAvailable(const CString&, ReplyFn done, AsyContext* context) override {
        Fail<ChatAvailableResult>(done, context);
    }
    void GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done, AsyContext* context) override {
        departmentRequests.push_back(jid + u" " + tenementId);
        OrgTextsResult result;
        auto it = departmentPaths.find(tenementId);
        if (it != departmentPaths.end()) result = {0, it->second};
        CompleteRequest(done, context, &result);
    }
    void SearchVCard(const VCardSearchRequest& request, ReplyFn done, AsyContext* context) override {
        if (!holdLookups) return Fail<OrgVCardsResult>(done, context);
        heldSearches.push_back({request.Text, done, context});
    }
    void SubscribeVCard(const std::vector<CString>&, ReplyFn done, AsyContext* context) override {
        Fail<VCardVersionsResult>(done, context);
    }
    void SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) override {
        mainCorps.push_back(tenementId);
        Fail<OrgCodeResult>(done, context);
    }
    void GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) override {
        if (!holdLookups) return Fail<VCardByKeyResult>(done, context);
        heldKeyLookups.push_back({key, done, context});
    }
    void GetSelfVCardMetas(ReplyFn done, AsyContext* context) override {
        ++selfMetasRequests;
        SelfVCardMetasResult result;
        if (selfMetas) result = {0, selfMetas.get()};
        CompleteRequest(done, context, &result);
    }
    void CheckPrivilege(const CString&, const CString&, int, ReplyFn done, AsyContext* context) override {
        Fail<PrivilegeResult>(done, context);
    }

    std::map<CString, std::unique_ptr<VCard>> cards;
    OrgTree tree;
    CString platformLang = u"zh-CN";
    MainTabConfig mainTabs;  // what GetMainTabs hands out
    OrgUiConfig uiConfig;    // what GetUiConfig hands out
    int corpControl = 0;     // IsCorpControlEnabled
    // The directory requests asked ("UpdateOrganization", "UpdateTenement <id>", "ExitTenement <id>").
    std::vector<CString> orgRequests;
    std::vector<SelfChange> selfChanges;
    std::vector<CString> mainCorps;  // SetMainCorp, in order
    // GetFullDepartment: the path by tenement id (answered with code 0), the requests "<jid> <tenement>".
    std::map<CString, std::vector<CString>> departmentPaths;
    std::vector<CString> departmentRequests;
    std::unique_ptr<VCard> selfMetas;  // GetSelfVCardMetas' card; null fails
    int selfMetasRequests = 0;
    int refreshes = 0;  // GetVCard calls that asked the server
    // Members whose cards GetVCard does not give yet (the directory reads them on a later turn and says
    // so through VCardChanged, which the test emits); they stay members.
    std::set<CString> unread;

    // With holdLookups, SearchVCard and GetVCardByKey wait (their text, completion and context) until the
    // test answers them with Answer (else they fail at once).
    struct HeldLookup {
        CString text;
        ReplyFn done;
        AsyContext* context = nullptr;
    };
    bool holdLookups = false;
    std::vector<HeldLookup> heldSearches, heldKeyLookups;
    // Completes the oldest held lookup of the list with `result`.
    template <class Result>
    static void Answer(std::vector<HeldLookup>& held, Result result) {
        if (held.empty()) return;
        HeldLookup lookup = held.front();
        held.erase(held.begin());
        CompleteRequest(lookup.done, lookup.context, &result);
    }

private:
    template <class Result>
    static void Fail(ReplyFn done, AsyContext* context) {
        Result result;
        CompleteRequest(done, context, &result);
    }
};
