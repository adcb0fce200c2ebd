/*
 * Keeps the conversation list on the main page in step with the conversation module, and opens or
 * removes its entries. ConvCopies holds the data last read plus later changes, m_rows caches
 * finished rows, m_listed is the order of the list and m_unplaced is its tail that the page has
 * not received. A load goes through CopyList and ShowList, which queue placeholders and then rows
 * in slices, so that a long list does not block one turn. Later signals refresh single fields
 * through UpdateRows. Nearly everything depends on m_active, set by OnLoaded and cleared by
 * OnLogout.
 */
#include "Presenter/Main/MainConversations.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "UI/UIApplication.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kConvTag = "MainConv";
// An entry with this id exists in the data but gets no row, see IsListable.
constexpr const char16_t* kConvSystemId = u"SystemId";

// Compared with the results of GetSessionType, so the numbers are fixed and the gap at 5 has to
// stay.
enum ConvKind { kConvUser = 0, kConvChatRoom = 1, kConvPublicAccount = 2, kConvConsult = 3, kConvNotice = 4, kConvApp = 6, kConvVisitor = 7, kConvWeChat = 8 };

CString TrMain(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"MainWindowCtx"); }

// Applied when the list is read and again when changes arrive, so both paths agree on which
// entries can have a row.
bool IsListable(const CString& id) { return !id.IsEmpty() && id != kConvSystemId; }

CString ConvSummary(const ConversationInfo& copy) {
    CString text = copy.Content;
    // The order matters: codes become names first, and then the names are translated.
    EmoticonSet::CodesToNames(text);
    EmoticonSet::TranslateNames(text);
    // Without an InnerId there is nobody to name, and the text stands alone.
    if (copy.InnerId.IsEmpty()) return text;
    if (copy.Type == ConversationInfo::kNotice) return CommonCall::GetUserName(copy.InnerId) + u" " + text;
    if (CommonCall::GetSessionType(copy.Id) != kConvChatRoom) return text;
    // In a chat room, an InnerId that is itself a room marks a bulletin and not a person's
    // message.
    if (CommonCall::GetSessionType(copy.InnerId) == kConvChatRoom) return TrMain(u"bulletine") + text;
    // A room message "hi" from Ann becomes "Ann", a full-width colon and "hi".
    return CommonCall::GetUserName(copy.InnerId) + u"\uFF1A" + text;
}

CString ConvVisitorOrigin(const CString& id) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const VCard* card = org ? org->GetVCard(id, false) : nullptr;
    // An empty result means no origin is shown; this also covers a card that is missing or does
    // not belong to a visitor.
    if (!card || !card->IsVisitor()) return CString();
    const CString& source = card->GetAttr(u"publicAccountJID");
    if (source.IsEmpty()) return CString();
    // The type of the account the visitor came through decides the text: a public account is
    // named, WeChat gets a fixed text, other types get none.
    switch (CommonCall::GetSessionType(source)) {
    case kConvPublicAccount: return FormatW(TrMain(u"FromPublic"), CommonCall::GetPublicAccountName(source));
    case kConvWeChat: return TrMain(u"FromWeChat");
    default: return CString();
    }
}

// The name and the fields that follow it.
void FillConvNames(ConvListItem& row) {
    const int kind = CommonCall::GetSessionType(row.id);
    row.title = CommonCall::GetSessionName(row.id);
    // The row may come from the cache, so a field that applies to one kind only is reset before it
    // is set.
    row.certified = false;
    if (kind == kConvChatRoom) {
        IGroupCtrl* groups = GetModule<IGroupCtrl>();
        const GroupInfo* group = groups ? groups->FindGroup(row.id) : nullptr;
        row.certified = group && group->IsCertified;
    }
    row.companyShortName.Empty();
    if (kind == kConvApp) {
        const CString tenement = CommonApply::GetAppTenementId(row.id);
        if (!tenement.IsEmpty()) row.companyShortName = CommonCall::GetTenementShortName(tenement);
    }
    row.visitorOrigin = kind == kConvVisitor ? ConvVisitorOrigin(row.id) : CString();
}

}  // namespace

// ---- the conversation copies

void ConvCopies::Reset(std::shared_ptr<const std::vector<ConversationInfo>> list) {
    // Clear drops the pointers into the old list before that list can be released.
    Clear();
    m_list = std::move(list);
    if (!m_list) return;
    m_byId.reserve(m_list->size());
    // m_byId holds pointers into the shared list and no copies; m_list keeps that list alive for
    // as long as they are used.
    for (const ConversationInfo& entry : *m_list)
        if (IsListable(entry.Id)) m_byId.push_back(&entry);
    // stable: of two entries with one id the later one is found, as a map filled in order keeps it
    std::stable_sort(m_byId.begin(), m_byId.end(), [](const ConversationInfo* a, const ConversationInfo* b) { return a->Id < b->Id; });
    m_count = m_byId.size();
}

