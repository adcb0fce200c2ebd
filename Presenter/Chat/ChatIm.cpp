/*
 * Turns view events and service signals into reads of the local message store and updates of the
 * chat view. LoadSession starts a two-step read: CbGetCurrentIm gets the messages from an anchor
 * time on, then CbGetHistoryIm gets a few older ones, merges what was held meanwhile and fills the
 * view. Live signals change the two caches, m_shownMessages and m_shownItems, and tell the view
 * about the same change. A conversation must be in m_openSessions before it is loaded, because the
 * completions drop answers for closed ones. Load numbers keep a late answer from an earlier load
 * out of a newer one.
 */
#include "Presenter/Chat/ChatIm.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageFiles.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Chat/ChatImMedia.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"

namespace {

constexpr const char* kChatImTag = "Chat";

// The view item of a message; false when the message has none to show.
bool MakeItem(const ImMsg& msg, ChatItem& item) { return CommonCall::ImToChatItem(msg, item) == 1; }

bool HasId(const std::vector<ImMsg>& msgs, const CString& id) {
    return std::any_of(msgs.begin(), msgs.end(), [&](const ImMsg& m) { return m.Id == id; });
}

// The pointer goes into the vector, so it is good only until that vector gains or loses an
// element. Null when no message has the id.
ImMsg* FindIn(std::vector<ImMsg>& msgs, const CString& id) {
    auto it = std::find_if(msgs.begin(), msgs.end(), [&](const ImMsg& m) { return m.Id == id; });
    return it == msgs.end() ? nullptr : &*it;
}

void EraseItem(std::vector<ChatItem>& items, const CString& id) {
    std::erase_if(items, [&](const ChatItem& i) { return i.msgId == id; });
}

}  // namespace

// Each module may be absent: its pointer then stays null, its signals are not connected, and later
// uses test the pointer first. Whatever is connected here needs its matching Disconnect in the
// destructor.
ChatIm::ChatIm(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatIm::OnViewEvent);
    m_im = GetModule<ICtrl_Im>();
    if (m_im) {
        m_im->ImChanged.Connect(this, &ChatIm::OnImChangedSignal);
        m_im->ImUpdated.Connect(this, &ChatIm::OnImChangedSignal);
        m_im->ImDeleted.Connect(this, &ChatIm::OnArchiveDeleted);
        m_im->ArchiveQueryEnded.Connect(this, &ChatIm::OnArchiveQueryEnded);
        m_im->RecallFailed.Connect(this, &ChatIm::OnToast);
        m_im->ImRecalled.Connect(this, &ChatIm::OnRecalled);
        m_im->ReadDetailChanged.Connect(this, &ChatIm::OnReadDetails);
        m_im->SendStateChanged.Connect(this, &ChatIm::OnSendState);
        m_im->ImsArrived.Connect(this, &ChatIm::OnImsArrived);
        m_im->SessionReload.Connect(this, &ChatIm::OnSessionReload);
    }
    ReloadFontSize();
    ReloadEnterAction();
    m_org = GetModule<IOrgCtrl>();
    if (m_org) m_org->VCardChanged.Connect(this, &ChatIm::OnVCardChanged);
    m_publicAccounts = GetModule<ICtrl_PublicAccount>();
    if (m_publicAccounts) {
        m_publicAccounts->AccountCreated.Connect(this, &ChatIm::OnAccountChanged);
        m_publicAccounts->AccountUpdated.Connect(this, &ChatIm::OnAccountChanged);
    }
    m_applications = GetModule<ICtrl_Application>();
    if (m_applications) m_applications->AppsUpdated.Connect(this, &ChatIm::OnAppsChanged);
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &ChatIm::OnAvatarChanged);
    m_userSession = GetModule<ICtrl_UserSession>();
    if (m_userSession) m_userSession->ConnectSignal.Connect(this, &ChatIm::OnConnected);
    // Only asked for sync state, with no signal connected, so the destructor has nothing to undo
    // for it.
    m_groups = GetModule<IGroupCtrl>();
    m_bgTask = GetModule<IBGTask>();
    if (m_bgTask) m_bgTask->DayChanged.Connect(this, &ChatIm::OnDayChanged);
    LivePresenterSet::Add(this);
    // Created last, after the view's event is connected, which is why OnViewEvent tests m_media
    // before using it.
    m_media = std::make_unique<ChatImMedia>(view, this);
    m_media->isOpen = [this](const CString& id) { return IsOpen(id); };
    m_media->setVideoClickBlocked = [this](const CString& id, const CString& messageId, const CString& itemId, bool blocked) {
        m_view->SetVideoClickBlocked(id, messageId, itemId, blocked);
    };
}

