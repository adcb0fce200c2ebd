#include "Module/Service/testing/RecordingImCtrl.h"

#include "base/StringHelper.h"

void RecordingImCtrl::ReadSessionMsgs(const CString& sessionId, bool byIds) {
    calls.push_back("read " + StringHelper::CStringToUtf8(sessionId) + (byIds ? " 1" : " 0"));
}

void RecordingImCtrl::DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) {
    calls.push_back("del " + StringHelper::CStringToUtf8(sessionId) + " " +
                    (msgId.IsEmpty() ? std::string("*") : StringHelper::CStringToUtf8(msgId)));
    if (!done.empty()) done(userData);
}
