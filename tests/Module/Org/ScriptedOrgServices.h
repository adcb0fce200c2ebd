/*
 * Gives a test control of both ends of the organisation controller's traffic. A protocol request
 * is parked in `waiting` with its callback and context until the test names it in Answer, which
 * hands the reply to CompleteRequest there and then. A store call needs no such step: it queues
 * its own result, and the test only has to let the store and user-interface tasks run. Writes are
 * logged but never merged into the rows, so a later read still returns what the test set. An
 * undelivered request owns its context; delivery hands that context to CompleteRequest.
 */
#pragma once
// The organisation controller's layer below, for tests on the manual dispatcher: a protocol whose
// requests wait until the test answers them (ScriptedOrgProto), and a store that answers its reads from
// rows the test sets and records its writes (RecordingOrgStore), each answer through the stores' thread
// (3) back to the user-interface thread, as Org.db does.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Module/Org/IOrgProto.h"
#include "Module/Org/IOrgStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ModuleRegistry.h"

// Requests are matched by the name of the method that made them, and apart from GetVCard's JIDs
// their arguments are dropped. A test that cares about the other arguments cannot find them here.
class ScriptedOrgProto : public IOrgProto, public ModuleImpl<ScriptedOrgProto> {
public:
    // One parked call. The context is a raw owning pointer: it is released either through Answer
    // or by the destructor of ScriptedOrgProto, so a test that takes an entry out of `waiting` by
    // hand takes on that duty too.
    struct Request {
        std::string op;
        ReplyFn done;
        AsyContext* context = nullptr;
        std::vector<CString> jids;  // GetVCard's
    };
    // A test may end with requests unanswered. Their callbacks are not run, since the objects
    // behind them may be gone; only the contexts are freed.
    ~ScriptedOrgProto() override {
        for (Request& r : waiting) delete r.context;
    }

    // The oldest request `op` that waits, answered now with `reply`; false when none waits.
    template <class R>
    bool Answer(const std::string& op, R reply) {
        // The search starts at the oldest entry, so two waiting requests of one name are answered
        // in the order they were asked: with GetVCard, GetTenements, GetVCard waiting,
        // Answer("GetVCard", ...) takes the first and leaves the last.
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Request& r) { return r.op == op; });
        if (it == waiting.end()) return false;
        // The entry is copied and erased before the callback runs. The erase invalidates `it`, and
        // a callback may ask again, which pushes onto `waiting`; by then this request is out of
        // the list, so it cannot be answered twice or have its context freed again by the
        // destructor.
        const Request r = *it;
        waiting.erase(it);
        // The callback gets the address of the local `reply`, valid only during this call. R is
        // chosen by the test, so it has to be the reply type that the callback of `op` reads.
        CompleteRequest(r.done, r.context, &reply);
        return true;
    }
    // Lets a test check that a request was made, or was not repeated, without answering it.
    std::size_t Waiting(const std::string& op) const {
        return std::count_if(waiting.begin(), waiting.end(), [&](const Request& r) { return r.op == op; });
    }

    void GetTenements(bool, ReplyFn done, AsyContext* context) override { Ask("GetTenements", done, context); }
    void GetTenement(const CString&, bool, ReplyFn done, AsyContext* context) override {
        Ask("GetTenement", done, context);
    }
    void LoadDepartments(const std::vector<CString>&, ReplyFn done, AsyContext* context) override {
        Ask("LoadDepartments", done, context);
    }
    void LoadDepartmentMembers(const std::vector<CString>&, const std::vector<OrgDepartmentRef>&, ReplyFn done,
                               AsyContext* context) override {
        Ask("LoadDepartmentMembers", done, context);
    }
    void LoadMainVCards(const std::vector<CString>&, ReplyFn done, AsyContext* context) override {
        Ask("LoadMainVCards", done, context);
    }
    void GetVCards(const Poco::LocalDateTime&, int, int, ReplyFn done, AsyContext* context) override {
        Ask("GetVCards", done, context);
    }
    void GetVCard(const std::vector<VCardVersionRef>& users, ReplyFn done, AsyContext* context) override {
        Ask("GetVCard", done, context);
        // Ask has just appended this request, so back() is the right entry; the JIDs must be added
        // after that call and before anything else can push.
        for (const VCardVersionRef& u : users) waiting.back().jids.push_back(u.Jid);
    }
    void ExitTenement(const CString&, ReplyFn done, AsyContext* context) override { Ask("ExitTenement", done, context); }
    void UpdateVCard(const CString&, const CString&, const CString&, ReplyFn done, AsyContext* context) override {
        Ask("UpdateVCard", done, context);
    }
    void IsChatAvailable(const CString&, ReplyFn done, AsyContext* context) override {
        Ask("IsChatAvailable", done, context);
    }
    void GetFullDepartment(const CString&, const CString&, ReplyFn done, AsyContext* context) override {
        Ask("GetFullDepartment", done, context);
    }
    void SubscribeVCard(const std::vector<CString>&, ReplyFn done, AsyContext* context) override {
        Ask("SubscribeVCard", done, context);
    }
    void SetMainCorp(const CString&, ReplyFn done, AsyContext* context) override { Ask("SetMainCorp", done, context); }
    void GetVCardByKey(const CString&, ReplyFn done, AsyContext* context) override {
        Ask("GetVCardByKey", done, context);
    }
    void GetVCardMetas(ReplyFn done, AsyContext* context) override { Ask("GetVCardMetas", done, context); }
    void CheckPrivilege(const CString&, const CString&, int, ReplyFn done, AsyContext* context) override {
        Ask("CheckPrivilege", done, context);
    }

    std::vector<Request> waiting;  // in the order asked

