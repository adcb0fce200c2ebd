#pragma once
// The remote-assistance handshake between two desktop clients: IQ requests of type "set" addressed to
// the peer's desktop resource, in the remote-assistance namespace (VizDefine::kNsRemoteAssist). Every
// incoming request is answered at once with an empty result and handed on through one of the signals.
//
// User-interface thread only: the sending operations return without waiting, and the replies are not
// evaluated (the peer's reaction arrives as the peer's own requests). The signals carry the peer as the
// bare JID of the request's sender.
#include "base/CString.h"
#include "base/Signal.h"

// What reqRemoteAssist and acceptRemoteAssist carry.
struct RemoteAssistRequest {
    CString userId;  // the peer: the sender's bare JID
    CString type;    // the operation element's "type" attribute; empty when absent
    CString unused;  // never filled
    CString idCode;  // the "idCode" child's text; empty when absent
};

class IProto_RemoteAssist {
public:
    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    // "type" values of cancelRemoteAssist.
    static constexpr const char16_t* kCancelViewerEnded = u"3";  // the assisting side's viewing tool ended
    static constexpr const char16_t* kCancelSharerEnded = u"4";  // the assisted side's sharing tool ended
    static constexpr const char16_t* kCancelWithdrawn = u"5";    // an unanswered own request was withdrawn
    static constexpr const char16_t* kCancelOther = u"6";

    Signal<const RemoteAssistRequest&> RequestReceived;
    Signal<const RemoteAssistRequest&> AcceptReceived;
    Signal<const CString&, const CString&> RefuseReceived;  // peer, type
    Signal<const CString&, const CString&> CancelReceived;  // peer, type
    Signal<const CString&> InRemoteAssistReceived;          // peer

    // `peer` is a JID; reqRemoteAssist goes to VizHelper::ToPcJid of it, the others to its bare JID
    // with the resource "kx".
    virtual void ReqRemoteAssist(const CString& peer, int flag, const CString& idCode) = 0;
    virtual void AcceptRemoteAssist(const CString& peer, const CString& ignored, const CString& idCode) = 0;
    virtual void RefuseRemoteAssist(const CString& peer, const CString& type) = 0;
    virtual void CancelRemoteAssist(const CString& peer, const CString& type) = 0;
    virtual void InRemoteAssist(const CString& peer) = 0;

protected:
    virtual ~IProto_RemoteAssist() = default;
};
