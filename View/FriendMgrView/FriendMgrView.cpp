/*
 * Runs the window where a user looks through friend requests, accepts them, searches for an
 * account and asks to add the person found. The view decides nothing itself: clicks, Enter and
 * double-clicks become RaiseEvent calls, and the answers come back through methods such as
 * UpdateFriends, ShowFoundUser, ShowSearchResult and ShowToast, which fill controls and switch tab
 * pages. The list adapter holds one entry per id and fills the rows on demand; it reaches the
 * window only through its handle, by a posted message for an accept and a timer for pictures not
 * yet loaded. SetFriendIds has to come before UpdateFriends, because updates only touch entries
 * that already exist.
 */
#include "View/FriendMgrView/FriendMgrView.h"

#include "UI/UIApplication.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "platform/soui/Events.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/STabCtrl.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char* kFriendViewTag = "FriendMgrView";
constexpr const char16_t* kFriendCtx = u"FriendsMgrViewCtx";

// Accepts a null window, so callers can pass a lookup result straight in. A window that already
// shows the text is left untouched.
void SetTextOf(SWindow* window, const SStringW& text) {
    if (window && window->GetWindowText() != text) window->SetWindowText(text);
}

}  // namespace

// ---- the adapter

void FriendListApdapter::SetIds(const std::vector<CString>& ids) {
    // Entries start with nothing but their id, so everything an earlier Update supplied is
    // dropped, even for ids that appear again.
    m_entries.clear();
    for (const CString& id : ids) {
        Entry entry;
        entry.item.userId = id;
        m_entries.push_back(entry);
    }
    notifyDataSetChanged();
}

// Items are matched by user id: one whose id is not in the list is ignored, and an id listed twice
// has both entries updated.
void FriendListApdapter::Update(const std::vector<FriendItem>& items) {
    for (const FriendItem& item : items)
        for (Entry& entry : m_entries)
            if (entry.item.userId == item.userId) {
                entry.item = item;
                // The new item may carry another picture, so the entry counts as unloaded until
                // getView succeeds with it.
                entry.avatarLoaded = 0;
            }
    notifyDataSetChanged();
}

// An entry without an avatar path doesn't count, as there is nothing to wait for.
bool FriendListApdapter::HasUnloadedAvatar() const {
    for (const Entry& entry : m_entries)
        if (!entry.item.avatar.avatar.path.IsEmpty() && !entry.avatarLoaded) return true;
    return false;
}

void FriendListApdapter::getView(int position, SWindow* item, pugi::xml_node xmlTemplate) {
    // Row windows are reused for different positions. Building the children only once also keeps
    // the accept handler from being subscribed again on each reuse.
    if (item->GetChildrenCount() == 0) {
        item->InitFromXml(xmlTemplate);
        if (SWindow* accept = item->FindChildByName(u"BtnAccept")) {
            const HWND owner = m_owner;
            accept->SubscribeEvent(EVT_CMD, [owner, accept](EventArgs*) {
                // The id is read from the parent's name at click time, not captured, because the
                // row may show another friend by then. This needs the button to be a direct child
                // of the window that getView names.
                SWindow* entry = accept->GetParent();
                // the window frees it
                auto* id = new CString(entry ? entry->GetName() : SStringW());
                // A successful post hands the string to OnWindowMessage, which frees it; after a
                // failed post nobody else will, so it is deleted here.
                if (!::PostMessageW(owner, FriendMgrView::kAcceptMessage, 0, reinterpret_cast<LPARAM>(id))) delete id;
                return true;
            });
        }
    }
    if (position < 0 || position >= static_cast<int>(m_entries.size())) return;
    Entry& entry = m_entries[static_cast<std::size_t>(position)];
    const FriendItem& friendItem = entry.item;
    // The row's name carries the user id; both the accept button and the double-click handler in
    // OnInitWindow read it back.
    item->SetName(friendItem.userId);
    SetTextOf(item->FindChildByName(u"TxtName"), friendItem.name);
    SetTextOf(item->FindChildByName(u"TxtDescription"), friendItem.description);
    // State 0 is still open and shows the button. Any other state shows the result text instead: 1
    // gives the accepted text, and 2, for example, the refused one.
    if (SWindow* accept = item->FindChildByName(u"BtnAccept")) accept->SetVisible(friendItem.state == 0, false);
    if (SWindow* result = item->FindChildByName(u"TxtResult")) {
        result->SetVisible(friendItem.state != 0, false);
        if (friendItem.state != 0) SetTextOf(result, friendItem.state == 1 ? m_accepted : m_refused);
    }
    const AvatarFields& avatar = friendItem.avatar.avatar;
    if (avatar.path.IsEmpty()) return;
    auto* picture = item->FindChildByName2<SImageView>(u"ImgAvatar");
    if (!picture) return;
    // Without a key of its own the picture is cached under its path.
    const SStringW key = avatar.key.IsEmpty() ? avatar.path : avatar.key;
    if (ImageCacheHelper::SetWindowImage(picture, key, true, true, avatar.path, EventHandler(), 0, nullptr)) {
        KLOG_INFO(kFriendViewTag, u"%s skin loaded", friendItem.userId);
        entry.avatarLoaded = 1;
    } else {
        KLOG_INFO(kFriendViewTag, u"%s not load skin", friendItem.userId);
        // Rows that fail in the same pass share one timer id, so three failures restart a single
        // timer and lead to one redraw, not three.
        entry.avatarLoaded = 0;
        ::SetTimer(m_owner, FriendMgrView::kAvatarTimer, FriendMgrView::kAvatarRetryMs, nullptr);
    }
}