void ConvCopies::Clear() {
    m_changes.clear();
    // The pointers go before the list they point into.
    m_byId.clear();
    m_list.reset();
    m_count = 0;
}

const ConversationInfo* ConvCopies::Find(const CString& id) const {
    // A change hides the read entry with the same id. An empty value records a removal, so the
    // answer is null although the read list still has the entry.
    if (auto changed = m_changes.find(id); changed != m_changes.end()) return changed->second ? &*changed->second : nullptr;
    // With ids a, b, b, c a search for b stops at c, and the step back gives the second b, which
    // is the later entry.
    auto at = std::upper_bound(m_byId.begin(), m_byId.end(), id, [](const CString& key, const ConversationInfo* e) { return key < e->Id; });
    return at != m_byId.begin() && (*std::prev(at))->Id == id ? *std::prev(at) : nullptr;
}

void ConvCopies::Set(const ConversationInfo& entry) {
    // Must look before the insert: an id that is known already does not raise the count.
    if (!Find(entry.Id)) ++m_count;
    m_changes.insert_or_assign(entry.Id, entry);
}

void ConvCopies::Erase(const CString& id) {
    if (!Find(id)) return;
    --m_count;
    // The read list is shared and const, so a removal is noted beside it and nothing is taken out.
    m_changes.insert_or_assign(id, std::nullopt);
}

void ConvCopies::ForEach(const std::function<void(const ConversationInfo&)>& each) const {
    // the read list and the changes, both by id, merged; a change stands for the read entry of its id
    auto read = m_byId.begin();
    auto changed = m_changes.begin();
    // With a, b, c read, b removed and d set, the walk reports a, c and d. The callback must not
    // change the copies, because the walk holds iterators into both lists.
    while (read != m_byId.end() || changed != m_changes.end()) {
        // Takes the read entry when no changes are left or its id is smaller. On equal ids the
        // change is handled and the read entries with that id are skipped.
        if (changed == m_changes.end() || (read != m_byId.end() && (*read)->Id < changed->first)) {
            const ConversationInfo& entry = **read++;
            // of two read entries with one id, the one Find answers
            if (read == m_byId.end() || (*read)->Id != entry.Id) each(entry);
            continue;
        }
        while (read != m_byId.end() && (*read)->Id == changed->first) ++read;
        // An empty value is a removal and is passed over in silence.
        if (changed->second) each(*changed->second);
        ++changed;
    }
}

MainConversations::MainConversations(IMainView* view)
    : m_view(view), m_conversations(GetModule<IConversationCtrl>()) {
    Connect(true);
    LivePresenterSet::Add(this);
}

MainConversations::~MainConversations() {
    // Unlinked first, so no signal reaches the object while its copies and rows are being cleared.
    Connect(false);
    LivePresenterSet::Remove(this);
    m_copies.Clear();
    m_rows.clear();
}

