// Application tabs of a conversation (event 53): the tab's session extension item opens for the
// conversation through the applications' one way of opening links; what the application answers to a
// background request is shown in the conversation in the user's language.
#include "Module/Service/AppInfo.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Chat/ChatIm.h"
#include "common/Constants.h"

void ChatIm::OpenAppTab(const ChatAppTabEvent& tab) {
    if (tab.appId == VCardValue::kGroupNoticeId) return;  // the group part's
    AppExtItem item;
    if (!CommonApply::FindAppTab(tab.appId, tab.entryId, item)) return;
    CString error;
    CommonApply::OpenAppTab(item, tab.id, error, PresenterCompletion(this, &ChatIm::OnAppReply),
                            LivePresenterSet::Stamp(new IdContext(nullptr, tab.id), this));
    if (!error.IsEmpty()) m_view->ShowToastTip(tab.id, error);
}

void ChatIm::OnAppReply(AsyContext* context, SilentResult* reply) {
    if (!reply || reply->result != 0) return;
    const int language = GetLanguageIndex();
    const CString& text = language == 1 ? reply->messageZhTw : language == 2 ? reply->messageEnUs : reply->message;
    m_view->ShowToastTip(static_cast<IdContext*>(context)->m_id, text);
}
