#pragma once
// The whole test company server: prosody with the test accounts, the extension services as components
// (tests/server/fixtures/component.json), the HTTPS JSON-RPC service (fixtures/jsonrpc.json) and the
// corporate-code lookup on an HTTPS port of its own (fixtures/corp.json), the file service (uploads and
// downloads, tests/server/FileService.h; its address and token are "${FILE_URL}" and "${FILE_TOKEN}" in
// the fixtures; it is also the base of the client's "eimfs://" addresses, "${FILE_URL}/eimfs", where the
// pictures of the fixture members' vCards are), all on 127.0.0.1 with one
// throw-away certificate for the domain "localhost" (and 127.0.0.1). Used by the kx-test-server program,
// by end-to-end tests and by benchmarks; tests that need only one part start that part alone.
//
// Besides the fixtures' replies it answers, from one table of system properties ("properties" of
// component.json), "getSystemProperty" (the keys asked for that the table holds, in request order) and
// "getSystemProperties" (the whole table, in key order), the IQs that a user addresses to its own account
// ("self" of component.json, answered by prosody), and what the message service does (MessageService.h:
// receipts for the chat messages prosody hands it, the archives of "archives" of component.json). The
// subscription service answers from the presences the accounts send (SubscriptionService; top contacts
// from "topContacts" of component.json). Offline files and chat-room shared files are kept and answered
// by OfflineFileService ("offlineFiles" and "roomShared" of component.json). The
// switches below change answers while it runs.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/CorpLookupServer.h"
#include "tests/server/CtiService.h"
#include "tests/server/FileService.h"
#include "tests/server/FriendService.h"
#include "tests/server/GroupService.h"
#include "tests/server/JsonRpcServer.h"
#include "tests/server/MessageService.h"
#include "tests/server/OfflineFileService.h"
#include "tests/server/OrgService.h"
#include "tests/server/ProsodyServer.h"
#include "tests/server/ResourcePacks.h"
#include "tests/server/RoomNotices.h"
#include "tests/server/SubscriptionService.h"
#include "tests/server/TestCertificate.h"
#include "tests/server/TestComponent.h"

namespace Json {
class Value;
}

namespace kxtest {

struct TestAccount {
    std::string user, password;
};

class TestServer {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* kDomain = "localhost";
    // The start of the server's http namespaces ("${NS_BASE}" in the fixtures).
    static constexpr const char* kNsBase = "http://www.kestrix.net";
    static const std::vector<TestAccount>& Accounts();
    static std::string FixtureDir();

    // `dir` (existing) receives the certificates, the configuration and the data.
    explicit TestServer(std::string dir);
    ~TestServer();

    // The HTTPS services (JSON-RPC, corporate-code lookup, files) refuse connections until everything has
    // started: a client started early gets a network error, not a half-made server. `bound`, when given,
    // runs as soon as the certificate is made and their ports are bound (DescribeListeners tells them),
    // while prosody and the components still start. Unless `open`, they refuse connections until Open.
    bool Start(std::string* error, const std::function<void()>& bound = {}, bool open = true);
    bool Open(std::string* error);
    void Stop();
    // The XMPP service alone ends (prosody and the components; clients lose their streams) and comes
    // back on the same ports with the same accounts, rooms and replies.
    void StopXmpp();
    bool StartXmpp(std::string* error);
    // Before Start: chat messages to a signed-out account wait for its next sign-in.
    void KeepOfflineMessages(bool keep) { m_offlineMessages = keep; }

    ProsodyServer& Xmpp() { return *m_prosody; }
    TestComponent& Components() { return *m_component; }
    // The subscription service (presences of every account, subscribe, unSubscribe, getPresences).
    SubscriptionService& Subscriptions() { return *m_subscriptions; }

