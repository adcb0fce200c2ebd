#pragma once
// The head of the main window (the user's picture, names, signature, presence and the new-version
// mark), redrawn once a second after the last of a burst of changes; the main window's watermark; the
// presence menu and its commands, the signature edit, the own profile, and what a new client version
// asks for (the update window, or the logout after the need-update notice). User-interface thread.
#include <vector>

#include "Module/Service/ConfigRecords.h"
#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IMainView;
class VCard;
struct PersonalInfo;
struct PresenceMenuRequest;
struct PublicAccountInfo;
struct SupportAssociateState;
struct VersionInfo;
struct VersionQueryReply;

class MainInfo {
public:
    static constexpr int kHeadDelayMs = 1000;
    // Presence menu commands.
    static constexpr int kCmdOnline = 71;
    static constexpr int kCmdAway = 72;
    static constexpr int kCmdOffline = 73;
    static constexpr int kCmdServiceOnline = 75;
    static constexpr int kCmdServiceOffline = 76;
    static constexpr int kCmdSecondServiceOnline = 77;
    static constexpr int kCmdSecondServiceOffline = 78;

    explicit MainInfo(IMainView* view);
    ~MainInfo();
    MainInfo(const MainInfo&) = delete;
    MainInfo& operator=(const MainInfo&) = delete;

    // The main window shows after a login: the head soon, the watermark at once (and on every change).
    void InitAfterLogin();
    // The head as it would be drawn now.
    static PersonalInfo MakePersonalInfo();
    // The presence menu as it would show now (the head's and the tray's).
    static PresenceMenuRequest MakePresenceMenu();

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnSupportAssociate(const SupportAssociateState& state);
    void OnCustomerService(int state);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnPresence(const std::vector<CString>& ids);
    void OnAvatarChanged(const CString& id);
    void OnNewVersion(const VersionInfo* info);
    void OnVersionUpdateWhenConn(const VersionQueryReply* reply);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnProperties(const PropertyList* properties);
    void OnHeadTimer(AsyContext* context, TimerTick* tick);

    void ScheduleHead();
    void OnMenuCommand(int command);
    void ShowPresenceMenu();
    void ShowUpdateWindow();

    IMainView* m_view;
    OwnedTimer m_headTimer;
    bool m_watermarked = false;
};