// One list serves both linking and unlinking. Modules that are not registered are skipped.
void MainConversations::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainConversations::OnViewEvent);
    if (m_conversations) {
        m_conversations->Loaded.Link(on, this, &MainConversations::OnLoaded);
        m_conversations->Changed.Link(on, this, &MainConversations::OnChanged);
    }
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainConversations::OnLogout);
    if (auto* org = GetModule<IOrgCtrl>()) {
        org->VCardChanged.Link(on, this, &MainConversations::OnVCardChanged);
        // This signal only sets a flag; the refresh itself comes with OrgChanged.
        org->OrgLoaded.Link(on, this, &MainConversations::OnOrgLoaded);
        org->OrgChanged.Link(on, this, &MainConversations::OnOrgChanged);
    }
    if (auto* groups = GetModule<IGroupCtrl>()) {
        groups->GroupsLoaded.Link(on, this, &MainConversations::OnGroupsReloaded);
        groups->GroupsSynced.Link(on, this, &MainConversations::OnGroupsReloaded);
        groups->GroupAdded.Link(on, this, &MainConversations::OnGroupChanged);
        groups->GroupUpdated.Link(on, this, &MainConversations::OnGroupChanged);
    }
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
        accounts->AccountCreated.Link(on, this, &MainConversations::OnAccountChanged);
        accounts->AccountUpdated.Link(on, this, &MainConversations::OnAccountChanged);
        accounts->AccountDeleted.Link(on, this, &MainConversations::OnAccountChanged);
        accounts->AccountsUpdated.Link(on, this, &MainConversations::OnAccountsUpdated);
    }
    if (auto* apps = GetModule<ICtrl_Application>()) {
        apps->AppsLoaded.Link(on, this, &MainConversations::OnAppsLoaded);
        apps->AppsUpdated.Link(on, this, &MainConversations::OnAppsUpdated);
        // The answer to the address request in OpenConversation, matched there and in
        // OpenApplicationUrl by tag.
        apps->AppUrlReady.Link(on, this, &MainConversations::OnAppUrlReady);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainConversations::OnAvatarChanged);
    if (auto* status = GetModule<IStatusCtrl>()) status->StatusChanged.Link(on, this, &MainConversations::OnPresence);
    if (auto* tasks = GetModule<IBGTask>()) tasks->DayChanged.Link(on, this, &MainConversations::OnDayChanged);
    if (auto* lang = GetModule<ILangCtrl>()) {
        lang->TextsLoadedSignal.Link(on, this, &MainConversations::OnTextsChanged);
        lang->TextsUpdatedSignal.Link(on, this, &MainConversations::OnTextsChanged);
    }
    UnreadImCache* unread = UnreadImCache::Instance();
    unread->Added.Link(on, this, &MainConversations::OnUnreadAdded);
    unread->Removed.Link(on, this, &MainConversations::OnUnreadRemoved);
    unread->Cleared.Link(on, this, &MainConversations::OnUnreadCleared);
}

void MainConversations::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::MenuCommand: {
        const auto& command = *static_cast<const MainViewEvent::MenuCommandArgs*>(argument);
        if (command.command == kCmdTop && m_conversations) m_conversations->SetTop(command.itemId, true);
        else if (command.command == kCmdUntop && m_conversations) m_conversations->SetTop(command.itemId, false);
        else if (command.command == kCmdRemove) RemoveConversation(command.itemId);
        break;
    }
    // The page reports which rows it has just taken in, and the slices that fill them are queued
    // from here.
    case MainViewEvent::ConvListShown: FillRows(*static_cast<const std::vector<CString>*>(argument)); break;
    case MainViewEvent::ConvRowsWanted:
        // rows scrolled into view before the fill reached them: made and sent in this turn (the fill's
        // slice sends them again, from m_rows)
        if (m_active) SendRows(*static_cast<const std::vector<CString>*>(argument));
        break;
    case MainViewEvent::ConvRightClicked: ShowRowMenu(*static_cast<const CString*>(argument)); break;
    // The tag is the one OnAppUrlReady passes on; with a different one the answer to this click
    // would be ignored.
    case MainViewEvent::ConvOpened: OpenConversation(*static_cast<const CString*>(argument), u"MAIN_CONV"); break;
    default: break;
    }
}

void MainConversations::OnLoaded() {
    // Has to come first: Reload and UpdateRedPoint both return while m_active is false.
    m_active = true;
    Reload(true);
    UpdateRedPoint();
}

void MainConversations::OnLogout(int) {
    m_active = false;
    // Slices still waiting would otherwise send rows after the logout. The copies and cached rows
    // stay until the next load replaces them.
    DropFill();
}

void MainConversations::Reload(bool clearRows) {
    if (!m_active || !m_conversations) return;
    // Cached rows would be sent as they are by SendRows, so a fresh load has to drop them.
    if (clearRows) m_rows.clear();
    ShowList(CopyList());
}

std::vector<CString> MainConversations::CopyList() {
    std::shared_ptr<const std::vector<ConversationInfo>> all = m_conversations->GetShared();
    // Done before the ids are gathered, so each id returned has a copy to build its row from.
    m_copies.Reset(all);
    std::vector<CString> ids;
    if (!all) return ids;
    ids.reserve(all->size());
    for (const ConversationInfo& entry : *all) {
        if (!IsListable(entry.Id)) continue;
        // A public account that is not known gets no row, but its copy stays in m_copies. When the
        // account turns up, the next CopyList lists it.
        const bool hidden = CommonCall::GetSessionType(entry.Id) == kConvPublicAccount && !CommonCall::HasPublicAccount(entry.Id);
        if (!hidden) ids.push_back(entry.Id);
    }
    return ids;
}

