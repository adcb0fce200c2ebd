/*
 * Opens web pages in windows of the browser host and carries the pages' requests to WebHandler and
 * the replies back. A map from page key to presenter owns the presenters; the constructor creates
 * and wires the link and the destructor undoes that, so taking a presenter out of the map closes
 * its window. Events from the link pass through one switch, which forwards them, arms the exit
 * timer or handles the mobile binding notice. The waiting binding and the set of own sites are
 * shared by all presenters and dropped when one of them hears of a logout.
 */
#include "Presenter/Browser/BrowserPresenter.h"

#include <json/json.h>

#include <set>
#include <string>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Watermark.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "Presenter/WebHandler.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/PageTrust.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kBrowserTag = "BrowserPresenter";

using PresenterMap = std::map<CString, std::unique_ptr<BrowserPresenter>>;

PresenterMap& Presenters() {
    static PresenterMap map;
    return map;
}

// An empty function means the real path; OpenBrowserPage and the constructor test for that before
// calling.
BrowserPresenter::OpenFn& TestOpen() {
    static BrowserPresenter::OpenFn open;
    return open;
}

BrowserPresenter::ViewFactory& TestViews() {
    static BrowserPresenter::ViewFactory factory;
    return factory;
}

// The key of the page the sign-in opened for binding a mobile number, while that binding waits.
struct MobileBind {
    bool waiting = false;
    CString key;
};
MobileBind& Binding() {
    static MobileBind binding;
    return binding;
}

// The sites (origins) of the pages the client opened itself, to which the page bridge goes.
std::set<std::u16string>& OwnSites() {
    static std::set<std::u16string> sites;
    return sites;
}

// A URL without an origin adds nothing, so the set never holds an empty site that other such URLs
// could match.
void AddOwnSite(const CString& url) {
    const std::u16string site = cef::PageTrust::Origin(url.Str());
    if (!site.empty()) OwnSites().insert(site);
}

// A request's callback id travels with its own context.
class CallbackContext : public AsyContext {
public:
    CallbackContext(void* user, CString id) : AsyContext(user), id(std::move(id)) {}
    CString id;
};

}  // namespace

void BrowserPresenter::SetOpenForTesting(OpenFn open) { TestOpen() = std::move(open); }
void BrowserPresenter::SetViewFactoryForTesting(ViewFactory factory) { TestViews() = std::move(factory); }

BrowserPresenter* BrowserPresenter::Find(const CString& key) {
    auto it = Presenters().find(key);
    return it == Presenters().end() ? nullptr : it->second.get();
}

bool BrowserPresenter::IsOwnSite(const CString& url) {
    const std::u16string site = cef::PageTrust::Origin(url.Str());
    return !site.empty() && OwnSites().count(site) != 0;
}

void BrowserPresenter::OpenBrowserPage(const BrowserInfo& info) {
    if (TestOpen()) {
        TestOpen()(info);
        return;
    }
    // Runs before the map is searched, so the site counts as the client's own even if an open
    // window is merely activated, and the constructor's IsOwnSite check already sees it.
    if (!info.requestedByPage) AddOwnSite(info.url);
    PresenterMap& map = Presenters();
    auto it = map.find(info.key);
    if (it != map.end()) {
        // A handle of 0 means the host has no window to show for this link, so the entry is stale
        // and activating it would bring nothing up.
        if (it->second->m_view->GetWindowHandle() != 0) {
            it->second->m_view->ActiveWindow();
            return;
        }
        // its window is gone (or was never reported): the new window takes the key
        KLOG_INFO(kBrowserTag, u"the window of %s is gone: opening a new one", info.key);
        // The old presenter leaves the map before its destructor runs, so anything that looks up
        // the key while the old window closes finds it free and cannot delete the presenter a
        // second time.
        std::unique_ptr<BrowserPresenter> old = std::move(it->second);
        map.erase(it);
        old.reset();
    }
    // the constructor may not see its own entry: it enters after it was made
    std::unique_ptr<BrowserPresenter> presenter(new BrowserPresenter(info));
    map[info.key] = std::move(presenter);
}

void BrowserPresenter::OpenMobileBindPage(const BrowserInfo& info) {
    // Set before the page opens, so a notice that comes early already finds its binding waiting. A
    // second call replaces the key, and the earlier page's notice is then ignored.
    Binding().waiting = true;
    Binding().key = info.key;
    OpenBrowserPage(info);
}

