#pragma once
// Holds a received peer-file request until its answer is known. Exactly one of ReplyResult and
// ReplyError is called, once; it sends the answer through the client and deletes the context.
#include "Module/IVizClient.h"
#include "base/AsyContext.h"

class HandleReqContext : public AsyContext {
public:
    // Copies the request; its element is not kept (it lives only during the emission).
    HandleReqContext(const IqRequest& request, IVizClient* client);

    // A result whose xqExtension (in the peer-file namespace) holds `payload`.
    void ReplyResult(const CString& payload);
    // An error carrying `payload`, a stanza error (VizHelper::StanzaError) with the condition of the
    // refusal; an empty payload gives not-acceptable.
    void ReplyError(const CString& payload);

    CString m_ns;
    IqRequest m_request;
    IVizClient* m_client;

private:
    void Reply(int result, const CString& payload);
};
