/*
 * Listens to one card window and, after the page has loaded, sends it a card built from the number
 * given at construction, with the picture looked up by that same number. The number to call comes
 * from the page's event argument, not from the stored one, and an event without an argument starts
 * no call.
 */
#include "Presenter/Info/InfoNumber.h"

#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Main/MainPresenter.h"

InfoNumber::InfoNumber(IInfoView* view, const CString& number) : m_view(view), m_number(number) {
    m_view->ReadySignal.Connect(this, &InfoNumber::OnCreated);
    m_view->EventSignal.Connect(this, &InfoNumber::OnEvent);
    LivePresenterSet::Add(this);
}

InfoNumber::~InfoNumber() {
    LivePresenterSet::Remove(this);
    Detach();
}

void InfoNumber::Detach() {
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoNumber::OnCreated);
    m_view->EventSignal.Disconnect(this, &InfoNumber::OnEvent);
    m_view = nullptr;
}

void InfoNumber::OnEvent(int code, void* argument) {
    // A signal already being emitted can still reach this handler after Detach, and the view is
    // null by then.
    if (!m_view) return;
    if (code == IInfoView::kPageLoaded) {
        InfoCard card;
        card.kind = InfoCard::kNumber;
        card.number.number = m_number;
        CommonAvatar::GetCallAvatar(m_number, card.number.avatar.avatar);
        m_view->InitInfo(card);
    } else if (code == IInfoView::kCallNumber && argument) {
        MainPresenter::CallNumberNoName(*static_cast<const CString*>(argument));
    }
}