void BrowserPresenter::UpdateToUrl(const CString& key, const CString& url) {
    if (BrowserPresenter* presenter = Find(key)) {
        AddOwnSite(url);
        presenter->m_view->UpdateToUrl(url);
        KLOG_INFO(kBrowserTag, u"UpdateToUrl done");
    }
}

// The key may be a reference into the presenter being deleted, as in OnLogout. It is read only by
// the search; the presenter dies at the return, after its entry is gone.
void BrowserPresenter::EraseByKey(const CString& key) {
    PresenterMap& map = Presenters();
    auto it = map.find(key);
    if (it == map.end()) return;
    std::unique_ptr<BrowserPresenter> presenter = std::move(it->second);
    map.erase(it);
}

void BrowserPresenter::CloseAll() {
    PresenterMap all;
    // With the shared map emptied first, a lookup or EraseByKey made during a destructor finds
    // nothing and cannot disturb the loop.
    all.swap(Presenters());
    while (!all.empty()) all.erase(all.begin());  // in key order
}

BrowserPresenter::BrowserPresenter(const BrowserInfo& info) : m_page(info) {
    m_view = TestViews() ? TestViews()() : std::make_unique<CSeparateBrowserInterface>();
    // Connected before CreateView so that no event raised during creation is missed.
    m_view->EventSignal.Connect(this, &BrowserPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &BrowserPresenter::OnLogout);
    m_view->CreateView(GetLanguageIndex(), m_page.key);
    KLOG_INFO(kBrowserTag, u"create view");
    // Must come before InitBrowserInfo, which hands over the URL: the bridge has to be off before
    // the page is given to the window. Pages the client opens itself skip the check.
    if (m_page.requestedByPage && !IsOwnSite(m_page.url)) {
        KLOG_INFO(kBrowserTag, u"a page asked for a page of another site: no bridge in its window");
        m_view->SetPageBridge(false);
    }
    m_view->InitBrowserInfo(m_page.title, m_page.url, m_page.bIsMax, m_page.bIsTopMost);
    m_view->SetLoginState(m_session ? m_session->IsLogin() : 0);
    CommonCall::RegisterBrowserWatermark(m_view.get());
    LivePresenterSet::Add(this);
}

BrowserPresenter::~BrowserPresenter() {
    // The signals go first, so an event raised by CloseView cannot reach a half-destroyed
    // presenter. The timer is disarmed for the same reason, as an exit may still be pending.
    m_view->EventSignal.Disconnect(this, &BrowserPresenter::OnViewEvent);
    if (m_session) m_session->LogoutSignal.Disconnect(this, &BrowserPresenter::OnLogout);
    m_exitTimer.Disarm();
    // The watermark list holds the bare pointer, so it has to be removed while the link still
    // exists.
    CommonCall::UnregisterBrowserWatermark(m_view.get());
    m_view->CloseView();
    m_view.reset();
    KLOG_INFO(kBrowserTag, u"destructor BrowserPresenter");
    LivePresenterSet::Remove(this);
}

// Each open presenter gets this signal. The first one clears the shared binding and sites, and for
// the others that step changes nothing. EraseByKey deletes this object, so it must stay the last
// statement.
void BrowserPresenter::OnLogout(int) {
    if (Binding().waiting) Binding() = MobileBind();
    OwnSites().clear();
    EraseByKey(m_page.key);
}

void BrowserPresenter::OnExitTimer(AsyContext*, TimerTick*) {
    EraseByKey(m_page.key);
}