void MainConversations::ShowList(std::vector<CString> ids) {
    KLOG_INFO(kConvTag, u"conversation list of %d rows", static_cast<int>(ids.size()));
    DropFill();  // rows and placeholders of the list before
    // Copied before the ids are moved out in the next step. From here on m_listed is the full
    // order and m_unplaced the part still owed to the page, which at first is the whole list.
    m_listed = ids;
    m_unplaced.assign(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    // the page's list at the next tick: taking a long list's copies is a turn's worth already
    m_listWaits = true;
    m_fill.Add([this] { InitPage(); });
}

void MainConversations::InitPage() {
    // Must be cleared before QueuePlacing is called below, since that returns while the flag is
    // set.
    m_listWaits = false;
    const auto end = m_unplaced.begin() + static_cast<std::ptrdiff_t>(std::min(m_unplaced.size(), kPlaceholderRows));
    ImMessageRecord group;
    // At most kPlaceholderRows ids go in the first call; an empty list sends an empty group, which
    // leaves the page without rows.
    group.ids.assign(std::make_move_iterator(m_unplaced.begin()), std::make_move_iterator(end));
    m_unplaced.erase(m_unplaced.begin(), end);
    m_view->InitConvList({group});  // raises its rows' slices, ahead of the placeholders' slices
    QueuePlacing();
}

void MainConversations::QueuePlacing() {
    if (m_listWaits) return;  // queued when the list is on the page
    // Queues just as many slices as are missing. If kPlaceholderRows were 100, 250 unplaced ids
    // would need three slices; with one already waiting, two are added.
    for (; m_placeSlices * kPlaceholderRows < m_unplaced.size(); ++m_placeSlices) m_fill.Add([this] {
        // Counts the slices that still wait, so the running one leaves the count first.
        --m_placeSlices;
        PlaceNext();
    });
}

void MainConversations::PlaceNext() {
    // The ids may have been removed or the list shortened since this slice was queued.
    if (m_unplaced.empty()) return;
    const auto end = m_unplaced.begin() + static_cast<std::ptrdiff_t>(std::min(m_unplaced.size(), kPlaceholderRows));
    std::vector<CString> ids(std::make_move_iterator(m_unplaced.begin()), std::make_move_iterator(end));
    // Taken out before the page is told, so that the page holds m_listed without m_unplaced.
    // PlaceInserts relies on this.
    m_unplaced.erase(m_unplaced.begin(), end);
    m_view->AppendConvList(ids);  // raises their rows' slices, behind the placeholders that wait
}

void MainConversations::DropFill() {
    m_fill.Drop();
    // Flag and count describe the queue just dropped. A flag left set would stop placing, and a
    // count left over would make QueuePlacing add too few slices.
    m_listWaits = false;
    m_placeSlices = 0;
    m_unplaced.clear();
}

void MainConversations::RefreshRows(bool namesOnly) {
    if (!m_active || !m_conversations) return;
    // Takes new copies in either case; what is compared next is whether the same ids stand in the
    // same order.
    std::vector<CString> ids = CopyList();
    // A different order or set of ids means a new list on the page. If they match, the page keeps
    // its rows and only changed ones are sent, which spares a rebuild.
    if (ids != m_listed || ids.empty()) {
        m_rows.clear();
        ShowList(std::move(ids));
        return;
    }
    KLOG_INFO(kConvTag, u"conversation list of %d rows kept", static_cast<int>(ids.size()));
    if (m_listWaits) {
        // the page has no list yet: its fill makes every row from the copies just taken, top rows first
        // (rows sent now were lost to the page, and their refresh's slices came before its fill's)
        m_rows.clear();
        return;
    }
    // behind the page's fill slices that wait
    InSlices(ids, [this, namesOnly](const std::vector<CString>& slice) { RefreshSlice(slice, namesOnly); });
}

void MainConversations::RefreshSlice(const std::vector<CString>& ids, bool namesOnly) {
    std::vector<ConvListItem> changed;
    for (const CString& id : ids) {
        const ConversationInfo* copy = m_copies.Find(id);
        if (!copy) continue;  // removed since
        auto cached = m_rows.find(id);
        if (cached == m_rows.end()) {
            // not made by the page's slices before this one: made now, from the new copy
            if (const ConvListItem* row = BuildRow(id)) changed.push_back(*row);
            continue;
        }
        // the fields that show texts and pictures; unread counts, mentions and pins follow their own signals
        const bool summary = !namesOnly || !copy->InnerId.IsEmpty();
        // The old row is kept for the comparison below: FillRow writes into the cache, and a row
        // that comes out equal is not sent.
        const ConvListItem was = cached->second;
        FillRow(cached->second, *copy, kName | kAvatar | kPresence | (summary ? kSummary : 0));
        if (!(cached->second == was)) changed.push_back(cached->second);
    }
    // A slice in which nothing changed makes no call to the page.
    if (!changed.empty()) m_view->UpdateConvList(changed);
}

void MainConversations::FillRows(const std::vector<CString>& ids) {
    InSlices(ids, [this](const std::vector<CString>& slice) { SendRows(slice); });
}

void MainConversations::InSlices(const std::vector<CString>& ids, const std::function<void(const std::vector<CString>&)>& step) {
    // If kFillRows were 20, 45 ids would give slices of 20, 20 and 5. The first goes through Then,
    // the others wait through Add.
    for (std::size_t at = 0; at < ids.size(); at += kFillRows) {
        const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kFillRows));
        // The slice and the step are copied into the closure, since the caller's list may be gone
        // when a later slice runs.
        auto run = [step, slice = std::vector<CString>(ids.begin() + static_cast<std::ptrdiff_t>(at), end)] { step(slice); };
        if (at == 0) m_fill.Then(std::move(run));  // the top of the list in this turn
        else m_fill.Add(std::move(run));
    }
}