// Has to be defined where ChatImMedia is a complete type, since the header only forward-declares
// it and the unique_ptr member deletes it here.
ChatIm::~ChatIm() {
    m_view->Event.Disconnect(this, &ChatIm::OnViewEvent);
    if (m_im) {
        m_im->ImChanged.Disconnect(this, &ChatIm::OnImChangedSignal);
        m_im->ImUpdated.Disconnect(this, &ChatIm::OnImChangedSignal);
        m_im->ImDeleted.Disconnect(this, &ChatIm::OnArchiveDeleted);
        m_im->ArchiveQueryEnded.Disconnect(this, &ChatIm::OnArchiveQueryEnded);
        m_im->RecallFailed.Disconnect(this, &ChatIm::OnToast);
        m_im->ImRecalled.Disconnect(this, &ChatIm::OnRecalled);
        m_im->ReadDetailChanged.Disconnect(this, &ChatIm::OnReadDetails);
        m_im->SendStateChanged.Disconnect(this, &ChatIm::OnSendState);
        m_im->ImsArrived.Disconnect(this, &ChatIm::OnImsArrived);
        m_im->SessionReload.Disconnect(this, &ChatIm::OnSessionReload);
    }
    if (m_org) m_org->VCardChanged.Disconnect(this, &ChatIm::OnVCardChanged);
    if (m_publicAccounts) {
        m_publicAccounts->AccountCreated.Disconnect(this, &ChatIm::OnAccountChanged);
        m_publicAccounts->AccountUpdated.Disconnect(this, &ChatIm::OnAccountChanged);
    }
    if (m_applications) m_applications->AppsUpdated.Disconnect(this, &ChatIm::OnAppsChanged);
    if (m_avatars) m_avatars->AvatarChanged.Disconnect(this, &ChatIm::OnAvatarChanged);
    if (m_userSession) m_userSession->ConnectSignal.Disconnect(this, &ChatIm::OnConnected);
    if (m_bgTask) m_bgTask->DayChanged.Disconnect(this, &ChatIm::OnDayChanged);
    LivePresenterSet::Remove(this);
}

