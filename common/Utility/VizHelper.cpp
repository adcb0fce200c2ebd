/*
 * Turns stanza texts into elements and strings, and builds the texts that go back out. Incoming
 * text passes through Parse, which checks the stream limits and fills a document owned by the
 * caller; attributes are then copied into strings, while elements stay pointers into that
 * document. Outgoing stanzas are built by formatting alone. The time readers validate the fields
 * before building a date-time, and the UTC reader draws its microseconds from one shared atomic
 * counter. The URL functions compare or rewrite against the signed-in account's addresses.
 */
#include "common/Utility/VizHelper.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "Module/Service/IData_UserSession.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/WallClock.h"
#include "xpath/xpath_processor.h"

namespace {

constexpr const char* kVizHelperTag = "VizHelper";

// A null text becomes an empty string, so through AttributeOf a missing attribute and an empty one
// look the same.
CString Text(const char* utf8) { return utf8 ? StringHelper::Utf8ToCString(utf8) : CString(); }

CString AttributeOf(const TiXmlElement* element, const char* name) { return Text(element->Attribute(name)); }

// Null both when nothing matches and when the match is not an element, such as a text node.
TiXmlElement* ElementAt(TiXmlElement* root, const std::string& expression) {
    TiXmlNode* node = xpath_first_node(root, expression.c_str());
    return node ? node->ToElement() : nullptr;
}

// Shared core of GetIqResult and GetIqResultCode4, which differ only in the failure code. The path
// is appended as it stands, so it must begin with a slash or be empty; an empty one gives the
// xqExtension element itself.
TiXmlElement* ResultAt(const IqResult& result, const std::string& path, int failure, int& code) {
    TiXmlElement* node = nullptr;
    if (result.type == u"result" && result.element) node = ElementAt(result.element, "/iq/xqExtension" + path);
    code = node ? 0 : failure;
    return node;
}

// The next microsecond of the server time texts: 1, 2, ... 999, then 0 again.
int NextMicrosecond() {
    static std::atomic<int> counter{0};
    int current = counter.load();
    int next;
    do {
        // A failed exchange reloads current, so next is worked out again and two threads never
        // take the same step. The range ends at 999 because Poco accepts no larger microsecond
        // value.
        next = current < 999 ? current + 1 : 0;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

void LogBadTime(const CString& text) {
    if (text.IsEmpty()) {
        KLOG_WARN(kVizHelperTag, u"No time to fomat");
    } else {
        KLOG_WARN(kVizHelperTag, u"Unreadable time: %s", text);
    }
}

CString UtcText(const std::tm& t, int milliseconds) {
    // tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01. The precision
    // pads with zeros: 7 milliseconds print as 007.
    return FormatW(u"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min, t.tm_sec, milliseconds);
}

// "%4d%2d%2d%2d%2d%2d" as a local date-time.
Poco::LocalDateTime ReadCompactTime(const CString& text) {
    // Fields the text does not reach stay 0. A date alone is therefore midnight, while a text
    // without a month fails isValid, since month 0 does not exist.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::string narrow = StringHelper::CStringToUtf8(text);
    // The widths cut the unseparated digits: 20240305070809 gives 2024, 3, 5, 7, 8 and 9.
    std::sscanf(narrow.c_str(), "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
    if (text.IsEmpty() || !Poco::DateTime::isValid(y, mo, d, h, mi, s)) {
        LogBadTime(text);
        return TimeHelper::kEpoch;
    }
    return Poco::LocalDateTime(y, mo, d, h, mi, s);
}

}  // namespace

namespace VizHelper {

// The placeholders take type, service, domain, namespace and body by position, so a change of
// their order must be made in FormatIq as well.
const char16_t* const kIqEnvelope =
    u"<iq type='%s' to='%s.%s'>\t\t\t\t\t\t<xqExtension xmlns='%s'>\t\t\t\t\t\t\t%s\t\t\t\t\t\t</xqExtension>"
    u"\t\t\t\t\t   </iq>";

CString FormatIq(const CString& type, const CString& service, const CString& domain, const CString& ns,
                 const CString& body) {
    using XmlHelper::EscapeXml;
    return FormatW(kIqEnvelope, EscapeXml(type), EscapeXml(service), EscapeXml(domain), EscapeXml(ns), body);
}

TiXmlElement* GetIqResult(const IqResult& result, const std::string& path, int& code) {
    return ResultAt(result, path, -1, code);
}

TiXmlElement* GetIqResultCode4(const IqResult& result, const std::string& path, int& code) {
    return ResultAt(result, path, 4, code);
}

TiXmlElement* GetIqResultAt(const IqResult& result, const std::string& path, int& code) {
    // Set first, so that a wrong type and a path without a match both leave with -1.
    code = -1;
    if (result.type != u"result") return nullptr;
    if (!result.element || path.empty()) {
        // Code 0 does not promise an element here: a result without one returns null with success,
        // so callers must test the pointer too.
        code = 0;
        return result.element;
    }
    TiXmlElement* node = ElementAt(result.element, "/iq" + path);
    if (node) code = 0;
    return node;
}

TiXmlElement* GetIqError(const IqResult& result) {
    if (result.type != u"error" || !result.element) return nullptr;
    return ElementAt(result.element, "/iq/error");
}

namespace {
// Parses a stanza text; null when it is not one well-formed element, or lies beyond the stream limits
// (TinyXML recurses, and its time grows with the square of the depth and of the attributes).
TiXmlElement* Parse(TiXmlDocument& doc, const std::string& text) {
    const parvim::StreamSettings limits = parvim::GetStreamSettings();
    if (!XmlHelper::WithinLimits(text, limits.maxDepth, limits.maxBytes, limits.maxAttributes)) {
        KLOG_ERROR("VizHelper", u"dropped a stanza of %lld bytes beyond the limits (depth %lld, %lld bytes, %lld attributes)",
                   static_cast<long long>(text.size()), static_cast<long long>(limits.maxDepth),
                   static_cast<long long>(limits.maxBytes), static_cast<long long>(limits.maxAttributes));
        return nullptr;
    }
    // TinyXML adds to what the document already holds, so doc must come in empty for RootElement
    // to be the root of this text. Naming UTF-8 keeps an XML declaration from choosing another
    // encoding.
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return doc.Error() ? nullptr : doc.RootElement();
}
}  // namespace

TiXmlElement* ReadIqReply(TiXmlDocument& doc, IqResult& result) {
    // Assigned even when parsing fails, so no pointer into an earlier document is left behind. The
    // strings below are copies and outlive doc; the element does not.
    result.element = Parse(doc, result.text);
    if (result.element) {
        result.type = AttributeOf(result.element, "type");
        result.id = AttributeOf(result.element, "id");
        result.from = AttributeOf(result.element, "from");
        result.to = AttributeOf(result.element, "to");
    }
    result.code = 0;
    if (result.type != u"result") {
        result.code = -1;
        // Written only on failure; after a success the field keeps whatever the caller had in it.
        result.reason = IqResult::kReasonErrorReply;
    }
    return result.element;
}

TiXmlElement* ReadIqRequest(TiXmlDocument& doc, const std::string& stanza, const CString& ns, IqRequest& request) {
    TiXmlElement* root = Parse(doc, stanza);
    // On failure the request is left untouched, so the caller must go by the returned pointer.
    if (!root) return nullptr;
    request.id = AttributeOf(root, "id");
    request.from = AttributeOf(root, "from");
    request.to = AttributeOf(root, "to");
    request.type = AttributeOf(root, "type");
    // The namespace is the caller's, not one read from the stanza.
    request.ns = ns;
    // Cleared before the search, so a reused request does not keep an earlier operation when this
    // stanza has none.
    request.op.Empty();
    if (const TiXmlElement* extension = root->FirstChildElement("xqExtension")) {
        if (const TiXmlElement* op = extension->FirstChildElement()) request.op = Text(op->Value());
    }
    request.element = root;
    return root;
}

TiXmlElement* ReadStanza(TiXmlDocument& doc, const std::string& stanza, StanzaHead& head) {
    TiXmlElement* root = Parse(doc, stanza);
    // Called even with a null root, which resets the head, so no values of an earlier stanza
    // survive a failed parse.
    ParseStanzaHead(root, head);
    return root;
}

void ParseStanzaHead(const TiXmlElement* stanza, StanzaHead& head) {
    head = StanzaHead();
    if (!stanza) return;
    head.id = AttributeOf(stanza, "id");
    head.type = AttributeOf(stanza, "type");
    SplitJidResource(AttributeOf(stanza, "from"), head.fromBare, head.fromResource);
    SplitJidResource(AttributeOf(stanza, "to"), head.toBare, head.toResource);
    // firstChild names whichever element comes first, while eventNs finds xqEvent at any position
    // among the children. With a delay element before xqEvent, firstChild is "delay" and eventNs
    // is still filled.
    if (const TiXmlElement* first = stanza->FirstChildElement()) head.firstChild = Text(first->Value());
    if (const TiXmlElement* event = stanza->FirstChildElement("xqEvent")) head.eventNs = AttributeOf(event, "xmlns");
}

TiXmlElement* GetEventElement(TiXmlElement* stanza, CString& name) {
    name.Empty();
    TiXmlElement* event = stanza ? stanza->FirstChildElement("xqEvent") : nullptr;
    TiXmlElement* first = event ? event->FirstChildElement() : nullptr;
    if (first) name = Text(first->Value());
    return first;
}

TiXmlElement* FindEventChild(TiXmlElement* stanza, const CString& name) {
    TiXmlElement* event = stanza ? stanza->FirstChildElement("xqEvent") : nullptr;
    return event ? event->FirstChildElement(StringHelper::CStringToUtf8(name).c_str()) : nullptr;
}

bool IsFromService(const StanzaHead& head, const CString& service, const CString& domain) {
    // Only the bare part is compared, so the sender's resource does not matter. The emptiness
    // tests keep a half-known address, such as a service followed by a bare dot, from ever
    // matching.
    return !domain.IsEmpty() && !service.IsEmpty() && head.fromBare.CompareNoCase(service + u"." + domain) == 0;
}

const char16_t* const kErrorBadRequest = u"bad-request";
const char16_t* const kErrorConflict = u"conflict";
const char16_t* const kErrorItemNotFound = u"item-not-found";
const char16_t* const kErrorNotAcceptable = u"not-acceptable";
const char16_t* const kErrorServiceUnavailable = u"service-unavailable";

// The condition becomes the name of an element, so it must be a valid XML name, like the constants
// above.
CString StanzaError(const CString& condition, const CString& type) {
    using XmlHelper::EscapeXml;
    return FormatW(u"<error type='%s'><%s xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", EscapeXml(type),
                   EscapeXml(condition));
}

namespace {

// Whether the payload holds an "error" element at its top level.
bool HoldsStanzaError(const CString& payload) {
    TiXmlDocument doc;
    // A payload may hold several elements side by side or none, which is not a document by itself;
    // the wrapper gives it a single root. Only direct children of that root are searched, so an
    // error nested deeper does not count.
    const std::string text = "<p>" + StringHelper::CStringToUtf8(payload) + "</p>";
    // A payload beyond the limits, or one that does not parse, counts as holding no error, and
    // MakeIqReply then adds one.
    if (!XmlHelper::WithinLimits(text)) return false;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
    return root && root->FirstChildElement("error");
}

}  // namespace

void MakeIqReply(const IqRequest& request, int result, const CString& ns, const CString& payload, CString& out) {
    using XmlHelper::EscapeXml;
    CString bare, resource;
    SplitJidResource(request.to, bare, resource);
    // The addresses change places: the request's sender becomes the receiver. Each part is escaped
    // after it is put together, and the payload is not escaped at all, so it must be well-formed
    // XML already.
    CString to = EscapeXml(request.from);
    CString from = EscapeXml(bare + u"/" + VizDefine::kResourcePc);
    CString id = EscapeXml(request.id);
    if (result) {
        out.Format(u"<iq to='%s'  from='%s'  type='result' id='%s'>\t\t\t<xqExtension xmlns='%s'>%s</xqExtension></iq>",
                   to, from, id, EscapeXml(ns), payload);
    } else {
        // An empty payload thus yields just the not-acceptable error. The ns argument plays no
        // part in this branch.
        const CString error = HoldsStanzaError(payload) ? payload : payload + StanzaError(kErrorNotAcceptable);
        out.Format(u"<iq to='%s'  from='%s'  type='error' id='%s'>%s</iq>", to, from, id, error);
    }
}

CString BoolToString(bool value) { return StringHelper::BoolToCString(value); }

void SplitJidResource(const CString& text, CString& bare, CString& resource) {
    FullJid jid = FullJid::Parse(text);
    bare = jid.bare;
    resource = jid.resource;
}

// The outputs are written while text is still being read, so text must not be the same object as
// any of them. Here the first slash after the "@" divides, so "u@d/r/x" has the resource "r/x",
// whereas SplitJidResource divides at the last slash.
void SplitJid(const CString& text, CString& user, CString& domain, CString& resource) {
    domain.Empty();
    resource.Empty();
    int at = text.Find(u'@');
    if (at < 0) {
        // Without an "@" the whole text is the user, a slash included, and domain and resource
        // stay empty.
        user = text;
        return;
    }
    user = text.Left(at);
    int slash = text.Find(u'/', at + 1);
    if (slash < 0) {
        domain = text.Mid(at + 1);
        return;
    }
    // For "u@ex/kx" the "@" is at 1 and the slash at 4, so two characters from index 2 give "ex"
    // and the rest from 5 gives "kx".
    domain = text.Mid(at + 1, slash - at - 1);
    resource = text.Mid(slash + 1);
}

CString JidUser(const CString& jid) {
    CString user, domain, resource;
    SplitJid(jid, user, domain, resource);
    return user;
}

CString JidDomain(const CString& jid) {
    CString user, domain, resource;
    SplitJid(jid, user, domain, resource);
    return domain;
}

CString ToPcJid(const CString& jid) {
    CString suffix = u"/" + VizDefine::kResourcePc;
    return jid.Find(suffix) >= 0 ? jid : jid + suffix;
}

Poco::LocalDateTime ServerTimeChild(const TiXmlElement* element, const char* name) {
    const CString text = XmlHelper::ChildText(element, name);
    // Poco's default LocalDateTime is the current time, so a missing child reads as now without a
    // warning, while an unreadable text reads as the epoch.
    return text.IsEmpty() ? Poco::LocalDateTime() : SvrFmtTimeToLocalTime(text);
}

Poco::LocalDateTime SvrFmtTimeToLocalTime(const CString& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    std::string narrow = StringHelper::CStringToUtf8(text);
    if (narrow.find('.') != std::string::npos) {
        // The fraction is read as a whole number of milliseconds: .045 gives 45, while .1234 gives
        // 1234, which isValid rejects, so the result is the epoch.
        std::sscanf(narrow.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms);
    } else {
        std::sscanf(narrow.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s);
    }
    int us = NextMicrosecond();
    if (text.IsEmpty() || !Poco::DateTime::isValid(y, mo, d, h, mi, s, ms, us)) {
        LogBadTime(text);
        return TimeHelper::kEpoch;
    }
    // The fields are UTC, so they go through a Poco::DateTime, which LocalDateTime converts to the
    // system's zone. Passing them directly, as ReadCompactTime does, would take them as local
    // time.
    return Poco::LocalDateTime(Poco::DateTime(y, mo, d, h, mi, s, ms, us));
}

CString ServerTimeToString(const Poco::LocalDateTime& time) {
    // Converted with the offset the value carries. The text ends at milliseconds, so microseconds
    // added by SvrFmtTimeToLocalTime do not show up in it.
    Poco::DateTime u = time.utc();
    return FormatW(u"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", u.year(), u.month(), u.day(), u.hour(), u.minute(),
                   u.second(), u.millisecond());
}

CString LocalTimeToServerString(std::int64_t seconds, int milliseconds) {
    std::tm floor{};
    floor.tm_year = 70;
    floor.tm_mday = 2;
    // Lets mktime decide on daylight saving time itself. In a zone eight hours ahead of UTC the
    // floor is 86400 - 28800 = 57600, so the second of January keeps it above zero there.
    floor.tm_isdst = -1;
    std::time_t earliest = std::mktime(&floor);
    std::time_t t = static_cast<std::time_t>(seconds);
    if (t < earliest) t = earliest;
    // Each step moves one second into the fraction: 1000000 with -1500 becomes 999999 with -500,
    // then 999998 with 500. This runs after the floor is applied, so a borrow can still go below
    // it.
    while (milliseconds < 0) {
        --t;
        milliseconds += 1000;
    }
    // Straight to UTC: shifting by the zone's standard bias and splitting locally is an hour off in summer.
    std::tm utc{};
    gmtime_r(&t, &utc);
    return UtcText(utc, milliseconds);
}

Poco::LocalDateTime VosTimeToLocalTime(const CString& text) { return ReadCompactTime(text); }

Poco::LocalDateTime VosExactTimeToLocalTime(const CString& text) { return ReadCompactTime(text); }

Poco::LocalDateTime MillisToLocalTime(const CString& text) {
    std::int64_t ms = StringHelper::CStringToInt64(text);
    // Clamping comes before the multiplication, which could overflow otherwise. The extra
    // millisecond keeps the value past the maximum: with a maximum of 5000500 the limit is 5001,
    // and 5001000 still counts as too large.
    constexpr std::int64_t kLimit = TimeHelper::kMaxTimestamp / 1000 + 1;  // beyond it: clamped and logged
    if (ms > kLimit) ms = kLimit;
    if (ms < -kLimit) ms = -kLimit;
    return TimeHelper::ToTime(ms * 1000);
}

CString LocalTimeToMillis(const Poco::LocalDateTime& time) {
    // The division drops the microseconds, including those taken from the counter.
    return FormatW(u"%I64d", TimeHelper::ToTimestamp(time) / 1000);
}

Poco::LocalDateTime GetServerTime() {
    // The offset moves the instant before it becomes a local time: Poco's LocalDateTime + Timespan would
    // ask the system for the zone again (a tzset(), a stat of /etc/localtime) on every call.
    return TimeHelper::ToTime(win32::WallClockMicros() + GetAccountInfo().serverClockOffset.totalMicroseconds());
}

std::int64_t GetServerCTime() {
    // The offset is added in microseconds before cutting to seconds: 10.6 plus 0.5 gives 11, where
    // cutting each first would give 10.
    return (Poco::Timestamp(win32::WallClockMicros()) + GetAccountInfo().serverClockOffset).epochTime();
}

CString& AdjustUrl(CString& url) {
    // The order of the list decides, not the position in the URL, and at most one pair is applied.
    for (const AdjustUrlPair& pair : GetAccountInfo().adjustUrls) {
        if (pair.source.IsEmpty()) break;  // found at the start, and nothing to replace
        int at = url.Find(pair.source);
        if (at < 0) continue;
        url = FormatW(u"%s%s", url.Left(at) + pair.target, url.Mid(at + pair.source.GetLength()));
        break;
    }
    return url;
}

void ExpandEimfsUrl(CString& url, const CString& path) {
    const UserAccountInfo& account = GetAccountInfo();
    auto nearStart = [&](const char16_t* scheme) {
        int at = url.Find(scheme);
        return at >= 0 && at < 6;
    };
    if (nearStart(u"eimfs://file_id")) url = FormatW(u"%s/%s?%s", account.fileServiceUrl, path, url.Mid(8));
    if (nearStart(u"eimfss://file_id")) url = FormatW(u"%s/%s?%s", account.fileServiceSafeUrl, path, url.Mid(9));
}

void ResolveFileUrl(CString& url, const CString& path) {
    if (url.IsEmpty()) return;
    CString resolved = url;
    // The replacements come first, so they see the URL as given and do not touch the service
    // address that the expansion puts in.
    AdjustUrl(resolved);
    ExpandEimfsUrl(resolved, path);
    url = resolved;
}

namespace {
// An unreadable URL gives an empty host, which callers must reject before comparing. Port and path
// are left out of the result, and lower case makes hosts comparable with ==.
std::string HostOf(const CString& url, std::string* scheme = nullptr) {
    try {
        Poco::URI uri(StringHelper::CStringToUtf8(url));
        if (scheme) *scheme = Poco::toLower(uri.getScheme());
        return Poco::toLower(uri.getHost());
    } catch (const Poco::Exception&) {
        return std::string();
    }
}
}  // namespace

bool IsFileServiceUrl(const CString& url, bool httpsOnly) {
    std::string scheme;
    const std::string host = HostOf(url, &scheme);
    // The empty host must go first: an unset account address also gives an empty host, and the two
    // would compare equal below.
    if (host.empty() || (scheme != "https" && (httpsOnly || scheme != "http"))) return false;
    IData_UserSession* data = GetModule<IData_UserSession>();
    if (!data) return false;
    const UserAccountInfo& account = data->GetAccountInfo();
    return host == HostOf(account.fileServiceSafeUrl) || host == HostOf(account.fileServiceUrl);
}

std::vector<std::string> CompanyHosts() {
    std::vector<std::string> hosts;
    IData_UserSession* data = GetModule<IData_UserSession>();
    if (!data) return hosts;
    const UserAccountInfo& account = data->GetAccountInfo();
    // Keeps the order of first appearance and drops empty hosts, so a lookup in the list cannot
    // match on an empty entry.
    auto add = [&](const std::string& host) {
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    };
    add(HostOf(account.fileServiceSafeUrl));
    add(HostOf(account.fileServiceUrl));
    // These records hold a bare host rather than a URL, so they are only lowered, not parsed.
    for (const ServerAddr& server : account.serverAddrs) add(Poco::toLower(StringHelper::CStringToUtf8(server.host)));
    return hosts;
}

// Wider than IsFileServiceUrl in hosts, as the server addresses count too, but plain HTTP is never
// accepted.
bool IsCompanyHttpsUrl(const CString& url) {
    std::string scheme;
    const std::string host = HostOf(url, &scheme);
    if (host.empty() || scheme != "https") return false;
    const std::vector<std::string> hosts = CompanyHosts();
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

}  // namespace VizHelper

namespace ProtoHelper {
namespace {
// Element and attribute names go in unescaped and must be valid XML names.
void AppendItem(const CString& element, const CString& attribute, const CString& text, CString& out) {
    out.AppendFormat(u"<%s %s='%s'/>", element, attribute, XmlHelper::EscapeXml(text));
}
}  // namespace

void AppendItems(const CString& element, const CString& attribute, const std::list<CString>& texts, CString& out) {
    for (const CString& t : texts) AppendItem(element, attribute, t, out);
}

void AppendItems(const CString& element, const CString& attribute, const std::vector<CString>& texts, CString& out) {
    for (const CString& t : texts) AppendItem(element, attribute, t, out);
}

// Adds to the end of out, so an empty list leaves it unchanged.
void AppendTextElements(const CString& element, const std::vector<CString>& texts, CString& out) {
    for (const CString& t : texts) out.AppendFormat(u"<%s>%s</%s>", element, XmlHelper::EscapeXml(t), element);
}

}  // namespace ProtoHelper
