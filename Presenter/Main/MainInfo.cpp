#include "Presenter/Main/MainInfo.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/UserSessionRecords.h"
#include "Module/Status/IStatusCtrl.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/UpDate/UpDatePresenter.h"
#include "base/Logger.h"
#include "common/Constants.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Window.h"

namespace {

constexpr const char* kMainInfoTag = "Main";

const UserPresence* MyHeadPresence() {
    auto* status = GetModule<IStatusCtrl>();
    return status ? status->GetStatus(CommonCall::GetCurrentUserId(), false) : nullptr;
}

}  // namespace

MainInfo::MainInfo(IMainView* view) : m_view(view) { Connect(true); }

MainInfo::~MainInfo() {
    Connect(false);
    // the list of watermarked views must not keep a view that goes with its presenter
    if (m_watermarked) CommonCall::UnregisterViewWatermark(m_view);
}

void MainInfo::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainInfo::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) {
        session->SupportAssociateStateChanged.Link(on, this, &MainInfo::OnSupportAssociate);
        session->CustomerServiceStateChanged.Link(on, this, &MainInfo::OnCustomerService);
    }
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &MainInfo::OnVCardChanged);
    if (auto* status = GetModule<IStatusCtrl>()) status->StatusChanged.Link(on, this, &MainInfo::OnPresence);
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainInfo::OnAvatarChanged);
    if (auto* update = GetModule<ICtrl_Update>()) {
        update->VersionChanged.Link(on, this, &MainInfo::OnNewVersion);
        update->NewVersionAtConnect.Link(on, this, &MainInfo::OnVersionUpdateWhenConn);
    }
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
        accounts->AccountCreated.Link(on, this, &MainInfo::OnAccountChanged);
        accounts->AccountUpdated.Link(on, this, &MainInfo::OnAccountChanged);
    }
    if (auto* config = GetModule<IConfigCtrl>()) config->PropertiesUpdated.Link(on, this, &MainInfo::OnProperties);
}

void MainInfo::InitAfterLogin() {
    ScheduleHead();
    if (!m_watermarked && m_view) {
        m_watermarked = true;
        CommonCall::RegisterViewWatermark(m_view);  // gives it the current text
    } else {
        CommonCall::UpdateAllWatermarks();
    }
}

void MainInfo::ScheduleHead() {
    m_headTimer.Restart(kHeadDelayMs, TimerDelegate(this, &MainInfo::OnHeadTimer));
}

void MainInfo::OnHeadTimer(AsyContext*, TimerTick*) {
    if (m_view) m_view->UpdatePersonal(MakePersonalInfo());
}

PersonalInfo MainInfo::MakePersonalInfo() {
    const CString me = CommonCall::GetCurrentUserId();
    PersonalInfo info;
    auto* org = GetModule<IOrgCtrl>();
    const VCard* card = org ? org->GetVCard(me, true) : nullptr;
    AvatarFields avatar;
    CommonAvatar::GetUserAvatar(me, avatar);
    info.avatarPath = avatar.path;
    info.account = VizHelper::JidUser(CurrentUserOrEmpty().bareJid);
    info.name = CommonCall::GetUserName(me);
    if (!card || card->GetShowMode(VCardField::kEnglishName, CString()) != VCard::kHide)
        info.additionalName = CommonCall::GetUserEnglishName(me);
    if (!card || card->GetShowMode(VCardField::kSignature, CString()) != VCard::kHide)
        info.signature = CommonCall::GetUserSignature(me);
    auto* update = GetModule<ICtrl_Update>();
    info.latestVersion = !(update && update->HasNewVersion());
    info.signEditable = true;
    info.mayRegister = org && org->IsCorpControlEnabled();
    const UserPresence* presence = MyHeadPresence();
    if (presence && presence->IsPcAway()) info.presence = 2;
    else if (presence && (presence->IsOnlineOnPc() || presence->IsOnlineOnMobile())) info.presence = 0;
    else info.presence = 1;
    return info;
}

void MainInfo::OnSupportAssociate(const SupportAssociateState& state) {
    if (CommonCall::IsCurrentUser(state.operatorJid) && CommonCall::ContainsCustomerServiceJid(state.publicAccountJid))
        ScheduleHead();
}

void MainInfo::OnCustomerService(int) { ScheduleHead(); }

void MainInfo::OnVCardChanged(const VCard*, const VCard* card) {
    if (!card || !CommonCall::IsCurrentUser(card->Id)) return;
    ScheduleHead();
    CommonCall::UpdateAllWatermarks();
}

