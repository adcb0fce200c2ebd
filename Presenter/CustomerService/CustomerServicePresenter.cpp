/*
 * Keeps one visitor-search presenter per account in a map and drives its window from creation to
 * removal. Open makes the object; its constructor enters it in the map, connects the signals and
 * then creates the window. Once the window is ready, a property of the user is requested, and the
 * reply becomes the address the window loads. The page's requests come back as events and may open
 * a chat session. A closing window, a closed window and a logout lead to Remove, which deletes the
 * object, so a handler must not touch members after calling it.
 */
#include "Presenter/CustomerService/CustomerServicePresenter.h"

#include <json/json.h>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UserSessionRecords.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/CustomerService/ICustomerServiceView.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

// Requested in OnViewCreated and compared with the reply's first entry in DoneGetUserIdentify, so
// both must use this constant.
constexpr const char16_t* kServiceIdentifyKey = u"client.oauth.userIdentify";

CustomerServicePresenter::OpenFn& CustomerServiceTestOpen() {
    static CustomerServicePresenter::OpenFn open;
    return open;
}

// The map owns its presenters through raw pointers. The key equals the object's m_accountJid, by
// which its handlers ask for their own removal.
std::map<CString, CustomerServicePresenter*>& Presenters() {
    static std::map<CString, CustomerServicePresenter*> map;
    return map;
}

}  // namespace

void CustomerServicePresenter::SetOpenForTesting(OpenFn open) { CustomerServiceTestOpen() = std::move(open); }

void CustomerServicePresenter::Open(const CString& accountId) {
    // Tested before the empty-id check, so a recorder sees empty ids too.
    if (CustomerServiceTestOpen()) {
        CustomerServiceTestOpen()(accountId);
        return;
    }
    if (accountId.IsEmpty()) return;
    auto it = Presenters().find(accountId);
    if (it != Presenters().end()) {
        if (it->second->m_view) it->second->m_view->ActivateView();
        return;
    }
    // entered before its window is made: a window that goes at once finds it
    auto* presenter = new CustomerServicePresenter(accountId);
    (void)presenter;
}

void CustomerServicePresenter::Remove(const CString& accountId) {
    auto it = Presenters().find(accountId);
    if (it == Presenters().end()) return;
    // The argument may be the presenter's own m_accountJid, passed by reference, so it must not be
    // read after the delete.
    CustomerServicePresenter* presenter = it->second;
    // Erased before the delete, because the destructor closes the window: a Remove reached from
    // there finds no entry and cannot delete the object twice.
    Presenters().erase(it);
    delete presenter;
}

bool CustomerServicePresenter::IsOpen(const CString& accountId) { return Presenters().count(accountId) != 0; }

CustomerServicePresenter::CustomerServicePresenter(const CString& accountId) : m_accountJid(accountId) {
    Presenters()[accountId] = this;
    m_view = NewView<ICustomerServiceView>();
    if (m_view) {
        m_view->ReadySignal.Connect(this, &CustomerServicePresenter::OnViewCreated);
        m_view->SecondSignal.Connect(this, &CustomerServicePresenter::OnViewClosed);
        m_view->Event.Connect(this, &CustomerServicePresenter::OnViewEvent);
    }
    m_sessionCtrl = GetModule<ICtrl_UserSession>();
    if (m_sessionCtrl) m_sessionCtrl->LogoutSignal.Connect(this, &CustomerServicePresenter::OnLoggedOut);
    LivePresenterSet::Add(this);
    if (m_view) m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

CustomerServicePresenter::~CustomerServicePresenter() {
    // The pointer is used only if the registry still holds the same controller; one that was
    // replaced or removed must not be reached through it.
    if (m_sessionCtrl && GetExistingModule<ICtrl_UserSession>() == m_sessionCtrl)
        m_sessionCtrl->LogoutSignal.Disconnect(this, &CustomerServicePresenter::OnLoggedOut);
    if (m_view) {
        // Disconnected before CloseView, so that the closing window cannot call into an object
        // that is being destroyed.
        m_view->ReadySignal.Disconnect(this, &CustomerServicePresenter::OnViewCreated);
        m_view->SecondSignal.Disconnect(this, &CustomerServicePresenter::OnViewClosed);
        m_view->Event.Disconnect(this, &CustomerServicePresenter::OnViewEvent);
        m_view->CloseView();  // the window deletes itself
        m_view = nullptr;
    }
    LivePresenterSet::Remove(this);
}

void CustomerServicePresenter::OnViewCreated() {
    if (!m_sessionCtrl) return;
    m_sessionCtrl->GetSystemProperty({kServiceIdentifyKey}, CString(), CString(), CString(),
                                     PresenterCompletion(this, &CustomerServicePresenter::DoneGetUserIdentify),
                                     LivePresenterSet::Stamp(new AsyContext, this));
}

void CustomerServicePresenter::DoneGetUserIdentify(AsyContext*, void* data) {
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    // A null reply, an empty list, another first key or an empty value ends here, and no page is
    // loaded.
    if (!reply || reply->properties.empty() || reply->properties.front().first != kServiceIdentifyKey ||
        reply->properties.front().second.IsEmpty())
        return;
    // the account's id goes in through the JSON writer
    const std::string properties = std::string("{\"service\":\"ext.visitor\",\"actionKey\":\"visitorSearch\",\"publicAccountJID\":") +
                                   JsonHelper::WriteCompact(Json::Value(StringHelper::CStringToUtf8(m_accountJid))) + "}";
    CString url = CommonCall::BuildPagesUrl(StringHelper::Utf8ToCString(properties.c_str()), reply->properties.front().second);
    CommonCall::SetUrlLanguage(url);
    if (m_view) m_view->LoadUrl(url);
}

CString CustomerServicePresenter::ConversationOf(const CString& text, CString& messageId) {
    messageId.Empty();
    if (text.IsEmpty()) return CString();
    Json::Value root;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(text), root) || !root.isObject()) return CString();
    CString type;
    const Json::Value& t = root["type"];
    // A number becomes decimal text, so 1 and "1" pass the same comparisons below. A missing
    // member reads as null and leaves the type empty, which refuses the request.
    if (t.isIntegral()) type.Format(u"%d", t.asInt());
    else if (t.isString()) type = StringHelper::Utf8ToCString(t.asCString());
    const CString id = root["id"].isString() ? StringHelper::Utf8ToCString(root["id"].asCString()) : CString();
    if (root["messageId"].isString()) messageId = StringHelper::Utf8ToCString(root["messageId"].asCString());
    if (type.IsEmpty() || id.IsEmpty()) return CString();
    const CString domain = CurrentUserOrEmpty().domain;
    const char16_t* format = type == u"1"   ? u"%s@xqconference.%s"
                             : type == u"2" ? u"%s@%s"
                             : type == u"3" ? u"%s@dururodi.%s"
                             : type == u"4" ? u"%s@xqvisitor.%s"
                                            : nullptr;
    if (!format) return CString();
    CString session;
    session.Format(format, id, domain);
    return session;
}

void CustomerServicePresenter::OnViewEvent(int code, const CString& argument) {
    if (code == ICustomerServiceView::kClosing) {
        // This deletes the presenter, hence the immediate return.
        Remove(m_accountJid);
        return;
    }
    if (code != ICustomerServiceView::kOpenConversation) return;
    CString messageId;
    const CString session = ConversationOf(argument, messageId);
    if (!session.IsEmpty()) ChatPresenter::OpenChatSession(session, messageId);
}

void CustomerServicePresenter::OnViewClosed() { Remove(m_accountJid); }

void CustomerServicePresenter::OnLoggedOut(int) { Remove(m_accountJid); }
