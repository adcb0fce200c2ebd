#pragma once
// What the session knows about the signed-in account: the server data gathered at login, the current
// company and the current user. The records are handed out by reference and written directly by the
// modules that learn the values, all on the user-interface thread; nothing here locks.
#include <Poco/LocalDateTime.h>
#include <Poco/Timespan.h>

#include <cassert>
#include <utility>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/VizRecords.h"
#include "base/CString.h"

struct ServerAddr {
    CString host;
    int port = 0;
    bool operator==(const ServerAddr& o) const { return port == o.port && host == o.host; }
};

// An ordered pair of texts of the server's URL rewriting: the first occurrence of source becomes target.
struct AdjustUrlPair {
    CString source;
    CString target;
};

struct UserAccountInfo {
    // SIP, written by the call controller.
    CString sipAccount, sipAuthAccount, sipPassword;
    CString sipServer;
    CString sbcHost, sbcPort;  // SBC entries 1 and 2: "host:port" or "host(TCP:port,TLS:port,UDP:port)"
    int sipState = 0;
    int dtmfInner = 0;
    CString speechCodec, callPrefix;
    int conferenceEnabled = 0;
    // From the server address configuration.
    CString fileServiceUrl;      // "eimfs.baseUrl"
    CString fileServiceSafeUrl;  // "eimfs.baseUrlSafe"
    int httpPort = 0;            // "viz.http.port"
    std::vector<AdjustUrlPair> adjustUrls;
    CString remoteAssistHost;
    int remoteAssistClientPort = 0;
    int remoteAssistServerPort = 0;
    // Inner and outer service addresses, non-empty and distinct, in that order.
    std::vector<ServerAddr> serverAddrs;
    ServerAddr chosenAddr;  // the first listed, then the one that last answered the probe
    ServerAddr runAddr;     // the one that answered the probe; later the XMPP login address
    // Server clock minus local clock.
    Poco::Timespan serverClockOffset;

    // Replaces the list with the pairs that have a host; the first pair listed becomes the chosen address.
    void SetServerAddrs(const std::vector<ServerAddr>& addrs);
    // Appends the pair unless the same host (case counts) and port are listed.
    void AddServerAddr(const CString& host, int port);
    ServerAddr GetRunAddr() const { return runAddr; }
    // SBC entry `index` (0: entry 1, 1: entry 2) as "host:port" for the transport named (TCP, TLS or
    // UDP, any case): a "host:port" entry as it is, else the port of the entry's item of that transport
    // (the last one), else the transport's standard port (5061 for TLS, 5060 otherwise). Empty when the
    // entry names no host.
    CString GetSbcAddress(int index, const CString& transport) const;
};

// A tenement (company) as the older organisation stack reads it, and the session's current company.
struct TenementInfo {
    int Valid = 0;  // 1 when the source element had an id; the other fields are filled only then
    CString Id;
    CString SipCode;  // the tenement's number prefix
    CString Name;
    CString ShortName;
    CString Icon;
    std::vector<CString> SuperAdmins;  // JIDs, in document order
    std::vector<CString> Admins;
    int IsVoiceGatawayEnabled = 0;  // spelled so on the wire
    // Carried and copied, but filled by no reader of the client.
    CString Version, Status, Description, Domain;
    Poco::LocalDateTime CreationDate;
    int UserCount = 0;
    CString Remark;
    int ShowTopDepartment = 0;
    int FetchChild = 0;
};

// The signed-in user. Folders end with a path separator.
struct CurrentUserInfo {
    CString typedAccount;  // as typed at login
    CString password;
    FullJid jid;           // bare JID and resource
    CString fullJid;
    CString bareJid;       // user@domain; emptied at logout
    CString userFolder;    // accounts folder + bare JID with "@" as "#" + "/"
    CString account;       // the XMPP user the account query returned
    CString domain;        // the XMPP domain every IQ addresses
    CString resource;
    CString dbKey;         // key of the encrypted local stores
    CString imageTempFolder, voiceTempFolder, videoTempFolder, headLogoFolder, fileRecvFolder, emoticonFolder,
        shortcutsFolder, screenShareFolder;
};

class IData_UserSession {
public:
    virtual UserAccountInfo& GetAccountInfo() = 0;
    virtual TenementInfo& GetTenementInfo() = 0;
    virtual CurrentUserInfo& GetUserFolders() = 0;
    // The user data folder + base64 of the company code (ANSI) + "_favorites/".
    virtual CString GetFavoritesFolder() = 0;

protected:
    virtual ~IData_UserSession() = default;
};

// The records of the registered session module (which always exists in the client). Looked up on each
// call: a cached pointer would outlive the module when the table is shut down.
namespace detail {
inline IData_UserSession& SessionModule() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    assert(session && "IData_UserSession is not registered");
    return *session;
}
}  // namespace detail
inline UserAccountInfo& GetAccountInfo() { return detail::SessionModule().GetAccountInfo(); }
inline TenementInfo& GetTenementInfo() { return detail::SessionModule().GetTenementInfo(); }
inline CurrentUserInfo& GetUserFolders() { return detail::SessionModule().GetUserFolders(); }
// A copy of the signed-in account's record; empty texts without the session module.
inline CurrentUserInfo CurrentUserOrEmpty() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    return session ? session->GetUserFolders() : CurrentUserInfo();
}
