#pragma once
// The recent-conversation list of the main page, kept in step with the conversation controller and with
// every controller whose data shows in a row (names, pictures, presence, unread counts, mentions, pins,
// the last message). Rows go to the page lazily: a list as placeholders (the first kPlaceholderRows at
// the UI thread's next timer tick, the rest appended in slices at the ticks that follow; a moved row
// whose place lies in the tail still waiting joins that tail), then the rows the page shows, the first
// ones in the turn the page asks and the rest in slices at the ticks; rows the user scrolls to before
// the fill reaches them are made in the turn the page asks for them.
// Also opens conversations for the list, the unread popup and the tray. User-interface thread.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Module/Conversation/ConversationInfo.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/TimerSlices.h"
#include "Presenter/Base/UnreadImCache.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
class IConversationCtrl;
class AsyContext;
class VCard;
struct AppInfo;
struct AppOpenUrl;
struct GroupInfo;
struct PublicAccountInfo;
struct ImMsg;
struct ConvInsert;
struct OrgChangedArgs;

// The conversation copies of MainConversations: the controller's shared list as last read whole (its
// listable entries, indexed by id) with the changes since over it (entries taken anew, entries removed),
// so that reading the whole list again copies no entry. Ids compare as UTF-16 code units.
class ConvCopies {
public:
    // The listable entries of `list` (ids neither empty nor "SystemId"); the changes forgotten.
    void Reset(std::shared_ptr<const std::vector<ConversationInfo>> list);
    void Clear();
    // The copy of that id; null when none. Valid until the next Set, Erase, Reset or Clear.
    const ConversationInfo* Find(const CString& id) const;
    void Set(const ConversationInfo& entry);
    void Erase(const CString& id);
    bool Empty() const { return m_count == 0; }
    // Every copy, by id.
    void ForEach(const std::function<void(const ConversationInfo&)>& each) const;

private:
    std::shared_ptr<const std::vector<ConversationInfo>> m_list;
    std::vector<const ConversationInfo*> m_byId;                    // into m_list
    std::map<CString, std::optional<ConversationInfo>> m_changes;  // none: removed
    std::size_t m_count = 0;
};

class MainConversations {
public:
    // Fields a row update refreshes.
    enum Mask : int {
        kName = 0x01,
        kAvatar = 0x02,
        kPresence = 0x04,
        kUnread = 0x08,
        kMention = 0x10,
        kSummary = 0x20,
        kTop = 0x40,
    };
    // Menu commands of a row.
    static constexpr int kCmdTop = 41;
    static constexpr int kCmdUntop = 42;
    static constexpr int kCmdRemove = 43;
    // Organisation changes within this time after the first one are refreshed together.
    static constexpr int kOrgRefreshMs = 200;
    // Rows the page asked for that are made and sent together, and the ticks' interval. A tick runs one
    // slice (rows, placeholders or a refresh): its script is most of its cost, which the web engine's
    // parsing stretches on a loaded machine, so a tick holds a bounded amount of work and stays a few ms,
    // leaving the UI thread's other timers (and the page's drawing) their turns between the ticks.
    static constexpr std::size_t kFillRows = 8;
    static constexpr int kFillIntervalMs = 10;
    // Placeholders sent together: a thousand in one script held the UI thread for 50-60 ms.
    static constexpr std::size_t kPlaceholderRows = 50;

    explicit MainConversations(IMainView* view);
    ~MainConversations();
    MainConversations(const MainConversations&) = delete;
    MainConversations& operator=(const MainConversations&) = delete;

    // Opens a conversation as a click on its row does; `tag` names who asked ("MAIN_CONV", "IM_NOTIFY",
    // "MAIN_TRAY") and comes back with an application's identity URL.
    static void OpenConversation(const CString& id, const CString& tag);
    // An application's identity URL for the tag's asker: only an http(s) address opens, an outside
    // application's in the system browser, else its in-app page navigates there. Other tags, empty URLs
    // and other addresses do nothing (the address may carry the user's token: it is never logged).
    static void OpenApplicationUrl(const AppOpenUrl& url, const CString& tag);