void MainConversations::SendRows(const std::vector<CString>& ids) {
    std::vector<ConvListItem> rows;
    for (const CString& id : ids) {
        if (!m_copies.Find(id)) continue;  // removed since the page asked
        auto cached = m_rows.find(id);
        // A cached row goes out unchanged, so the signal handlers have to keep m_rows current; a
        // missing row is built in full.
        if (cached != m_rows.end()) rows.push_back(cached->second);
        else if (const ConvListItem* row = BuildRow(id)) rows.push_back(*row);
    }
    if (!rows.empty()) m_view->UpdateConvList(rows);
}

const ConvListItem* MainConversations::BuildRow(const CString& id) {
    const ConversationInfo* copy = m_copies.Find(id);
    if (!copy) return nullptr;
    // Creates the cache entry or reuses it. The pointer returned leads into m_rows, and callers
    // copy the row right away.
    ConvListItem& stored = m_rows[id];
    // Emptied first, so nothing of an earlier row with this id survives.
    stored = ConvListItem();
    stored.id = id;
    FillRow(stored, *copy, kName | kAvatar | kPresence | kUnread | kMention | kSummary | kTop);
    return &stored;
}

void MainConversations::FillRow(ConvListItem& row, const ConversationInfo& copy, int mask) {
    UnreadImCache* unread = UnreadImCache::Instance();
    // The mask names the groups of fields to compute; fields outside it keep their cached value.
    // This lets a presence signal, for instance, refresh a row without making its summary again.
    if (mask & kName) FillConvNames(row);
    if (mask & kAvatar) CommonCall::GetSessionAvatar(row.id, row.avatar);
    if (mask & kPresence) row.presence = CommonCall::GetListPresence(row.id);
    if (mask & kUnread) row.unread = unread->GetCount(row.id);
    // Derived from the messages still unread, so the mark goes away once they leave the unread
    // cache.
    if (mask & kMention) row.mentioned = CommonCall::HasAtMeIm(unread->GetIms(row.id));
    if (mask & kSummary) {
        row.text = ConvSummary(copy);
        // The time belongs to kSummary: a refresh without that bit leaves the shown time as it is.
        row.time = CommonCall::FormatImTime(copy.Time, 2);
    }
    if (mask & kTop) row.top = copy.IsTop;  // the copy is taken anew at every change of the conversation
}

std::vector<ConvListItem> MainConversations::MakeRows(const std::vector<CString>& ids, int mask) {
    std::vector<ConvListItem> rows;
    for (const CString& id : ids) {
        const ConversationInfo* copy = m_copies.Find(id);
        if (!copy) continue;
        auto cached = m_rows.find(id);
        // Not cached yet: the row is built with all fields, whatever the mask says, because the
        // page may not have any of them.
        if (cached == m_rows.end()) {
            if (const ConvListItem* row = BuildRow(id)) rows.push_back(*row);
            continue;
        }
        // Updates the cache in place, so a later SendRows sends the new values too.
        FillRow(cached->second, *copy, mask);
        rows.push_back(cached->second);
    }
    return rows;
}

bool MainConversations::UpdateRows(const std::vector<CString>& ids, int mask) {
    if (!m_active) return false;
    std::vector<ConvListItem> rows = MakeRows(ids, mask);
    // False tells the caller that nothing was sent, either while inactive or because no id has a
    // copy.
    if (rows.empty()) return false;
    m_view->UpdateConvList(rows);
    return true;
}