    // The message service of the component (receipts, archives, recall, its pushes).
    MessageService& Messages() { return *m_messages; }
    // Offline files and chat-room shared files ("offlineFiles", "roomShared" of component.json).
    OfflineFileService& OfflineFiles() { return *m_offlineFiles; }
    // The organisation service: the fixture organisation, its packages on the file service, its pushes.
    OrgService& Org() { return *m_org; }
    // The chat-room service over the fixture rooms, on prosody's chat component with those rooms.
    GroupService& Groups() { return *m_groups; }
    // The call service: each account's SIP account and the SBC entries, call recording, server calls.
    CtiService& Cti() { return *m_cti; }
    FriendService& Friends() { return *m_friends; }
    // Emoticon packages and language packs on the file service, with the requests that list them.
    ResourcePacks& Packs() { return *m_packs; }
    JsonRpcServer& Https() { return m_https; }
    // The work-bench's pages on the HTTPS side ("${APPS_URL}" in the fixtures). "<AppsUrl>/silent" answers a
    // silent request's JSON object; "/silent/moved", "/found", "/seeother" redirect there (301, 302 to
    // "moved", 303), "/silent/temporary" with 307, "/silent/loop" to itself, "/silent/plain" to the same
    // page over plain HTTP; "/silent/text" answers 200 with a page that is no JSON. "/oa" is the page of
    // the "审批" application (fixtures/oa.html), which calls the client's bridge: its language (shown in
    // "#lang"), a conversation with bob and with an unknown id, an item of the More menu, an exit callback
    // (the first close asks, the second leaves), "exitWebApp"; "/oa/notice" (its link to a new window)
    // and "/oa/approval.pdf" (its download, kOaDownloadBytes bytes); "/oa/approve" its request form (a
    // conversation's "发起审批"). "/agent?room=ID" is the agent page the rooms with an agent name as their card.
    static constexpr std::size_t kOaDownloadBytes = 96 * 1024;
    std::string AppsUrl() const { return m_https.BaseUrl() + "/apps"; }
    CorpLookupServer& CorpLookup() { return m_corp; }
    FileService& Files() { return m_files; }
    const TestCertificate& Certificate() const { return m_certificate; }
    // Ports, accounts and files, for a person starting the client by hand: the HTTPS services' and the
    // certificate's (known once they are bound), then the rest (once started).
    std::string DescribeListeners() const;
    std::string Describe() const;

    // ---- switches

