#pragma once
// The process-wide presenter of the unread-message popup: mirrors the conversations of the unread store
// that hold messages that count (muted ones only when a waiting message mentions the user) into the
// popup's rows, keeps names, pictures and counts current, and opens or ignores them. Made by the tray;
// closing its view deletes it. User-interface thread.
#include <list>
#include <map>
#include <set>
#include <vector>

#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Main/IImNotifyView.h"

struct ImMsg;
struct AppInfo;
struct AppOpenUrl;
struct GroupInfo;
struct PublicAccountInfo;
class VCard;

class ImNotifyPresenter {
public:
    // Makes the presenter and its (hidden) view when there is none; the one there is.
    static ImNotifyPresenter* Create();
    // Null when there is none.
    static ImNotifyPresenter* Instance();
    // Closes the view, which ends the presenter (at once when it has no view).
    static void Close();

    IImNotifyView* GetView() const { return m_view; }
    bool HasRows() const { return !m_rows.empty(); }

    // Field masks of UpdateItems.
    static constexpr int kName = 1, kAvatar = 2, kCount = 4;

private:
    ImNotifyPresenter();
    ~ImNotifyPresenter();
    void Connect(bool connect);

    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, const CString& id);
    void OnAdded(const std::vector<UnreadImCache::Group>& groups, bool quiet);
    void OnRemoved(const CString& id, const std::vector<CString>& msgIds);
    void OnCleared();
    void OnDefaultTypeChanged(int type);
    void OnTypeChanged(const CString& id, int type);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnGroupChanged(const GroupInfo* group);
    void OnAccountUpdated(const PublicAccountInfo& account);
    void OnAccountsUpdated();
    void OnAppsLoaded();
    void OnAppsUpdated(const std::vector<AppInfo>& apps);
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnAvatarChanged(const CString& id);

    bool MayShow(const CString& id) const;
    bool Listed(const CString& id) const;
    void UpdateItems(const std::vector<CString>& ids, int mask);
    void RemoveRow(const CString& id);
    std::vector<CString> ConsultIds(const CString& userId) const;
    std::vector<CString> ListedOfKind(int kind) const;
    void OpenAll();
    void IgnoreAll();

    IImNotifyView* m_view = nullptr;
    std::list<CString> m_list;   // conversations with messages that count, in order of first arrival
    std::set<CString> m_listed;  // the same, to look up
    std::map<CString, ImNotifyItem> m_rows;
};
