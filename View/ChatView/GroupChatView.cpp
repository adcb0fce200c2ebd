/*
 * Drives the group variant of the chat view: a member list with search, and the drop-down of names
 * offered while a mention is typed. The member list is first filled with bare ids; drawing a row
 * that has no details yet raises an event for them, and the answer is stored in the row's record
 * and redrawn by a short timer. Typing after an '@' raises a search event whose answer opens or
 * refills the drop-down, and the chosen name replaces the typed text. Timers and image tasks can
 * outlive an adapter, so they look it up in a set of live adapters before touching it.
 */
#include "View/ChatView/GroupChatView.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "UI/UIApplication.h"
#include "View/ChatView/ChatHistoryPanel.h"
#include "View/ChatView/ImFormatter.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditObj.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/Render.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char* kGroupTag = "ChatView";
constexpr const char16_t* kDefaultMemberAvatar = u"image.default.user.avatar";

// Adapters register here on construction and leave on destruction. Timer procedures get only an id
// and image callbacks may run late, so both use this set to find an adapter or to learn that it is
// gone.
std::set<MemberListAdapter*>& LiveAdapters() {
    static std::set<MemberListAdapter*> adapters;
    return adapters;
}

SStringW GroupTr(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"ChatViewCtx"); }

// One Latin letter or digit is not enough to search with; one Chinese character is.
bool TooShort(const SStringW& text) { return text.GetLength() == 1 && text[0] < 255; }

// Maps a presence value to the badge beside the name; a value without a case gets the empty skin,
// so no badge shows.
const char16_t* PresenceSkin(int presence) {
    switch (presence) {
        case 4: return u"skin.cv.group_mobile_online";
        case 2: return u"skin.cv.group_win_online";
        case 3: return u"skin.cv.group_win_away";
        default: return u"skin.common.empty";
    }
}

}  // namespace

// ---- the member list

MemberListAdapter::MemberListAdapter(GroupChatView* view) : m_view(view) { LiveAdapters().insert(this); }

// Leaves the set first: KillTimer does not take back a timer message already posted, and such a
// late one must find no adapter to work on.
MemberListAdapter::~MemberListAdapter() {
    LiveAdapters().erase(this);
    if (m_refreshTimer) KillTimer(nullptr, m_refreshTimer);
    if (m_avatarTimer) KillTimer(nullptr, m_avatarTimer);
}

// Starts the list over with records that hold an id and nothing else. Their loaded flag is unset,
// so getView asks for the details of just the rows that get drawn, which keeps a large group cheap
// to open.
void MemberListAdapter::InitGroupMembers(const std::vector<CString>& ids) {
    m_records.clear();
    m_records.reserve(ids.size());
    for (const CString& id : ids) {
        Record record;
        record.item.id = id;
        m_records.push_back(std::move(record));
    }
    KLOG_INFO(kGroupTag, u"notify list view to update");
    notifyDataSetChanged();
}

// Copies each answer into every record with the same id, so a duplicate id is filled in both
// places, and ignores members that are not in the list. The redraw goes through the timer, so many
// small answers in a row end in one refresh.
void MemberListAdapter::UpdateGroupUsers(const std::vector<ChatGroupMemberItem>& details) {
    for (const ChatGroupMemberItem& member : details)
        for (Record& record : m_records)
            if (record.item.id == member.id) {
                record.item = member;
                record.loaded = true;
            }
    // rows asked for while they are being drawn are drawn by that pass
    if (!m_busy) RestartTimer(m_refreshTimer);
}

// Puts the work off until kTimerMs have passed without another call. The timer has no window, so
// the system picks its id; that id must be kept in the field, as it is what OnSystemTimer
// compares.
void MemberListAdapter::RestartTimer(UINT_PTR& timer) {
    if (timer) KillTimer(nullptr, timer);
    timer = SetTimer(nullptr, 0, kTimerMs, &MemberListAdapter::OnSystemTimer);
}

// Windowless timers call a static function, so the owner is found by comparing the id with both
// fields of each live adapter. System timers repeat; killing the timer makes it fire once, and
// clearing the field before the work lets that work start a new one.
void MemberListAdapter::OnSystemTimer(HWND, UINT, UINT_PTR id, DWORD) {
    for (MemberListAdapter* adapter : LiveAdapters()) {
        if (adapter->m_refreshTimer == id) {
            KillTimer(nullptr, id);
            adapter->m_refreshTimer = 0;
            adapter->DoUpdateGroupUser();
            return;
        }
        if (adapter->m_avatarTimer == id) {
            KillTimer(nullptr, id);
            adapter->m_avatarTimer = 0;
            adapter->ProcessAvatars();
            return;
        }
    }
}