    // The XMPP login address that "utils.client.getServerAddrConfig" names (the test prosody at first).
    void SetXmppLoginAddress(const std::string& host, int port);
    // Sets (or adds) system properties; later "getSystemProperty(ies)" answers carry them.
    void SetSystemProperty(const std::string& key, const std::string& value);
    std::map<std::string, std::string> SystemProperties() const;
    // The reply payload of an IQ to the user's own account whose element is `op`; DropSelfReplies keeps
    // the server silent for it instead (until switched off).
    bool SetSelfReply(const std::string& op, const std::string& payload);
    bool DropSelfReplies(const std::string& op, bool drop);
    // "isForcePwdChange" answers forced with this text; "isForceBindMobile" with these three texts.
    void ForcePasswordChange(const std::string& text);
    void ForceBindMobile(const std::string& text, const std::string& textTw, const std::string& textEn);
    // The version service's offer ("queryVersion"): a newer client `version` whose package (an installation
    // archive of the test's) lies on the file service as "client-<version>", downloadable without a token;
    // its SHA-256 ("downloadSHA256") unless `withDigest` is false (a server that names none), or `digest` in
    // its place when given; with `redirectTo`, the address offered answers a redirect there. Gives the
    // package's download address (with the redirect).
    struct VersionOffer {
        std::string version;
        std::string package;
        std::string extControl;  // "force", or empty
        std::vector<std::string> log;
        bool withDigest = true;
        std::string digest;
    };
    std::string OfferVersion(const VersionOffer& offer, const std::string& redirectTo = std::string());
    // The same offer pushed by the version service to the signed-in client `to` ("clientVersionUpdate").
    bool PushVersionOffer(const std::string& to, const VersionOffer& offer, const std::string& redirectTo = std::string());
    // Every upload address the file service is asked for ("appFileUpload") names a new file, prefix + n
    // (n = 1, 2, …), with its upload and download addresses on the test file service ("kx-upload-" from the
    // start); but a file the service holds whole already (named by its id, or by the digest a fixture gives
    // it) needs no upload: its own id and download address are given (a forward of a received file).
    void GiveNewUploadIds(const std::string& prefix);
    // The pictures of the first `count` fixture members whose vCard names one, put on the file service as
    // "avatar-<user>": {JID, download URL without token}, in member order.
    std::vector<std::pair<std::string, std::string>> ServeMemberAvatars(std::size_t count);
    // A member's picture: a 48 x 48 GIF of one colour (red, lime or blue by the name) whose comment is
    // "picture of <user>".
    static std::string MemberPicture(const std::string& user);
    // The demo's pictures (kx-test-server, scripts/run) in place of the plain ones above: the members'
    // pictures are portraits and the applications' icons drawn ones (PNG files of fixtures/pictures/, the
    // portrait chosen by the name; the public accounts' icons are drawn ones in every run). False when a
    // file cannot be read.
    bool UseDemoPictures();
    // The portrait that UseDemoPictures gives `user` (empty when it cannot be read).
    static std::string DemoPicture(const std::string& user);
    // The demo's language pack "names" (fixtures/lang-names.json): the English and traditional Chinese
    // names of the applications, public accounts and tenements the fixtures name in one language. False
    // when the file cannot be read.
    bool ServeDemoNames();
    // The demo's news: an article of "公司新闻" (news@dururodi) in every account's archive, read (the
    // new-message popup keeps to the peers' messages), and its page on this server.
    void ServeDemoNews();

    // ---- pushes to `to`; false when the component is not connected. prosody hands a push to a bare JID
    // only to resources that have sent available presence; a full JID reaches its session at once.

    // "updateProperty" from the privacy service; the table of system properties takes the values too.
    bool PushUpdateProperty(const std::string& to, const Pairs& properties);
    // "doSetSupportAssociateStateMsg" from the public-account service.
    bool PushSupportAssociateState(const std::string& to, const std::string& operatorJid,
                                   const std::string& publicAccountJid, const std::string& state);
    // A public-account event element ("createPublicAccount", "asAdmin", "delPublicAccount", ...) from the
    // public-account service.
    bool PushPublicAccountEvent(const std::string& to, const std::string& event);
    // The public-account service's subscriptions: a "subscribe" to an account that "searchPublicAccount"
    // of component.json finds puts the user among its subscribers and pushes "createPublicAccount" of it to
    // the asking session (it joins the user's list); "unSubscribe" takes the user off. The bare JIDs of an
    // account's subscribers.
    std::set<std::string> PublicAccountSubscribers(const std::string& accountJid) const;
    // "doSetCustomerServiceState" from the visitor service.
    bool PushCustomerServiceState(const std::string& to, const std::string& state);

    // An application event ("createApp", "updateNotice", …) from the application service.
    bool PushAppEvent(const std::string& to, const std::string& event);
    // The "sync" of the user's personal contacts ("localContacts" of component.json, an archive of one
    // JSON file on the file service) from the privacy service; false also for a user without contacts.
    // The service answers a client's "applySync" with this push too.
    bool PushLocalContacts(const std::string& to);