// Treats a change as a removal followed by an insert at the new place. Copies, m_listed and
// m_unplaced are all updated before the page gets a single call.
void MainConversations::OnChanged(const ConversationChange& change) {
    if (!m_active || !m_conversations) return;
    const bool keeps = change.Kind == ConversationChange::kUpdated || change.Kind == ConversationChange::kPinned;
    std::vector<CString> removed, refresh;
    std::vector<ConvInsert> inserts;
    for (const CString& id : change.Ids) {
        if (!IsListable(id)) continue;
        removed.push_back(id);
        m_copies.Erase(id);
        // For the other kinds of change it ends with the removal.
        if (!keeps) continue;
        const ConversationInfo* entry = m_conversations->Find(id);
        // Gone from the module in the meantime: the id stays in removed and is not inserted again.
        if (!entry) continue;
        inserts.push_back({id, m_conversations->IndexOf(id)});
        refresh.push_back(id);
        // Follows the Erase above, so the count in m_copies ends up where it was for a known id
        // and one higher for a new one.
        m_copies.Set(*entry);
    }
    if (!removed.empty()) {
        const auto gone = [&](const CString& id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };
        std::erase_if(m_listed, gone);
        std::erase_if(m_unplaced, gone);
    }
    std::vector<ConvInsert> onPage;
    if (!inserts.empty()) {
        // Positions refer to the finished list, so lower ones have to be in place first. With c
        // listed, a for 0 and b for 1 give a, b, c; inserting b first would give a, c, b.
        std::stable_sort(inserts.begin(), inserts.end(), [](const ConvInsert& a, const ConvInsert& b) { return a.position < b.position; });
        onPage = PlaceInserts(inserts);
    }
    // Must follow the changes to m_copies, which the rows are made from. Pinning touches just the
    // top mark, while an update renews name, unread count and summary.
    const std::vector<ConvListItem> rows =
        MakeRows(refresh, change.Kind == ConversationChange::kPinned ? kTop : kName | kUnread | kSummary);
    // the rows removed, placed again and refreshed in one script
    if (!removed.empty() || !onPage.empty() || !rows.empty()) m_view->ChangeConvList(removed, onPage, rows);
    // Inserts that landed in m_unplaced may need one more slice than was queued.
    if (!inserts.empty()) QueuePlacing();
    // With the last conversation gone, waiting slices are dropped and an empty group clears the
    // page.
    if (m_copies.Empty()) {
        DropFill();
        m_listed.clear();
        m_view->InitConvList({ImMessageRecord{}});
    }
}

std::vector<ConvInsert> MainConversations::PlaceInserts(const std::vector<ConvInsert>& inserts) {
    std::vector<ConvInsert> onPage;
    for (const ConvInsert& insert : inserts) {
        // as the page places them: before the row at the position, else last; a row already there stays
        if (std::find(m_listed.begin(), m_listed.end(), insert.id) != m_listed.end()) continue;
        // The page holds the front of m_listed, so this is the index of the first row it does not
        // have. While the list waits, everything is unplaced and the value is 0.
        const std::size_t placed = m_listed.size() - m_unplaced.size();
        // A negative position, or one at or beyond the end, puts the row last.
        const bool inside = insert.position >= 0 && static_cast<std::size_t>(insert.position) < m_listed.size();
        const std::size_t at = inside ? static_cast<std::size_t>(insert.position) : m_listed.size();
        m_listed.insert(m_listed.begin() + static_cast<std::ptrdiff_t>(at), insert.id);
        // With 10 rows listed and 4 of them unplaced, placed is 6. An insert at 3 goes to the page
        // now, and one at 8 becomes index 2 of m_unplaced. When nothing is unplaced, an insert at
        // the end goes to the page as well.
        if (!m_listWaits && (m_unplaced.empty() || at < placed)) onPage.push_back(insert);
        else m_unplaced.insert(m_unplaced.begin() + static_cast<std::ptrdiff_t>(at - placed), insert.id);  // placed in its turn
    }
    return onPage;
}

