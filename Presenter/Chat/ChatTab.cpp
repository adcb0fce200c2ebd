#include "Presenter/Chat/ChatTab.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/GroupInfo.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/UserTexts.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"

namespace {
constexpr const char* kChatTabTag = "ChatView";
}

ChatTab::ChatTab(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatTab::OnViewEvent);
    m_orgCtrl = GetModule<IOrgCtrl>();
    if (m_orgCtrl) m_orgCtrl->VCardChanged.Connect(this, &ChatTab::OnVCardChanged);
    m_groupCtrl = GetModule<IGroupCtrl>();
    if (m_groupCtrl) {
        m_groupCtrl->GroupAdded.Connect(this, &ChatTab::OnGroupChanged);
        m_groupCtrl->GroupUpdated.Connect(this, &ChatTab::OnGroupChanged);
    }
    m_publicAccountCtrl = GetModule<ICtrl_PublicAccount>();
    if (m_publicAccountCtrl) {
        m_publicAccountCtrl->AccountCreated.Connect(this, &ChatTab::OnAccountChanged);
        m_publicAccountCtrl->AccountUpdated.Connect(this, &ChatTab::OnAccountChanged);
    }
    m_appCtrl = GetModule<ICtrl_Application>();
    if (m_appCtrl) m_appCtrl->AppsUpdated.Connect(this, &ChatTab::OnAppsChanged);
    m_avatarCtrl = GetModule<IAvatarCtrl>();
    if (m_avatarCtrl) m_avatarCtrl->AvatarChanged.Connect(this, &ChatTab::OnAvatarChanged);
    m_imCtrl = GetModule<ICtrl_Im>();
    m_timer = GetModule<ITimer>();
    LivePresenterSet::Add(this);
}

ChatTab::~ChatTab() {
    m_view->Event.Disconnect(this, &ChatTab::OnViewEvent);
    if (m_orgCtrl) m_orgCtrl->VCardChanged.Disconnect(this, &ChatTab::OnVCardChanged);
    if (m_groupCtrl) {
        m_groupCtrl->GroupAdded.Disconnect(this, &ChatTab::OnGroupChanged);
        m_groupCtrl->GroupUpdated.Disconnect(this, &ChatTab::OnGroupChanged);
    }
    if (m_publicAccountCtrl) {
        m_publicAccountCtrl->AccountCreated.Disconnect(this, &ChatTab::OnAccountChanged);
        m_publicAccountCtrl->AccountUpdated.Disconnect(this, &ChatTab::OnAccountChanged);
    }
    if (m_appCtrl) m_appCtrl->AppsUpdated.Disconnect(this, &ChatTab::OnAppsChanged);
    if (m_avatarCtrl) m_avatarCtrl->AvatarChanged.Disconnect(this, &ChatTab::OnAvatarChanged);
    LivePresenterSet::Remove(this);
}

bool ChatTab::IsOpen(const CString& id) const {
    return std::find(m_openIds.begin(), m_openIds.end(), id) != m_openIds.end();
}

void ChatTab::OnViewEvent(int code, void* argument) {
    switch (code) {
        case ChatViewEvent::kActivated: {
            const int active = *static_cast<const int*>(argument) ? 1 : 0;
            if (active == m_frameActive) return;
            m_frameActive = active;
            if (active) StartDelayedRead(m_shownId, 0);
            break;
        }
        case ChatViewEvent::kSessionAdded: {
            const CString& id = *static_cast<const CString*>(argument);
            if (!IsOpen(id)) m_openIds.push_back(id);
            UpdateTaskBar();
            auto it = m_tabs.find(id);
            if (it == m_tabs.end()) it = m_tabs.emplace(id, MakeTab(id)).first;
            m_view->UpdateTabs({it->second});
            break;
        }
        case ChatViewEvent::kSessionDestroyed: {
            const CString& id = *static_cast<const CString*>(argument);
            std::erase(m_openIds, id);
            m_tabs.erase(id);
            // a closed conversation no longer keeps the taskbar flashing
            if (m_flashingIds.erase(id) && m_flashingIds.empty()) m_view->SetTaskbarState({TaskbarState::kFlash, CString(), 0});
            UpdateTaskBar();
            break;
        }
        case ChatViewEvent::kSessionShown: {
            const CString& id = *static_cast<const CString*>(argument);
            if (id == m_shownId) return;
            m_shownId = m_taskbarId = id;
            UpdateTaskBar();
            StartDelayedRead(id, 0);
            break;
        }
        default:
            break;
    }
}

void ChatTab::StartDelayedRead(const CString& id, int newMessage) {
    if (!m_timer || id.IsEmpty()) return;
    auto* context = new DelayReadContext;
    context->id = id;
    context->newMessage = newMessage;
    LivePresenterSet::Stamp(context, this);
    if (!m_timer->SetTimer(kReadDelayMs, PresenterCompletion(this, &ChatTab::OnDelayedRead), 1, context)) delete context;
}

void ChatTab::OnDelayedRead(AsyContext* context, TimerTick*) {
    auto* read = static_cast<DelayReadContext*>(context);
    // only what is still in sight: another tab shown or the window left meanwhile reads nothing (messages
    // that arrived since would be marked read unseen)
    if (read->id != m_shownId || !m_frameActive) return;
    if (m_imCtrl) m_imCtrl->ReadSessionMsgs(read->id, read->newMessage != 0);
}

