#pragma once
// Answers delivery-receipt requests ("urn:xmpp:receipts"): a received message whose first child element
// is such a request gets one "received" message back, to the message's own sender. User-interface thread.
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Others.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_Others : public IProto_Others, public ModuleImpl<CProto_Others> {
public:
    CProto_Others() = default;
    ~CProto_Others() override;

    // IModule: follows the XMPP door's messages.
    void Load() override;

    // The receipt a received message is owed, from our address (the message's to) to its sender (the
    // message's from, as it stands) with its id and `id` as the receipt's own id; every value escaped. False when none
    // is owed: the first child is no receipt request, or the message has no sender or id, or is an error
    // (a bounce is no delivery) or a group chat message (every member would answer one message).
    static bool ReceiptFor(const StanzaHead& head, const TiXmlElement* message, const CString& id, CString& out);

private:
    void OnMessage(StanzaHead* head, TiXmlElement* message, const CString& text);

    IVizClient* m_viz = nullptr;
};
