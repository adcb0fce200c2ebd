#pragma once
// The tabs of the chat window and the window's taskbar: each open conversation's tab shows its name,
// avatar, presence, unread count and @ mark; the window text names a conversation and, with several open,
// how many wait; a new message flashes the taskbar until every flashing conversation is read; the shown
// conversation of the active window is marked read 100 ms after it was shown (so that quick switching
// still reads every tab shown). A part of the chat presenter. User-interface thread only.
#include <map>
#include <set>
#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IAvatarCtrl;
class ICtrl_Application;
class ICtrl_Im;
class ICtrl_PublicAccount;
class IGroupCtrl;
class IOrgCtrl;
class ITimer;
class VCard;
struct AppInfo;
struct GroupInfo;
struct PublicAccountInfo;
struct TimerTick;

class ChatTab {
public:
    // Refresh flags of RefreshTabs.
    static constexpr int kName = 1;
    static constexpr int kAvatar = 2;
    static constexpr int kPresence = 4;
    static constexpr int kUnread = 8;
    static constexpr int kReadDelayMs = 100;

    explicit ChatTab(IChatView* view);
    ~ChatTab();
    ChatTab(const ChatTab&) = delete;
    ChatTab& operator=(const ChatTab&) = delete;

    // A message came or the unread messages changed in the conversation.
    void OnSessionActivity(const CString& id, const int& newMessage);
    void UpdateTaskBar();
    void RefreshTabs(const std::vector<CString>& ids, int flags);
    bool IsOpen(const CString& id) const;

private:
    struct DelayReadContext : AsyContext {
        CString id;
        int newMessage = 0;
    };

    void OnViewEvent(int code, void* argument);
    void StartDelayedRead(const CString& id, int newMessage);
    void OnDelayedRead(AsyContext* context, TimerTick* tick);
    TabInfo MakeTab(const CString& id) const;
    // The name, with a person's English name from the card beside it.
    void FillName(TabInfo& tab) const;
    void FillPresence(TabInfo& tab) const;
    void FillUnread(TabInfo& tab) const;
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnGroupChanged(const GroupInfo* group);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAppsChanged(const std::vector<AppInfo>& apps);
    void OnAvatarChanged(const CString& id);
    void OnNameChanged(const CString& id);

    IChatView* m_view;
    IOrgCtrl* m_orgCtrl = nullptr;
    IGroupCtrl* m_groupCtrl = nullptr;
    ICtrl_PublicAccount* m_publicAccountCtrl = nullptr;
    ICtrl_Application* m_appCtrl = nullptr;
    IAvatarCtrl* m_avatarCtrl = nullptr;
    ICtrl_Im* m_imCtrl = nullptr;
    ITimer* m_timer = nullptr;
    std::vector<CString> m_openIds;
    std::map<CString, TabInfo> m_tabs;
    CString m_shownId;
    CString m_taskbarId;
    int m_frameActive = 0;
    std::set<CString> m_flashingIds;
};