void MemberListAdapter::DoUpdateGroupUser() {
    KLOG_INFO(kGroupTag, u"update group user");
    notifyDataSetChanged();
}

// Sends the avatars that getView could not show as one task, then empties the queue. Without a
// cache the queue is kept, and the next row that misses its image starts the timer again.
void MemberListAdapter::ProcessAvatars() {
    if (m_pendingAvatars.empty()) return;
    ImageCache* cache = ImageCache::GetInstance();
    if (!cache) return;
    ImageAttrList images;
    for (const auto& [id, avatar] : m_pendingAvatars) {
        auto image = std::make_unique<ImageAttr>(avatar.kind != 0);
        image->id = avatar.key;
        image->path = avatar.path;
        image->maxWidth = image->maxHeight = 180;
        images.push_back(std::move(image));
    }
    m_pendingAvatars.clear();
    // Captured now because the callback may run when the view no longer exists. Without a window
    // the images are still requested, but the callback then refreshes nothing.
    const HWND window = m_view ? m_view->ViewWindow() : nullptr;
    MemberListAdapter* self = this;
    // The adapter pointer is only compared with the live set until it is found there; using it
    // before that check could touch a destroyed adapter.
    cache->AddTask(std::move(images), [self, window](EventArgs*) {
        if (!window || !IsWindow(window) || !LiveAdapters().count(self)) return true;
        KLOG_INFO(kGroupTag, u"group user avaupdated, notify to update");
        self->notifyDataSetChanged();
        return true;
    });
    KLOG_INFO(kGroupTag, u"post avatar task.");
}

// Fills a row window that the list reuses for other positions, so the template is built only when
// the window has no children. A row without details asks for them on each draw until they arrive.
void MemberListAdapter::getView(int position, SWindow* item, pugi::xml_node xmlTemplate) {
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    if (position < 0 || position >= static_cast<int>(m_records.size())) return;
    if (!m_records[static_cast<std::size_t>(position)].loaded && m_view) {
        // The handler may answer within this call, by way of UpdateGroupUsers. The flag then
        // suppresses the refresh timer, since the lines below draw the new details anyway.
        m_busy = true;
        m_view->RaiseMemberRows(m_records[static_cast<std::size_t>(position)].item.id);
        m_busy = false;
    }
    // Taken after the request, so that details which came during the call are shown in this same
    // pass.
    const ChatGroupMemberItem& member = m_records[static_cast<std::size_t>(position)].item;
    // The window's name carries the member id; the panel event handler set up in Init reads it
    // back to know whose menu or chat to open.
    item->SetName(member.id);
    if (SWindow* name = item->FindChildByName(u"LblNickName")) {
        SStringW text = member.name;
        if (!member.position.IsEmpty()) text.Format(u"%s（%s）", member.name, member.position);
        if (name->GetWindowText() != text) name->SetWindowText(text);
    }
    if (SWindow* online = item->FindChildByName(u"ImgOnline")) {
        // The user data remembers which presence the skin was set for, to avoid setting it again
        // on every draw. The offset keeps presence 0 (stored as 100) apart from user data that is
        // still 0, so a fresh row gets its skin too.
        const ULONG_PTR shown = static_cast<ULONG_PTR>(member.presence + 100);
        if (online->GetUserData() != shown) {
            online->SetUserData(shown);
            online->SetAttribute(u"skin", PresenceSkin(member.presence));
        }
    }
    const AvatarFields& avatar = member.avatar.avatar;
    if (avatar.key.IsEmpty()) return;
    if (auto* picture = item->FindChildByName2<SImageView>(u"ImgAvatar")) {
        SAntialiasSkin* fallback = ImageCache::GetInstance() ? ImageCache::GetInstance()->GetCachedSkin(kDefaultMemberAvatar) : nullptr;
        if (!ImageCacheHelper::SetWindowImage(picture, avatar.key, avatar.kind != 0, false, avatar.path, EventHandler(), 0, fallback)) {
            // Keyed by member id, so a row drawn several times before the timer fires is requested
            // once. Restarting the timer on each miss gathers the rows of a scroll into one task.
            m_pendingAvatars[member.id] = avatar;
            RestartTimer(m_avatarTimer);
        }
    }
    if (SWindow* admin = item->FindChildByName(u"ImgAdmin")) admin->SetVisible(member.owner != 0, false);
}

