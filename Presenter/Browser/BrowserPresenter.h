#pragma once
// Web applications and web pages of the client in windows of the browser host, one window per page key.
// Each presenter owns the link to its window, answers the page's requests through WebHandler and deletes
// itself when the page exits or the user logs out. User-interface thread only.
#include <functional>
#include <map>
#include <memory>

#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ISeparateBrowserInterface;
class ICtrl_UserSession;
struct WebReply;

// What a caller asks a browser window for; the presenter keeps a copy.
struct BrowserInfo {
    CString key;  // one window per key: an application id, a page name, a URL or empty
    CString title;
    CString url;
    int bIsMax = 0;
    int bIsTopMost = 0;
    // A page asked for it (its new window, "OnOpenUrl"): the page bridge goes to it only when its site is
    // one the client opened a page of itself.
    bool requestedByPage = false;
    // Carried along; nothing acts on them.
    int reserved1 = 1;
    int reserved2 = 0;
    int reserved3 = 1;
};

class BrowserPresenter {
public:
    using OpenFn = std::function<void(const BrowserInfo& info)>;
    using ViewFactory = std::function<std::unique_ptr<ISeparateBrowserInterface>()>;

    // Event codes of the link.
    enum : int {
        ExitWebApp = 0,
        OpenContact = 1,
        MakeCallToNumber = 2,
        OpenContactItem = 3,
        OpenDialog = 4,
        OpenMail = 5,
        ChooseImg = 6,
        SelectSession = 7,
        OpenUrl = 8,
        GetLanguage = 9,
        CopyUrl = 10,
        ShareUrl = 11,
        OpenFile = 12,
        PreviewImg = 13,
        OpenVideo = 14,
        Rpc = 15,
    };

    // Brings the window of `info.key` to the front when the host has it open; else the key gets a new
    // presenter (an earlier one whose window is gone is deleted first). The site of a URL the client
    // opens itself (not requestedByPage) gets the page bridge in every window, from now until the logout.
    static void OpenBrowserPage(const BrowserInfo& info);
    // The page the sign-in opens for binding a mobile number: only this page's "notification.mobileBind"
    // ends the binding (or logs out), and only once.
    static void OpenMobileBindPage(const BrowserInfo& info);
    // Navigates the key's window (the URL's site, the client's choice, gets the bridge); nothing without one.
    static void UpdateToUrl(const CString& key, const CString& url);
    // Whether the URL's site is one the client opened a page of itself.
    static bool IsOwnSite(const CString& url);
    // Deletes the key's presenter; nothing without one.
    static void EraseByKey(const CString& key);
    // Deletes every presenter (the browser host was restarted).
    static void CloseAll();
    // The key's presenter, null without one.
    static BrowserPresenter* Find(const CString& key);

    // Tests record the opening in OpenBrowserPage's place (an empty function puts it back).
    static void SetOpenForTesting(OpenFn open);
    // Tests make the links (an empty function: CSeparateBrowserInterface).
    static void SetViewFactoryForTesting(ViewFactory factory);

    virtual ~BrowserPresenter();
    ISeparateBrowserInterface* View() const { return m_view.get(); }

private:
    explicit BrowserPresenter(const BrowserInfo& info);

    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnExitTimer(AsyContext* context, TimerTick* tick);
    void OnRequestDone(AsyContext* context, WebReply* reply);
    void OnDialogRequestDone(AsyContext* context, WebReply* reply);
    void OnRpc(const CString& json);
    void Forward(const CString& name, const CString& argument, const CString* callbackId, bool dialog = false);

    std::unique_ptr<ISeparateBrowserInterface> m_view;
    ICtrl_UserSession* m_session = nullptr;
    OwnedTimer m_exitTimer;
    BrowserInfo m_page;
};
