/*
 * Turns the main window's view events into secondary windows, menus, pickers and the user card.
 * OnViewEvent either opens a window at once, passes a menu id to OnMenuCommand, or parks a picker
 * with Defer until the current event has returned. ShowAddMenu fills m_appCommands and
 * OpenAppEntry later resolves the chosen id through it, so an application id means nothing until
 * that map has been filled. The user card has a polling loop of its own, started when the pointer
 * leaves the head and rearmed until the card may go. Replies and ticks carry a LivePresenterSet
 * stamp, which is renewed at logout.
 */
#include "Presenter/Main/MainPopups.h"

#include <algorithm>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/UserInfo/IUserInfoView.h"
#include "Presenter/UserInfo/UserInfoPresenter.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kPopupsTag = "MainPopups";
constexpr int kDeferMs = 1;
// How often the user card asks where the pointer is, once it has left the head.
constexpr int kUserCardCheckMs = 100;
// How long the pointer may take on its way between the head and the card (either way) before the card goes.
constexpr std::uint64_t kUserCardTravelMs = 1000;

// The right and bottom edges count as outside: with left 0 and right 10, x = 9 is in and x = 10 is
// not.
bool Contains(const RECT& rect, const POINT& point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The way between the card and the head: from the card across the main window, as high as the card.
RECT CardCorridor(const RECT& card, const RECT& anchor) {
    // A card at (100, 200, 400, 500) beside a main window at (500, 100, 800, 900) gives (100, 200,
    // 800, 500), so a pointer at (450, 300), in the gap between the two, is still on its way.
    return RECT{std::min(card.left, anchor.left), card.top, std::max(card.right, anchor.right), card.bottom};
}

void OpenUpdateWindow() {
    ICtrl_Update* update = GetModule<ICtrl_Update>();
    // Without the update module the window opens as an ordinary, not a forced, update.
    MainWindows::Get().ShowUpdate(GetDesktopWindow(), update && update->IsForceUpdate());
}

}  // namespace

