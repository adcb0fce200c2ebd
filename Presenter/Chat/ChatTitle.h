#pragma once
// The title of each open conversation: name, English name, second line and presence, kept current as
// the directory, rooms, accounts, applications and presences change; a click on the title opens the
// agent page of a chat room that has one, else the information window of the conversation. A part of
// the chat presenter. User-interface thread only.
#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "base/CString.h"

class ICtrl_Application;
class ICtrl_Im;
class ICtrl_PublicAccount;
class IGroupCtrl;
class IOrgCtrl;
class IStatusCtrl;
class VCard;
struct AppInfo;
struct GroupInfo;
struct PublicAccountInfo;

class ChatTitle {
public:
    static constexpr const char16_t* kTitleKey = u"CHAT_TITLE";

    explicit ChatTitle(IChatView* view);
    ~ChatTitle();
    ChatTitle(const ChatTitle&) = delete;
    ChatTitle& operator=(const ChatTitle&) = delete;

private:
    void OnViewEvent(int code, void* argument);
    void UpdateTitle(const CString& id);
    void UpdateIfOpen(const CString& id);
    void OnTitleClicked(const CString& id);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnGroupChanged(const GroupInfo* group);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAppsChanged(const std::vector<AppInfo>& apps);
    void OnPresenceChanged(const std::vector<CString>& ids);
    void OnUserIdentified(const CString& key, const CString& url, const CString& extra);

    IChatView* m_view;
    IOrgCtrl* m_orgCtrl = nullptr;
    IGroupCtrl* m_groupCtrl = nullptr;
    ICtrl_PublicAccount* m_publicAccountCtrl = nullptr;
    ICtrl_Application* m_appCtrl = nullptr;
    IStatusCtrl* m_statusCtrl = nullptr;
    ICtrl_Im* m_imCtrl = nullptr;
    std::vector<CString> m_openIds;
};
