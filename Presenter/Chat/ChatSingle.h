#pragma once
// The one-to-one and public-account parts of the chat presenter.
//
// ChatSingle serves conversations with users: the partner's card on the right of the view (from the
// vCard, each field by its show mode: masked for others, hidden), kept current on vCard and avatar
// changes; the application strip; the call menu or the direct call; the member picker that turns the
// conversation into a group; remote assistance (request, cancel, the state shown in the view).
// ChatPublic serves public-account conversations: the call button when the account has a call number,
// the direct call or a one-item menu. User-interface thread only.
#include <map>
#include <vector>

#include "Presenter/Chat/ChatMemberRecords.h"
#include "base/CString.h"

class IAvatarCtrl;
class IChatView;
class ICtrl_Application;
class ICtrl_PublicAccount;
class ICtrl_RemoteAssist;
class IOrgCtrl;
class IStatusCtrl;
class VCard;
struct AppInfo;
struct ChatMenuCommand;
struct PublicAccountInfo;

class ChatSingle {
public:
    // Menu commands of the call menu.
    static constexpr int kCmdCallSip = 91;
    static constexpr int kCmdCallMobile = 92;
    // Notices: a remote assistance runs already; the partner is not on the desktop.
    static constexpr int kNoticeTooManyRemoteCtrl = 16;
    static constexpr int kNoticeRemotePeerOffline = 17;

    explicit ChatSingle(IChatView* view);
    ~ChatSingle();
    ChatSingle(const ChatSingle&) = delete;
    ChatSingle& operator=(const ChatSingle&) = delete;

    // The card as it stands for `id` (built from the directory's vCard; the id and avatar only without one).
    static UserCard BuildCard(const CString& id);

private:
    void OnViewEvent(int code, void* argument);
    void Open(const CString& id);
    void Refresh(const CString& id, int flags);
    void SetAppStrip(const CString& id);
    void OnCallButton(const ChatValueEvent& call);
    void OnMenuCommand(const ChatMenuCommand& command);
    void RequestRemoteAssist(const CString& id);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnAvatarChanged(const CString& id);
    void OnRemoteState(const CString& id, int state);
    void OnRemoteEnabled(int enabled);
    void OnAppsCreated(const std::vector<AppInfo>&);
    void OnAppsDeleted(const std::vector<CString>&);
    // The sign-in's list reply replaced the applications.
    void OnAppsLoaded() { OnAppsCreated({}); }
    bool IsOpen(const CString& id) const;

    IChatView* m_view;
    IOrgCtrl* m_org = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ICtrl_RemoteAssist* m_remoteAssist = nullptr;
    ICtrl_Application* m_apps = nullptr;
    IStatusCtrl* m_presence = nullptr;
    std::vector<CString> m_openIds;
    std::map<CString, UserCard> m_cards;
};

class ChatPublic {
public:
    explicit ChatPublic(IChatView* view);
    ~ChatPublic();
    ChatPublic(const ChatPublic&) = delete;
    ChatPublic& operator=(const ChatPublic&) = delete;

private:
    void OnViewEvent(int code, void* argument);
    void OnAccountChanged(const PublicAccountInfo& account);

    IChatView* m_view;
    ICtrl_PublicAccount* m_accounts = nullptr;
    std::vector<CString> m_openIds;
};