// ---- the @ drop-down

void SearchAtAdapter::SetNames(std::vector<CString> names) {
    m_names = std::move(names);
    notifyDataSetChanged();
}

// The handlers are subscribed once for each row window, while the position it shows changes with
// reuse. They therefore read the index from the container's user data when the event comes instead
// of capturing it.
void SearchAtAdapter::getView(int position, SWindow* item, pugi::xml_node xmlTemplate) {
    if (item->GetChildrenCount() == 0) {
        item->InitFromXml(xmlTemplate);
        if (SWindow* container = item->FindChildByName(u"WndContainer")) {
            DropDownListWnd* owner = m_owner;
            container->SubscribeEvent(EVT_CMD, [owner, container](EventArgs*) {
                if (owner->List()) owner->List()->SetSel(static_cast<int>(container->GetUserData()), false);
                // Must come before EndDropDown: the view's handler reads the name from the
                // adapter, which the view forgets once the drop-down is destroyed.
                owner->FireSelected();
                owner->EndDropDown(IDCANCEL);
                return true;
            });
            // Moves the selection along with the pointer, so Enter takes the row under it. False
            // leaves the event to other handlers.
            container->SubscribeEvent(EVT_MOUSE_HOVER, [owner, container](EventArgs*) {
                if (owner->List()) owner->List()->SetSel(static_cast<int>(container->GetUserData()), false);
                return false;
            });
        }
    }
    if (position < 0 || position >= static_cast<int>(m_names.size())) return;
    if (SWindow* container = item->FindChildByName(u"WndContainer")) container->SetUserData(static_cast<ULONG_PTR>(position));
    if (SWindow* name = item->FindChildByName(u"LblNickName")) {
        name->SetWindowText(m_names[static_cast<std::size_t>(position)]);
        name->SetUserData(static_cast<ULONG_PTR>(position));
    }
}

void DropDownListWnd::Fill(pugi::xml_node soui) {
    if (!GetRoot()) return;
    GetRoot()->CreateChildren(soui);
    m_list = FindChildByName2<SListView>(u"ListSelectionItems");
}

// Called with keys typed in the input, as the drop-down is shown without activation. Returns true
// for the keys it consumes, even when the list is empty or missing.
bool DropDownListWnd::HandleKey(UINT vk) {
    switch (vk) {
        case VK_UP:
        case VK_DOWN: {
            if (!m_list || !m_list->GetAdapter()) return true;
            const int count = m_list->GetAdapter()->getCount();
            if (count == 0) return true;
            int sel = m_list->GetSel() + (vk == VK_DOWN ? 1 : -1);
            // Stops at both ends instead of wrapping: with 5 entries, Down on index 4 gives 5 and
            // is clamped back to 4. With nothing selected (-1) either key lands on 0.
            sel = std::clamp(sel, 0, count - 1);
            m_list->SetSel(sel, false);
            m_list->EnsureVisible(sel);
            return true;
        }
        case VK_RETURN:
            FireSelected();
            EndDropDown(IDCANCEL);
            return true;
        case VK_ESCAPE:
            EndDropDown(IDCANCEL);
            return true;
        default:
            return false;
    }
}

// Reports -1 when there is no list; OnAtItemSelected rejects a negative index, so nothing is
// inserted then.
void DropDownListWnd::FireSelected() {
    if (onSelected) onSelected(m_list ? m_list->GetSel() : -1);
}

// ---- the view

GroupChatView::GroupChatView(int kind) : ChatView(kind) { m_members = new MemberListAdapter(this); }

// The order matters. The drop-down's callback captures this view and has to be cut first, then the
// adapter loses its way back to the view, and the list lets go of the adapter before the view
// gives up its own reference.
GroupChatView::~GroupChatView() {
    if (m_dropDown) {
        m_dropDown->onSelected = nullptr;
        m_dropDown->ReleaseOwner();  // it ends after this view
    }
    m_members->DetachView();
    if (m_memberList) m_memberList->SetAdapter(nullptr);
    m_members->Release();
    // the history panel closes its web view, one of the children, so it goes before them
    m_historyPanel.reset();
    // the children go first, while the adapter's list still knows them
    DestroyAllChildren();
}

