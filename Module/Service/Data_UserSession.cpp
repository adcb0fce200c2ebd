/*
 * Keeps the signed-in account's server list, turns its stored SBC entries into "host:port"
 * strings, and builds the favorites path from the user folder and configured company code.
 * Replacing the list funnels each address through the same duplicate check that single additions
 * use. The address helpers work on text alone, and the stopwatch is independent of the session
 * data.
 */
#include "Module/Service/Data_UserSession.h"

#include "Module/Service/IConfig.h"
#include "base/Base64.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"

void UserAccountInfo::SetServerAddrs(const std::vector<ServerAddr>& addrs) {
    serverAddrs.clear();
    for (const ServerAddr& a : addrs) {
        if (a.host.IsEmpty()) continue;
        AddServerAddr(a.host, a.port);
        // Runs after the add, so the first non-empty host becomes the chosen address; a repeat of
        // it leaves the size at 1 and assigns the same value again.
        if (serverAddrs.size() == 1) chosenAddr = serverAddrs.front();
    }
}

// With "gw(TLS:5071,UDP:5070)" the tokens are "gw", "TLS:5071" and "UDP:5070", so transport "udp"
// gives "gw:5070". A port attached to the host itself wins, and the list is then not consulted.
CString UserAccountInfo::GetSbcAddress(int index, const CString& transport) const {
    const CString& entry = index == 0 ? sbcHost : sbcPort;
    // Tokens: the first ends at '(' or ','; later ones at '(', ')' or ','; empty ones are skipped.
    std::vector<CString> tokens;
    CString token;
    auto isEnd = [&](char16_t c) { return c == u'(' || c == u',' || (!tokens.empty() && c == u')'); };
    // One step past the last character, so that the end of the text closes the final token.
    for (int i = 0; i <= entry.GetLength(); ++i) {
        if (i == entry.GetLength() || isEnd(entry[i])) {
            if (!token.IsEmpty()) tokens.push_back(token);
            token.Empty();
        } else {
            token += entry[i];
        }
    }
    if (tokens.empty()) return CString();
    CString host = tokens[0], port;
    if (const int colon = host.Find(u':'); colon >= 0) {
        port = host.Mid(colon + 1);
        host = host.Left(colon);
    } else {
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const int colon = tokens[i].Find(u':');
            // No break here: when a transport is listed twice, the later port is used.
            if (colon >= 0 && tokens[i].Left(colon).CompareNoCase(transport) == 0) port = tokens[i].Mid(colon + 1);
        }
    }
    if (host.IsEmpty()) return CString();
    if (port.IsEmpty()) port = transport.CompareNoCase(u"TLS") == 0 ? u"5061" : u"5060";
    return host + u":" + port;
}

void UserAccountInfo::AddServerAddr(const CString& host, int port) {
    ServerAddr a{host, port};
    for (const ServerAddr& listed : serverAddrs) {
        if (listed == a) return;
    }
    serverAddrs.push_back(a);
}

CString CData_UserSession::GetFavoritesFolder() {
    IniSettings* config = GetPublicConfig();
    CString code = config ? config->GetString(u"CompanyInfo.CompanyCode", CString()) : CString();
    std::string encoded = Base64::Encode(StringHelper::CStringToAnsi(code));
    return m_user.userFolder + StringHelper::AnsiToCString(encoded.c_str()) + u"_favorites/";
}

namespace Utility {

int GetJidKind(const CString& jid) {
    auto has = [&](const char16_t* word) { return jid.Find(word) >= 0; };
    if (has(u"xqconference")) return 1;
    if (has(u"dururodi")) return has(u"~") ? 3 : 2;
    // Whole-text comparison: a longer address containing this word falls through to the tests
    // below.
    if (jid == u"NtyId") return 4;
    if (has(u"xqcorp")) return 5;
    if (has(u"raroz")) return 6;
    if (has(u"xqvisitor")) return 7;
    if (has(u"wxpublicaccount")) return 8;
    if (has(u"localContcats")) return 9;
    return 0;
}

bool StripTenementPrefix(CString& text) {
    const CString& prefix = GetTenementInfo().SipCode;
    if (prefix.IsEmpty()) return true;
    // A mismatch leaves the text untouched.
    if (text.Left(prefix.GetLength()) != prefix) return false;
    text = text.Mid(prefix.GetLength());
    return true;
}

}  // namespace Utility

void TickStopwatch::Start() {
    m_accumulated = 0;
    m_start = GetTickCount();
    m_running = true;
}

std::uint32_t TickStopwatch::Stop() {
    if (!m_running) return 0;
    // Unsigned subtraction stays right across one wrap of the tick counter: from 0xFFFFFFF0 to
    // 0x10 gives 32.
    std::uint32_t elapsed = GetTickCount() - m_start;
    m_accumulated += elapsed;
    m_running = false;
    return elapsed;
}