void MainConversations::OnVCardChanged(const VCard* old, const VCard* card) {
    if (!card) return;
    // Changes to other parts of a card do not reach the list. Without an old card to compare, the
    // update goes on.
    if (old && old->GetName() == card->GetName() && old->GetGender() == card->GetGender() &&
        old->GetStatus() == card->GetStatus())
        return;
    // A person can also appear in consult sessions, whose rows are refreshed along with his own.
    std::vector<CString> ids = ConsultIds(card->Id);
    ids.push_back(card->Id);
    // The avatar is fetched again when the name or gender differs, or when the old card is
    // unknown.
    const bool looks = !old || CommonCall::GetVCardName(*old) != CommonCall::GetVCardName(*card) ||
                       old->GetGender() != card->GetGender();
    UpdateRows(ids, looks ? kName | kAvatar : kName);
    std::vector<CString> senders;
    // Finds the conversations whose last message names this person, as ConvSummary may put the
    // name in front of the text.
    m_copies.ForEach([&](const ConversationInfo& copy) {
        if (copy.InnerId == card->Id) senders.push_back(copy.Id);
    });
    if (!senders.empty()) UpdateRows(senders, kSummary);
}

void MainConversations::OnOrgLoaded() { m_orgLoaded = true; }

void MainConversations::OnOrgChanged(const OrgChangedArgs* changes) {
    // an update that found no company changed has nothing new to show; a load's end (which names none
    // either) brings the directory's names
    const bool loadEnd = std::exchange(m_orgLoaded, false);
    if (changes && !loadEnd && changes->Added.empty() && changes->Updated.empty() && changes->DeletedIds.empty()) return;
    // one armed already: this one rides along; without the timer service at once
    if (!m_orgRefreshTimer.Arm(kOrgRefreshMs, TimerDelegate(this, &MainConversations::OnOrgRefreshTimer)))
        OnOrgRefreshTimer(nullptr, nullptr);
}

void MainConversations::OnOrgRefreshTimer(AsyContext*, TimerTick*) {
    // Names, avatars and presence are renewed; summaries are renewed where they can contain a
    // name.
    RefreshRows(true);
    UpdateRedPoint();
}

void MainConversations::OnGroupsReloaded() { UpdateRows(IdsOfKind(kConvChatRoom), kName); }
void MainConversations::OnGroupChanged(const GroupInfo* group) {
    if (group) UpdateRows({group->Id}, kName);
}
void MainConversations::OnAccountChanged(const PublicAccountInfo& account) { UpdateRows({account.jid}, kName); }
void MainConversations::OnAccountsUpdated() {
    // Public accounts matter twice: they decide which of their conversations are listed, and they
    // name the origin of visitors. IdsOfKind reads the copies, so it also finds conversations that
    // are hidden at present.
    if (!IdsOfKind(kConvPublicAccount).empty() || !IdsOfKind(kConvVisitor).empty()) RefreshRows(true);
}
void MainConversations::OnAppsLoaded() { UpdateRows(IdsOfKind(kConvApp), kName); }
void MainConversations::OnAppsUpdated(const std::vector<AppInfo>& apps) {
    std::vector<CString> ids;
    for (const AppInfo& app : apps) ids.push_back(app.jid);
    // Apps without a conversation have no copy and drop out in MakeRows.
    UpdateRows(ids, kName);
}
void MainConversations::OnAppUrlReady(const AppOpenUrl& url) { OpenApplicationUrl(url, u"MAIN_CONV"); }
void MainConversations::OnAvatarChanged(const CString& id) {
    std::vector<CString> ids = ConsultIds(id);
    ids.push_back(id);
    UpdateRows(ids, kAvatar);
}
void MainConversations::OnPresence(const std::vector<CString>& ids) { UpdateRows(ids, kPresence); }
void MainConversations::OnDayChanged() { RefreshRows(); }
void MainConversations::OnTextsChanged() { RefreshRows(); }

void MainConversations::OnUnreadAdded(const std::vector<UnreadImCache::Group>& groups, bool) {
    std::vector<CString> ids;
    ids.reserve(groups.size());
    for (const UnreadImCache::Group& group : groups) ids.push_back(group.sessionId);
    UpdateRows(ids, kName | kUnread | kMention);
    UpdateRedPoint();
}
void MainConversations::OnUnreadRemoved(const CString& id, const std::vector<CString>&) {
    UpdateRows({id}, kUnread | kMention);
    UpdateRedPoint();
}
void MainConversations::OnUnreadCleared() {
    std::vector<CString> ids;
    // The rows made so far are enough: a row built later reads its count from the cache at that
    // moment.
    for (const auto& [id, row] : m_rows) ids.push_back(id);
    UpdateRows(ids, kUnread | kMention);
    UpdateRedPoint();
}

void MainConversations::UpdateRedPoint() {
    // Reflects the whole unread cache and not just the rows listed.
    if (m_active) m_view->UpdateRedPointState(0, UnreadImCache::Instance()->HasUnread());
}