// ---- the window

const PageSpec FriendMgrView::kSpec{u"LAYOUT:FriendMgrWindowLayout", u"", nullptr, true, u"", false};

FriendMgrView::FriendMgrView() : PageWindow<IFriendMgrView>(kSpec) {}

FriendMgrView::~FriendMgrView() {
    // The list lets go of the adapter before the view gives up its own reference.
    if (m_list) m_list->SetAdapter(nullptr);
    if (m_adapter) m_adapter->Release();
}

SStringW FriendMgrView::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kFriendCtx); }

void FriendMgrView::OnInitWindow() {
    m_list = FindChildByName2<SListView>(u"LstFriends");
    m_tabs = FindChildByName2<STabCtrl>(u"tabAddFriend");
    m_account = FindChildByName2<SEdit>(u"EdtUserAccount");
    m_searchButton = FindChildByName(u"btnSearch");
    if (m_account)
        m_account->SubscribeEvent(EVT_RE_NOTIFY, [this](EventArgs* e) {
            // Search follows the text: enabled as soon as the account field holds something,
            // disabled when it is emptied.
            if (static_cast<EventRENotify*>(e)->iNotify == EN_CHANGE && m_searchButton)
                m_searchButton->EnableWindow(!m_account->GetWindowText().IsEmpty(), true);
            return true;
        });
    if (!m_list) return;
    // The window handle must exist by now, since the adapter posts its messages and sets its timer
    // on it. The reference from new is released in the destructor.
    m_adapter = new FriendListApdapter(m_hWnd, Tr(u"refused"), Tr(u"accepted"));
    m_list->SetAdapter(m_adapter);
    m_list->SubscribeEvent(EVT_OFPANEL, [this](EventArgs* e) {
        auto* panel = static_cast<EventOfPanel*>(e);
        // Other panel events are reported as not handled.
        if (!panel->pOrgEvt || panel->pOrgEvt->GetID() != EVT_ITEMPANEL_DBCLICK || !panel->pPanel) return false;
        CString id = panel->pPanel->GetName();
        RaiseEvent(kClicked, &id);
        return true;
    });
}

// Without a tab control the answer is -1.
int FriendMgrView::CurrentPage() const { return m_tabs ? m_tabs->GetCurSel() : -1; }

void FriendMgrView::ShowPage(int page) {
    if (m_tabs) m_tabs->SetCurSel(page);
}

void FriendMgrView::Search() {
    if (!m_account) return;
    CString text = m_account->GetWindowText();
    if (text.IsEmpty()) return;
    // The button stays off until a result or toast method turns it on again or the account text
    // changes.
    if (m_searchButton) m_searchButton->EnableWindow(false, true);
    // The event carries a pointer to a local string, so a handler that needs the text later must
    // copy it.
    RaiseEvent(kSearch, &text);
}

bool FriendMgrView::OnCommand(const SStringW& name) {
    if (name == u"btnClose") {
        OnCloseRequest();
    } else if (name == u"btnSearch") {
        Search();
    } else if (name == u"btnBackToSearchPage") {
        if (m_account) m_account->SetWindowText(SStringW());
        if (m_searchButton) m_searchButton->EnableWindow(false, true);
        ShowPage(kSearchPage);
        if (m_account) SetFocus(m_account);
    } else if (name == u"btnAddFriend" || name == u"btnBackAdd") {
        ShowPage(kSearchPage);
    } else if (name == u"btnBackNewFriend") {
        ShowPage(kListPage);
    } else if (name == u"btnAdd") {
        // the person found is asked only now
        if (m_foundId.IsEmpty()) return true;
        CString id = m_foundId;
        RaiseEvent(kAdd, &id);
    } else {
        return false;
    }
    return true;
}

