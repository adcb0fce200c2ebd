#pragma once
// The formats in which the client talks to the server's services: the IQ envelope, the reading of
// replies and pushes, answers to other clients' requests, JIDs, the server's time texts and the file
// service's URLs. Stateless; the only state read is the signed-in session's records (IData_UserSession),
// and only by the functions that say so.
//
// Values from outside that go into an XML text (JIDs, ids, domains, item values) are escaped here;
// bodies and payloads are XML already and go in as given.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Module/Service/VizRecords.h"
#include "base/CString.h"

class TiXmlDocument;
class TiXmlElement;

namespace VizHelper {

// Every IQ to a server service: type ("get"/"set"), service, domain, namespace, body. No id: the request
// id travels beside it (IVizClient::SendIq).
extern const char16_t* const kIqEnvelope;
// kIqEnvelope formatted; the four attribute values are escaped, the body goes in as given.
CString FormatIq(const CString& type, const CString& service, const CString& domain, const CString& ns,
                 const CString& body);

// Reply checks. The returned element belongs to the reply's document: read it inside the reply function.
// type "result" with an element: the node at "/iq/xqExtension" + path → code 0; else code -1 and null.
TiXmlElement* GetIqResult(const IqResult& result, const std::string& path, int& code);
// The same with the failure code 4.
TiXmlElement* GetIqResultCode4(const IqResult& result, const std::string& path, int& code);
// type not "result" → -1 and null; no element or empty path → 0 and the iq element; else "/iq" + path.
TiXmlElement* GetIqResultAt(const IqResult& result, const std::string& path, int& code);
// The "/iq/error" element of a reply of type "error"; null otherwise.
TiXmlElement* GetIqError(const IqResult& result);

// What the XMPP door receives. Each parses the text into `doc`, which holds the element for as long as
// it lives, and returns the root element; null when the text is not one well-formed element.
// A reply (its text in result.text): type, id, from, to and element; code 0 for type "result", else
// code -1 with reason 2 (a reply without an element included).
TiXmlElement* ReadIqReply(TiXmlDocument& doc, IqResult& result);
// Another client's request in the claimed namespace `ns`: its attributes, ns, the operation (the first
// element inside its xqExtension) and its element.
TiXmlElement* ReadIqRequest(TiXmlDocument& doc, const std::string& stanza, const CString& ns, IqRequest& request);
// A received stanza and its head.
TiXmlElement* ReadStanza(TiXmlDocument& doc, const std::string& stanza, StanzaHead& head);

// Received stanzas and pushes.
void ParseStanzaHead(const TiXmlElement* stanza, StanzaHead& head);
// The first element inside the stanza's xqEvent child, and its name; null when there is none.
TiXmlElement* GetEventElement(TiXmlElement* stanza, CString& name);
// The child `name` of the stanza's xqEvent child; null when either is missing.
TiXmlElement* FindEventChild(TiXmlElement* stanza, const CString& name);
// Whether the stanza comes from `service` of the account's `domain` (its bare JID is service + "." +
// domain, letter case aside); false while the domain is unknown. Pushes are taken only from there.
bool IsFromService(const StanzaHead& head, const CString& service, const CString& domain);

// The answer to another client's request, from our own desktop resource (the bare part of the request's
// to + "/kx") to the request's from, with its id. result != 0: type result with the payload inside an
// xqExtension of `ns`; else type error with the payload as it is, which should hold a stanza error
// (StanzaError): one without an "error" element gets StanzaError(kErrorNotAcceptable) after it, as a
// reply of type error without one is dropped by servers.
void MakeIqReply(const IqRequest& request, int result, const CString& ns, const CString& payload, CString& out);
// A stanza error of the standard namespace: <error type='TYPE'><CONDITION xmlns='urn:...:xmpp-stanzas'/></error>.
CString StanzaError(const CString& condition, const CString& type = u"cancel");
// Conditions of stanza errors that the client gives.
extern const char16_t* const kErrorBadRequest;          // a request without what it needs
extern const char16_t* const kErrorConflict;            // an id that belongs to someone else
extern const char16_t* const kErrorItemNotFound;        // nothing of that id for this sender
extern const char16_t* const kErrorNotAcceptable;       // understood but refused
extern const char16_t* const kErrorServiceUnavailable;  // nobody here serves it
CString BoolToString(bool value);

// JIDs.
// At the last "/": the bare JID before, the resource after (empty without "/").
void SplitJidResource(const CString& text, CString& bare, CString& resource);
// user before the first "@"; then domain up to the first "/" and the resource after it.
void SplitJid(const CString& text, CString& user, CString& domain, CString& resource);
CString JidUser(const CString& jid);
CString JidDomain(const CString& jid);
// The JID as is when it contains "/kx", else JID + "/kx".
CString ToPcJid(const CString& jid);

// Server time texts. An empty or unreadable text logs a warning and gives the epoch.
// "y-m-dTh:m:s[.ms]Z" (UTC). The microseconds come from a process-wide counter (1, 2, ... 999, 0, ...),
// so texts of the same millisecond give increasing date-times.
Poco::LocalDateTime SvrFmtTimeToLocalTime(const CString& text);
// The server time in the text of the element's child `name`; the date-time's default when the child is
// missing or empty.
Poco::LocalDateTime ServerTimeChild(const TiXmlElement* element, const char* name);
// The UTC text "yyyy-mm-ddThh:mm:ss.mmmZ".
CString ServerTimeToString(const Poco::LocalDateTime& time);
// The UTC text of a C time value (raised to no earlier than local midnight of 1970-01-02) with
// `milliseconds` as the fraction; a negative value borrows a second (-1 gives the second before, .999).
CString LocalTimeToServerString(std::int64_t seconds, int milliseconds);
// "yyyymmddhhmmss", local.
Poco::LocalDateTime VosTimeToLocalTime(const CString& text);
Poco::LocalDateTime VosExactTimeToLocalTime(const CString& text);
// Decimal milliseconds since 1970-01-01 UTC.
Poco::LocalDateTime MillisToLocalTime(const CString& text);
CString LocalTimeToMillis(const Poco::LocalDateTime& time);
// Now (the calendar clock, platform/win32/WallClock.h), moved by the session's server clock offset.
Poco::LocalDateTime GetServerTime();
// The same as a C time value (whole seconds).
std::int64_t GetServerCTime();

// File service URLs (read the session's account record).
// Rewrites the first occurrence of the first listed source found in the URL; returns the URL.
CString& AdjustUrl(CString& url);
// "eimfs://file_id" or "eimfss://file_id" within the first six characters: the plain or secure base
// URL + "/" + path + "?" + the URL after its scheme.
void ExpandEimfsUrl(CString& url, const CString& path);
// AdjustUrl, then ExpandEimfsUrl; an empty URL stays empty.
void ResolveFileUrl(CString& url, const CString& path);
// Whether the URL is HTTPS (or, unless httpsOnly, HTTP) to the host of one of the account's two file
// service addresses: the only place the client fetches archives from or sends files to unasked.
bool IsFileServiceUrl(const CString& url, bool httpsOnly);
// The company's own hosts, in lower case: those of the account's file service addresses and its server
// addresses.
std::vector<std::string> CompanyHosts();
// Whether the URL is HTTPS to one of the company's own hosts (CompanyHosts).
bool IsCompanyHttpsUrl(const CString& url);
// The file service's download token goes only to those addresses (IsFileServiceUrl, plain or secure); a
// download answered 401 asks for a new one at most this many times in a row.
constexpr int kMaxTokenRenewals = 3;

}  // namespace VizHelper

namespace ProtoHelper {
// Appends <element attribute='text'/> for every text in order; the texts are escaped.
void AppendItems(const CString& element, const CString& attribute, const std::list<CString>& texts, CString& out);
void AppendItems(const CString& element, const CString& attribute, const std::vector<CString>& texts, CString& out);
// Appends <element>text</element> for every text in order; the texts are escaped.
void AppendTextElements(const CString& element, const std::vector<CString>& texts, CString& out);
}  // namespace ProtoHelper