void ChatTab::OnSessionActivity(const CString& id, const int& newMessage) {
    RefreshTabs({id}, kUnread);
    if (newMessage) {
        m_view->SetTaskbarState({TaskbarState::kFlash, CString(), 1});
        m_flashingIds.insert(id);
    } else if (!m_imCtrl || m_imCtrl->GetUnreadCount(id) <= 0) {
        if (m_flashingIds.erase(id) && m_flashingIds.empty()) m_view->SetTaskbarState({TaskbarState::kFlash, CString(), 0});
    }
    m_taskbarId = id;
    UpdateTaskBar();
    if (newMessage && m_frameActive && id == m_shownId) StartDelayedRead(id, 1);
}

void ChatTab::UpdateTaskBar() {
    CString text = CommonCall::GetSessionName(m_taskbarId);
    if (text.IsEmpty()) text = UIApplication::TranslateOrKey(u"unknowName", u"ChatViewCtx");
    if (m_openIds.size() > 1) {
        const CString format = UIApplication::TranslateOrKey(u"waitChats", u"ChatViewCtx");
        text.AppendFormat(format.GetString(), static_cast<int>(m_openIds.size()));
    }
    KLOG_INFO(kChatTabTag, u"UpdateTaskBar, content:%s", text);
    m_view->SetTaskbarState({TaskbarState::kText, text, 0});
}

void ChatTab::FillPresence(TabInfo& tab) const {
    const int presence = CommonCall::GetUserPresence(tab.id);
    if (presence & CommonCall::kPresenceOnMobile) {
        tab.presence = 4;
    } else if (presence & CommonCall::kPresencePcAway) {
        tab.presence = 3;
    } else if (presence & CommonCall::kPresenceOnPc) {
        tab.presence = 2;
    } else {
        tab.presence = 1;
    }
}

void ChatTab::FillUnread(TabInfo& tab) const {
    tab.unreadCount = m_imCtrl ? m_imCtrl->GetUnreadCount(tab.id) : 0;
    std::vector<ImMsg> unread;
    if (m_imCtrl) m_imCtrl->GetSessionUnreadIms(tab.id, unread);
    tab.atMe = CommonCall::HasAtMeIm(unread) ? 1 : 0;
}

void ChatTab::FillName(TabInfo& tab) const {
    tab.name = CommonCall::GetSessionName(tab.id);
    const int type = CommonCall::GetSessionType(tab.id);
    tab.englishName = type == 0 || type == 7 ? CommonCall::GetUserEnglishName(tab.id) : CString();
}

TabInfo ChatTab::MakeTab(const CString& id) const {
    TabInfo tab;
    tab.id = id;
    FillName(tab);
    CommonCall::GetSessionAvatar(id, tab.avatar);
    FillPresence(tab);
    FillUnread(tab);
    return tab;
}

void ChatTab::RefreshTabs(const std::vector<CString>& ids, int flags) {
    std::vector<TabInfo> changed;
    for (const CString& id : ids) {
        if (!IsOpen(id)) continue;
        auto it = m_tabs.find(id);
        if (it == m_tabs.end()) {
            it = m_tabs.emplace(id, MakeTab(id)).first;
        } else {
            TabInfo& tab = it->second;
            if (flags & kName) FillName(tab);
            if (flags & kAvatar) CommonCall::GetSessionAvatar(id, tab.avatar);
            if (flags & kPresence) FillPresence(tab);
            if (flags & kUnread) FillUnread(tab);
        }
        changed.push_back(it->second);
    }
    if (!changed.empty()) m_view->UpdateTabs(changed);
}

void ChatTab::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    if (!newCard) return;
    if (oldCard && oldCard->GetName() == newCard->GetName() && oldCard->GetGender() == newCard->GetGender() &&
        oldCard->GetAttr(u"status") == newCard->GetAttr(u"status") &&
        CommonCall::GetVCardEnglishName(*oldCard) == CommonCall::GetVCardEnglishName(*newCard)) {
        return;
    }
    const CString& id = newCard->Id;
    std::vector<CString> ids{id};
    CommonCall::FindConsultSessions(id, m_openIds, ids);
    const bool drawnChanged = !oldCard || CommonCall::GetVCardName(*oldCard) != CommonCall::GetVCardName(*newCard) ||
                              oldCard->GetGender() != newCard->GetGender();
    RefreshTabs(ids, drawnChanged ? kName | kAvatar : kName);
    if (m_taskbarId == id) UpdateTaskBar();
}

void ChatTab::OnNameChanged(const CString& id) {
    RefreshTabs({id}, kName);
    if (m_taskbarId == id) UpdateTaskBar();
}

void ChatTab::OnGroupChanged(const GroupInfo* group) {
    if (group) OnNameChanged(group->Id);
}

void ChatTab::OnAccountChanged(const PublicAccountInfo& account) { OnNameChanged(account.jid); }

void ChatTab::OnAppsChanged(const std::vector<AppInfo>& apps) {
    std::vector<CString> ids;
    for (const AppInfo& app : apps) {
        ids.push_back(app.jid);
        if (app.jid == m_taskbarId) UpdateTaskBar();
    }
    RefreshTabs(ids, kName);
}

void ChatTab::OnAvatarChanged(const CString& id) {
    std::vector<CString> ids{id};
    CommonCall::FindConsultSessions(id, m_openIds, ids);
    RefreshTabs(ids, kAvatar);
}