ImFormatter* GroupChatView::CreateFormatter() { return new GroupImFormatter(m_dpiPercent); }

HWND GroupChatView::ViewWindow() const {
    SHostWnd* host = GetContainer();
    return host ? host->m_hWnd : nullptr;
}

// When the group layout cannot be built, the base set-up runs alone and none of the group controls
// are wired. Otherwise the group handlers are subscribed before the base's Init.
int GroupChatView::Init(int dpiPercent) {
    if (!BuildFromLayouts(u"LAYOUT:GroupChatViewLayout", dpiPercent)) return ChatView::Init(dpiPercent);
    if (SWindow* line = FindChildByName(u"LineSplit")) line->SetVisible(false);

    m_memberList = FindChildByName2<SListView>(u"ListGroupMember");
    m_searchEdit = FindChildByName(u"EdtSearchGroup");
    // before the base's key handler: while the drop-down is open Up, Down, Enter and Esc are its
    if (auto* input = FindChildByName2<SImRichEdit>(u"EdtInput")) {
        input->SubscribeEvent(EVT_KEYDOWN, [this](EventArgs* e) { return OnInputKeyFirst(e); });
        input->SubscribeEvent(EVT_RE_NOTIFY, [this](EventArgs* e) {
            if (static_cast<EventRENotify*>(e)->iNotify == EN_CHANGE) OnInputChange();
            return false;
        });
    }
    auto onClick = [this](const char16_t* name, std::function<void()> handler) {
        if (SWindow* w = FindChildByName(name)) w->SubscribeEvent(EVT_CMD, [handler](EventArgs*) {
            handler();
            return true;
        });
    };
    onClick(u"BtnAddMember", [this] { RaiseId(ChatViewEvent::kAddMember); });
    onClick(u"BtnMeeting", [this] { RaiseId(ChatViewEvent::kMeeting); });
    onClick(u"BtnClearSearchMemberEdit", [this] { OnClearSearchClicked(); });
    if (SWindow* meeting = FindChildByName(u"BtnMeeting")) meeting->SetVisible(true, false);
    if (SWindow* check = FindChildByName(u"ChkSearchGroupMember"))
        check->SubscribeEvent(EVT_STATECHANGED, [this](EventArgs* e) {
            OnSearchChkStateChanged(e);
            return false;
        });
    if (m_searchEdit)
        m_searchEdit->SubscribeEvent(EVT_RE_NOTIFY, [this](EventArgs* e) {
            // Each change sets the same timer id again, so the search starts kSearchMs after the
            // last keystroke rather than on every one.
            if (static_cast<EventRENotify*>(e)->iNotify == EN_CHANGE) SetTimer(kSearchTimer, kSearchMs);
            return false;
        });
    if (m_memberList) {
        m_memberList->SetAdapter(m_members);
        // a row's events reach the list wrapped: a right click asks for the member's menu, a double click
        // opens the chat with him
        m_memberList->SubscribeEvent(EVT_OFPANEL, [this](EventArgs* e) {
            auto* of = static_cast<EventOfPanel*>(e);
            const int inner = of->pOrgEvt ? of->pOrgEvt->GetID() : 0;
            const int code = inner == EVT_ITEMPANEL_RCLICK    ? ChatViewEvent::kMemberMenu
                             : inner == EVT_ITEMPANEL_DBCLICK ? ChatViewEvent::kMemberOpen
                                                              : 0;
            // Other row events, and panels without a name and so without a member id, are left
            // unhandled.
            if (!code || !of->pPanel || of->pPanel->GetName().IsEmpty()) return false;
            ChatMemberEvent member{m_id, of->pPanel->GetName()};
            Raise(code, &member);
            return true;
        });
    }
    const int result = ChatView::Init(dpiPercent);
    EnableTitle(false);
    ShowMaximised(false);
    return result;
}

// Takes the search timer and hands every other id to the base, whose timers would stop working
// otherwise. Killing it here makes the search run once.
void GroupChatView::OnTimer(int id) {
    if (id != kSearchTimer) {
        ChatView::OnTimer(id);
        return;
    }
    KillTimer(kSearchTimer);
    OnSearchTimer();
}