void BrowserPresenter::OnViewEvent(int code, void* argument) {
    // The event code alone tells which type the argument points to, so each case must use the
    // matching reader. A null argument becomes an empty string or an empty pair.
    const auto text = [argument] { return argument ? *static_cast<const CString*>(argument) : CString(); };
    const auto pair = [argument] { return argument ? *static_cast<const BrowserHostPair*>(argument) : BrowserHostPair(); };
    switch (code) {
        case ExitWebApp:
            // deleted outside the signal's emission, once however often the page asks
            m_exitTimer.Restart(1, PresenterCompletion(this, &BrowserPresenter::OnExitTimer),
                                LivePresenterSet::Stamp(new AsyContext(nullptr), this));
            break;
        // The two strings of a pair have no fixed order: here and in SelectSession the argument is
        // first and the callback id second, while ChooseImg, OpenFile and PreviewImg have the id
        // first. The local copy keeps the id's address valid until Forward has copied it.
        case OpenContact: { BrowserHostPair p = pair(); Forward(u"OnOpenContact", p.first, &p.second); break; }
        case MakeCallToNumber: Forward(u"OnMakeCallToNumber", text(), nullptr); break;
        case OpenContactItem: Forward(u"OnOpenContactItem", text(), nullptr); break;
        case OpenDialog: Forward(u"OnOpenDialog", text(), nullptr, true); break;
        case OpenMail: Forward(u"OnOpenMail", text(), nullptr); break;
        case ChooseImg: { BrowserHostPair p = pair(); Forward(u"OnChooseImg", p.second, &p.first); break; }
        case SelectSession: { BrowserHostPair p = pair(); Forward(u"OnSelectSession", p.first, &p.second); break; }
        case OpenUrl: Forward(u"OnOpenUrl", text(), nullptr); break;
        // The only string of this event is the callback id, so the request itself goes out with an
        // empty argument.
        case GetLanguage: { CString id = text(); Forward(u"OnGetLanguage", CString(), &id); break; }
        case CopyUrl: Forward(u"OnCopyUrl", text(), nullptr); break;
        case ShareUrl: Forward(u"OnShareUrl", text(), nullptr); break;
        case OpenFile: { BrowserHostPair p = pair(); Forward(u"OnOpenFile", p.second, &p.first); break; }
        case PreviewImg: { BrowserHostPair p = pair(); Forward(u"OnPreviewImg", p.second, &p.first); break; }
        case OpenVideo: Forward(u"OnOpenVideo", text(), nullptr); break;
        case Rpc: OnRpc(text()); break;
        default: break;
    }
}

// Requests with a callback id (or the dialog, whose failure the window shows) get a reply; each reply
// carries its own request's id.
void BrowserPresenter::Forward(const CString& name, const CString& argument, const CString* callbackId, bool dialog) {
    // Nobody waits for an answer here, so no context is made and the handler gets neither a reply
    // function nor an owner window.
    if (!callbackId && !dialog) {
        WebHandler::GetInstance()->HandleRequest(name, argument, nullptr, WebHandler::ReplyFn(), nullptr);
        return;
    }
    // The id is copied into the context because the caller's pointer refers to a local variable. A
    // dialog without an id gets an empty one, which OnRequestDone takes as no callback to run.
    auto* context = LivePresenterSet::Stamp(new CallbackContext(nullptr, callbackId ? *callbackId : CString()), this);
    WebHandler::ReplyFn reply = dialog ? PresenterCompletion(this, &BrowserPresenter::OnDialogRequestDone)
                                       : PresenterCompletion(this, &BrowserPresenter::OnRequestDone);
    // the host's window is another program's: its desktop id, as a foreign handle
    const int window = m_view->GetWindowHandle();
    const HWND owner = window ? win32::ForeignWindow(static_cast<std::uint32_t>(window)) : nullptr;
    WebHandler::GetInstance()->HandleRequest(name, argument, owner, reply, context);
}

void BrowserPresenter::OnRequestDone(AsyContext* context, WebReply* reply) {
    // The cast holds because Forward, which passes these completions, always pairs them with a
    // CallbackContext.
    const CString& id = static_cast<CallbackContext*>(context)->id;
    if (reply && !id.IsEmpty()) m_view->ExeCallbackList(reply->json, id);
}

void BrowserPresenter::OnDialogRequestDone(AsyContext* context, WebReply* reply) {
    // OpenDialog is forwarded without an id, so for it this tip is the whole visible outcome and
    // the call below sends nothing to the page.
    if (reply && reply->code == -1) m_view->ShowTotastTips(1);
    OnRequestDone(context, reply);
}

void BrowserPresenter::OnRpc(const CString& json) {
    Json::Value root;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(json), root) || !root.isObject()) return;
    const Json::Value& method = root["method"];
    if (!method.isString() || method.asString() != "notification.mobileBind") return;
    // Any page can send this method, so both the waiting flag and the key must match before the
    // session is touched.
    if (!Binding().waiting || Binding().key != m_page.key) {
        KLOG_WARN(kBrowserTag, u"mobile binding notice from %s ignored: no binding waits for this page", m_page.key);
        return;
    }
    const Json::Value& params = root["params"];
    // Only a JSON boolean true counts as success. A missing field, the number 1 or the string
    // "true" gives false and leads to the logout below.
    const bool success = params.isObject() && params["success"].isBool() && params["success"].asBool();
    // Cleared before the session is called, so a repeated notice fails the check above. A logout
    // signal deletes this presenter, which is why no member is used after the session call.
    Binding() = MobileBind();
    if (!m_session) return;
    if (success) m_session->EndOwnTask2();
    else m_session->Logout(0, 0);
}
