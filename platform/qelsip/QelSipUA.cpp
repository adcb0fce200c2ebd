/*
 * Holds the parts shared by the SIP backends: access to the program's user agent, the settings and
 * account objects, and the checks on texts that enter or leave the layer. Setters normalise or
 * refuse values before storing them under the object's own mutex, and getters return copies, so a
 * reader works on a snapshot without holding a lock. Setting a value here only stores it; nothing
 * in these setters reaches a running stack. The text helpers keep no state.
 */
#include "platform/qelsip/QelSipUA.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text/Encoding.h"
#include "platform/BackendSlot.h"

namespace XQ {

std::unique_ptr<QelSipUA> CreateLinphoneSipUA();  // LinphoneSipUA.cpp

namespace {

platform::BackendSlot<QelSipUA> g_instance(&CreateLinphoneSipUA);

// Covers C0, DEL and C1. It must be given UTF-16 units, not UTF-8 bytes: "À" is C3 80 in UTF-8,
// and its second byte would pass for a C1 control.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

// The longest prefix of `utf8` within `maxBytes` that ends at a character boundary.
std::string CutUtf8(std::string utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    // utf8[end] is the first byte dropped. If it is a continuation byte the cut splits a
    // character, so end moves back to that character's lead byte. "aé" (61 C3 A9) with maxBytes 2
    // starts at A9, steps to C3 and leaves "a".
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xc0) == 0x80) --end;
    utf8.resize(end);
    return utf8;
}

}  // namespace

QelSipUA& QelSipUA::Instance() { return g_instance.Get(); }

void QelSipUA::SetInstanceForTesting(QelSipUA* ua) { g_instance.SetForTesting(ua); }

// Bypasses g_instance, so the caller owns the result and Instance() is unaffected.
std::unique_ptr<QelSipUA> QelSipUA::Create() { return CreateLinphoneSipUA(); }

// --- QelUaCfg

void QelUaCfg::EnableICE(bool ice, bool rtcp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.ice = ice;
    m_values.rtcp = rtcp;
}

void QelUaCfg::AddStunServer(const char* server) {
    if (!server || !*server) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.stunServers.emplace_back(server);
}

void QelUaCfg::SetDataFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.dataFolder = folder;
}

void QelUaCfg::SetBindAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.bindAddress = address;
}

void QelUaCfg::SetAudioFiles(const std::string& playWav, const std::string& recordWav) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.playWav = playWav;
    m_values.recordWav = recordWav;
}

void QelUaCfg::SetStaticPicture(const std::string& jpeg, float fps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.staticPicture = jpeg;
    // Zero, negative and NaN rates all fail the comparison and give 5.
    m_values.staticPictureFps = fps > 0 ? fps : 5.0f;
}

void QelUaCfg::SetTransactionTimeout(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Out-of-range values are pulled to the nearest limit, not refused: 100 is stored as 640.
    m_values.transactionTimeoutMs = std::clamp(ms, kMinTransactionTimeoutMs, kMaxTransactionTimeoutMs);
}

void QelUaCfg::SetHeldCallCheck(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.heldCallCheckMs = std::max(ms, kMinHeldCallCheckMs);
}

QelUaCfg::Values QelUaCfg::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values;
}

// --- QelSipAcc

void QelSipAcc::RemoveAllOutboundProxy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxies.clear();
}

// Parses fully before taking the lock, so a refused text leaves the list as it was. "Sip:pbx:5060"
// gives host "pbx" and port 5060; "pbx:" keeps port 0.
int QelSipAcc::AddOutboundProxyWithType(const char* proxy, TransportType type) {
    if (!proxy) return UA_INVALID_ARGUMENT;
    std::string text(proxy);
    if (text.size() > 255) return UA_INVALID_ARGUMENT;
    if (text.size() >= 4 && strncasecmp(text.c_str(), "sip:", 4) == 0) text.erase(0, 4);
    // host[:port]; a host name or an IPv4 address (what the SBC entries carry)
    Proxy p;
    const std::size_t colon = text.find(':');
    p.host = text.substr(0, colon);
    if (p.host.empty()) return UA_INVALID_ARGUMENT;
    for (char c : p.host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return UA_INVALID_ARGUMENT;
    }
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        // Five digits at most, all checked below, keep std::stoi from throwing; 99999 still fits
        // an int and is refused by the range check.
        if (port.size() > 5) return UA_INVALID_ARGUMENT;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return UA_INVALID_ARGUMENT;
        }
        if (!port.empty()) p.port = std::stoi(port);
        if (p.port > 65535) return UA_INVALID_ARGUMENT;
    }
    p.transport = type == TRANSPORT_TCP || type == TRANSPORT_TLS ? type : TRANSPORT_UDP;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxies.push_back(p);
    return UA_SUCCESS;
}

void QelSipAcc::SetRegExpires(int seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expires = seconds > 0 ? seconds : 3600;
}

std::vector<QelSipAcc::Proxy> QelSipAcc::OutboundProxies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proxies;
}

int QelSipAcc::RegExpires() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_expires;
}

// --- texts

std::string CleanPartyText(const std::string& text, std::size_t maxBytes) {
    // Cut early: the text is only ever shown in part.
    std::u16string wide = encoding::Utf8ToUtf16(std::string_view(text).substr(0, maxBytes + 4));
    std::u16string kept;
    kept.reserve(wide.size());
    for (char16_t c : wide) {
        if (!IsControl(c)) kept += c;
    }
    // The limit is applied again after conversion because dropping controls shortens the text,
    // while a U+FFFD put in for a broken byte takes three bytes.
    return CutUtf8(encoding::Utf16ToUtf8(kept), maxBytes);
}

std::string ValidExtension(const std::string& text) {
    if (text.size() > kMaxExtensionBytes) return std::string();
    const std::u16string wide = encoding::Utf8ToUtf16(text);
    // Malformed input does not survive the round trip unchanged.
    if (encoding::Utf16ToUtf8(wide) != text) return std::string();  // not UTF-8
    for (char16_t c : wide) {
        if (IsControl(c) || c == 0xfffd) return std::string();
    }
    return text;
}

bool ValidNumber(const char* number) {
    if (!number) return false;
    const std::size_t n = std::strlen(number);
    if (n == 0 || n > 64) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(number[i]);
        // strchr would also match the terminating zero, but strlen has already kept c from being
        // one.
        if (!std::isalnum(c) && !std::strchr("*#+-._~!", c)) return false;
    }
    return true;
}

bool ValidDtmf(const char* digits) {
    if (!digits) return false;
    const std::size_t n = std::strlen(digits);
    if (n == 0 || n > 32) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = digits[i];
        if (!(c >= '0' && c <= '9') && c != '*' && c != '#') return false;
    }
    return true;
}

}  // namespace XQ