    bool IsActive() const { return m_active; }

private:
    void OnViewEvent(int code, void* argument);
    void OnLoaded();
    void OnChanged(const ConversationChange& change);
    void OnLogout(int reason);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnOrgLoaded();
    void OnOrgChanged(const OrgChangedArgs* changes);
    void OnGroupsReloaded();
    void OnGroupChanged(const GroupInfo* group);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAccountsUpdated();
    void OnAppsLoaded();
    void OnAppsUpdated(const std::vector<AppInfo>& apps);
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnAvatarChanged(const CString& id);
    void OnPresence(const std::vector<CString>& ids);
    void OnDayChanged();
    void OnTextsChanged();
    void OnUnreadAdded(const std::vector<UnreadImCache::Group>& groups, bool quiet);
    void OnUnreadRemoved(const CString& id, const std::vector<CString>& msgIds);
    void OnUnreadCleared();
    void Connect(bool connect);

    void Reload(bool clearRows);
    // The conversation copies taken anew from the controller's shared list (no entry copied); returns the
    // ids to list, in its order.
    std::vector<CString> CopyList();
    // The page's list made anew with placeholders for these ids at the next tick (InitPage), the ids
    // waiting in m_unplaced until then.
    void ShowList(std::vector<CString> ids);
    // The first kPlaceholderRows of m_unplaced as the page's list, the rest appended in slices at the
    // ticks, ahead of the row slices they raise.
    void InitPage();
    // Place slices queued until those that wait cover m_unplaced.
    void QueuePlacing();
    // The next kPlaceholderRows of m_unplaced appended to the page.
    void PlaceNext();
    // The fill's slices and the placeholders that wait dropped.
    void DropFill();
    // A change's inserts (by position) entered in m_listed: those inside the page's rows are returned for
    // the page, those in the tail that waits join m_unplaced and are placed in their turn.
    std::vector<ConvInsert> PlaceInserts(const std::vector<ConvInsert>& inserts);
    // Reload(clear rows) for a page that keeps its list (names, pictures, texts or times may have changed):
    // with the same ids listed in the same order, the text and picture fields of every row are made anew
    // and only the rows that differ go to the page, in slices of kFillRows (the first in this turn, the
    // rest at the ticks, behind the fill slices that wait); otherwise, and for an empty list (its tip is a
    // text), the list is made anew. With `namesOnly` (the directory's or the accounts' names changed) a
    // row's summary is made anew only where it shows a sender's name.
    void RefreshRows(bool namesOnly = false);
    void RefreshSlice(const std::vector<CString>& ids, bool namesOnly);
    void OnOrgRefreshTimer(AsyContext*, TimerTick*);
    // The rows the page asks for, made (or taken from m_rows) and sent in slices, first ones first; a new
    // list or a logout drops the slices that wait.
    void FillRows(const std::vector<CString>& ids);
    // `step` over the ids in slices of kFillRows: the first in this turn when no slice waits, the rest at
    // the ticks.
    void InSlices(const std::vector<CString>& ids, const std::function<void(const std::vector<CString>&)>& step);
    void SendRows(const std::vector<CString>& ids);
    // A row made anew (kept in m_rows), or null for an id not listed.
    const ConvListItem* BuildRow(const CString& id);
    // The fields of `mask` filled from the conversation's copy and the stores.
    void FillRow(ConvListItem& row, const ConversationInfo& copy, int mask);
    // The rows of the ids that have copies: made anew (BuildRow) or their cached row with the fields of
    // `mask` refreshed.
    std::vector<ConvListItem> MakeRows(const std::vector<CString>& ids, int mask);
    bool UpdateRows(const std::vector<CString>& ids, int mask);
    void UpdateRedPoint();
    void ShowRowMenu(const CString& id);
    void RemoveConversation(const CString& id);
    std::vector<CString> IdsOfKind(int kind) const;
    std::vector<CString> ConsultIds(const CString& userId) const;

    IMainView* m_view;
    IConversationCtrl* m_conversations;
    OwnedTimer m_orgRefreshTimer;  // armed by an organisation change until it runs
    bool m_orgLoaded = false;      // a load has ended whose change has not come yet
    bool m_active = false;
    // The ids of the page's rows in the page's order, as the list operations sent them.
    std::vector<CString> m_listed;
    // The tail of m_listed whose placeholders wait for their slices (all of it while InitPage waits).
    std::deque<CString> m_unplaced;
    std::size_t m_placeSlices = 0;  // the place slices that wait in m_fill
    bool m_listWaits = false;       // InitPage waits in m_fill: the page shows the list before
    ConvCopies m_copies;
    std::map<CString, ConvListItem> m_rows;
    TimerSlices m_fill{kFillIntervalMs, 0};  // a budget of none: one slice a tick
};
