#pragma once
// The organisation directory's controller (see IOrgCtrl): loads the tree from Org.db at every login
// (login task of level 1) and updates it from the server (level 3 and the server's pushes), writes what
// changed to the store, keeps the members' vCards in a cache, and passes the directory's requests to the
// organisation protocol. Updates run one at a time: an update asked for while one runs starts when it
// has ended, from the tree it installed, so an older run never installs its tree after a newer one; a run
// that outlives its session (logout) installs nothing and no longer holds the next session's runs.
// User-interface thread only.
//
// The store's tree is read as soon as Org.db has opened during the login's opening of the stores (beside
// the other stores), and held: the load still ends at level 1, where the held tree is installed and
// OrgLoaded follows, so the earlier levels' tasks (a password to change, a mobile to bind) and a failed
// store come first as before. A store that holds no tree is loaded from the server at level 1.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Org/Component/OrgUpdater.h"
#include "Module/Org/Component/VCardUpdater.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Org/IOrgStorage.h"
#include "Module/Org/VCardCache.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/IModule.h"
#include "Module/Service/TimerSlices.h"

class IOrgProto;
class ICtrl_UserSession;
class IDb;
class IDbManager;
class IConfigCtrl;
class IAvatarCtrl;
class ITrdDispatch;
struct CodeAndPath;

class OrgCtrl : public ModuleImpl<OrgCtrl>, public IOrgCtrl {
public:
    static constexpr unsigned kLoadLevel = 1;
    static constexpr unsigned kSyncLevel = 3;
    static constexpr const char16_t* kMainTabsSetting = u"User_Profile.MainTabs";
    // Cards are applied to the cache and announced (VCardChanged) this many at a time: a batch's first
    // slice at once, the others at the ticks of a timer, as many a tick as fit in the budget, each batch
    // behind the ones before. A thousand cards with their listeners would hold the user-interface
    // thread for tens of milliseconds in one turn.
    static constexpr std::size_t kSliceVCards = 8;
    static constexpr int kVCardSliceIntervalMs = 10;
    static constexpr int kVCardSliceBudgetMs = 4;
    // The cards a user-interface turn looks up and does not hold are read from the store together, in one
    // request after the turn; those the store lacks are asked of the server this many a request.
    static constexpr std::size_t kFetchVCardsPerRequest = 100;

    OrgCtrl();
    ~OrgCtrl() override;

    // IModule: follows the pushes, the session and the configuration; registers the two login tasks.
    void Load() override;
    void Clear() override;

    // IOrgCtrl
    void UpdateOrganization(ReplyFn done, AsyContext* context) override;
    void UpdateTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    const OrgTree* GetTenements() override { return m_tree.get(); }
    TenementNode* FindTenement(const CString& tenementId) override;
    DepartmentNode* FindDepartment(const CString& departmentId) override;
    const VCard* GetVCard(const CString& jid, bool refresh) override;
    void GetAllMemberIds(std::vector<CString>& ids) override;
    bool GetTenementMembers(const CString& tenementId, std::vector<CString>& ids) override;
    bool IsOrgMember(const CString& jid) override { return m_memberIds.count(jid) != 0; }
    void ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void SetSelfVCardAttr(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                          AsyContext* context) override;
    void IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) override;
    void GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done, AsyContext* context) override;
    void SearchVCard(const VCardSearchRequest& request, ReplyFn done, AsyContext* context) override;
    void SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) override;
    void SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) override;
    int IsCorpControlEnabled() override { return m_corpControlEnabled; }
    void GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) override;
    void GetSelfVCardMetas(ReplyFn done, AsyContext* context) override;
    std::vector<DepartmentNode*>& GetDepartmentsOfMember(std::vector<DepartmentNode*>& out, const CString& jid) override;
    void GetUiConfig(OrgUiConfig& out) override { out = m_uiConfig; }
    void GetMainTabs(MainTabConfig& out) override { out = m_mainTabs; }
    void CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                        AsyContext* context) override;
    void GetPlatformLang(CString& out) override;

    // Removes a tenement the user left or lost, with its departments, from the tree and the store; while
    // an update runs, after it (an update installs a copy of the tree taken when it started).
    void DelTenement(const CString& tenementId);
    // The cards the cache holds.
    std::size_t CachedVCards() const { return m_vcardCache.Size(); }