void MainConversations::ShowRowMenu(const CString& id) {
    if (!m_active) return;
    SessionKey key(id);
    // Has to be set before the menu is built, as it tells BuildSessionMenu that the request comes
    // from the recent list.
    key.context = SessionKey::kRecentList;
    ContextMenuRequest menu;
    CommonCall::BuildSessionMenu(key, menu);
    m_view->ShowItemMenu(menu.cursor.x, menu.cursor.y, id, menu.Commands());
}

void MainConversations::RemoveConversation(const CString& id) {
    if (!m_active || !IsListable(id)) return;
    // Friend notices are marked read by the friend module and other conversations by the message
    // module, in both cases before the entry is removed.
    if (CommonCall::GetSessionType(id) == kConvNotice) {
        if (auto* friends = GetModule<ICtrl_BFriend>()) friends->MarkAllRead();
    } else if (auto* im = GetModule<ICtrl_Im>()) {
        im->ReadSessionMsgs(id, false);
    }
    // Neither the page nor the copies are touched here; OnChanged does that when the module
    // reports the change.
    if (m_conversations) m_conversations->Remove({id});
}

std::vector<CString> MainConversations::IdsOfKind(int kind) const {
    std::vector<CString> ids;
    m_copies.ForEach([&](const ConversationInfo& copy) {
        // Walks the copies and not m_listed, so entries hidden from the page are included, and the
        // result is ordered by id.
        if (CommonCall::GetSessionType(copy.Id) == kind) ids.push_back(copy.Id);
    });
    return ids;
}

std::vector<CString> MainConversations::ConsultIds(const CString& userId) const {
    // only ids with a "~" can be consult ids: a card change of a directory's load comes for each of its
    // cards, and copying every id of a long list for each was most of the turn
    std::vector<CString> all, out;
    m_copies.ForEach([&](const ConversationInfo& copy) {
        if (copy.Id.Find(u'~') >= 0) all.push_back(copy.Id);
    });
    // Picks from the ids gathered above the sessions that belong to this user.
    CommonCall::FindConsultSessions(userId, all, out);
    return out;
}

void MainConversations::OpenConversation(const CString& id, const CString& tag) {
    IConversationWindows* windows = MainPresenter::GetConversationWindows();
    const int kind = CommonCall::GetSessionType(id);
    if (kind == kConvNotice) {
        if (windows) windows->ShowFriendRequests();
        return;
    }
    // Apps that work like a chat skip this branch and open a chat window below.
    if (kind == kConvApp && !CommonApply::IsAppChatStyle(id)) {
        AppInfo app;
        // Without app data or an address nothing is opened, but the messages are still marked
        // read.
        if (CommonApply::GetAppInfo(id, app) && !app.url.IsEmpty()) {
            if (!CommonApply::IsOuterApp(id)) {
                BrowserInfo info;
                // The id is the page's key. OpenApplicationUrl uses the same id to give this page
                // its address once that arrives.
                info.key = id;
                info.title = CommonApply::GetAppName(id);
                info.bIsMax = app.maxWnd;
                info.reserved1 = info.reserved2 = info.reserved3 = 0;
                BrowserPresenter::OpenBrowserPage(info);
            }
            // Asked for inner and outer apps alike; the address comes back later through
            // OnAppUrlReady with this tag.
            if (auto* apps = GetModule<ICtrl_Application>()) apps->GetUserIdentify(id, tag);
        }
        // No chat window opens for these apps, so their messages are marked read here.
        if (auto* im = GetModule<ICtrl_Im>()) im->ReadSessionMsgs(id, false);
        return;
    }
    if (windows) windows->OpenChatSession(id, CString());
    else KLOG_WARN(kConvTag, u"no chat window to open %s in", id);
}

void MainConversations::OpenApplicationUrl(const AppOpenUrl& url, const CString& tag) {
    // An answer with another tag belongs to a request made elsewhere.
    if (url.url.IsEmpty() || url.tag != tag) return;
    // only web addresses open, in the client or outside; the address may carry the user's token: not logged
    if (!UrlHelper::IsWebUrl(url.url)) {
        KLOG_WARN(kConvTag, u"the link of %s is not a web address", url.appId);
        return;
    }
    if (CommonApply::IsOuterApp(url.appId)) {
        // Outer apps go to the program Windows has registered for web addresses.
        ShellExecuteW(nullptr, u"open", url.url, u"", nullptr, SW_SHOW);
        return;
    }
    // Inner apps get the address in the page that OpenConversation opened under this id.
    BrowserPresenter::UpdateToUrl(url.appId, url.url);
}