private:
    // The one place where requests enter the list, always at the end, which is what makes Answer
    // serve the oldest first. The empty braces leave `jids` for GetVCard to fill.
    void Ask(const char* op, ReplyFn done, AsyContext* context) { waiting.push_back({op, done, context, {}}); }
};

// A databases manager that opens nothing: the test emits its signals.
class SilentDbManager : public IDbManager, public ModuleImpl<SilentDbManager> {
public:
    // Registration is ignored, so a store under test gets no Open or Close call from here, and
    // AsDb gives null because there is no database behind it.
    void Register(IDb*) override {}
    void Unregister(IDb*) override {}
    IDb* AsDb() override { return nullptr; }
    void ClearAll() override {}
};

// Reads succeed with code 0 and writes with Result{0}; there is no switch for a failing store. The
// public vectors are both the script and the log, and a test reads or changes them directly.
class RecordingOrgStore : public IOrgStorage, public IDb, public ModuleImpl<RecordingOrgStore> {
public:
    // IDb: nothing to open (the databases manager of a test announces it, see SilentDbManager).
    int Open() override { return 1; }
    void Close() override {}
    void ClearAll() override {}
    CString GetName() override { return u"RecordingOrgStore"; }

    void GetTenements(Callback<TenementsResult> done, AsyContext* context) override {
        Answer(done, context, TenementsResult{0, tenements});
    }
    void GetDepartments(Callback<DepartmentsResult> done, AsyContext* context) override {
        Answer(done, context, DepartmentsResult{0, departments});
    }
    void GetMembers(Callback<MembersResult> done, AsyContext* context) override {
        Answer(done, context, MembersResult{0, members});
    }
    // Always an empty list, even after SetLoadDepartments has been recorded: a controller on this
    // store starts with no department noted as loaded.
    void GetLoadDepartments(Callback<IdsResult> done, AsyContext* context) override {
        Answer(done, context, IdsResult{0, {}});
    }
    // The stored cards of those JIDs, in the order of `vcards`.
    void GetVCards(const std::vector<CString>& jids, Callback<VCardsResult> done, AsyContext* context) override {
        reads.push_back(jids);
        VCardsResult found{0, {}};
        // Walking the rows rather than the request fixes the order and the count: with rows a, b,
        // c and jids {c, a, c} the answer is a, c. An unknown JID adds nothing and is no error.
        for (const VCard& card : vcards)
            if (std::find(jids.begin(), jids.end(), card.Id) != jids.end()) found.vcards.push_back(card);
        Answer(done, context, std::move(found));
    }
    void GetVCard(const CString& jid, Callback<VCardsResult> done, AsyContext* context) override {
        // Goes through GetVCards, so a single read also shows up in `reads`, as a list of one JID.
        GetVCards({jid}, done, context);
    }
    // Finds nothing whatever `vcards` holds, and leaves no entry in `reads`.
    void SearchVCard(const VCardSearchRequest&, Callback<VCardsResult> done, AsyContext* context) override {
        Answer(done, context, VCardsResult{0, {}});
    }