    // The client pages' stand-in ("<https>/viz/client/pages", the client's [BasicInfo] ClientPagesPort
    // set to Https().Port()): a page that shows the properties it received as text; the properties
    // (decoded JSON) of every request so far, oldest first. A public account's card page
    // ("ext.publicAccount", "vcard") shows its followers and department instead, the settings' terminal
    // manager ("ext.client", "online") this device.
    std::vector<std::string> ClientPageRequests() const;
    // How many of those asked for the page `page` ("vcard", "historyMsg") of the account `account` (its
    // JID's start is enough).
    int ClientPageRequestsFor(const std::string& page, const std::string& account) const;

private:
    // The offer's elements, its package put on the file service (*url its download address).
    std::string OfferXml(const VersionOffer& offer, const std::string& redirectTo, std::string* url);
    // Start's part after the HTTPS ports are bound: their contents, prosody, the components.
    bool StartServices(std::string* error);
    void InstallAppPages();
    void InstallClientPages();
    void InstallExternalLinks();
    std::string NoticesSection(const std::optional<GroupFixture::Room>& room, const std::string& token) const;
    void InstallPasswordChange();
    static std::string PasswordPage(const std::string& account, const std::string& outcome);
    // The cloud search's results for `user` (a user part): by `scope`, "entity" (members and the user's rooms),
    // "message" (the user's messages) or "file" (the files the fixtures name); all three for another scope.
    std::string SearchPage(const std::string& user, const std::string& key, const std::string& scope) const;
    // The login window's QR code, with a button in place of the phone that confirms it (alice's ticket).
    static std::string QrLoginPage();
    // The archives of "localContacts" on the file service, and the privacy service's "applySync".
    void InstallLocalContacts(const Json::Value& contacts);
    // The files the fixtures' archives, offline files and room shares name, served as downloads.
    void ServeFixtureFiles(const Json::Value& component);
    void InstallPublicSubscriptions(const Json::Value& replies);
    // Consultations: a user's message to a public account reaches the account's support associates (its
    // agents) from the account, naming the asker ("consult"); an agent's answer ("consultResp") reaches the
    // asker from the account. Others' answers, and receipts, go no further.
    void InstallConsultations(const Json::Value& replies);
    void RelayConsultation(const TestComponent::Message& message);
    // The pictures that the fixture members' vCards name ("eimfs://file_id=avatar-<user>"): MemberPicture
    // on the file service, made when first asked for.
    void ServeOrgPictures();
    std::string PropertiesReply(const TestComponent::Request& request, const char* op) const;
    std::string SelfFile(const std::string& name) const;

    std::string m_dir;
    bool m_offlineMessages = false;
    TestCertificate m_certificate;
    std::unique_ptr<ProsodyServer> m_prosody;
    std::unique_ptr<TestComponent> m_component;
    std::vector<std::string> m_services;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    std::unique_ptr<MessageService> m_messages;
    std::unique_ptr<OfflineFileService> m_offlineFiles;
    std::unique_ptr<OrgService> m_org;
    std::unique_ptr<GroupService> m_groups;
    std::unique_ptr<CtiService> m_cti;
    std::unique_ptr<FriendService> m_friends;
    std::unique_ptr<ResourcePacks> m_packs;
    JsonRpcServer m_https;
    CorpLookupServer m_corp;
    FileService m_files;
    std::map<std::string, std::string> m_vars;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_properties;
    std::map<std::string, std::string> m_localContacts;  // user -> the archive's file id
    std::map<std::string, std::string> m_publicAccounts;  // account JID -> its element
    std::map<std::string, std::set<std::string>> m_publicSubscribers;
    std::map<std::string, std::vector<std::string>> m_supportAssociates;  // account -> agents; set in Start
    mutable std::mutex m_clientPagesMutex;
    std::vector<std::string> m_clientPages;
    RoomNotices m_notices;
    struct PublicAccountCard {
        std::string department;
        unsigned followers = 0;
    };
    std::map<std::string, PublicAccountCard> m_publicAccountCards;  // by the account's name
    std::vector<std::string> m_fixtureFileNames;                     // set in Start, read-only afterwards
    std::map<std::string, std::string> m_fixtureDigests;            // digest -> file id; set in Start, read-only
};

}  // namespace kxtest