private:
    class CallerContext;
    struct Request {  // an update (or a deletion) waiting for the one that runs
        bool isLoad = false;
        CString tenementId;
        ReplyFn done;
        AsyContext* context = nullptr;
        std::shared_ptr<CancelContext> cancel;  // the load's
        bool isDeletion = false;  // of the tenement tenementId, applied to the tree the update before installed
        bool isStored = false;    // the load's read of the store alone, while the stores open (with isLoad)
    };
    // The store's read of a login, started when Org.db opened, until level 1 has installed it.
    enum class StoredRead { None, Reading, Held };

    // ---- login tasks, load and updates
    void OnLoginTask(std::intptr_t, int*);
    void OnStoreOpened(IDb* store);
    // Level 1 with the store's read ended: its tree installed as the load's, or, when the store held
    // none or the read failed, the load from the server.
    void InstallStored();
    // Lets the store's read go (a logout, a lost connection); the updates it held start.
    void DropStored();
    void OnSyncTask(std::intptr_t, int*);
    void OnSyncDone(AsyContext*, void* result);
    void Enqueue(Request request);
    void ApplyDeletion(const CString& tenementId);
    void StartNext();
    void DoneUpdateOrg(AsyContext* context, OrgUpdateResult* r);
    void Install(const Request& request, OrgUpdateResult* r);
    void OnLoadDone(const Request& request, int code);
    // The department index, and the member set: `memberIds` when given (taken), else collected here.
    void RebuildIndexes(std::set<CString>* memberIds = nullptr);
    void WriteChanges(OrgStoreRows rows);
    // Frees a replaced tree and member set on the updater's thread: twenty thousand members take
    // milliseconds to free. Nothing here points into them any more.
    void Retire(std::unique_ptr<OrgTree> tree, std::set<CString> memberIds);
    void RefreshPending(const CString& tenementId);
    void DoneUpdateByDepartment(AsyContext*, VCardUpdateResult* r);
    void OnUpdateVCardsDone(AsyContext*, VCardUpdateResult* r);

    // ---- session and configuration
    void OnLoggedOut(int reason);
    void OnDisconnected(int reason);
    void OnGeneralConfigChanged(const PropertyList* pairs);
    void AskCorpControl();
    void OnCorpControl(AsyContext*, void* reply);
    void OnPlatformLang(AsyContext*, void* reply);
    void SetPlatformLang(const CString& value);
    void SetDefaultUiConfig();
    void OnUiConfig(AsyContext*, void* reply);
    void ParseUiConfig(const CString& text);
    void AskMainTabs();
    void OnMainTabs(AsyContext*, void* reply);
    void OnMainTabsConfig(AsyContext*, void* reply);
    bool ParseMainTabs(const CString& text, bool save);
    void SetIcon(const CString& id, const CString& url);

    // ---- pushes
    void OnTenementUpdated(const CString* tenementId);
    void OnTenementCreated(const OrgTenementEvent* e);
    void OnInviteAccepted(const OrgInviteEvent* e);
    void OnTenementExited(const OrgExitEvent* e);
    void OnTenementDeleted(const OrgTenementEvent* e);
    void OnMemberRemoved(const OrgMemberRemovedEvent* e);
    void OnMainCorpSet(const OrgTenementEvent* e);
    void OnVCardUpdatedEvent(const VCardVersion* e);
    void OnDoUpdateVCardEvent(const VCardVersion* e);

    // ---- vCards
    // Every vCard request to the server is numbered when it starts, and its cards are applied only over
    // cards that no request started later has set: answers may come back in another order than they
    // were asked, and a late one must not bring an older card back. Cards read from the store only fill
    // in cards the server has not given (the store may not hold a fetched card yet).
    static constexpr std::uint64_t kStoredCards = 0;
    std::uint64_t StartVCardRequest() { return ++m_vcardRequests; }
    // In slices (kSliceVCards); each slice as ApplyVCardSlice.
    void ApplyVCards(std::vector<VCard> cards, bool addMissing, std::uint64_t request);
    void ApplyVCardSlice(std::vector<VCard> cards, bool addMissing, std::uint64_t request);
    // Sends the JIDs the turn's lookups gathered to the store in one read.
    void ReadStoredVCards();
    void OnStoredVCards(AsyContext* context, IOrgStorage::VCardsResult* r);
    void OnFetchedVCards(AsyContext* context, VCardUpdateResult* r);
    void OnSearchVCard(AsyContext* context, IOrgStorage::VCardsResult* r);
    void OnSubscribeVCard(AsyContext* context, void* result);
    void OnVCardByKey(AsyContext* context, void* result);
    void OnSelfVCardMetas(AsyContext* context, void* result);
    void OnAvatarUploaded(AsyContext* context, const CodeAndPath* result);
    void OnProtoResult(AsyContext* context, void* result);
    // `pending`: the JIDs whose lookup waits for this fetch (PendingVCardJids).
    void Fetch(const std::vector<CString>& jids, std::vector<CString> pending = {});

    IOrgStorage* m_store = nullptr;
    IOrgProto* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConfigCtrl* m_config = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    std::unique_ptr<OrgUpdater> m_updater;
    std::unique_ptr<VCardUpdater> m_vcardUpdater;

    std::unique_ptr<OrgTree> m_tree;
    std::map<CString, DepartmentNode*> m_departmentMap;
    std::set<CString> m_memberIds;
    int m_loginTaskId = 0;
    int m_syncTaskId = 0;
    std::uint64_t m_updateStartTick = 0;
    std::shared_ptr<CancelContext> m_loadCancel;
    IDbManager* m_dbManager = nullptr;
    StoredRead m_stored = StoredRead::None;
    bool m_storedAwaited = false;  // level 1 came while the store's read ran
    // The store's read held for level 1 (m_stored Held): its request and result, and the changes the result
    // points to.
    Request m_heldRequest;
    OrgUpdateResult m_heldResult;
    OrgChanges m_heldChanges;
    bool m_updating = false;
    std::deque<Request> m_waiting;
    std::uint64_t m_generation = 0;  // moves on at every logout

    VCardCache m_vcardCache;
    std::set<CString> m_pendingVCardJids;
    std::vector<CString> m_vcardReads;  // the turn's lookups for the store, in the order asked
    ITrdDispatch* m_dispatcher = nullptr;
    std::shared_ptr<OrgCtrl*> m_life = std::make_shared<OrgCtrl*>(this);  // posted steps find it only while it lives
    std::uint64_t m_vcardRequests = 0;
    std::map<CString, std::uint64_t> m_vcardSetBy;  // JID -> the request whose card the cache holds
    std::set<CString> m_pendingTenementIds;
    std::set<CString> m_subscribedJids;
    TimerSlices m_vcardSlices{kVCardSliceIntervalMs, kVCardSliceBudgetMs};  // cards waiting for their turn

    int m_corpControlEnabled = 0;
    OrgUiConfig m_uiConfig;
    MainTabConfig m_mainTabs;
    int m_platformLang = 0;  // 0 zh-CN, 1 en-US, 2 zh-TW
};