MainPopups::MainPopups(IMainView* view) : m_view(view) {
    // A null view is accepted; the object then gets no view events, so the menu methods, which use
    // m_view unchecked, are not reached.
    if (m_view) m_view->Event.Connect(this, &MainPopups::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Connect(this, &MainPopups::OnLogout);
    LivePresenterSet::Add(this);
}

MainPopups::~MainPopups() {
    if (m_view) m_view->Event.Disconnect(this, &MainPopups::OnViewEvent);
    // The module is looked up again instead of being kept from the constructor, since it may be
    // absent at either time.
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Disconnect(this, &MainPopups::OnLogout);
    LivePresenterSet::Remove(this);
}

// A registration link or a deferred window asked for by the user before: not after his session.
void MainPopups::OnLogout(int) { LivePresenterSet::Renew(this); }

void MainPopups::OnViewEvent(int code, void* argument) {
    // The code decides what argument points to; of the cases here only MenuCommand reads it.
    switch (code) {
    case MainViewEvent::MenuCommand: OnMenuCommand(static_cast<const MainViewEvent::MenuCommandArgs*>(argument)->command); break;
    case MainViewEvent::SettingsClicked: MainWindows::Get().ShowSettings(); break;
    // The names cross here: the top-list button opens the "more" menu, and the "more" button opens
    // the add menu.
    case MainViewEvent::TopListClicked: ShowMoreMenu(); break;
    case MainViewEvent::MoreClicked: ShowAddMenu(); break;
    // The chat with the user's other devices is a conversation with his own id.
    case MainViewEvent::MyDeviceClicked: MainConversations::OpenConversation(CommonCall::GetCurrentUserId(), CString()); break;
    case MainViewEvent::MyFileClicked: MainWindows::Get().ShowMyFiles(); break;
    case MainViewEvent::DialClicked: MainWindows::Get().ShowDialPad(); break;
    case MainViewEvent::ThemeClicked: MainWindows::Get().ShowTheme(); break;
    case MainViewEvent::CreateGroupClicked: Defer(&MainPopups::CreateGroup); break;
    case MainViewEvent::CreateConfClicked: Defer(&MainPopups::CreateConf); break;
    case MainViewEvent::HeadHovered: ShowUserCard(); break;
    case MainViewEvent::HeadLeft:
        // The start of the way is set before the first check, which measures the elapsed time from
        // it.
        m_userCardWaySince = GetTickCount64();
        CheckUserCardLater();
        break;
    default: break;
    }
}

void MainPopups::OnMenuCommand(int command) {
    switch (command) {
    case kCmdAddFriends:
        // While no conversation windows are registered with MainPresenter, the command does
        // nothing.
        if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->ShowAddFriends();
        break;
    case kCmdDial: MainWindows::Get().ShowDialPad(); break;
    case kCmdCreateConf: Defer(&MainPopups::CreateConf); break;
    case kCmdCreateGroup: Defer(&MainPopups::CreateGroup); break;
    case kCmdRegister:
        if (auto* external = GetModule<ICtrl_ExternalService>())
            external->GetRegisterTenementLink(PresenterCompletion(this, &MainPopups::OnRegisterLink),
                                              LivePresenterSet::Stamp(new AsyContext, this));
        break;
    case kCmdTheme: MainWindows::Get().ShowTheme(); break;
    case kCmdUpdate:
        // a one-shot timer of its own: the update window opens after the menu has closed
        if (ITimer* timer = GetModule<ITimer>())
            timer->SetTimer(kDeferMs, PresenterCompletion(this, &MainPopups::OnUpdateTimer), 1,
                            LivePresenterSet::Stamp(new AsyContext, this));
        break;
    case kCmdSettings: MainWindows::Get().ShowSettings(); break;
    default:
        // Ids 86 to 90 are application slots. MainPresenter listens to the same menu event and
        // treats 1 and 2 as calls, so a new id here must avoid those as well.
        if (command >= kCmdFirstApp && command <= kCmdLastApp) OpenAppEntry(command);
        break;
    }
}

// Theme, update (with its dot while a newer version is offered) and settings.
void MainPopups::ShowMoreMenu() {
    ICtrl_Update* update = GetModule<ICtrl_Update>();
    // Reached only from the view's own event, so m_view is set.
    m_view->ShowTopListMenu(update && update->HasNewVersion() == 1);
}

void MainPopups::ShowAddMenu() {
    bool showAddFriends = false;
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    if (org) {
        OrgUiConfig config;
        org->GetUiConfig(config);
        // The first friend item alone decides whether the entry shows; an empty list hides it.
        showAddFriends = !config.FriendItems.empty() && config.FriendItems.front().Visible;
    }
    const bool showRegister = org && org->IsCorpControlEnabled();
    // Tests one bit: an option value of 12 (8 + 4) passes, 4 does not.
    if (CommonCall::GetCustomFuncOption() & kAppEntriesOption) {
        m_appCommands.clear();
        int command = kCmdFirstApp;
        if (auto* apps = GetModule<ICtrl_Application>())
            for (const auto& [tenement, list] : apps->GetTenementApps())
                for (const AppInfo& app : list) {
                    // There are five slots. With seven applications the first five get 86 to 90
                    // and the rest are skipped; the break leaves only the inner loop, but each
                    // later list stops here at its first entry too.
                    if (command > kCmdLastApp) break;
                    m_appCommands[command++] = app.jid;
                }
    }
    m_view->ShowAddMenu(showAddFriends, showRegister);
}

void MainPopups::OpenAppEntry(int command) {
    auto found = m_appCommands.find(command);
    ICtrl_Application* apps = GetModule<ICtrl_Application>();
    if (found == m_appCommands.end() || !apps) return;
    // A copy, so the id stays valid even if the map is refilled during the calls below.
    const CString id = found->second;
    AppInfo app;
    if (CommonApply::GetAppInfo(id, app) && !app.url.IsEmpty()) apps->GetUserIdentify(id, u"MAIN_APP");
    // The flag is a text, and anything but "false", an empty value included, counts as new and
    // marks the application as read.
    if (apps->GetAppNotice(id).isNew != u"false") apps->ReadApps({id});
}

void MainPopups::Defer(void (MainPopups::*work)()) {
    // One slot and one timer belong together: restarting the timer goes with overwriting the work,
    // so a tick runs the latest request.
    m_deferred = work;
    m_deferredTimer.Restart(kDeferMs, PresenterCompletion(this, &MainPopups::OnDeferred),
                            LivePresenterSet::Stamp(new AsyContext, this));
}

void MainPopups::OnDeferred(AsyContext*, TimerTick*) {
    // The slot is emptied before the call because the work opens a modal picker; clearing it
    // afterwards could wipe out a request stored while the picker was open.
    auto work = m_deferred;
    m_deferred = nullptr;
    if (work) (this->*work)();
}

void MainPopups::OnUpdateTimer(AsyContext*, TimerTick*) { OpenUpdateWindow(); }

void MainPopups::ShowUserCard() {
    // The pointer is back on the head, so a pending check must not hide the card.
    m_userCardTimer.Disarm();
    const CString me = CommonCall::GetCurrentUserId();
    if (me.IsEmpty() || !m_view) return;
    const HWND anchor = m_view->GetHwnd();
    UserInfoPresenter* card = UserInfoPresenter::GetOrCreate(me, anchor);
    if (card && card->GetView()) card->GetView()->Show(1);
}

void MainPopups::CheckUserCardLater() {
    m_userCardTimer.Restart(kUserCardCheckMs, PresenterCompletion(this, &MainPopups::OnUserCardCheck),
                            LivePresenterSet::Stamp(new AsyContext, this));
}

void MainPopups::OnUserCardCheck(AsyContext*, TimerTick*) {
    UserInfoPresenter* card = UserInfoPresenter::Find(CommonCall::GetCurrentUserId());
    IUserInfoView* view = card ? card->GetView() : nullptr;
    // The card is already gone: the timer is not rearmed and the polling ends.
    if (!view) return;
    // An open menu keeps the card wherever the pointer is, but does not renew the travel time. If
    // the menu closes after more than a second with the pointer off the card, the next check hides
    // it.
    bool keep = view->IsMenuOpen();
    POINT cursor{};
    RECT cardRect{}, anchorRect{};
    if (GetCursorPos(&cursor) && GetWindowRect(view->GetHwnd(), &cardRect)) {
        const std::uint64_t now = GetTickCount64();
        // The time is renewed only over the card, not on the way, so a pointer resting in the
        // corridor runs out. Having left at 5000 ms, it is kept at 6000 (exactly 1000 elapsed) and
        // the card goes at a check at 6100.
        if (Contains(cardRect, cursor)) {
            keep = true;
            m_userCardWaySince = now;  // arrived: the way back to the head may take as long again
        } else if (now - m_userCardWaySince <= kUserCardTravelMs && m_view &&
                   GetWindowRect(m_view->GetHwnd(), &anchorRect) && Contains(CardCorridor(cardRect, anchorRect), cursor)) {
            keep = true;
        }
    }
    if (keep) CheckUserCardLater();
    else view->Show(0);
}

void MainPopups::CreateGroup() {
    SelectParam picker = CommonCall::NewChatRoomPicker();
    SelectPresenter::ShowModal(GetDesktopWindow(), picker);
}

void MainPopups::CreateConf() {
    SelectMemberParam picker = CommonCall::NewConfPicker();
    SelectPresenter::ShowModal(GetDesktopWindow(), picker);
}

void MainPopups::OnRegisterLink(AsyContext*, void* data) {
    const auto* reply = static_cast<const ExternalLinkResult*>(data);
    // A missing reply, a non-zero status or an empty address ends the request without a message.
    if (!reply || reply->Status != 0 || reply->Url.IsEmpty()) return;
    // ShellExecuteW starts whatever the text names, a program or a local file included, so only
    // web addresses go on to it.
    if (!UrlHelper::IsWebUrl(reply->Url)) {
        KLOG_WARN(kPopupsTag, u"the register link is not a web address");
        return;
    }
    ShellExecuteW(nullptr, u"open", reply->Url, u"", nullptr, SW_SHOW);
}
