/*
 * Keeps one video window presenter per conference id in a static map that owns them, and passes
 * the window's requests on to whoever installed the request table. GetOrCreate registers a
 * presenter once it has a view; Erase, EraseAll or a logout destroys it, and its destructor closes
 * the window. Window events arrive with a code and keys, and go out as calls carrying the
 * presenter's conference id.
 */
#include "Presenter/Conf/MultiVideoPresenter.h"

#include <new>
#include <utility>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kTag = "MultiVideoPresenter";

// By conference id (ordinal comparison); an entry owns its presenter.
std::map<CString, std::unique_ptr<MultiVideoPresenter>>& VideoPresenters() {
    static std::map<CString, std::unique_ptr<MultiVideoPresenter>> registry;
    return registry;
}

// One table shared by all presenters. Its entries start empty, and calling an empty std::function
// throws, so each is tested before use.
MultiVideoPresenter::ConfRequests& Requests() {
    static MultiVideoPresenter::ConfRequests requests;
    return requests;
}

}  // namespace

void MultiVideoPresenter::SetConfRequests(ConfRequests requests) { Requests() = std::move(requests); }

MultiVideoPresenter* MultiVideoPresenter::Find(const CString& key) {
    auto it = VideoPresenters().find(key);
    return it == VideoPresenters().end() ? nullptr : it->second.get();
}

MultiVideoPresenter* MultiVideoPresenter::GetOrCreate(const CString& key) {
    if (MultiVideoPresenter* existing = Find(key)) return existing;
    auto presenter = std::unique_ptr<MultiVideoPresenter>(new (std::nothrow) MultiVideoPresenter(kOwnerConference, key));
    // A presenter without a view is dropped here unregistered, so the next call for the same key
    // tries again.
    if (!presenter || !presenter->m_view) return nullptr;
    MultiVideoPresenter* raw = presenter.get();
    VideoPresenters()[key] = std::move(presenter);
    return raw;
}

void MultiVideoPresenter::Erase(const CString& key) {
    auto it = VideoPresenters().find(key);
    if (it == VideoPresenters().end()) return;
    // out of the registry first: closing the window may ask for the key again
    std::unique_ptr<MultiVideoPresenter> presenter = std::move(it->second);
    // The key may be a reference into this very entry, as when EraseAll passes begin()->first, so
    // it must not be read after this line.
    VideoPresenters().erase(it);
    presenter.reset();
}

std::size_t MultiVideoPresenter::Count() { return VideoPresenters().size(); }

void MultiVideoPresenter::EraseAll() {
    while (!VideoPresenters().empty()) Erase(VideoPresenters().begin()->first);
}

MultiVideoPresenter::MultiVideoPresenter(int ownerKind, const CString& key) : m_ownerKind(ownerKind), m_key(key) {
    m_view = NewView<IRemoteVideoView>();
    if (!m_view) {
        KLOG_ERROR(kTag, u"no video window for %s", key);
        return;
    }
    // Both signals are connected before CreateView, so that nothing raised during creation is
    // missed.
    m_view->ReadySignal.Connect(this, &MultiVideoPresenter::OnViewReady);
    m_view->EventSignal.Connect(this, &MultiVideoPresenter::OnViewEvent);
    // one handler per presenter, as many as presenters: the first call erases them all
    if ((m_session = GetModule<ICtrl_UserSession>())) m_session->LogoutSignal.Connect(&MultiVideoPresenter::OnLoggedOut);
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    LivePresenterSet::Add(this);
}

MultiVideoPresenter::~MultiVideoPresenter() {
    // The stored session pointer is used only while the module registry still returns that same
    // object; otherwise it is left untouched.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(&MultiVideoPresenter::OnLoggedOut);
    if (m_view) {
        // Disconnected before CloseView, so events raised by the closing window cannot reach a
        // presenter under destruction.
        m_view->EventSignal.Disconnect(this, &MultiVideoPresenter::OnViewEvent);
        m_view->ReadySignal.Disconnect(this, &MultiVideoPresenter::OnViewReady);
        // gives every stream window back before the window goes
        m_view->CloseView();
        m_view = nullptr;
    }
    LivePresenterSet::Remove(this);
}

void MultiVideoPresenter::OnViewReady() { ApplyThemeToView(m_view); }

void MultiVideoPresenter::OnViewEvent(int code, const std::vector<int>* keys) {
    // a copy: a request may remove the streams and so change what the window listed
    const ConfRequests requests = Requests();
    // The id and the owner test are taken into locals because a request may erase this presenter;
    // the loops below then touch no member.
    const CString id = m_key;
    const bool conference = m_ownerKind == kOwnerConference;
    switch (code) {
    case IRemoteVideoView::kCloseShares:
        if (conference && keys && requests.closeRemoteShareByKey)
            for (int key : std::vector<int>(*keys)) requests.closeRemoteShareByKey(id, key);
        break;
    case IRemoteVideoView::kCloseMembers:
        if (conference && keys && requests.closeRemoteVideoByKey)
            for (int key : std::vector<int>(*keys)) requests.closeRemoteVideoByKey(id, key);
        break;
    case IRemoteVideoView::kCloseLocal:
        if (conference && requests.stopLocalVideo) requests.stopLocalVideo(id);
        break;
    case IRemoteVideoView::kSeparateShare:
        if (requests.shareToConfWindow) requests.shareToConfWindow(id);
        break;
    default: break;
    }
}

void MultiVideoPresenter::OnLoggedOut(int reason) {
    // With three presenters the first call logs 3 and empties the map; a further call for the same
    // logout ends here.
    if (VideoPresenters().empty()) return;
    KLOG_INFO(kTag, u"logged out (%d): %d video windows closed", reason, static_cast<int>(VideoPresenters().size()));
    EraseAll();
}
