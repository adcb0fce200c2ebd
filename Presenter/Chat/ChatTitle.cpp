#include "Presenter/Chat/ChatTitle.h"

#include <algorithm>

#include "Module/Group/GroupInfo.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Info/InfoPresenter.h"

ChatTitle::ChatTitle(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatTitle::OnViewEvent);
    m_orgCtrl = GetModule<IOrgCtrl>();
    if (m_orgCtrl) m_orgCtrl->VCardChanged.Connect(this, &ChatTitle::OnVCardChanged);
    m_groupCtrl = GetModule<IGroupCtrl>();
    if (m_groupCtrl) {
        m_groupCtrl->GroupAdded.Connect(this, &ChatTitle::OnGroupChanged);
        m_groupCtrl->GroupUpdated.Connect(this, &ChatTitle::OnGroupChanged);
    }
    m_publicAccountCtrl = GetModule<ICtrl_PublicAccount>();
    if (m_publicAccountCtrl) {
        m_publicAccountCtrl->AccountCreated.Connect(this, &ChatTitle::OnAccountChanged);
        m_publicAccountCtrl->AccountUpdated.Connect(this, &ChatTitle::OnAccountChanged);
    }
    m_appCtrl = GetModule<ICtrl_Application>();
    if (m_appCtrl) m_appCtrl->AppsUpdated.Connect(this, &ChatTitle::OnAppsChanged);
    m_statusCtrl = GetModule<IStatusCtrl>();
    if (m_statusCtrl) m_statusCtrl->StatusChanged.Connect(this, &ChatTitle::OnPresenceChanged);
    m_imCtrl = GetModule<ICtrl_Im>();
    if (m_imCtrl) m_imCtrl->UserIdentified.Connect(this, &ChatTitle::OnUserIdentified);
}

ChatTitle::~ChatTitle() {
    m_view->Event.Disconnect(this, &ChatTitle::OnViewEvent);
    if (m_orgCtrl) m_orgCtrl->VCardChanged.Disconnect(this, &ChatTitle::OnVCardChanged);
    if (m_groupCtrl) {
        m_groupCtrl->GroupAdded.Disconnect(this, &ChatTitle::OnGroupChanged);
        m_groupCtrl->GroupUpdated.Disconnect(this, &ChatTitle::OnGroupChanged);
    }
    if (m_publicAccountCtrl) {
        m_publicAccountCtrl->AccountCreated.Disconnect(this, &ChatTitle::OnAccountChanged);
        m_publicAccountCtrl->AccountUpdated.Disconnect(this, &ChatTitle::OnAccountChanged);
    }
    if (m_appCtrl) m_appCtrl->AppsUpdated.Disconnect(this, &ChatTitle::OnAppsChanged);
    if (m_statusCtrl) m_statusCtrl->StatusChanged.Disconnect(this, &ChatTitle::OnPresenceChanged);
    if (m_imCtrl) m_imCtrl->UserIdentified.Disconnect(this, &ChatTitle::OnUserIdentified);
}

void ChatTitle::OnViewEvent(int code, void* argument) {
    switch (code) {
        case ChatViewEvent::kSessionAdded: {
            const CString& id = *static_cast<const CString*>(argument);
            if (std::find(m_openIds.begin(), m_openIds.end(), id) == m_openIds.end()) m_openIds.push_back(id);
            UpdateTitle(id);
            break;
        }
        case ChatViewEvent::kSessionDestroyed:
            std::erase(m_openIds, *static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kTitleClicked:
            OnTitleClicked(*static_cast<const CString*>(argument));
            break;
        default:
            break;
    }
}

void ChatTitle::UpdateTitle(const CString& id) {
    TitleInfo title;
    title.id = id;
    title.name = CommonCall::GetSessionName(id);
    const int type = CommonCall::GetSessionType(id);
    if (type == 0 || type == 7) {
        const VCard* card = m_orgCtrl ? m_orgCtrl->GetVCard(id, false) : nullptr;
        const bool hideEnglish = card && card->GetShowMode(u"englishName", CString()) == VCard::kHide;
        const bool hideSignature = card && card->GetShowMode(u"signature", CString()) == VCard::kHide;
        if (!hideEnglish) title.englishName = CommonCall::GetUserEnglishName(id);
        if (!hideSignature) title.subtitle = CommonCall::GetUserSignature(id);
    } else if (type == 1) {
        title.subtitle = CommonCall::GetGroupDescription(id);
    } else if (type == 2) {
        title.subtitle = CommonCall::GetSessionDescription(id);
    } else if (type == 3) {
        title.subtitle = CommonCall::GetConsultSignature(id);
    } else if (type == 9) {
        title.subtitle = CommonCall::GetSessionPositionText(id);
    }
    const int presence = CommonCall::GetUserPresence(id);
    if (presence & CommonCall::kPresencePcAway) {
        title.presence |= 2;
    } else if (presence & CommonCall::kPresenceOnPc) {
        title.presence |= 1;
    }
    if (presence & CommonCall::kPresenceOnMobile) title.presence |= 4;
    m_view->UpdateTitle(title);
}

void ChatTitle::UpdateIfOpen(const CString& id) {
    if (std::find(m_openIds.begin(), m_openIds.end(), id) != m_openIds.end()) UpdateTitle(id);
}

void ChatTitle::OnTitleClicked(const CString& id) {
    if (CommonCall::GetSessionType(id) == 1 && m_groupCtrl) {
        const GroupInfo* group = m_groupCtrl->FindGroup(id);
        if (group && !group->AgentId.IsEmpty() && !group->AgentUrl.IsEmpty()) {
            BrowserInfo info;
            info.key = id;
            info.title = CommonCall::GetSessionName(id);
            BrowserPresenter::OpenBrowserPage(info);
            if (m_imCtrl) m_imCtrl->GetUserIdentify(id, group->AgentUrl, kTitleKey);
            return;
        }
    }
    InfoPresenter::ShowInfo(id, 0);
}

void ChatTitle::OnVCardChanged(const VCard*, const VCard* newCard) {
    if (!newCard) return;
    std::vector<CString> ids{newCard->Id};
    CommonCall::FindConsultSessions(newCard->Id, m_openIds, ids);
    for (const CString& id : ids) UpdateIfOpen(id);
}

void ChatTitle::OnGroupChanged(const GroupInfo* group) {
    if (group) UpdateIfOpen(group->Id);
}

void ChatTitle::OnAccountChanged(const PublicAccountInfo& account) { UpdateIfOpen(account.jid); }

void ChatTitle::OnAppsChanged(const std::vector<AppInfo>& apps) {
    for (const AppInfo& app : apps) UpdateIfOpen(app.jid);
}

void ChatTitle::OnPresenceChanged(const std::vector<CString>& ids) {
    for (const CString& id : ids) UpdateIfOpen(id);
}

void ChatTitle::OnUserIdentified(const CString& key, const CString& url, const CString& extra) {
    if (extra != kTitleKey || url.IsEmpty()) return;
    if (std::find(m_openIds.begin(), m_openIds.end(), key) == m_openIds.end()) return;
    BrowserPresenter::UpdateToUrl(key, url);
}