void MainInfo::OnPresence(const std::vector<CString>& ids) {
    const CString me = CommonCall::GetCurrentUserId();
    if (std::find(ids.begin(), ids.end(), me) != ids.end()) ScheduleHead();
}

void MainInfo::OnAvatarChanged(const CString& id) {
    if (CommonCall::IsCurrentUser(id)) ScheduleHead();
}

void MainInfo::OnNewVersion(const VersionInfo*) {
    ScheduleHead();
    auto* update = GetModule<ICtrl_Update>();
    if (update && update->IsForceUpdate()) ShowUpdateWindow();
}

void MainInfo::OnVersionUpdateWhenConn(const VersionQueryReply* reply) {
    const VersionInfo info = reply ? reply->info : VersionInfo();
    KLOG_INFO(kMainInfoTag, u"version update event.local:%s, server:%s, ext:%s", info.localVersion, info.serverVersion,
              info.extControl);
    auto* update = GetModule<ICtrl_Update>();
    if (!update) return;
    if (update->IsForceUpdate()) ShowUpdateWindow();
    update->EndUpdateTask();
}

void IConversationWindows::ShowUpdateWindow() {
    ICtrl_Update* update = GetModule<ICtrl_Update>();
    UpDatePresenter::Show(GetDesktopWindow(), update && update->IsForceUpdate());
}

void MainInfo::ShowUpdateWindow() {
    if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->ShowUpdateWindow();
}

void MainInfo::OnAccountChanged(const PublicAccountInfo& account) {
    if (CommonCall::ContainsCustomerServiceJid(account.jid)) ScheduleHead();
}

void MainInfo::OnProperties(const PropertyList* properties) {
    if (!properties) return;
    for (const auto& [key, value] : *properties) {
        if (key == u"watermark.enable") CommonCall::UpdateAllWatermarks();
        else if (key == u"corp.control.enabled") ScheduleHead();
    }
}

void MainInfo::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::MenuCommand: OnMenuCommand(static_cast<const MainViewEvent::MenuCommandArgs*>(argument)->command); break;
    case MainViewEvent::HeadClicked:
        InfoPresenter::ShowInfo(CommonCall::GetCurrentUserId(), 0);
        break;
    case MainViewEvent::SignatureChanged: {
        const CString& text = *static_cast<const CString*>(argument);
        if (text != CommonCall::GetUserSignature(CommonCall::GetCurrentUserId())) CommonCall::SetMySignature(text);
        break;
    }
    case MainViewEvent::PresenceMenuClicked: ShowPresenceMenu(); break;
    case MainViewEvent::NeedUpdateConfirmed:
        if (auto* session = GetModule<ICtrl_UserSession>()) session->Logout(0, 0);
        break;
    default: break;
    }
}

PresenceMenuRequest MainInfo::MakePresenceMenu() {
    const UserPresence* presence = MyHeadPresence();
    PresenceMenuRequest request;
    request.computerOnline = presence && presence->IsOnlineOnPc();
    request.computerAway = presence && presence->IsPcAway();
    request.mobileOnline = presence && presence->IsOnlineOnMobile();
    auto* session = GetModule<ICtrl_UserSession>();
    const int service = session ? session->GetCustomerServiceStateValue() : ICtrl_UserSession::kServiceUnknown;
    request.secondServiceAgent = service != ICtrl_UserSession::kServiceUnknown;  // an agent at all
    request.secondServiceOnline = service != ICtrl_UserSession::kServiceBusy;
    return request;
}

void MainInfo::ShowPresenceMenu() { m_view->ShowPresenceMenu(MakePresenceMenu()); }

void MainInfo::OnMenuCommand(int command) {
    auto* session = GetModule<ICtrl_UserSession>();
    auto* status = GetModule<IStatusCtrl>();
    const bool signedIn = session && session->IsLogin();
    switch (command) {
    case kCmdOnline:
        if (signedIn && status) status->SetPersonalStatus(2);
        break;
    case kCmdAway:
        if (signedIn && status) status->SetPersonalStatus(3);
        break;
    case kCmdOffline:
        if (status) status->SetPersonalStatus(0);
        if (auto* calls = GetModule<ICtrl_Call>()) calls->UnRegisterSip();
        break;
    case kCmdServiceOnline:
    case kCmdServiceOffline:
        if (session) session->SetSupportAssociateState(command == kCmdServiceOnline ? 1 : 0, CommonCall::GetCustomerServiceJid());
        break;
    case kCmdSecondServiceOnline:
    case kCmdSecondServiceOffline:
        if (session) session->SetCustomerServiceState(command == kCmdSecondServiceOnline ? 1 : 0);
        break;
    default: break;
    }
}