// The code decides what `argument` points to. The casts are unchecked, so each case must name the
// very type the view passes for that code.
void ChatIm::OnViewEvent(int code, void* argument) {
    // The media part sees every event first; one it reports as handled never reaches the switch.
    if (m_media && m_media->OnViewEvent(code, argument)) return;
    switch (code) {
        case ChatViewEvent::kSessionAdded: {
            const CString& id = *static_cast<const CString*>(argument);
            // The id goes into m_openSessions before LoadSession, as the completions give up on a
            // conversation that is not open. The test keeps the list free of duplicates when a
            // session is added twice.
            if (!IsOpen(id)) m_openSessions.push_back(id);
            LoadSession(id);
            UpdateInputPanel(id);
            ApplyFontStyle(id);
            break;
        }
        case ChatViewEvent::kSessionShown:
            UpdateInputPanel(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kResend: {
            const auto* e = static_cast<const ChatMessageEvent*>(argument);
            ResendIm(e->id, e->messageId);
            break;
        }
        case ChatViewEvent::kEnterPressed:
            // Passed as a non-const reference, unlike the other event structures, so OnInputKey
            // can write its answer into the view's event.
            OnInputKey(*static_cast<ChatKeyEvent*>(argument));
            break;
        case ChatViewEvent::kSendClicked:
            SendInput(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kFontSize:
            SetFontSize(static_cast<const ChatValueEvent*>(argument)->value);
            break;
        case ChatViewEvent::kVoiceRecord: {
            const auto* e = static_cast<const ChatValueEvent*>(argument);
            HandleVoiceRecord(e->id, e->value);
            break;
        }
        case ChatViewEvent::kSessionDestroyed:
            CloseSession(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kLoadMoreHistory:
            LoadMoreHistory(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kShowNewest:
            // LoadSession does not test for an open conversation itself, so the test is made here.
            if (IsOpen(*static_cast<const CString*>(argument))) LoadSession(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kFetchServer:
            FetchServerHistory(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kEmoticonPicker: {
            const auto* e = static_cast<const ChatPointEvent*>(argument);
            ShowEmoticonPicker(e->id, e->x, e->y);
            break;
        }
        case ChatViewEvent::kScreenCapture: {
            const auto* e = static_cast<const ChatValueEvent*>(argument);
            StartScreenCapture(e->id, e->value);
            break;
        }
        case ChatViewEvent::kFileChosen:
            OnFileDialogResult(*static_cast<const FileDialogResult*>(argument));
            break;
        case ChatViewEvent::kMessageMenu:
            ShowMessageMenuFor(*static_cast<const ChatMessageMenu*>(argument));
            break;
        case ChatViewEvent::kMenuCommand: {
            const auto* e = static_cast<const ChatMenuCommand*>(argument);
            RunMessageCommand(e->command, e->target);
            break;
        }
        case ChatViewEvent::kFileAction:
            HandleFileAction(*static_cast<const ChatFileAction*>(argument));
            break;
        case ChatViewEvent::kAppTabClicked:
            OpenAppTab(*static_cast<const ChatAppTabEvent*>(argument));
            break;
        default:
            break;
    }
}

bool ChatIm::IsOpen(const CString& id) const {
    return std::find(m_openSessions.begin(), m_openSessions.end(), id) != m_openSessions.end();
}

// Callers make sure the conversation is open. For a closed one the completions return before
// clearing m_loadingSessions, and its later messages would go on being held instead of shown.
void ChatIm::LoadSession(const CString& id) {
    if (!m_im) return;
    // One load at a time: one asked for meanwhile runs once this one ends, and reads what was stored since.
    if (!m_loadingSessions.insert(id).second) {
        m_loadAgain.insert(id);
        return;
    }
    Poco::LocalDateTime unreadStart;
    // unreadStart is set to a useful value only when this returns true; both uses below depend on
    // `unread`.
    const bool unread = m_im->GetEarliestUnreadTime(id, unreadStart);
    auto anchor = m_firstAnchor.find(id);
    // The first load fixes where the conversation's current part begins, and reloads keep that
    // start so messages read since then do not slip into history. It only ever moves back: with an
    // anchor of 09:00, unread from 08:30 moves it to 08:30, while unread from 09:40 leaves it at
    // 09:00.
    if (anchor == m_firstAnchor.end()) {
        anchor = m_firstAnchor.emplace(id, UnreadImCache::Instance()->GetOldestTime(id)).first;
    } else if (unread && unreadStart < anchor->second) {
        anchor->second = unreadStart;  // a reload shows what came unread before the first read's time too
    }
    // Paging starts over with each load. CbGetHistoryIm moves this back to the oldest message it
    // got, or leaves it here when there was no older one.
    m_pageAnchor[id] = anchor->second;
    auto* context = LivePresenterSet::Stamp(new CacheImContext, this);
    context->id = id;
    // m_loads is shared by all conversations and never reset, so a number is not used twice.
    // Example: load 7 runs, the conversation is closed and opened again as load 8, and the answer
    // to 7 no longer matches m_currentLoad.
    context->load = m_currentLoad[id] = ++m_loads;
    context->anchor = anchor->second;
    // With nothing unread the limit is the present time, so CbGetHistoryIm clears the unread mark
    // of messages dated before now.
    context->unreadStart = unread ? unreadStart : TimeHelper::Now();
    m_im->GetLocalMsg(id, context->anchor, PresenterCompletion(this, &ChatIm::CbGetCurrentIm), CString(), 0, -1, false,
                      context);
}

// Second step of a load. It asks for the older messages from the same anchor, so both answers meet
// at one point in time, and carries the first answer along in a new context.
void ChatIm::CbGetCurrentIm(AsyContext* context, std::vector<ImMsg>& messages) {
    const auto* first = static_cast<const CacheImContext*>(context);
    if (!IsCurrentLoad(*first)) return;
    auto* next = LivePresenterSet::Stamp(new CacheImContext, this);
    next->id = first->id;
    next->load = first->load;
    next->anchor = first->anchor;
    next->unreadStart = first->unreadStart;
    next->current = std::move(messages);
    m_im->GetLocalMsg(next->id, next->anchor, PresenterCompletion(this, &ChatIm::CbGetHistoryIm), CString(), 0,
                      kFirstHistory, true, next);
}

// Last step of a load: merges what was held, replaces both caches, then shows the page. Messages
// held during the load are added before held changes are applied, so a change to a message that
// only just arrived is not lost.
void ChatIm::CbGetHistoryIm(AsyContext* context, std::vector<ImMsg>& history) {
    auto* loaded = static_cast<CacheImContext*>(context);
    const CString id = loaded->id;
    // A stale answer leaves before the loading mark is cleared, because that mark then belongs to
    // a newer load.
    if (!IsCurrentLoad(*loaded)) return;
    m_loadingSessions.erase(id);
    std::vector<ImMsg> current = std::move(loaded->current);
    std::vector<ImMsg> older = std::move(history);
    if (auto held = m_arrivedWhileLoading.find(id); held != m_arrivedWhileLoading.end()) {
        for (const ImMsg& m : held->second) {
            // The store may already have returned a message that was also held, so both lists are
            // searched to show it once.
            if (!HasId(current, m.Id) && !HasId(older, m.Id)) current.push_back(m);
        }
        m_arrivedWhileLoading.erase(held);
    }
    if (auto held = m_changedWhileLoading.find(id); held != m_changedWhileLoading.end()) {
        // Applied in order of arrival, so the last change to a message wins. A change to a message
        // in neither list is dropped, as that message is not shown.
        for (const ImMsg& m : held->second) {
            if (ImMsg* c = FindIn(current, m.Id)) {
                *c = m;
            } else if (ImMsg* h = FindIn(older, m.Id)) {
                *h = m;
            }
        }
        m_changedWhileLoading.erase(held);
    }
    ChatMessagePage page;
    page.id = id;
    for (const ImMsg& m : current) {
        KLOG_INFO(kChatImTag, u"Insert Current Im To Show Ctrl : Session = %s, Id = %s", id, m.Id);
        ChatItem item;
        if (!MakeItem(m, item)) continue;
        if (m.DateTime < loaded->unreadStart) item.flag = 0;  // read before: no unread mark
        page.current.push_back(item);
    }
    // A full answer is taken to mean there may be more: 5 messages give 1, 3 give 0. Messages are
    // counted, not items, since some messages have no item.
    page.moreHistory = older.size() >= static_cast<size_t>(kFirstHistory) ? 1 : 0;
    std::vector<ChatItem> historyItems;
    // The store gives this part newest first and the view gets it oldest first. Messages of 09:05,
    // 09:04 and 09:01 are handed over as 09:01, 09:04, 09:05, and paging goes on from 09:01.
    for (auto it = older.rbegin(); it != older.rend(); ++it) {
        KLOG_INFO(kChatImTag, u"Insert History Im To Show Ctrl : Session = %s, Id = %s", id, it->Id);
        ChatItem item;
        if (!MakeItem(*it, item)) continue;
        item.flag = 0;
        historyItems.push_back(item);
    }
    // Taken from the messages rather than the items, so paging also moves past a message that has
    // nothing to show.
    if (!older.empty()) m_pageAnchor[id] = older.back().DateTime;
    page.history = historyItems;
    page.roomNotSynced = RoomNotSynced(id);
    // Replaced, not extended: pages added by LoadMoreHistory before a reload leave the cache, just
    // as paging starts again from this load.
    std::vector<ImMsg>& cached = m_shownMessages[id];
    cached = current;
    cached.insert(cached.end(), older.begin(), older.end());
    std::vector<ChatItem>& items = m_shownItems[id];
    items = page.current;
    items.insert(items.end(), historyItems.begin(), historyItems.end());
    // Both caches are filled before this call, so a lookup made while the view shows the page
    // already finds its messages.
    m_view->ShowMessages(page);
    CommonCall::ResolveImsFiles(true, current);
    CommonCall::ResolveImsFiles(true, older);
    // Runs a load that was asked for meanwhile. The loading mark was cleared above; otherwise
    // LoadSession would only queue the request again.
    if (m_loadAgain.erase(id)) LoadSession(id);
}

// Needs both an open conversation and the latest load number: CloseSession removes the number, and
// a newer load replaces it.
bool ChatIm::IsCurrentLoad(const CacheImContext& context) const {
    auto current = m_currentLoad.find(context.id);
    return IsOpen(context.id) && current != m_currentLoad.end() && current->second == context.load;
}

int ChatIm::RoomNotSynced(const CString& id) const {
    return CommonCall::GetSessionType(id) == 1 && m_groups && !m_groups->IsSynced(id) ? 1 : 0;
}

// Reads the page before m_pageAnchor, which each answer moves back to its oldest message.
void ChatIm::LoadMoreHistory(const CString& id) {
    if (!m_im || !IsOpen(id)) return;
    auto* context = LivePresenterSet::Stamp(new CacheImContext, this);
    context->id = id;
    auto anchor = m_pageAnchor.find(id);
    context->anchor = anchor == m_pageAnchor.end() ? Poco::LocalDateTime(1970, 1, 1) : anchor->second;
    m_im->GetLocalMsg(id, context->anchor, PresenterCompletion(this, &ChatIm::CbGetMoreHistoryIm), CString(), 0, kPageSize,
                      true, context);
}

void ChatIm::CbGetMoreHistoryIm(AsyContext* context, std::vector<ImMsg>& page) {
    const CString id = static_cast<const CacheImContext*>(context)->id;
    if (!IsOpen(id)) return;
    ChatMoreMessages more;
    more.id = id;
    more.roomNotSynced = RoomNotSynced(id);
    // When exactly 20 messages were left this is still 1; the next page then comes back empty,
    // gives 0 and leaves the anchor where it was.
    more.moreHistory = page.size() >= static_cast<size_t>(kPageSize) ? 1 : 0;
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
        ChatItem item;
        if (!MakeItem(*it, item)) continue;
        item.flag = 0;
        more.items.push_back(item);
    }
    if (!page.empty()) m_pageAnchor[id] = page.back().DateTime;
    std::vector<ImMsg>& cached = m_shownMessages[id];
    cached.insert(cached.end(), page.begin(), page.end());
    std::vector<ChatItem>& items = m_shownItems[id];
    items.insert(items.end(), more.items.begin(), more.items.end());
    m_view->AddMoreMessages(more);
    CommonCall::ResolveImsFiles(true, page);
}

// The store is not read here. The fetch is noted in m_serverFetches, and OnSessionSynced loads the
// next older page when the query ends.
void ChatIm::FetchServerHistory(const CString& id) {
    if (!m_im) return;
    // Tested before the fetch is noted; a note without a query would make a later, unrelated sync
    // end add a history page instead of reloading.
    if (!m_userSession || !m_userSession->IsConnected()) {
        OnToast(id, UIApplication::TranslateOrKey(u"operateTimeOut", u"ChatViewCtx"));
        return;
    }
    const int type = CommonCall::GetSessionType(id);
    if (type == 1 && m_groups) m_groups->AddSynced(id);
    m_serverFetches.insert(id);
    m_view->ReportSyncProgress(id, 0, 0.0);
    if (type == 3) {
        m_im->QuerySupportMessages(id);
    } else {
        m_im->QueryArchive(id);
    }
}

// Adds one live message to the caches and the view. During a load it is only held, because
// CbGetHistoryIm replaces the caches and would drop it.
void ChatIm::AddIm(const CString& id, const ImMsg& message) {
    if (m_loadingSessions.count(id)) {
        m_arrivedWhileLoading[id].push_back(message);
        return;
    }
    // already shown (a reload read it from the store before its own signal came): shown once
    if (message.SessionId == id && IsImCached(id, message.Id)) return ReplaceCached(message, ChatMessageUpdate::kContent);
    KLOG_INFO(kChatImTag, u"Insert Im To Show Ctrl : Session = %s, Id = %s", id, message.Id);
    ChatMessageList list;
    list.id = id;
    ChatItem item;
    if (MakeItem(message, item)) list.items.push_back(item);
    // Cached even when it has no item, so a second arrival or a later change of the same message
    // is still recognised by id.
    m_shownMessages[id].push_back(message);
    if (!list.items.empty()) m_shownItems[id].push_back(item);
    m_view->AddNewMessages(list);
    CommonCall::ResolveImFiles(message, true);
}

void ChatIm::OnImChangedSignal(const ImMsg& message) { OnImChanged(message); }

void ChatIm::OnImChanged(const ImMsg& message) {
    const CString& id = message.SessionId;
    if (m_loadingSessions.count(id)) {
        m_changedWhileLoading[id].push_back(message);
        return;
    }
    ReplaceCached(message, ChatMessageUpdate::kContent);
}

// A message that is not cached is ignored, so changes to messages not shown cost nothing.
// `message` must not refer to an element of the cache: UncacheIm destroys that element before the
// message is added again.
void ChatIm::ReplaceCached(const ImMsg& message, int flags) {
    const CString& id = message.SessionId;
    if (!IsImCached(id, message.Id)) return;
    UncacheIm(id, message.Id);
    ChatMessageUpdate update;
    update.id = id;
    update.flags = flags;
    ChatItem item;
    m_shownMessages[id].push_back(message);
    // When the new content has nothing to show, the old item is gone and the view still gets the
    // update, with an empty item list.
    if (MakeItem(message, item)) {
        m_shownItems[id].push_back(item);
        update.items.push_back(item);
    }
    m_view->UpdateMessage(update);
}

void ChatIm::UncacheIm(const CString& id, const CString& messageId) {
    if (auto it = m_shownMessages.find(id); it != m_shownMessages.end()) {
        std::erase_if(it->second, [&](const ImMsg& m) { return m.Id == messageId; });
    }
    if (auto it = m_shownItems.find(id); it != m_shownItems.end()) EraseItem(it->second, messageId);
}

void ChatIm::OnArchiveDeleted(const ArchiveRef& ref) { OnImDeleted(ref.SessionId, ref.MsgId); }

void ChatIm::OnImDeleted(const CString& id, const CString& messageId) {
    if (!IsImCached(id, messageId)) return;
    UncacheIm(id, messageId);
    ChatMessageList list;
    list.id = id;
    ChatItem gone;
    // The item carries nothing but the id, which is what the view has to find the message by.
    gone.msgId = messageId;
    list.items.push_back(gone);
    m_view->DeleteMessages(list);
}

void ChatIm::OnRecalled(const CString&, const CString&, const ImMsg& message) { OnImReplaced(message); }

// Differs from OnImChanged in the flag, which tells the view that the message was recalled.
void ChatIm::OnImReplaced(const ImMsg& message) { ReplaceCached(message, ChatMessageUpdate::kRecalled); }

void ChatIm::OnReadDetails(const std::vector<MsgReadDetail>& details) {
    std::vector<std::pair<CString, CString>> pairs;
    for (const MsgReadDetail& d : details) pairs.emplace_back(d.SessionId, d.Id);
    OnUnreadStatesChanged(pairs);
}

// Only the view item is built again; the cached message stays as it is. Messages that are not
// shown are skipped.
void ChatIm::OnUnreadStatesChanged(const std::vector<std::pair<CString, CString>>& messages) {
    for (const auto& [id, messageId] : messages) {
        const ImMsg* cached = FindCachedIm(id, messageId);
        if (!cached) continue;
        const ImMsg message = *cached;
        EraseItem(m_shownItems[id], messageId);
        ChatMessageUpdate update;
        update.id = id;
        update.flags = ChatMessageUpdate::kUnreadMark;
        ChatItem item;
        if (MakeItem(message, item)) {
            m_shownItems[id].push_back(item);
            update.items.push_back(item);
        }
        m_view->UpdateMessage(update);
    }
}

void ChatIm::OnToast(const CString& id, const CString& text) {
    if (!text.IsEmpty()) m_view->ShowToastTip(id, text);
}

void ChatIm::OnArchiveQueryEnded(const ArchiveQueryEnd& end) { OnSessionSynced(end.With); }

void ChatIm::OnSessionSynced(const CString& id) {
    // Erasing also answers whether the user asked for this fetch: if so the view is extended with
    // an older page, otherwise an open conversation is reloaded. CloseSession removes the note, so
    // the end of a fetch for a closed conversation does nothing.
    if (m_serverFetches.erase(id)) {
        LoadMoreHistory(id);
    } else if (IsOpen(id)) {
        LoadSession(id);
    }
}

// A batch's messages of a shown conversation that all come after what it shows are added at once, as
// live ones are: the reload that follows the batch then has nothing to read (the store would give them
// only after the batch's writes). Any other batch leaves the conversation to its reload.
void ChatIm::OnImsArrived(const std::vector<ImEvent>& events) {
    // Marks left from the previous batch must go, or they would swallow a reload that belongs to
    // this one.
    m_batchShown.clear();
    std::map<CString, std::vector<const ImMsg*>> fresh;  // not shown yet, by open conversation
    for (const ImEvent& e : events) {
        const CString& id = e.Msg.SessionId;
        // A conversation being loaded is left out, since AddIm would only hold its messages and
        // the batch could not count as shown.
        if (!IsOpen(id) || m_loadingSessions.count(id) || !m_shownMessages.count(id)) continue;
        // Creates the entry even when the message turns out to be cached. A conversation whose
        // whole part is already shown thus ends with an empty list and is still marked as shown.
        std::vector<const ImMsg*>& mine = fresh[id];
        if (!IsImCached(id, e.Msg.Id)) mine.push_back(&e.Msg);
    }
    for (auto& [id, msgs] : fresh) {
        // Stable, so messages with the same time keep their order in the batch.
        std::stable_sort(msgs.begin(), msgs.end(), [](const ImMsg* a, const ImMsg* b) { return a->DateTime < b->DateTime; });
        const std::vector<ImMsg>& shown = m_shownMessages[id];
        // Equal times count as after. With 10:05 as the newest shown, a part starting at 10:05 or
        // 10:06 is added, while one starting at 10:03 is left to the reload, which can place it in
        // order.
        const bool after = msgs.empty() || std::none_of(shown.begin(), shown.end(), [&](const ImMsg& m) {
            return msgs.front()->DateTime < m.DateTime;
        });
        if (!after) continue;
        // An id that occurs twice in the batch is safe to pass twice: AddIm finds the second one
        // cached and replaces the first.
        for (const ImMsg* m : msgs) AddIm(id, *m);
        m_batchShown.insert(id);
    }
}

void ChatIm::OnSessionReload(const CString& id) {
    // The mark is used up here, so it holds back one reload and the next one runs.
    if (m_batchShown.erase(id)) return;  // the batch just announced is shown whole
    if (IsOpen(id)) LoadSession(id);
}

void ChatIm::OnConnected() {
    // A copy, so the loop stays valid if a call changes m_openSessions.
    const std::vector<CString> ids = m_openSessions;
    for (const CString& id : ids) UpdateInputPanel(id);
}

// Updates the name or picture in place in the cached items of every conversation, without building
// the items again. `flags` are this class's own values and are translated into the view's.
void ChatIm::RefreshSenders(const CString& userId, int flags) {
    const int viewFlags = ((flags & kSenderName) ? ChatMessageUpdate::kSenderName : 0) |
                          ((flags & kSenderAvatar) ? ChatMessageUpdate::kSenderAvatar : 0);
    for (auto& [id, messages] : m_shownMessages) {
        const bool consult = CommonCall::GetSessionType(id) == 3;
        ChatMessageUpdate update;
        update.id = id;
        update.flags = viewFlags;
        bool any = false;
        for (const ImMsg& m : messages) {
            // In a type 3 conversation the sender id may carry the user's id only as its tail, so
            // that is compared as well.
            if (m.From != userId && !(consult && CommonCall::GetConsultIdTail(m.From) == userId)) continue;
            any = true;
            for (ChatItem& item : m_shownItems[id]) {
                if (item.msgId != m.Id) continue;
                if (flags & kSenderName) item.label = CommonCall::GetSessionName(userId);
                if (flags & kSenderAvatar) CommonCall::GetSessionAvatar(userId, item.avatar);
                update.items.push_back(item);
            }
        }
        if (any) m_view->UpdateMessage(update);
    }
}

// Without a new card, or when neither name nor gender changed, nothing is redrawn. Pictures are
// refreshed here only for a card without an avatar attribute; other picture changes come through
// OnAvatarChanged.
void ChatIm::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    if (!newCard) return;
    if (oldCard && oldCard->GetAttr(u"name") == newCard->GetAttr(u"name") && oldCard->GetGender() == newCard->GetGender()) {
        return;
    }
    RefreshSenders(newCard->Id, newCard->GetAttr(u"avatar").IsEmpty() ? kSenderName | kSenderAvatar : kSenderName);
}

void ChatIm::OnAccountChanged(const PublicAccountInfo& account) { RefreshSenders(account.jid, kSenderName); }

void ChatIm::OnAppsChanged(const std::vector<AppInfo>& apps) {
    for (const AppInfo& app : apps) RefreshSenders(app.jid, kSenderName);
}

void ChatIm::OnAvatarChanged(const CString& userId) { RefreshSenders(userId, kSenderAvatar); }

void ChatIm::OnDayChanged() {
    const std::vector<CString> ids = m_openSessions;
    for (const CString& id : ids) LoadSession(id);
}

// Every container keyed by conversation is cleared here, so a new one must be added to this list.
// `id` must not refer to an element of m_openSessions, because the first line removes that element
// and the rest still reads it.
void ChatIm::CloseSession(const CString& id) {
    std::erase(m_openSessions, id);
    m_firstAnchor.erase(id);
    m_pageAnchor.erase(id);
    m_shownMessages.erase(id);
    m_shownItems.erase(id);
    m_loadingSessions.erase(id);
    m_loadAgain.erase(id);
    // Makes the answer of a load still running fail IsCurrentLoad, even if the conversation is
    // opened again before it comes.
    m_currentLoad.erase(id);
    m_serverFetches.erase(id);
    // Held while the first load ran: a later open reads them from the store again.
    m_arrivedWhileLoading.erase(id);
    m_changedWhileLoading.erase(id);
    m_inputStates.erase(id);
    if (m_recordingSession == id) HandleVoiceRecord(id, 2);
}

// The pointer is good only until the conversation's cache changes; adding, replacing or removing a
// message can invalidate it. Copy the message before calling anything that may do so.
const ImMsg* ChatIm::FindCachedIm(const CString& id, const CString& messageId) const {
    auto it = m_shownMessages.find(id);
    if (it == m_shownMessages.end()) return nullptr;
    auto m = std::find_if(it->second.begin(), it->second.end(), [&](const ImMsg& x) { return x.Id == messageId; });
    return m == it->second.end() ? nullptr : &*m;
}

// May return null for a message that FindCachedIm finds, as some messages have no item. The
// pointer has the same short life.
const ChatItem* ChatIm::FindCachedItem(const CString& id, const CString& messageId) const {
    auto it = m_shownItems.find(id);
    if (it == m_shownItems.end()) return nullptr;
    auto m = std::find_if(it->second.begin(), it->second.end(), [&](const ChatItem& x) { return x.msgId == messageId; });
    return m == it->second.end() ? nullptr : &*m;
}

// `visit` must not add, replace or remove messages of this conversation, since the loop runs
// directly over the cached vector.
void ChatIm::ForEachCachedIm(const CString& id, const std::function<void(const ImMsg&)>& visit) const {
    auto it = m_shownMessages.find(id);
    if (it == m_shownMessages.end()) return;
    for (const ImMsg& message : it->second) visit(message);
}
