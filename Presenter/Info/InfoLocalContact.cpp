/*
 * Answers the events of one card window: when the page reports that it has loaded, the contact's
 * name and number are looked up by id and sent to the view as one card, and a call from the page
 * is passed to the main presenter. It starts no request that replies later, so cutting the two
 * signal connections in Detach is enough to end its work.
 */
#include "Presenter/Info/InfoLocalContact.h"

#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/LangTexts.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Main/MainPresenter.h"

InfoLocalContact::InfoLocalContact(IInfoView* view, const CString& id) : m_view(view), m_id(id) {
    m_view->ReadySignal.Connect(this, &InfoLocalContact::OnCreated);
    m_view->EventSignal.Connect(this, &InfoLocalContact::OnEvent);
}

InfoLocalContact::~InfoLocalContact() {
    Detach();
}

void InfoLocalContact::Detach() {
    // The owner detaches the part when the window closes and the destructor detaches again, so a
    // second call must do nothing.
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoLocalContact::OnCreated);
    m_view->EventSignal.Disconnect(this, &InfoLocalContact::OnEvent);
    m_view = nullptr;
}

void InfoLocalContact::OnEvent(int code, void* argument) {
    if (!m_view) return;
    if (code == IInfoView::kPageLoaded) {
        InfoCard card;
        card.kind = InfoCard::kLocalContact;
        card.localContact.name = CommonCall::GetLocalContactName(m_id);
        card.localContact.number = CommonCall::GetLocalContactNumber(m_id);
        // the default picture of a call party
        CommonAvatar::GetCallAvatar(CString(), card.localContact.avatar.avatar);
        m_view->InitInfo(card);
    } else if (code == IInfoView::kCallNumber && argument) {
        MainPresenter::CallNumberNoName(*static_cast<const CString*>(argument));
    }
}
