#include "Presenter/Chat/ChatPresenter.h"

#include "base/Logger.h"

namespace {
ChatPresenter::OpenFn& ChatOpenForTesting() {
    static ChatPresenter::OpenFn open;
    return open;
}
}  // namespace

void ChatPresenter::OpenChatSession(const CString& sessionId, const CString& msgId) {
    if (ChatOpenForTesting()) {
        ChatOpenForTesting()(sessionId, msgId);
        return;
    }
    KLOG_INFO("ChatPresenter", u"no chat window for %s (message %s)", sessionId, msgId);
}

void ChatPresenter::SetOpenChatSessionForTesting(OpenFn open) { ChatOpenForTesting() = std::move(open); }