void GroupChatView::OnSearchTimer() {
    if (!m_searchEdit) return;
    const SStringW text = m_searchEdit->GetWindowText();
    if (text.IsEmpty() || TooShort(text)) return;
    // Set before the event, because the answer may arrive while it is being raised, and
    // InitMemberList and UpdateMemberList drop answers unless a search is on. The text "a" does
    // not get this far; "ab" or a single Chinese character does.
    m_searching = true;
    ChatAtSearch search{m_id, text};
    Raise(ChatViewEvent::kMemberSearch, &search);
}

// Ends a search and brings back the full member list. The timer is killed after the text is
// cleared, since clearing can itself count as a change and start it; answers that come later are
// dropped because m_searching is false.
void GroupChatView::OnClearSearchClicked() {
    if (m_searchEdit) m_searchEdit->SetWindowText(SStringW());
    KillTimer(kSearchTimer);
    m_searching = false;
    // Passes a copy because InitGroupMembers assigns its argument to m_groupMembers, the very list
    // given here.
    InitGroupMembers(std::vector<CString>(m_groupMembers));
}

void GroupChatView::OnSearchChkStateChanged(EventArgs* evt) {
    auto* e = static_cast<EventSwndStateChanged*>(evt);
    // Only the step from not pushed to pushed toggles the box; the release and other state
    // changes, such as hovering, must not toggle it back.
    const bool pushedNow = (e->dwNewState & WndState_PushDown) && !(e->dwOldState & WndState_PushDown);
    SWindow* box = FindChildByName(u"WndSearchGroupBk");
    if (!pushedNow || !box) return;
    const bool wasVisible = box->IsVisible();
    box->SetVisible(!wasVisible, true);
    // the list starts under the header, or under the search box while it shows
    if (m_memberList) m_memberList->SetAttribute(u"pos", wasVisible ? u"0,25dp,-0,-0" : u"0,55dp,-0,-0");
    if (box->GetParent()) box->GetParent()->RequestRelayout();
    // Hiding the box also ends the search, or the list would stay filtered with no visible way to
    // clear it.
    if (wasVisible) OnClearSearchClicked();
    else if (m_searchEdit) m_searchEdit->SetFocus();
}

// The two permissions show differently: without the right to add, the button disappears; without
// the right to meet, it stays visible but disabled.
void GroupChatView::UpdateGroupInfo(const ChatGroupInfo& info) {
    KLOG_INFO(kGroupTag, u"updage group(%s) info.enabld add:%d", info.groupId, info.addAllowed);
    if (SWindow* add = FindChildByName(u"BtnAddMember")) add->SetVisible(info.addAllowed != 0, true);
    if (SWindow* meeting = FindChildByName(u"BtnMeeting")) meeting->EnableWindow(info.meetingAllowed != 0, true);
}

// Keeps the full id list apart from what the list control shows, so that the end of a search can
// restore it. The count in the label comes from this list and is not changed by search results.
void GroupChatView::InitGroupMembers(const std::vector<CString>& ids) {
    KLOG_INFO(kGroupTag, u"init group users, group id:%s", m_id);
    m_groupMembers = ids;
    if (SWindow* label = FindChildByName(u"LblGroupMembers")) {
        SStringW text;
        text.Format(GroupTr(u"userCount"), static_cast<int>(ids.size()));
        label->SetWindowText(text);
    }
    if (m_memberList) m_members->InitGroupMembers(ids);
}

void GroupChatView::UpdateGroupMembers(const std::vector<ChatGroupMemberItem>& items) {
    if (m_memberList) m_members->UpdateGroupUsers(items);
}

// Shows the ids a search found. An answer that comes after the search was cleared is ignored, so
// it cannot replace the full list; m_groupMembers is left alone.
void GroupChatView::InitMemberList(const std::vector<CString>& ids) {
    if (m_searching && m_memberList) m_members->InitGroupMembers(ids);
}

void GroupChatView::UpdateMemberList(const std::vector<ChatGroupMemberItem>& items) {
    if (m_searching && m_memberList) m_members->UpdateGroupUsers(items);
}

// Asks for one member's details. It is called from the adapter's getView, so a handler runs in the
// middle of drawing the list.
void GroupChatView::RaiseMemberRows(const CString& memberId) {
    ChatMemberIdList rows{m_id, {memberId}};
    Raise(ChatViewEvent::kMemberRows, &rows);
}

void GroupChatView::SetGroupAppTabs(const std::vector<AppTabItem>& tabs) {
    ShowAppTabs(tabs);
}