bool FriendMgrView::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case kAcceptMessage: {
            // Takes ownership of the string posted by the accept button, so it is freed however
            // this case is left.
            std::unique_ptr<CString> id(reinterpret_cast<CString*>(lParam));
            if (id) RaiseEvent(kAccept, id.get());
            result = 0;
            return true;
        }
        case WM_KEYDOWN:
            // Enter starts a search only on the search page; elsewhere the key stays unhandled.
            if (wParam == VK_RETURN && CurrentPage() == kSearchPage) {
                Search();
                return true;
            }
            return false;
        case WM_TIMER:
            if (wParam == kAvatarTimer) {
                ::KillTimer(m_hWnd, kAvatarTimer);
                // the entries draw again: the pictures decoded meanwhile show, the others ask again
                if (m_adapter && m_adapter->HasUnloadedAvatar()) m_adapter->notifyDataSetChanged();
                return true;
            }
            if (wParam == kToastTimer) {
                ::KillTimer(m_hWnd, kToastTimer);
                if (SWindow* toast = FindChildByName(u"WndTosatTip")) toast->SetVisible(false, true);
                return true;
            }
            return false;
        default: return false;
    }
    (void)lParam;
}

void FriendMgrView::SetFriendIds(const std::vector<CString>& ids) {
    if (m_adapter) m_adapter->SetIds(ids);
    // The rows exist before this event goes out, so a handler may call UpdateFriends at once. It
    // gets a copy, as the caller's list is const.
    std::vector<CString> given = ids;
    RaiseEvent(kIdsGiven, &given);
}

void FriendMgrView::UpdateFriends(const std::vector<FriendItem>& items) {
    if (m_adapter) m_adapter->Update(items);
}

void FriendMgrView::ShowFoundUser(const CString& userId, const CString& name, const CString& searched) {
    // Kept for btnAdd, which does nothing while this is empty.
    m_foundId = userId;
    SetTextOf(FindChildByName(u"lblName"), name);
    SetTextOf(FindChildByName(u"lblNumber"), searched);
    if (m_searchButton) m_searchButton->EnableWindow(true, true);
    ShowPage(kFoundPage);
}

void FriendMgrView::ShowSearchResult(const CString& text, bool found) {
    // Forgets the person found earlier, so btnAdd can't send a request for someone from a previous
    // search.
    m_foundId.Empty();
    if (m_searchButton) m_searchButton->EnableWindow(true, true);
    SetTextOf(FindChildByName(u"LblUserId"), text);
    if (SWindow* ok = FindChildByName(u"WndSuccessful")) ok->SetVisible(found, true);
    if (SWindow* failed = FindChildByName(u"WndFailed")) failed->SetVisible(!found, true);
    ShowPage(kResultPage);
}

void FriendMgrView::ShowToast(int code) {
    const char16_t* key = code == kNotAllowApplySelf ? u"notAllowApplySelf"
                          : code == kGetUserFailed   ? u"getUserFailed"
                          : code == kWeAreFriend     ? u"weAreFriend"
                                                     : nullptr;
    // Comes before the early return, so an unknown code shows no toast but still ends the wait for
    // a search.
    if (m_searchButton && m_account) m_searchButton->EnableWindow(!m_account->GetWindowText().IsEmpty(), true);
    SWindow* toast = FindChildByName(u"WndTosatTip");
    if (!key || !toast) return;
    toast->SetWindowText(Tr(key));
    toast->SetVisible(true, true);
    ::KillTimer(m_hWnd, kToastTimer);
    ::SetTimer(m_hWnd, kToastTimer, kToastMs, nullptr);
}

void FriendMgrView::ActivateWindow() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

// The argument is not a tab index: 0 opens the list page, and every other value opens the search
// page with the matching title.
void FriendMgrView::SelectPage(int page) {
    const SStringW title = Tr(page == 0 ? u"newFriends" : u"addFriends");
    SetWindowText(title);
    SetTextOf(FindChildByName(u"lblTile"), title);
    ShowPage(page == 0 ? kListPage : kSearchPage);
}

}  // namespace SOUI
