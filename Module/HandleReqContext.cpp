/*
 * Builds the IQ answer from the stored request, 1 for a result and 0 for an error, sends it and
 * deletes itself, so the context must come from new and is gone after either reply.
 */
#include "Module/HandleReqContext.h"

#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

HandleReqContext::HandleReqContext(const IqRequest& request, IVizClient* client)
    : m_ns(VizDefine::kNsOnlineFile), m_request(request), m_client(client) {
    m_request.element = nullptr;
}

void HandleReqContext::ReplyResult(const CString& payload) { Reply(1, payload); }

void HandleReqContext::ReplyError(const CString& payload) { Reply(0, payload); }

void HandleReqContext::Reply(int result, const CString& payload) {
    CString answer;
    VizHelper::MakeIqReply(m_request, result, m_ns, payload, answer);
    m_client->SendXml(answer);
    delete this;
}