// Passes on files only, leaving out folders. The error code keeps the check from throwing: a path
// that cannot be examined counts as no folder and is kept.
void GroupChatView::DragDropFiles(const std::vector<SStringW>& files) {
    std::vector<SStringW> kept;
    std::error_code error;
    for (const SStringW& path : files)
        if (!std::filesystem::is_directory(StringHelper::CStringToUtf8(path), error)) kept.push_back(path);
    ChatView::DragDropFiles(kept);
}

// ---- mentions

SStringW GroupChatView::TextBeforeCaret() const {
    if (!m_input) return SStringW();
    SStringW text = m_input->GetWindowText();
    // The edit counts a line break as one character, while the window text holds two. For "a", a
    // break and "b@" the caret is at 4 but the text has 5 characters; after the replacement the
    // first 4 are exactly what precedes the caret, and offsets found here can be given to SetSel.
    text.Replace(u"\r\n", u"\n");
    const int caret = std::min(static_cast<int>(m_input->GetSel().cpMax), text.GetLength());
    return text.Left(std::max(caret, 0));
}

// Looks back from the caret for the nearest '@' on the same line. For "hi @li" it stops at index 3
// and searches for "li"; a bare "@" searches with empty text. Changes made while a mention is
// being inserted, or with text selected, are ignored.
void GroupChatView::OnInputChange() {
    if (!m_frame || !m_input || m_inserting) return;
    const CHARRANGE sel = m_input->GetSel();
    if (sel.cpMin != sel.cpMax) return;
    const SStringW before = TextBeforeCaret();
    for (int i = before.GetLength() - 1; i >= 0; --i) {
        const char16_t c = before[i];
        if (c == u'\r' || c == u'\n') return;  // a mention does not span lines
        if (c != u'@') continue;
        const SStringW search = before.Mid(i + 1);
        if (TooShort(search)) return;
        ChatAtSearch at{m_id, search};
        Raise(ChatViewEvent::kAtSearch, &at);
        return;
    }
    CloseDropDown();
}

void GroupChatView::CloseDropDown() {
    if (m_dropDown) m_dropDown->EndDropDown(IDCANCEL);
}

// Takes the answer to the mention search. It creates the drop-down on first use and refills it
// afterwards, then sizes it to its rows and places it at the caret.
void GroupChatView::ShowAtCandidates(const std::vector<CString>& names) {
    if (names.empty() || !m_input) {
        if (m_dropDown) {
            m_dropDown->onSelected = nullptr;
            m_dropDown->ReleaseOwner();  // forgotten here: it must not report its end to this view
            m_dropDown = nullptr;
            m_atAdapter = nullptr;
        }
        return;
    }
    KLOG_INFO(kGroupTag, u"show at candidates:%d", static_cast<int>(names.size()));
    SHostWnd* host = GetContainer();
    const int scale = host ? host->GetScale() : 100;
    if (!m_dropDown) {
        auto* dropDown = new DropDownListWnd(this);
        m_dropDown = dropDown;
        if (!dropDown->Create(MakeRect(0, 0, 172 * scale / 100, 172 * scale / 100))) {
            m_dropDown = nullptr;
            delete dropDown;
            return;
        }
        dropDown->onSelected = [this](int index) { OnAtItemSelected(index); };
    }
    std::vector<CString> entries;
    entries.reserve(names.size() + 1);
    // The entry for everyone comes first, so the first member is at index 1. The selected index
    // counts in this combined list, which the adapter also holds, so no offset is needed later.
    entries.push_back(GroupTr(u"@all"));
    entries.insert(entries.end(), names.begin(), names.end());
    const int count = static_cast<int>(entries.size());
    m_atAdapter->SetNames(std::move(entries));

    SListView* list = m_dropDown->List();
    const SIZE client = m_dropDown->GetClientSize();
    const int rowHeight = list ? list->GetItemHeight() : DropDownListWnd::kItemHeight;
    const int listHeight = list ? static_cast<int>(RectHeight(list->GetWindowRect())) : 0;
    // The difference between client and list height is what surrounds the rows. With 3 entries
    // under the row limit, rows of 30, a client height of 172 and a list of 168, this gives 90 + 4
    // = 94.
    const int height = std::min(count, kDropDownRows) * rowHeight + (client.cy - listHeight);

    RECT caret{};
    // When the edit cannot give the caret's rectangle, the last known one is used.
    if (!m_input->GetSelectionScreenRect(&caret)) caret = m_caret;
    m_caret = caret;
    const int x = caret.left - 5;
    int y = caret.bottom - 5;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromPoint(POINT{caret.left, caret.bottom}, MONITOR_DEFAULTTONEAREST), &monitor) &&
        y + height > monitor.rcWork.bottom)
        y = monitor.rcWork.bottom - height;
    m_dropDown->MoveWindow(x, y, client.cx, height);
    // Shown without activation so the input keeps the focus and typing goes on narrowing the
    // search; OnInputKeyFirst forwards the navigation keys.
    m_dropDown->ShowWindow(SW_SHOWNOACTIVATE);

    POINT cursor{};
    const RECT where = m_dropDown->GetWindowRect();
    if (list && GetCursorPos(&cursor) && PtInRect(where, cursor)) {
        const RECT lr = list->GetWindowRect();
        // The list's rectangle is relative to the drop-down, the cursor to the screen, so the
        // drop-down's origin is subtracted first. A pointer 70 below the list's top with rows of
        // 30 selects index 2.
        const POINT local{cursor.x - where.left, cursor.y - where.top};
        if (PtInRect(lr, local)) {
            const int index = (local.y - lr.top) / std::max(rowHeight, 1);
            if (index < count) list->SetSel(index, false);
            return;
        }
    }
    if (list) list->SetSel(0, false);
}

