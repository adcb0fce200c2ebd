#pragma once
// The main window's search box: contacts, conversations, messages and files searched locally (only the
// newest search's answer reaches the page), results filled lazily a page at a time and kept current
// while names and pictures change, a result opened (conversation, profile, application, message
// manager), and the server's search page opened with the user's one-time identity token.
// User-interface thread only.
#include <map>
#include <set>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
class VCard;
struct AppInfo;
struct AppOpenUrl;
struct PublicAccountInfo;
struct SearchContactsReply;
struct SearchImReply;

class MainSearch {
public:
    // Fields an update refreshes.
    enum Mask : int { kName = 1, kAvatar = 2, kDesc = 4 };
    static constexpr const char16_t* kAppTag = u"SEARCH_APP";

    explicit MainSearch(IMainView* view);
    ~MainSearch();
    MainSearch(const MainSearch&) = delete;
    MainSearch& operator=(const MainSearch&) = delete;

    // The server search page's properties: {"service","actionKey","searchKey","scope"} in that order,
    // compact.
    static CString CloudProperties(const CString& text, int kind);

private:
    void OnViewEvent(int code, void* argument);
    void Search(const CString& keyword, int kind);
    void OnContacts(AsyContext* context, SearchContactsReply* reply);
    void OnMessages(AsyContext* context, SearchImReply* reply);
    void ShowPage(const std::vector<CString>& ids);
    void Open(const CString& id);
    void ShowMenu(const CString& id);
    void CloudSearch(const CString& text, int kind);
    void OnUserIdentify(AsyContext* context, void* reply);

    CString SessionOf(const CString& id) const;
    SearchListItem MakeItem(const CString& id) const;
    void FillSessionFields(SearchListItem& item, const CString& session) const;
    void FillMessageDesc(SearchListItem& item, const ImMsg& msg) const;
    void Update(const std::vector<CString>& ids, int mask);
    void RefreshMessagesOf(const CString& id);

    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnGroupRemoved(const CString* id);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAppsUpdated(const std::vector<AppInfo>& apps);
    void OnAppUrlReady(const AppOpenUrl& url);
    void OnAvatarChanged(const CString& id);
    void OnLogout(int reason);
    void Connect(bool on);

    IMainView* m_view;
    CancelContext* m_pending = nullptr;  // the running search's, owned by its request
    CString m_keyword;
    int m_kind = 0;
    std::map<CString, CString> m_messageTexts;
    std::map<CString, ImMsg> m_messages;
    std::map<CString, SearchListItem> m_items;
    std::set<CString> m_resultIds;  // the ids the last search answered
    bool m_building = false;       // a page is being made and sent
    std::set<CString> m_lateIds;   // ids changed meanwhile, refreshed after it
};