    // The Set calls that take whole rows log an empty id list, so a test can check that they
    // happened and in what order, but not what they carried. SetLoadDepartments and the Del calls
    // do log their ids.
    void SetTenements(std::vector<OrgTenementInfo>, Done done, AsyContext* context) override {
        Wrote("SetTenements", {}, done, context);
    }
    void DelTenements(const std::vector<CString>& ids, Done done, AsyContext* context) override {
        Wrote("DelTenements", ids, done, context);
    }
    void SetDepartments(std::vector<DepartmentInfo>, Done done, AsyContext* context) override {
        Wrote("SetDepartments", {}, done, context);
    }
    void DelDepartments(const std::vector<CString>& ids, Done done, AsyContext* context) override {
        Wrote("DelDepartments", ids, done, context);
    }
    void SetMembers(std::vector<MemberInfo>, Done done, AsyContext* context) override {
        Wrote("SetMembers", {}, done, context);
    }
    void DelMembers(const std::vector<CString>& ids, Done done, AsyContext* context) override {
        Wrote("DelMembers", ids, done, context);
    }
    void SetLoadDepartments(std::vector<CString> ids, Done done, AsyContext* context) override {
        Wrote("SetLoadDepartments", ids, done, context);
    }
    void DelLoadDepartments(const std::vector<CString>& ids, Done done, AsyContext* context) override {
        Wrote("DelLoadDepartments", ids, done, context);
    }
    void SetVCards(std::vector<VCard>, Done done, AsyContext* context) override { Wrote("SetVCards", {}, done, context); }
    void SetVCard(const VCard&, Done done, AsyContext* context) override { Wrote("SetVCard", {}, done, context); }
    void DelVCards(const std::vector<CString>& ids, Done done, AsyContext* context) override {
        Wrote("DelVCards", ids, done, context);
    }
    void DelVCard(const CString& id, Done done, AsyContext* context) override { Wrote("DelVCard", {id}, done, context); }

    // What the reads answer.
    std::vector<OrgTenementInfo> tenements;
    std::vector<DepartmentInfo> departments;
    std::vector<MemberInfo> members;
    std::vector<VCard> vcards;
    // Every read of cards: the JIDs it asked for.
    std::vector<std::vector<CString>> reads;
    // Every write, in order: its name and the ids it names.
    std::vector<std::pair<std::string, std::vector<CString>>> writes;

private:
    template <class R>
    void Answer(Callback<R> done, AsyContext* context, R result) {
        // Keeps the callback, the context and the result together while the task travels between
        // threads. The destructor covers a task that is dropped before its last step: the context
        // is still freed.
        struct Pending {
            Callback<R> done;
            AsyContext* context;
            R result;
            ~Pending() { delete context; }
        };
        // The store step does nothing; it is there so that the answer takes the same two hops as a
        // real one and cannot arrive inside the call that asked for it.
        DispatchTask(
            GetModule<ITrdDispatch>(), LogicalThread::Store,
            std::unique_ptr<Pending>(new Pending{done, context, std::move(result)}), [](Pending&) {}, LogicalThread::UI,
            [](Pending& p) { CompleteRequest(p.done, std::exchange(p.context, nullptr), &p.result); });
    }
    // The write is logged at once and only its completion is queued, so a test can see the entry
    // in `writes` before `done` has run.
    void Wrote(const char* op, std::vector<CString> ids, Done done, AsyContext* context) {
        writes.emplace_back(op, std::move(ids));
        Answer(done, context, Result{0});
    }
};
