#pragma once
// The plain records of the XMPP door: what a reply function receives, a received IQ request, the head
// of a received stanza and a full JID. They depend on nothing but CString, so the session data, the IQ
// helpers and the door share them without depending on each other.
#include <memory>
#include <string>

#include "base/CString.h"

class TiXmlElement;

// What a reply function receives (as its void* argument). Lives only during the call.
struct IqResult {
    int code = 0;    // 0 success, -1 failure
    int reason = 0;  // with code -1: kReasonTimeOut, kReasonDisconnected or kReasonErrorReply
    CString type, id, from, to;  // the reply's attributes; empty for time-outs and disconnections
    std::string text;            // the reply as received (UTF-8)
    // The reply's iq element; valid only during the reply function; null for time-outs and disconnections.
    TiXmlElement* element = nullptr;
    // What the request's prepare function read from the reply (IVizClient::SendIqPrepared); else null.
    std::shared_ptr<void> prepared;

    static constexpr int kReasonTimeOut = 0;
    static constexpr int kReasonDisconnected = 1;
    static constexpr int kReasonErrorReply = 2;
};

// An IQ request of another client in one of the claimed namespaces.
struct IqRequest {
    CString id, from, to, type;  // the iq's attributes
    CString ns;                  // the claimed namespace the library matched
    CString op;                  // the first element inside its xqExtension (empty when none)
    TiXmlElement* element = nullptr;  // the request's iq element; valid during the emission only
};

// The header of a received stanza. Absent attributes and elements give empty texts.
struct StanzaHead {
    CString id;
    CString fromBare, fromResource;
    CString toBare, toResource;
    CString type;
    CString firstChild;  // name of the stanza's first child element
    CString eventNs;     // xmlns of its xqEvent child: which service pushed it
};

// {bare JID, resource}.
struct FullJid {
    CString bare;
    CString resource;

    FullJid() = default;
    FullJid(const CString& bareJid, const CString& resourceText) : bare(bareJid), resource(resourceText) {}
    // Split at the last "/"; without one the whole text is the bare JID.
    static FullJid Parse(const CString& text);
    static FullJid FromText(const char16_t* text);
    // bare + "/" + resource, or the bare JID alone when the resource is empty.
    CString ToString() const;
    CString ToText() const { return ToString(); }
    bool operator==(const FullJid& o) const { return bare == o.bare && resource == o.resource; }
};