void GroupChatView::OnCreateDropDown(SDropDownWnd* dropDown) {
    auto* list = static_cast<DropDownListWnd*>(dropDown);
    pugi::xml_document doc;
    if (SHostWnd::LoadLayout(u"LAYOUT:SelectionDropDownWndLayout", doc)) list->Fill(doc.child("SOUI"));
    if (SListView* view = list->List()) {
        m_atAdapter = new SearchAtAdapter(list);
        view->SetAdapter(m_atAdapter);
        m_atAdapter->Release();  // the list holds it
    }
}

// Deletes the drop-down in every case, but clears the pointers only if it is still the current
// one; one that was forgotten earlier may end after a new one has been opened.
void GroupChatView::OnDestroyDropDown(SDropDownWnd* dropDown) {
    if (dropDown == m_dropDown) {
        m_dropDown = nullptr;
        m_atAdapter = nullptr;
    }
    delete dropDown;
}

// Runs ahead of the base's key handler. Cancelling the key keeps Enter, for example, from also
// acting in the input while it picks a name; without a drop-down all keys pass through.
bool GroupChatView::OnInputKeyFirst(EventArgs* evt) {
    auto* e = static_cast<EventKeyDown*>(evt);
    if (!m_dropDown) return false;
    if (e->nChar != VK_UP && e->nChar != VK_DOWN && e->nChar != VK_RETURN && e->nChar != VK_ESCAPE) return false;
    e->bCancel = true;
    m_dropDown->HandleKey(e->nChar);
    return true;
}

void GroupChatView::OnAtItemSelected(int index) {
    if (!m_atAdapter || !m_input) return;
    const std::vector<CString>& names = m_atAdapter->Names();
    if (index < 0 || index >= static_cast<int>(names.size()) || names[static_cast<std::size_t>(index)].IsEmpty()) return;
    // A copy, so the name stays valid even if the focus change or the insertion below leads to the
    // drop-down and its adapter going away.
    const CString name = names[static_cast<std::size_t>(index)];
    KLOG_INFO(kGroupTag, u"at member chosen:%d", index);
    const SStringW before = TextBeforeCaret();
    const int at = before.ReverseFind(u'@');
    // Selects the '@' and the search text typed after it: in "hi @li" that is 3 to 6, the part the
    // marker stands in for.
    if (at >= 0) m_input->SetSel(at, before.GetLength());
    m_input->SetFocus();
    const RECT caret = m_input->GetCaretRect();
    const int h = std::max(0, static_cast<int>(caret.bottom - caret.top) - 2);
    SStringW text;
    text.Format(u"@%s", name);
    // Both insertions change the input, and without the flag OnInputChange could take the new
    // mention for a search and open the drop-down again.
    m_inserting = true;
    // one marker object that leaves as the text it stands for
    InsertXml(MakeReminderXml(text, h, m_fontSize + 3));
    m_input->ReplaceSel(u" ", true);
    m_inserting = false;
}

}  // namespace SOUI
