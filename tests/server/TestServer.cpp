/*
 * Runs a whole test company server: HTTPS services, a prosody instance and the component that
 * answers its extension requests, filled from the JSON fixtures. Start makes the certificate,
 * binds the HTTPS services and passes control to StartServices, which collects ports into m_vars,
 * substitutes them into the fixtures, installs responders and page routes, and connects the
 * component last. Open then lets the HTTPS services accept. Component responders and HTTPS page
 * handlers meet in shared members: m_mutex guards the system properties and public-account
 * subscriptions, m_clientPagesMutex the recorded page requests and the account cards. Most of the
 * remaining methods are switches and pushes a test uses after Start, and they rely on objects that
 * StartServices created.
 */
#include "tests/server/TestServer.h"

#include <gloox/tag.h>
#include <gloox/util.h>
#include <json/json.h>
#include <Poco/Base64Decoder.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/Fixtures.h"
#include "tests/server/TarGz.h"
#include "tests/support/GifBytes.h"

namespace kxtest {
namespace {

// The JSON-RPC method whose result SetXmppLoginAddress rebuilds. The same text is the key under
// "methods" in jsonrpc.json and the name given to SetResult, so the two uses have to stay equal.
constexpr const char* kServerAddrConfig = "utils.client.getServerAddrConfig";

// The keys of the "property" elements of a getSystemProperty request, in order.
std::vector<std::string> RequestedKeys(const std::string& stanza) {
    // Declared ahead of op and kept to the end of the function, because the operation's tag
    // belongs to a parsed stanza that has to stay alive while its children are read.
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(stanza, "getSystemProperty", iq);
    std::vector<std::string> keys;
    if (op) {
        // gloox gives an empty string for an attribute that is not there, so a property element
        // without a key adds an empty key. PropertiesReply looks each key up and leaves out those
        // it does not find.
        for (const gloox::Tag* p : op->findChildren("property")) keys.push_back(p->findAttribute("key"));
    }
    return keys;
}

// A client page of label and value rows in the list `listId`, the `greyed` one of each row ("first-child",
// "last-child") in grey; the properties it was asked with kept hidden.
std::string RowsPage(const std::string& listId, const std::vector<std::pair<std::string, std::string>>& rows,
                     const std::string& greyed, const std::string& shownProperties) {
    std::string items;
    // Labels and values go in as markup, unescaped. Callers therefore pass text through XmlEscaped
    // first, as the card's department and the readers' names do, or pass fixed text and numbers.
    for (const auto& [label, value] : rows) items += "<li><span>" + label + "</span><span>" + value + "</span></li>";
    // `greyed` completes a CSS selector: "first-child" gives "span:first-child" and greys the
    // label, "last-child" greys the value. `shownProperties` must be escaped by the caller too,
    // since it lands inside the pre element.
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>client page</title><style>"
           "body{margin:0;font:14px sans-serif;color:#344054}li{display:flex;justify-content:space-between;"
           "padding:10px 12px;border-bottom:1px solid #eaecf0}ul{list-style:none;margin:0;padding:0}"
           "span:" + greyed + "{color:#667085}</style></head><body><ul id=\"" + listId + "\">" + items +
           "</ul><pre id=\"properties\" hidden>" + shownProperties + "</pre></body></html>";
}

// The query parameter `name` of a request's target (its last, when repeated); empty when it has none or the
// target is no URI.
std::string QueryValue(const std::string& target, const std::string& name) {
    std::string found;
    try {
        // Each match overwrites the one before, which makes the last one win. The parameter list
        // is returned by value, so it stays alive for the loop although the URI it came from is a
        // temporary.
        for (const auto& [key, value] : Poco::URI(target).getQueryParameters())
            if (key == name) found = value;
    } catch (const std::exception&) {
    }
    return found;
}

// The fields of a posted form (its body, URL-encoded), the last of a repeated name; none when it is no form.
std::map<std::string, std::string> FormFields(const std::string& body) {
    std::map<std::string, std::string> form;
    try {
        // The body gets a "/?" in front so that the URI parser reads it as a query:
        // "account=bob&old=x" gives the two fields account and old, percent-decoded. A syntax
        // error leaves the loop by exception and the map stays empty.
        for (const auto& [key, value] : Poco::URI("/?" + body).getQueryParameters()) form[key] = value;
    } catch (const std::exception&) {
    }
    return form;
}

bool WriteFile(const std::string& file, const std::string& text) {
    // The temporary name lies beside the target, so the rename stays inside one directory and
    // replaces an earlier file of that name. The inner block ends the stream's life, which closes
    // the file before it is renamed.
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out << text;
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);  // prosody reads it at any moment: whole or not at all
    return !ec;
}

}  // namespace

// Built once, on the first call, so the returned reference stays valid. StartServices registers
// these accounts with prosody and ServeDemoNews writes to each of them. The display names given to
// FriendService and the ticket in QrLoginPage spell the same users out separately, so a new
// account has to be added there by hand if it needs them.
const std::vector<TestAccount>& TestServer::Accounts() {
    static const std::vector<TestAccount> accounts = {
        {"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carol", "carol-secret"}};
    return accounts;
}

namespace {

// A file of fixtures/ (`path` relative to it); empty when it cannot be read.
std::string FixtureFile(const std::string& path) {
    // A file that cannot be opened puts the iterator at its end at once, so a missing file and an
    // empty one look the same. UseDemoPictures and ServeDemoNames take an empty result as failure;
    // StartServices stores whatever it gets.
    std::ifstream in(TestServer::FixtureDir() + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PictureFile(const std::string& name) { return FixtureFile("pictures/" + name); }

}  // namespace

std::string TestServer::FixtureDir() { return std::string(KX_TEST_SERVER_DIR) + "/fixtures"; }

TestServer::TestServer(std::string dir) : m_dir(std::move(dir)) {}
// Members are destroyed after this body has run, so the services whose handlers capture `this` are
// told to stop while the objects those handlers use still exist.
TestServer::~TestServer() { Stop(); }

// The certificate comes first because all three HTTPS services are started with its files. They
// are bound before StartServices, since the fixtures and prosody's options contain their ports and
// URLs. A failure returns at once and leaves the services already started to Stop, which the
// destructor calls.
bool TestServer::Start(std::string* error, const std::function<void()>& bound, bool open) {
    if (!TestCertificate::Make(m_dir, kDomain, m_certificate, error)) return false;
    std::string reason;
    // Names the last argument of the three Start calls. The services get their ports now but take
    // no connections until Open calls Accept, so no request is served while routes and fixtures
    // are still being installed.
    constexpr bool kAccepting = false;
    if (!m_https.Start(m_certificate.certFile, m_certificate.keyFile, 0, &reason, kAccepting)) {
        if (error) *error = "HTTPS server: " + reason;
        return false;
    }
    if (!m_corp.Start(m_certificate.certFile, m_certificate.keyFile, 0, &reason, kAccepting)) {
        if (error) *error = "corporate-code lookup: " + reason;
        return false;
    }
    // Must exist before the file service is given it as its root. This overload reports a failure
    // by throwing, not through `error`.
    std::filesystem::create_directories(m_dir + "/files");
    if (!m_files.Start(m_dir + "/files", m_certificate.certFile, m_certificate.keyFile, 0, &reason, kAccepting)) {
        if (error) *error = "file service: " + reason;
        return false;
    }
    // At this point the ports, URLs and certificate are known, so the callback can use
    // DescribeListeners. Describe would be too early: m_prosody and m_groups are created in
    // StartServices, further on.
    if (bound) bound();
    // Open runs after StartServices has succeeded, and is skipped when `open` is false. The caller
    // then has to call Open itself before any HTTPS request is answered.
    return StartServices(error) && (!open || Open(error));
}

// Stops at the first service that refuses, so those after it in the condition are not asked to
// accept, and `reason` is that service's own text.
bool TestServer::Open(std::string* error) {
    std::string reason;
    if (!m_https.Accept(&reason) || !m_corp.Accept(&reason) || !m_files.Accept(&reason)) {
        if (error) *error = "HTTPS services: " + reason;
        return false;
    }
    return true;
}

// The order matters. Prosody has to run before its client port can go into m_vars; m_vars has to
// be complete before a fixture is substituted; m_org has to exist before rooms are named and
// pictures served. The component connects in the last statement, so its responders are in place
// before the first request can reach them.
bool TestServer::StartServices(std::string* error) {
    // The icons of the public accounts, applications and promotions of component.json, and the tenements' of
    // the organisation; the public accounts' and the tenements' are pictures (a broken picture otherwise).
    for (const auto& [id, file] : {std::pair<const char*, const char*>{"pa-icon-1", "pa-news.png"},
                                   {"pa-icon-2", "pa-helpdesk.png"},
                                   {"pa-icon-3", "pa-canteen.png"},
                                   {"tenement-icon-1", "tenement-1.png"},
                                   {"tenement-icon-2", "tenement-2.png"},
                                   {"tenement-icon-3", "tenement-3.png"}})
        m_files.PutFile(id, PictureFile(file));
    // The applications' icons are pictures (red, blue), as a conversation's application tabs show them.
    for (int i = 1; i <= 2; ++i)
        m_files.PutFile("app-icon-" + std::to_string(i),
                        kxtest::GifBytes(48, 48, {{i == 1 ? "red" : "blue", 0}}, 0, 0, "app icon " + std::to_string(i)));
    m_files.PutFile("promo-icon-1", "promotion icon");
    // These two install routes whose handlers use m_org, m_groups and m_messages, which are
    // created further down. The handlers read the members when a request comes, not now, and HTTPS
    // does not accept requests until Open.
    InstallAppPages();
    InstallClientPages();
    const std::string componentFixtures = FixtureDir() + "/component.json";
    Json::Value component;
    if (!ReadJson(componentFixtures, component, error)) return false;
    // One list serves three purposes: the component names prosody is configured with, the
    // connections opened at the end, and, through m_services, the same connections again in
    // StartXmpp.
    std::vector<std::string> services = TestComponent::ServicesIn(componentFixtures);
    ProsodyOptions options;
    options.domain = kDomain;
    options.certificate = m_certificate;
    // The same directory SelfFile builds its paths from. It has to exist before SetSelfReply
    // writes the first reply file below.
    options.selfRepliesDir = m_dir + "/self";
    std::filesystem::create_directories(options.selfRepliesDir);
    for (const auto& a : Accounts()) options.accounts.emplace_back(a.user, a.password);
    for (const auto& s : services) options.components.push_back(s + "." + kDomain);
    options.presenceWatchers = {std::string(SubscriptionService::kService) + "." + kDomain};
    // The message service is named to prosody when the fixture lists it among its services.
    // Otherwise the option keeps its default, since no component of that name would be connected.
    if (std::find(services.begin(), services.end(), MessageService::kService) != services.end())
        options.messageService = std::string(MessageService::kService) + "." + kDomain;
    GroupFixture::Options roomOptions;
    roomOptions.agentBase = AppsUrl();  // the rooms' agent pages on this server
    // Generated once and used twice: WriteMucRooms writes these rooms to the file prosody is
    // pointed at, and GroupService receives the same object later. Both sides therefore begin with
    // the same rooms, and the file has to be written before prosody starts.
    GroupFixture rooms = GroupFixture::Generate(roomOptions);
    options.chatDomain = std::string(GroupService::kService) + "." + kDomain;
    options.chatRoomService = std::string(GroupService::kComponent) + "." + kDomain;
    options.chatRoomsFile = m_dir + "/rooms.txt";
    options.chatRoomNs = std::string(kNsBase) + "/viz/chatRoom";
    if (!GroupService::WriteMucRooms(rooms, kDomain, options.chatRoomsFile)) {
        if (error) *error = "cannot write " + options.chatRoomsFile;
        return false;
    }
    // Copied into the options here, so the member has to have its value before StartServices runs.
    options.offlineMessages = m_offlineMessages;
    m_prosody = std::make_unique<ProsodyServer>(m_dir);
    if (!m_prosody->Start(options)) {
        if (error) *error = m_prosody->Error();
        return false;
    }
    // The values for "${NAME}" in the fixtures. Built only now because ClientPort is asked of a
    // prosody that has started. Every Substitute call and fixture load below reads this map, so a
    // new placeholder has to be added here before it can be used.
    m_vars = {{"DOMAIN", kDomain},
              {"NS_BASE", kNsBase},
              {"XMPP_HOST", kDomain},
              {"XMPP_PORT", std::to_string(m_prosody->ClientPort())},
              {"HTTPS_PORT", std::to_string(m_https.Port())},
              {"FILE_URL", m_files.BaseUrl()},
              {"APPS_URL", AppsUrl()},
              {"FILE_TOKEN", m_files.Token()}};
    {
        // PropertiesReply reads m_properties on the component thread, and SetSystemProperty writes
        // it from the test, so each access takes this mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        const Json::Value& table = component["properties"];
        for (const auto& key : table.getMemberNames()) m_properties[key] = Substitute(table[key].asString(), m_vars);
    }
    // These replies do not go through the component: each becomes a file named after its operation
    // in the directory given to prosody above.
    for (const auto& self : component["self"]) {
        if (!SetSelfReply(self["op"].asString(), Substitute(self["result"].asString(), m_vars))) {
            if (error) *error = "cannot write the replies of " + options.selfRepliesDir;
            return false;
        }
    }
    // Only constructed here. Everything below registers responders and handlers on it; it connects
    // when Start is called at the end.
    m_component = std::make_unique<TestComponent>(kDomain, m_prosody->ComponentPort(), options.componentSecret);
    for (const char* op : {"getSystemProperty", "getSystemProperties"}) {
        // `op` points at a string literal, so capturing the pointer is enough for as long as the
        // responder lives. One function serves both operations and tells them apart by that name.
        m_component->SetResponder("ruzirezad", op, [this, op](const TestComponent::Request& request) {
            return PropertiesReply(request, op);
        });
    }
    m_subscriptions = std::make_unique<SubscriptionService>(*m_component, kNsBase);
    // The fixture holds plain user names. The contacts become addresses, "bob" turning into "bob@"
    // followed by the domain, while the account used as key stays without a domain.
    std::map<std::string, std::vector<std::string>> topContacts;
    const Json::Value& contacts = component["topContacts"];
    for (const auto& account : contacts.getMemberNames()) {
        for (const auto& contact : contacts[account]) topContacts[account].push_back(contact.asString() + "@" + kDomain);
    }
    m_subscriptions->SetTopContacts(topContacts);

    m_messages = std::make_unique<MessageService>(*m_component, kDomain, kNsBase);
    // Evaluated left to right and ended by the first failure, whose text is then in `error`. All
    // four are given m_vars, so they have to follow its construction.
    if (!m_component->LoadFixtures(componentFixtures, m_vars, error) ||
        !m_messages->Attach(component["archives"], m_vars, error) ||
        !m_https.LoadFixtures(FixtureDir() + "/jsonrpc.json", m_vars, error) ||
        !m_corp.LoadFixtures(FixtureDir() + "/corp.json", m_vars, error)) {
        return false;
    }
    m_subscriptions->Install();  // after the fixtures: the service answers from what it learns
    // The server's clock is the machine's: the stamps it puts on messages and the time it tells the
    // client must agree, or the client's own messages land on another day than those it receives.
    m_component->SetResponder("xqutils", "getTime", [](const TestComponent::Request&) {
        return "<getTime><UTC>" + UtcText(NowMs()) + "</UTC></getTime>";
    });
    InstallExternalLinks();
    InstallPasswordChange();
    // Every upload goes to a file of its own, as the company's service gives them: with one id for all, a
    // second upload would resume at the end of the first one's bytes.
    GiveNewUploadIds("kx-upload-");
    m_offlineFiles = std::make_unique<OfflineFileService>(*m_component, m_files.BaseUrl());
    m_offlineFiles->Load(component["offlineFiles"], component["roomShared"], m_vars);
    m_offlineFiles->Install();
    // Fills m_fixtureDigests, which the upload responder reads, and m_fixtureFileNames, which
    // SearchPage reads. Both are complete before the component connects and before Open.
    ServeFixtureFiles(component);
    // The callback is how the organisation service publishes a file: the bytes go to the file
    // service under the given id, and the address to download them comes back.
    m_org = std::make_unique<OrgService>(*m_component, kDomain, [this](const std::string& id, const std::string& bytes) {
        m_files.PutFile(id, bytes);
        return m_files.DownloadUrl(id, "");
    });
    m_org->Install();
    ServeOrgPictures();
    InstallLocalContacts(component["localContacts"]);
    InstallPublicSubscriptions(component["replies"]);
    InstallConsultations(component["replies"]);
    {
        // The cards are read by the client page handler under this same mutex. The key is the
        // account's name without its domain, which is what the handler cuts out of the JID before
        // it looks the card up.
        std::lock_guard<std::mutex> lock(m_clientPagesMutex);
        const Json::Value& cards = component["publicAccountCards"];
        for (const std::string& name : cards.getMemberNames())
            m_publicAccountCards[name] = {cards[name]["department"].asString(), cards[name]["followers"].asUInt()};
    }
    // Takes over the rooms written for prosody above; `rooms` must not be used after this move.
    // The service comes after m_org because naming the unnamed rooms asks it for members' names.
    m_groups = std::make_unique<GroupService>(*m_component, kDomain, options.chatRoomNs, std::move(rooms));
    m_groups->NameUnnamedRooms([this](const std::string& user) { return m_org->MemberName(user); });
    m_groups->Install();
    m_packs = std::make_unique<ResourcePacks>(*m_component, m_files, m_https);
    m_packs->Install();
    m_cti = std::make_unique<CtiService>(*m_component, kDomain, std::string(kNsBase) + "/viz/cti");
    m_cti->Install();
    // Lets the CTI service create chat rooms through the group service. m_groups already exists
    // here, and is read each time a room is made.
    m_cti->SetRoomMaker([this](const std::string& id, const std::string& subject, const std::vector<std::string>& users) {
        m_groups->AddRoom(id, subject, users);
    });
    m_friends = std::make_unique<FriendService>(
        *m_component, kDomain, std::map<std::string, std::string>{{"alice", "Alice Liddell"}, {"bob", "鲍勃"}, {"carol", "卡罗尔"}});
    m_friends->Install();
    // Kept so that StartXmpp can reconnect the same services without reading the fixture again.
    m_services = services;
    return m_component->Start(services, error);
}

// Takes down the XMPP side alone; the HTTPS services keep their ports and go on answering. The
// component goes first because it is a client of prosody. Neither object is destroyed, so replies
// and responders survive for StartXmpp.
void TestServer::StopXmpp() {
    if (m_component) m_component->Stop();
    if (m_prosody) m_prosody->Stop();
}

// The reverse order of StopXmpp: prosody has to be up before the component can connect to it.
// Without an earlier StartServices there is nothing to restart, and the result is false with
// `error` left as it was.
bool TestServer::StartXmpp(std::string* error) {
    if (!m_prosody || !m_component) return false;
    if (!m_prosody->Restart()) {
        if (error) *error = m_prosody->Error();
        return false;
    }
    return m_component->Start(m_services, error);
}

void TestServer::InstallClientPages() {
    // One route serves all client pages. The `properties` parameter is decoded into JSON,
    // recorded, and then compared with each known service and action key in turn. The first match
    // fills the response and returns; whatever matches none falls through to the generic page at
    // the end.
    m_https.Route("/viz/client/pages", [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& r) {
        std::string properties;
        try {
            for (const auto& [name, value] : Poco::URI(request.target).getQueryParameters())
                if (name == "properties") {
                    // base64url without padding
                    std::string plain = value;
                    // Maps the two characters in which base64url differs back to those the decoder
                    // knows.
                    for (char& c : plain) c = c == '-' ? '+' : c == '_' ? '/' : c;
                    // Restores the padding to a multiple of four: 6 characters give (4 - 2) % 4 =
                    // 2 signs, while 8 give (4 - 0) % 4 = 0. Without the outer modulo a complete
                    // text would get four signs too many.
                    plain.append((4 - plain.size() % 4) % 4, '=');
                    std::istringstream in(plain);
                    Poco::Base64Decoder decoder(in);
                    properties.assign(std::istreambuf_iterator<char>(decoder), {});
                }
        } catch (const std::exception&) {
            // This text takes the place of the properties in the record and on the page. It is no
            // JSON, so the request ends at the generic page.
            properties = "(unreadable)";
        }
        {
            // Recorded before a page is chosen, so ClientPageRequests also lists requests that
            // were unreadable or matched no known page. The lock covers the push alone.
            std::lock_guard<std::mutex> lock(m_clientPagesMutex);
            m_clientPages.push_back(properties);
        }
        std::string shown;
        // Escapes what matters inside element text, which is where each page puts it. Quotes are
        // left alone, so this string must not be used in an attribute.
        for (char c : properties) shown += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : std::string(1, c);
        // a public account's card: its followers and department (component.json "publicAccountCards")
        Json::Value asked;
        std::istringstream in(properties);
        // The type check has to come before the member lookups, since jsoncpp's operator[] with a
        // name is meant for objects. The branches below repeat it for the same reason.
        if (Json::parseFromStream(Json::CharReaderBuilder(), in, &asked, nullptr) && asked.isObject() &&
            asked["service"].asString() == "ext.publicAccount" && asked["actionKey"].asString() == "vcard") {
            // The full JID is used for the subscribers, its part before '@' for the card. A JID
            // without '@' is used whole, as substr then takes everything.
            const std::string jid = asked["publicAccountJID"].asString();
            PublicAccountCard card;
            {
                // Released before PublicAccountSubscribers takes m_mutex, so the two locks are not
                // nested here. An account without a card keeps the default one.
                std::lock_guard<std::mutex> lock(m_clientPagesMutex);
                auto it = m_publicAccountCards.find(jid.substr(0, jid.find('@')));
                if (it != m_publicAccountCards.end()) card = it->second;
            }
            // The fixture's number is a base to which those who subscribed during this run are
            // added: 12 in the fixture and one subscriber give 13. Subscribing or unsubscribing
            // therefore shows when the page is next loaded.
            const std::size_t followers = card.followers + PublicAccountSubscribers(jid).size();
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            r.body = RowsPage("card", {{"关注人数", std::to_string(followers)}, {"所属部门", XmlEscaped(card.department)}},
                              "first-child", shown);
            return;
        }
        // the settings' terminal manager: the devices signed in, this one
        if (asked.isObject() && asked["service"].asString() == "ext.client" && asked["actionKey"].asString() == "online") {
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            r.body = RowsPage("devices", {{"Linux 桌面", "当前设备 · 在线"}}, "last-child", shown);
            return;
        }
        // the settings' "修改密码": the account's password changed on the server (PasswordPage)
        if (asked.isObject() && asked["actionKey"].asString() == "showResetPwdPage") {
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            // The account comes from the request's searchKey and travels on in the form's hidden
            // field. The form is posted to the route of InstallPasswordChange, not back to this
            // one.
            r.body = PasswordPage(asked["searchKey"].asString(), "");
            return;
        }
        // a sent message's read state (its unread mark's page): its recipient, read or not
        if (asked.isObject() && asked["service"].asString() == "ext.utils" && asked["actionKey"].asString() == "archiveDetail") {
            std::vector<std::pair<std::string, std::string>> rows;
            // Falls back to the user name when the organisation has no name for it, and escapes
            // the result because RowsPage inserts it as markup.
            const auto named = [this](const std::string& user) {
                const std::string name = m_org->MemberName(user);
                return XmlEscaped(name.empty() ? user : name);
            };
            const auto delivery = m_messages->DeliveryOf(asked["messageId"].asString());
            const auto userOf = [](const std::string& jid) { return jid.substr(0, jid.find('@')); };
            // Three cases: no record of the message, a message to a room, and one to a person. A
            // recipient counts as a room when rebuilding a room address from its user part gives
            // the same JID back. The member list holds user names, so the sender is cut down to
            // its user part before it is left out.
            if (!delivery) {
                rows.push_back({"没有这条消息的记录", ""});
            } else if (delivery->recipient == m_groups->RoomJid(userOf(delivery->recipient))) {
                // a room keeps no reads: its members but the sender, unread
                for (const auto& room : m_groups->Snapshot().rooms)
                    if (room.id == userOf(delivery->recipient))
                        for (const std::string& member : room.members)
                            if (member != userOf(delivery->sender)) rows.push_back({named(member), "未读"});
            } else {
                // A message to one person gives a single row, and its state is taken from the
                // recorded delivery.
                rows.push_back({named(userOf(delivery->recipient)), delivery->read ? "已读" : "未读"});
            }
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            r.body = RowsPage("readers", rows, "last-child", shown);
            return;
        }
        // the login window's QR code: no phone scans it here, so the page's button stands in for the phone's
        // confirmation and hands the login page alice's ticket ("utils.client.ssoLogin" in jsonrpc.json)
        if (asked.isObject() && asked["service"].asString() == "ext.sso.qrCode" && asked["actionKey"].asString() == "showQrCode") {
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            r.body = QrLoginPage();
            return;
        }
        // the main search's cloud search: the identity names the searcher ("<user>-identity")
        if (asked.isObject() && asked["service"].asString() == "ext.utils" && asked["actionKey"].asString() == "search") {
            // "alice-identity" is cut at position 5 and gives "alice". Without that suffix the
            // user is empty, and SearchPage then leaves out the messages and finds no room with
            // that user as a member.
            const std::string identity = QueryValue(request.target, "userIdentify");
            const std::size_t dash = identity.rfind("-identity");
            r.headers["Content-Type"] = "text/html; charset=utf-8";
            r.body = SearchPage(dash == std::string::npos ? std::string() : identity.substr(0, dash), asked["searchKey"].asString(),
                                asked["scope"].asString());
            return;
        }
        // As the customer-service visitor search, it asks the client to open a visitor's dialog ("OnOpenDialog"
        // with the dialog's JSON) through the window's binding.
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        // Reached by everything the branches above did not take, including properties that are no
        // JSON. The script calls window.supportSearch only if the window has that binding, so the
        // page also loads without it.
        r.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>client page</title></head>"
                 "<body style=\"font:14px sans-serif;margin:12px\"><h3>client page</h3><pre id=\"properties\">" +
                 shown +
                 "</pre><ul><li><button id='visitor1' style='padding:8px 16px' onclick=\"if (window.supportSearch) "
                 "window.supportSearch.OnOpenDialog(JSON.stringify({type:4,id:'visitor1'}))\">访客 visitor1</button></li></ul>"
                 "<script>if (window.supportSearch) window.supportSearch.OnPageLoaded();</script></body></html>";
    });
}

// Returns a page that stands alone. Its button posts a message with the method name and ticket to
// the parent window, so it has an effect only where the embedding page listens for such messages.
std::string TestServer::QrLoginPage() {
    // a fixed pattern in the look of a QR code (21 modules a side, its three finder squares)
    std::string modules;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            // Gives -1 outside the 7 by 7 square that starts at (fx, fy), 1 for a dark module and
            // 0 for a light one. Dark are the outer ring and the 3 by 3 centre: in the first
            // square (0,0) and (3,3) give 1, and (1,1) gives 0.
            const auto finder = [&](int fx, int fy) {
                const int dx = x - fx, dy = y - fy;
                if (dx < 0 || dy < 0 || dx > 6 || dy > 6) return -1;
                return (dx == 0 || dy == 0 || dx == 6 || dy == 6 || (dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4)) ? 1 : 0;
            };
            // The three squares do not overlap, so at most one of the values is not negative and
            // the maximum picks it. A light finder module gives 0, which must stay distinct from
            // -1, or the filler pattern would be drawn into it.
            int on = std::max({finder(0, 0), finder(14, 0), finder(0, 14)});
            // Fills the rest by a fixed rule, so the picture is the same each time: (8,0) gives 56
            // % 5 = 1 and is dark, (9,0) gives 63 % 5 = 3 and stays light.
            if (on < 0) on = ((x * 7 + y * 13 + x * y) % 5) < 2;
            if (on > 0) modules += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) + "' width='1' height='1'/>";
        }
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>扫码登录</title><style>"
           "body{margin:0;padding:12px;font:13px sans-serif;color:#344054;text-align:center}"
           "svg{width:150px;height:150px;background:#fff;padding:6px;border:1px solid #eaecf0;border-radius:8px}"
           "p{margin:10px 0}button{padding:6px 14px;border:0;border-radius:6px;background:#2d7ff9;color:#fff}"
           "</style></head><body><svg viewBox='0 0 21 21' shape-rendering='crispEdges'>" + modules +
           "</svg><p>请使用手机客户端扫码登录</p><button id=\"confirm\" onclick=\"window.parent.postMessage("
           "{method:'ssoLogin',params:{ticket:'alice-ticket'}},'*')\">手机已确认（alice）</button></body></html>";
}

// Builds up to three sections, for people and rooms, messages, and files, and returns them as one
// page. An empty key skips all three and gives the page that says nothing was found.
std::string TestServer::SearchPage(const std::string& user, const std::string& key, const std::string& scope) const {
    constexpr std::size_t kMost = 50;  // results a section shows
    // A scope that is empty or not one of the three known ones searches everything, so an
    // unexpected value widens the search and does not empty it.
    const bool all = scope != "entity" && scope != "message" && scope != "file";
    std::string sections;
    // Adds nothing for an empty list, not even the heading. The check for an empty `sections` at
    // the end relies on this to know that nothing was found. Rows must arrive escaped.
    const auto section = [&](const char* id, const char* title, const std::vector<std::pair<std::string, std::string>>& rows) {
        if (rows.empty()) return;
        sections += std::string("<h2>") + title + "</h2><ul id=\"" + id + "\">";
        for (const auto& [main, side] : rows) sections += "<li><span>" + main + "</span><span>" + side + "</span></li>";
        sections += "</ul>";
    };
    if (!key.empty() && (all || scope == "entity")) {
        std::vector<std::pair<std::string, std::string>> rows;
        const OrgFixture org = m_org->Snapshot();
        for (const OrgFixture::Member& m : org.members) {
            // Members and rooms share one list and so one limit: when 50 members match, the loop
            // over the rooms ends at once and no room is shown.
            if (rows.size() == kMost) break;
            // Members marked as deleted, and those without a name to show, are left out even if
            // another field of theirs would match.
            if (m.status == "delete" || m.name.empty()) continue;
            // A match in any of the five fields is enough, but the row shows the name and the
            // user, so a hit may come from text that is not visible on the page.
            if (ContainsFolded(m.name, key) || ContainsFolded(m.englishName, key) || ContainsFolded(m.user, key) ||
                ContainsFolded(m.fullPy, key) || ContainsFolded(m.shortPy, key))
                rows.push_back({XmlEscaped(m.name), XmlEscaped(m.user)});
        }
        for (const auto& room : m_groups->Snapshot().rooms) {
            if (rows.size() == kMost) break;
            // Rooms are found for their own members alone, so one searcher does not see the rooms
            // of others.
            if (std::find(room.members.begin(), room.members.end(), user) != room.members.end() && ContainsFolded(room.subject, key))
                rows.push_back({XmlEscaped(room.subject), "群组"});
        }
        section("entities", "联系人与群组", rows);
    }
    // Messages need a known searcher because the search runs over that user's own JID. People and
    // files are found without one.
    if (!key.empty() && !user.empty() && (all || scope == "message")) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const MessageService::Found& f : m_messages->Search(m_org->Jid(user), key, kMost)) {
            const std::string peer = f.peer.substr(0, f.peer.find('@'));
            const std::string name = m_org->MemberName(peer);
            rows.push_back({XmlEscaped(f.text), XmlEscaped(name.empty() ? peer : name)});
        }
        section("messages", "聊天记录", rows);
    }
    if (!key.empty() && (all || scope == "file")) {
        std::vector<std::pair<std::string, std::string>> rows;
        // The names were collected once each by ServeFixtureFiles, so a file name used by several
        // fixtures gives one row.
        for (const std::string& name : m_fixtureFileNames)
            if (rows.size() < kMost && ContainsFolded(name, key)) rows.push_back({XmlEscaped(name), "文件"});
        section("files", "文件", rows);
    }
    if (sections.empty()) sections = "<p id=\"none\">没有找到与“" + XmlEscaped(key) + "”相关的结果</p>";
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>搜索</title><style>"
           "body{margin:0;font:14px sans-serif;color:#344054}h2{margin:12px 12px 4px;font-size:13px;color:#667085}"
           "ul{list-style:none;margin:0;padding:0}li{display:flex;justify-content:space-between;gap:12px;padding:10px 12px;"
           "border-bottom:1px solid #eaecf0}li span:first-child{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}"
           "li span:last-child{flex:none;color:#667085}#none{margin:24px 12px;color:#667085;text-align:center}</style></head><body>" +
           sections + "</body></html>";
}

// A form for a new password of `account` (its old one asked too), with `outcome` above it when not empty.
std::string TestServer::PasswordPage(const std::string& account, const std::string& outcome) {
    // `outcome` is inserted as markup, so callers pass a finished element or nothing, while the
    // account is escaped because it sits in an attribute. The password fields come back empty each
    // time; what was typed before is not repeated.
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>修改密码</title><style>"
           "body{margin:0;padding:20px 24px;font:14px sans-serif;color:#1d2939}h1{font-size:18px}"
           "input{width:240px;padding:6px;border:1px solid #d0d5dd;border-radius:6px}"
           "button{padding:6px 18px;border:0;border-radius:6px;background:#2d7ff9;color:#fff}"
           "#outcome{color:#b42318}#outcome.done{color:#027a48}</style></head><body><h1>修改密码</h1>" +
           outcome + "<form id=\"form\" method=\"post\" action=\"/viz/client/password\">"
           "<input type=\"hidden\" name=\"account\" value=\"" + XmlEscaped(account) + "\">"
           "<p><label>原密码<br><input type=\"password\" name=\"old\" id=\"old\"></label></p>"
           "<p><label>新密码（至少 6 位）<br><input type=\"password\" name=\"new\" id=\"new\"></label></p>"
           "<p><label>确认新密码<br><input type=\"password\" name=\"confirm\" id=\"confirm\"></label></p>"
           "<p><button id=\"save\">确定</button></p></form></body></html>";
}

// The password form's post: the old password must be the account's, the new one at least 6 characters,
// without control characters, and typed twice alike; then prosody takes it at the account's next sign-in.
void TestServer::InstallPasswordChange() {
    // A refused post gets the form again with the reason above it. A successful one gets a short
    // page without a form.
    m_https.Route("/viz/client/password", [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& r) {
        std::map<std::string, std::string> form = FormFields(request.body);
        // The reference stays valid while form["old"] and the others are looked up: those lookups
        // may insert missing fields as empty strings, and inserting into a std::map does not move
        // its elements.
        const std::string& account = form["account"];
        // why the posted form is refused; empty once the password is changed
        const auto refusal = [&]() -> std::string {
            // The checks run in the order a user would meet them, and the first failure decides
            // the text. An account without a password gets the same answer as a wrong old
            // password. The character test below casts to unsigned first, so that the bytes of a
            // UTF-8 character, 0x80 and above, do not count as control characters.
            const std::string current = m_prosody->Password(account);
            const std::string& password = form["new"];
            if (current.empty() || form["old"] != current) return "原密码不正确。";
            if (password.size() < 6) return "新密码至少 6 位。";
            // a control character no sign-in takes (SASLprep)
            if (std::any_of(password.begin(), password.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                return "新密码含有不能用的字符。";
            if (password != form["confirm"]) return "两次输入的新密码不一致。";
            // The one step that changes something, so it comes after all the checks. A failure to
            // store is reported like the other refusals, and the caller shows the form again.
            if (!m_prosody->SetPassword(account, password)) return "密码未能修改，请稍后再试。";
            return std::string();
        };
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        std::string outcome;
        // Any other method skips the check and gets the plain form, so opening the address changes
        // nothing.
        if (request.method == "POST") {
            const std::string why = refusal();
            if (why.empty()) {
                r.body = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>修改密码</title></head>"
                         "<body style=\"padding:20px 24px;font:14px sans-serif;color:#027a48\"><p id=\"outcome\" class=\"done\">"
                         "密码已修改，下次登录请使用新密码。</p></body></html>";
                return;
            }
            outcome = "<p id=\"outcome\">" + why + "</p>";
        }
        r.body = PasswordPage(account, outcome);
    });
}

// Returns a copy made under the lock, so a test can walk through it while further pages are being
// requested.
std::vector<std::string> TestServer::ClientPageRequests() const {
    std::lock_guard<std::mutex> lock(m_clientPagesMutex);
    return m_clientPages;
}

int TestServer::ClientPageRequestsFor(const std::string& page, const std::string& account) const {
    // The quotes make the page match a whole JSON string: "search" is not found inside
    // "searchKey". The account is looked for as plain text anywhere in the properties, because it
    // can be part of a longer JID.
    const std::string quoted = "\"" + page + "\"";
    std::lock_guard<std::mutex> lock(m_clientPagesMutex);
    return static_cast<int>(std::count_if(m_clientPages.begin(), m_clientPages.end(), [&](const std::string& asked) {
        return asked.find(quoted) != std::string::npos && asked.find(account) != std::string::npos;
    }));
}

// Each with bytes of its size (a line naming it, repeated): a file of the history saves as a new one does.
void TestServer::ServeFixtureFiles(const Json::Value& component) {
    const auto serve = [this](const std::string& id, long long size, const std::string& name) {
        // Skips entries that cannot be served: without an id, without a positive size, or above 1
        // MiB (1 << 20 = 1048576 bytes; that size itself is still served). A skipped file is also
        // missing from the names SearchPage looks through.
        if (id.empty() || size <= 0 || size > (1 << 20)) return;
        const std::string line = name + " of the test company server\n";
        // Whole lines are added until the size is reached and the rest is cut off. For "a.txt" a
        // line has 33 bytes, so a size of 50 takes two lines, 66 bytes, cut back to 50. The line
        // is never empty, so the loop ends.
        std::string bytes;
        while (static_cast<long long>(bytes.size()) < size) bytes += line;
        bytes.resize(static_cast<std::size_t>(size));
        m_files.PutFile(id, bytes);
        // Two files of one name are both served, each under its own id; only the name is kept
        // once.
        if (std::find(m_fixtureFileNames.begin(), m_fixtureFileNames.end(), name) == m_fixtureFileNames.end())
            m_fixtureFileNames.push_back(name);
    };
    for (const char* list : {"offlineFiles", "roomShared"})
        for (const auto& f : component[list]) serve(f["id"].asString(), f["size"].asInt64(), f["name"].asString());
    for (const auto& a : component["archives"]) {
        // The archive is text with placeholders, so it is substituted before it is parsed. An
        // archive that gives no tree, or has no content element, is passed over without an error.
        const std::unique_ptr<gloox::Tag> archive = ParseXml(Substitute(a["archive"].asString(), m_vars));
        const gloox::Tag* content = archive ? archive->findChild("content") : nullptr;
        for (const char* kind : {"file", "chatRoomShared"}) {
            const gloox::Tag* f = content ? content->findChild(kind) : nullptr;
            if (!f) continue;
            // atoll gives 0 for a missing or non-numeric size, and `serve` then skips the file.
            serve(f->findAttribute("id"), std::atoll(f->findAttribute("size").c_str()), f->findAttribute("name"));
            const std::string& digest = f->findAttribute("digest");
            // Lets GiveNewUploadIds recognise a file by its digest. The entry is made even when
            // `serve` skipped the file; the upload responder asks the file service whether it
            // holds the bytes before it relies on this.
            if (!digest.empty()) m_fixtureDigests[digest] = f->findAttribute("id");
        }
    }
}

void TestServer::InstallAppPages() {
    const std::string silent = "/apps/silent";
    m_https.Route(silent, [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "application/json";
        r.body = R"json({"code":0,"message":"已完成","message_zh-TW":"已完成(tw)","message_en-US":"done","command":"refresh"})json";
    });
    // Makes a handler for a redirect. Status and location are captured by value because the
    // handler lives on after this function has returned.
    const auto redirect = [](int status, std::string location) {
        return [status, location](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
            r.status = status;
            r.headers["Location"] = location;
        };
    };
    m_https.Route(silent + "/moved", redirect(301, silent));
    // The location is relative, so it resolves against /apps/silent/found to /apps/silent/moved,
    // which redirects again to /apps/silent. Following it therefore takes two steps.
    m_https.Route(silent + "/found", redirect(302, "moved"));
    m_https.Route(silent + "/seeother", redirect(303, AppsUrl() + "/silent"));
    m_https.Route(silent + "/temporary", redirect(307, silent));
    // Points at itself, so a client that follows redirects gets out only through a limit of its
    // own.
    m_https.Route(silent + "/loop", redirect(302, silent + "/loop"));
    // Leads from https to plain http on the same port, for a client that has to decide whether to
    // follow such a change of scheme.
    m_https.Route(silent + "/plain", redirect(302, "http://localhost:" + std::to_string(m_https.Port()) + silent));
    // Answers successfully, but with a body that is not JSON, for a caller that expects the object
    // /apps/silent returns.
    m_https.Route(silent + "/text", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.body = "<html><body>not JSON</body></html>";
    });

    std::ifstream in(FixtureDir() + "/oa.html", std::ios::binary);
    // Read once, when the routes are installed, so a change to the file shows after the next
    // start. The shared pointer lets copies of the handler use the one text. If the file is
    // missing the page is empty.
    auto oa = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_https.Route("/apps/oa", [oa](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body = *oa;
    });
    m_https.Route("/apps/oa/notice", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'><title>公告</title></head>"
                 "<body style='font:14px sans-serif;padding:24px'><h1>公告</h1><p>本周五下午三点全员会议。</p></body></html>";
    });
    // A conversation's "发起审批" (the approval application's extension): a request form, sent on the page.
    m_https.Route("/apps/oa/approve", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        // The submit handler shows the confirmation, hides the form and returns false, which keeps
        // the browser from posting. No route receives the request, and nothing of it is stored.
        r.body = "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'><title>发起审批</title></head>"
                 "<body style='font:14px sans-serif;padding:24px;color:#1d2939'><h1 style='font-size:18px'>发起审批</h1>"
                 "<form id='form' onsubmit=\"document.getElementById('sent').hidden = false; this.hidden = true; return false;\">"
                 "<p><label>类型 <select id='kind'><option>请假</option><option>报销</option><option>出差</option></select></label></p>"
                 "<p><label>事由<br><textarea id='reason' rows='4' cols='40'></textarea></label></p>"
                 "<p><button id='send' style='padding:6px 16px;border:0;border-radius:6px;background:#2d7ff9;color:#fff'>"
                 "提交</button></p></form><p id='sent' hidden>已提交，等待审批。</p></body></html>";
    });
    // A chat room's agent page (the rooms with an agent name it as their card): the room it was asked for,
    // its description and its members, the owner first.
    m_https.Route("/apps/agent", [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& r) {
        const std::string id = QueryValue(request.target, "room");
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        std::string about = "没有这个群。", members;
        // This route is installed before m_groups exists, hence the test. An empty, unknown or not
        // yet available room all end at the text set just above.
        if (const std::optional<GroupFixture::Room> room = m_groups ? m_groups->FindRoom(id) : std::nullopt) {
            // Counts all members, although the list below stops after 100.
            about = XmlEscaped(room->subject) + " · " + std::to_string(room->members.size()) + " 位成员";
            // `about` is inserted into a paragraph, so the description closes that paragraph and
            // opens a second one, which the page's own closing tag then ends.
            if (!room->description.empty()) about += "</p><p class='about'>" + XmlEscaped(room->description);
            constexpr std::size_t kShown = 100;
            for (std::size_t i = 0; i < room->members.size() && i < kShown; ++i) {
                const std::string& user = room->members[i];
                // The name falls back to the user name when the organisation knows none. The badge
                // is decided separately, by comparing the user with the room's admin.
                const std::string name = m_org ? m_org->MemberName(user) : std::string();
                members += "<li>" + XmlEscaped(name.empty() ? user : name) +
                           (user == room->admin ? "<span>群主</span>" : "") + "</li>";
            }
        }
        r.body = "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'><title>群助手</title><style>"
                 "body{margin:0;padding:24px;font:14px sans-serif;color:#1d2939}h1{margin:0 0 6px;font-size:20px}"
                 ".about{margin:4px 0;color:#667085}ul{list-style:none;margin:16px 0 0;padding:0}"
                 "li{padding:8px 0;border-bottom:1px solid #eaecf0}li span{margin-left:8px;padding:1px 6px;"
                 "border-radius:4px;background:#e4ecfd;color:#2d7ff9;font-size:12px}</style></head><body>"
                 "<h1>群助手</h1><p id='room' class='about' data-room='" + XmlEscaped(id) + "'>" + about +
                 "</p><ul id='members'>" + members + "</ul></body></html>";
    });
    m_https.Route("/apps/oa/approval.pdf", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "application/pdf";
        r.headers["Content-Disposition"] = "attachment; filename=\"approval.pdf\"";
        // The header line has 9 bytes, newline included, so the filler brings the body to exactly
        // kOaDownloadBytes. That constant must not be below 9.
        r.body = "%PDF-1.4\n" + std::string(kOaDownloadBytes - 9, 'x');
    });
}

// The pages that live outside the client ("externalLink", "externalLinkCMS" of xqutils, asked for by their
// action key): one page of this server each, its title what the key stands for, with the item it was asked
// for (a chat room, a visitor, a company, a public account). A key it does not know gets an error.
void TestServer::InstallExternalLinks() {
    // Both the responder and the page route use this table, so a key is either known to both or to
    // neither. It is static, which lets the lambdas use it without capturing it.
    static const std::map<std::string, std::string> kTitles = {
        {"login", "管理后台"},           {"publicAccountPushNewsPage", "公众号消息"}, {"orgManage", "组织管理"},
        {"registerTenement", "创建企业"}, {"unRegisterTenement", "解散企业"},         {"externalAppPage", "应用中心"},
        {"systemHelpPage", "帮助中心"},   {"notifications", "群公告"},                {"showDetail", "访客详情"}};
    const auto link = [this](const TestComponent::Request& request) {
        std::unique_ptr<gloox::Tag> iq;
        const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
        // A request that cannot be read, or has no actionKey, gives an empty key. The table has no
        // empty key, so such a request is answered with the error below.
        const std::string key = op && op->findChild("actionKey") ? op->findChild("actionKey")->cdata() : std::string();
        if (!kTitles.count(key)) return std::string("<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
        std::string item;
        // `op` needs no test here: a known key can only have come from it. If several of these
        // children are present, the last one in the list gives the item.
        for (const char* name : {"chatRoomJID", "visitorJID", "tenementId", "publicAccountId"})
            if (const gloox::Tag* child = op->findChild(name)) item = child->cdata();
        std::string url;
        // The item may contain characters that would end or split a query parameter, so these are
        // encoded as well: "a&b" becomes "a%26b". Up to the assignment below, `url` holds nothing
        // but the encoded key.
        Poco::URI::encode(key, "", url);
        std::string itemQuery;
        Poco::URI::encode(item, "&=+#", itemQuery);
        url = "https://localhost:" + std::to_string(m_https.Port()) + "/viz/links?key=" + url + "&item=" + itemQuery;
        // a room's notices page knows who opened it: its owner may post there
        if (key == "notifications" && !item.empty())
            url += "&t=" +
                   m_notices.Issue(request.from.substr(0, request.from.find('@')), item.substr(0, item.find('@')));
        // The address joins its parameters with '&', which must be escaped to stand in element
        // text. The element is named after the request's own operation, as one function answers
        // both.
        return "<" + request.op + "><url>" + XmlEscaped(url) + "</url></" + request.op + ">";
    };
    for (const char* op : {"externalLink", "externalLinkCMS"}) m_component->SetResponder("xqutils", op, link);
    m_https.Route("/viz/links", [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& r) {
        const std::string key = QueryValue(request.target, "key"), item = QueryValue(request.target, "item");
        const auto title = kTitles.find(key);
        // The key comes from the address, which anyone can type, so it is looked up again. An
        // unknown one gets the status alone.
        if (title == kTitles.end()) {
            r.status = 404;
            return;
        }
        // a room is named by its name, and a person by theirs, where the server knows them
        std::string shown = item;
        // An item is taken as a room by the service part of its JID, and as a person if it equals
        // the JID the organisation builds for that user. In all other cases, and for a room
        // without a subject, the item itself is shown.
        const std::string user = item.substr(0, item.find('@'));
        const bool roomItem = m_groups && item.find("@xqconference.") != std::string::npos;
        const std::optional<GroupFixture::Room> room = roomItem ? m_groups->FindRoom(user) : std::nullopt;
        const std::string name = !roomItem && m_org && item == m_org->Jid(user) ? m_org->MemberName(user) : std::string();
        if (room) shown = room->subject.empty() ? item : room->subject;
        else if (!name.empty()) shown = name;
        // Only the notices page gets this section. The token is passed on as it came;
        // NoticesSection decides whether it allows posting.
        const std::string notices = key == "notifications" ? NoticesSection(room, QueryValue(request.target, "t")) : "";
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'><title>" + title->second +
                 "</title></head><body style='font:14px sans-serif;padding:24px;color:#344054'><h1>" + title->second +
                 "</h1><p id='item' style='color:#667085' data-item='" + XmlEscaped(item) + "'>" + XmlEscaped(shown) +
                 "</p>" + notices + "</body></html>";
    });
    // a notice posted from the page: by the room's owner only, then back to the page
    m_https.Route("/viz/links/notice", [this](const JsonRpcServer::Request& request, JsonRpcServer::Response& r) {
        std::map<std::string, std::string> form = FormFields(request.body);
        // The room and the user are taken from what the token was issued for, not from the form,
        // so the form cannot name another room.
        const std::optional<RoomNotices::Holder> holder = m_notices.Find(form["t"]);
        const std::optional<GroupFixture::Room> room = holder && m_groups ? m_groups->FindRoom(holder->room)
                                                                          : std::nullopt;
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        // Refuses another method, an unknown token, a room that is gone and anyone but the owner.
        // `holder` may be read in the last test because a room was looked up only if there was a
        // holder.
        if (request.method != "POST" || !room || room->admin != holder->user) {
            r.status = 403;
            r.body =
                "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'></head><body>"
                "<p id='refused'>只有群主可以发布群公告。</p></body></html>";
            return;
        }
        m_notices.Add(room->id, holder->user, form["text"]);  // a blank or too long one is not kept
        std::string item, token;
        Poco::URI::encode(m_groups->RoomJid(room->id), "&=+#", item);
        Poco::URI::encode(form["t"], "&=+#", token);
        // With 303 the browser fetches the page by GET, so reloading it does not post the notice
        // again. The token goes along in the address, which is what keeps the form on the page.
        r.status = 303;
        r.headers["Location"] = "/viz/links?key=notifications&item=" + item + "&t=" + token;
    });
}

// The notices of the room newest first ("暂无群公告" without one), and the form to post one when the
// page's token is its owner's.
std::string TestServer::NoticesSection(const std::optional<GroupFixture::Room>& room, const std::string& token) const {
    std::string list;
    // Without a room the loop runs over an empty list, and the page shows the text for no notices.
    for (const RoomNotices::Notice& n : room ? m_notices.List(room->id) : std::vector<RoomNotices::Notice>{}) {
        const std::string name = m_org ? m_org->MemberName(n.user) : std::string();
        list += "<li><p class='text'>" + XmlEscaped(n.text) + "</p><p class='by'>" +
                XmlEscaped(name.empty() ? n.user : name) + " · " + n.time + "</p></li>";
    }
    std::string section = list.empty() ? "<p id='empty'>暂无群公告</p>"
                                       : "<ul id='notices' style='list-style:none;padding:0'>" + list + "</ul>";
    // The form needs a token issued for this very room to its present owner. With a token of
    // another room, or of another member, the notices are still shown, but without the form.
    const std::optional<RoomNotices::Holder> holder = m_notices.Find(token);
    if (room && holder && holder->room == room->id && holder->user == room->admin)
        section += "<form id='post' method='post' action='/viz/links/notice'><input type='hidden' name='t' value='" +
                   XmlEscaped(token) + "'><p><textarea name='text' id='text' rows='4' cols='48' maxlength='" +
                   std::to_string(RoomNotices::kMaxChars) +
                   "' placeholder='新的群公告'></textarea></p><p><button id='send' "
                   "style='padding:6px "
                   "16px;border:0;border-radius:6px;background:#2d7ff9;color:#fff'>发布</button></p></form>";
    return "<style>#notices li{padding:8px 0;border-bottom:1px solid "
           "#eaecf0}.text{margin:0;white-space:pre-wrap;color:#1d2939}"
           ".by{margin:4px 0 0;color:#98a2b3;font-size:12px}</style>" +
           section;
}

void TestServer::InstallLocalContacts(const Json::Value& contacts) {
    for (const auto& user : contacts.getMemberNames()) {
        // Each user's contacts are stored as one archive holding contacts.json, under an id made
        // from the user name. The map links the user to that id for PushLocalContacts.
        const std::string id = "contacts-" + user;
        m_files.PutPublicFile(id, TarGz({{"contacts.json", Json::writeString(Json::StreamWriterBuilder(), contacts[user])}}));
        m_localContacts[user] = id;
    }
    // The result itself is empty; the contacts' address travels in a push to the JID that asked. A
    // user without contacts in the fixture gets the empty result and no push.
    m_component->SetResponder("ruzirezad", "applySync", [this](const TestComponent::Request& request) {
        PushLocalContacts(request.from);
        return std::string("<applySync/>");
    });
}

bool TestServer::PushLocalContacts(const std::string& to) {
    // The key is the part before '@', so a full JID and a bare one find the same entry. False
    // means either that the user has no contacts here or that the push could not be made.
    const auto it = m_localContacts.find(to.substr(0, to.find('@')));
    if (it == m_localContacts.end()) return false;
    return m_component->Push("ruzirezad", to, "xq:x:localContacts",
                             "<sync><version>1</version><id>" + XmlEscaped(it->second) + "</id><downloadURL>" +
                                 XmlEscaped(m_files.DownloadUrl(it->second, "")) + "</downloadURL></sync>");
}

void TestServer::ServeOrgPictures() {
    // The pictures are made once from the members known now; someone who joins later has none
    // here. The shared pointer keeps the map alive for as long as the file service holds the
    // handler.
    auto pictures = std::make_shared<std::map<std::string, std::string>>();
    for (const OrgFixture::Member& m : m_org->Snapshot().members) {
        if (!m.avatar.empty()) (*pictures)["avatar-" + m.user] = MemberPicture(m.user);
    }
    // Asked by file id, such as "avatar-bob". An empty string is the answer for an id that has no
    // picture.
    m_files.ServeOnDemand([pictures](const std::string& id) {
        auto it = pictures->find(id);
        return it == pictures->end() ? std::string() : it->second;
    });
}

// The colour follows from the user name, so it is the same in each run: the bytes of "bob" add up
// to 307, and 307 % 3 = 1 gives lime. Reading them as unsigned char keeps bytes from 0x80 up from
// being subtracted.
std::string TestServer::MemberPicture(const std::string& user) {
    static const char* const kColours[] = {"red", "lime", "blue"};
    unsigned sum = 0;
    for (unsigned char c : user) sum += c;
    return kxtest::GifBytes(48, 48, {{kColours[sum % 3], 0}}, 0, 0, "picture of " + user);
}

std::string TestServer::DemoPicture(const std::string& user) {
    // Must match the number of portrait files, which are counted from 0: "bob" adds up to 307, and
    // 307 % 8 = 3 picks portrait-3.png. A file that is missing gives an empty string, which
    // UseDemoPictures reports.
    constexpr unsigned kPortraits = 8;
    unsigned sum = 0;
    for (unsigned char c : user) sum += c;
    return PictureFile("portrait-" + std::to_string(sum % kPortraits) + ".png");
}

// Keeps the ids of ServeOrgPictures, so addresses already handed out lead to the new pictures. It
// needs m_org and so has to follow StartServices.
bool TestServer::UseDemoPictures() {
    auto pictures = std::make_shared<std::map<std::string, std::string>>();
    for (const OrgFixture::Member& m : m_org->Snapshot().members) {
        if (m.avatar.empty()) continue;
        std::string picture = DemoPicture(m.user);
        // Returns before the new handler is set, so a missing portrait leaves the members'
        // pictures as they were.
        if (picture.empty()) return false;
        (*pictures)["avatar-" + m.user] = std::move(picture);
    }
    m_files.ServeOnDemand([pictures](const std::string& id) {
        auto it = pictures->find(id);
        return it == pictures->end() ? std::string() : it->second;
    });
    const std::pair<const char*, const char*> icons[] = {{"app-icon-1", "app-approval.png"}, {"app-icon-2", "app-mail.png"}};
    for (const auto& [id, file] : icons) {
        const std::string bytes = PictureFile(file);
        if (bytes.empty()) return false;
        m_files.PutFile(id, bytes);
    }
    return true;
}

bool TestServer::ServeDemoNames() {
    const std::string names = FixtureFile("lang-names.json");
    // An empty text means that the file is missing or has nothing in it, and the packs are left as
    // they are. m_packs exists from StartServices on.
    if (names.empty()) return false;
    m_packs->ServeLangPacks({{"names", "1", {{"names.json", names}}}});
    return true;
}

void TestServer::ServeDemoNews() {
    m_https.Route("/apps/news/2027", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body =
            "<!DOCTYPE html><html lang='zh-CN'><head><meta charset='utf-8'><title>2027 年度规划发布</title></head>"
            "<body style='font:15px/1.7 sans-serif;padding:24px 32px;color:#1d2939;max-width:720px'>"
            "<h1 style='font-size:22px'>2027 年度规划发布</h1><p style='color:#98a2b3'>公司新闻</p>"
            "<p>新一年的三件大事：统一通讯平台全面上线、欧洲分部扩编、客户服务七天二十四小时在线。</p>"
            "<p>各部门的细化目标将在下周的全员会议上介绍，欢迎在群里提出问题。</p></body></html>";
    });
    const std::string account = std::string("news@dururodi.") + kDomain;
    // Both addresses are escaped on their own because they stand in element text, while the
    // finished article is inserted into the message as markup.
    const std::string article =
        "<x xmlns='xq:x:richMsg'><item type='news'><articles><article><title>2027 年度规划发布</title>"
        "<desc>统一通讯平台全面上线、欧洲分部扩编、客户服务全天在线。</desc><url>" +
        XmlEscaped(AppsUrl() + "/news/2027") + "</url><picUrl>" + XmlEscaped(m_files.DownloadUrl("pa-icon-1", "")) +
        "</picUrl></article></articles></item></x>";
    // Each account gets its own archived message, with an id that contains the user name, stamped
    // with the time of this call. It goes into the archive and is not sent to anyone here.
    for (const TestAccount& a : Accounts()) {
        const std::string to = a.user + "@" + kDomain;
        m_messages->AddArchive(account, to,
                               "<message type='chat' id='kx-news-" + a.user + "' from='" + account + "' to='" + to +
                                   "'>" + article + "</message>",
                               NowMs(), true);
    }
}

std::vector<std::pair<std::string, std::string>> TestServer::ServeMemberAvatars(std::size_t count) {
    std::vector<std::pair<std::string, std::string>> avatars;
    const OrgFixture company = m_org->Snapshot();
    for (const OrgFixture::Member& m : company.members) {
        // Checked before a member is added, so a count of 0 gives an empty list. Fewer than
        // `count` come back when not enough members have an avatar.
        if (avatars.size() >= count) break;
        if (m.avatar.empty()) continue;
        const std::string id = "avatar-" + m.user;
        // Stores the bytes under the id the on-demand pictures use too, and returns each with the
        // member's bare address.
        m_files.PutFile(id, MemberPicture(m.user));
        avatars.emplace_back(m.user + "@" + kDomain, m_files.DownloadUrl(id, ""));
    }
    return avatars;
}

// `event` is placed inside the xqEvent element as it is, so it has to be well-formed markup with
// its text already escaped. The same holds for PushPublicAccountEvent.
bool TestServer::PushAppEvent(const std::string& to, const std::string& event) {
    return m_component->Push("raroz", to, "xq:viz:app", event);
}

bool TestServer::PushPublicAccountEvent(const std::string& to, const std::string& event) {
    return m_component->Push("dururodi", to, std::string(kNsBase) + "/viz/public", event);
}

void TestServer::InstallPublicSubscriptions(const Json::Value& replies) {
    // the accounts one may subscribe to: those the search's fixture finds
    for (const auto& reply : replies) {
        if (reply["service"].asString() != "dururodi" || reply["op"].asString() != "searchPublicAccount") continue;
        const std::unique_ptr<gloox::Tag> found = ParseXml(Substitute(reply["result"].asString(), m_vars));
        // Each account is kept as serialised text, since the parsed tree is freed at the end of
        // this round. The same text is later sent back in the createPublicAccount push.
        for (const gloox::Tag* account : found ? found->findChildren("publicAccount") : gloox::TagList())
            m_publicAccounts[account->findAttribute("jid")] = account->xml();
    }
    for (const bool subscribe : {true, false}) {
        m_component->SetResponder("dururodi", subscribe ? "subscribe" : "unSubscribe", [this, subscribe](const TestComponent::Request& request) {
            std::unique_ptr<gloox::Tag> iq;
            const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
            const gloox::Tag* account = op ? op->findChild("publicAccount") : nullptr;
            const std::string jid = account ? account->findAttribute("jid") : std::string();
            // Copied while the lock is held and used after it is released, so the push below is
            // made without holding m_mutex.
            std::string element;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto known = m_publicAccounts.find(jid);
                // An account that the search does not know, or a request without one, changes
                // nothing and still gets the ordinary empty result.
                if (known == m_publicAccounts.end()) return "<" + request.op + "/>";
                element = known->second;
                // Subscribers are kept by bare JID, so several devices of one user count once, and
                // subscribing twice changes nothing. The card page adds the size of this set to
                // its number of followers.
                if (subscribe) m_publicSubscribers[jid].insert(BareJid(request.from));
                else m_publicSubscribers[jid].erase(BareJid(request.from));
            }
            // the account joins the subscriber's list
            if (subscribe) PushPublicAccountEvent(request.from, "<createPublicAccount>" + element + "</createPublicAccount>");
            return "<" + request.op + "/>";
        });
    }
}

void TestServer::InstallConsultations(const Json::Value& replies) {
    // each account's agents: the support associates its fixture names
    for (const auto& reply : replies) {
        // Picks the fixture reply that lists the accounts, and reads the agents from the same text
        // that clients receive, so both agree on who they are.
        if (reply["service"].asString() != "dururodi" || reply["op"].asString() != "getPublicAccounts") continue;
        const std::unique_ptr<gloox::Tag> found = ParseXml(Substitute(reply["result"].asString(), m_vars));
        for (const gloox::Tag* account : found ? found->findChildren("publicAccount") : gloox::TagList())
            for (const gloox::Tag* agent : account->findChildren("supportAssociate"))
                m_supportAssociates[account->findAttribute("jid")].push_back(agent->cdata());
    }
    // The handler runs on the component thread and reads m_supportAssociates without a lock. That
    // works because the map is filled here, before the component connects, and is not changed by
    // the code that relays.
    m_component->SetMessageHandler("dururodi", [this](const TestComponent::Message& m) { RelayConsultation(m); });
}

// Stands between someone who asks a public account and the account's agents. If alice writes to an
// account with the agents bob and carol, each of them gets a copy that names her JID. Bob's reply
// carries that JID in a consultResp, and goes to alice as a message from the account.
void TestServer::RelayConsultation(const TestComponent::Message& m) {
    const std::unique_ptr<gloox::Tag> message = ParseXml(m.stanza);
    if (!message || m.type != "chat") return;
    const std::string account = BareJid(m.to), publicNs = std::string(kNsBase) + "/viz/public";
    const auto agents = m_supportAssociates.find(account);
    // An account without agents in the fixture has no one to pass the message to, so it is
    // dropped.
    if (agents == m_supportAssociates.end()) return;
    std::string content, asker;
    // the content goes on; receipts and the delay stay between client and server
    for (const gloox::Tag* child : message->children()) {
        const std::string& name = child->name();
        // The event of this namespace is an instruction to the relay: its asker is read and the
        // event is not passed on. An xqEvent of another namespace falls to the second branch and
        // counts as content.
        if (name == "xqEvent" && child->findAttribute("xmlns") == publicNs) {
            if (const gloox::Tag* answer = child->findChild("consultResp")) asker = answer->findAttribute("askerJID");
        } else if (name != "request" && name != "received" && name != "delay") {
            content += child->xml();
        }
    }
    // A stanza with nothing but receipts or the answer's marker ends here, so no empty message is
    // sent.
    if (content.empty()) return;
    // The sender is replaced by the account's bare address, while the id stays that of the
    // original message. `content` and `tail` are markup already; the other values are escaped as
    // attributes.
    const auto send = [&](const std::string& to, const std::string& tail) {
        m_component->SendRaw("dururodi", "<message type='chat' id='" + XmlEscaped(m.id) + "' from='" +
                                              XmlEscaped(account) + "' to='" + XmlEscaped(to) + "'>" + content + tail +
                                              "</message>");
    };
    const std::vector<std::string>& agentJids = agents->second;
    const std::string from = BareJid(m.from);
    const bool fromAgent = std::find(agentJids.begin(), agentJids.end(), from) != agentJids.end();
    if (!asker.empty()) {
        // an agent's answer goes to the asker from the account; no one else answers for it
        if (fromAgent) send(asker, std::string());
        return;
    }
    // Someone who is an agent does not get a copy of their own message back. The asker is named by
    // full JID, so the answer returns to the device that asked.
    for (const std::string& agent : agentJids)
        if (agent != from)
            send(agent, "<xqEvent xmlns='" + publicNs + "'><consult askerJID='" + XmlEscaped(m.from) + "'/></xqEvent>");
}

// Returns a copy made under the lock, and an empty set for an account no one has subscribed to.
std::set<std::string> TestServer::PublicAccountSubscribers(const std::string& accountJid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_publicSubscribers.find(accountJid);
    return it == m_publicSubscribers.end() ? std::set<std::string>() : it->second;
}

// The component goes before prosody, to which it is connected. Both may be missing if Start failed
// early, hence the tests. The destructor calls this again even after an explicit Stop.
void TestServer::Stop() {
    if (m_component) m_component->Stop();
    if (m_prosody) m_prosody->Stop();
    m_https.Stop();
    m_corp.Stop();
    m_files.Stop();
}

// Uses the three HTTPS services and the certificate alone, so it can be called from the `bound`
// callback of Start, before prosody runs.
std::string TestServer::DescribeListeners() const {
    std::ostringstream out;
    out << "JSON-RPC (HTTPS)     " << m_https.JsonRpcUrl() << "\n"
        << "Corp-code lookup     " << m_corp.Url() << "?corpCode=KX-TEST\n"
        << "File service         " << m_files.BaseUrl() << "  (token " << m_files.Token() << ")\n"
        << "Trusted certificate  " << m_certificate.caFile << "\n"
        << "Client settings      config/AppConfig.ini [BasicInfo] CorpLookupHost=127.0.0.1 CorpLookupPort="
        << m_corp.Port() << " ClientPagesPort=" << m_https.Port() << "\n";
    return out.str();
}

// Needs m_prosody and m_groups, so it may be called once StartServices has succeeded. Domain and
// port are printed apart from the address because the domain is a name for the test, reached at
// 127.0.0.1.
std::string TestServer::Describe() const {
    std::ostringstream out;
    out << "XMPP (TLS required)  " << kDomain << ":" << m_prosody->ClientPort() << "  (127.0.0.1)\n"
        << "Corp-code AES key    " << m_corp.Key() << "\n"
        << "Components           ";
    const auto& comps = m_prosody->Options().components;
    for (std::size_t i = 0; i < comps.size(); ++i) out << (i ? ", " : "") << comps[i];
    out << "\nChat rooms           " << m_prosody->Options().chatDomain << "  (multi-user chat, "
        << m_groups->Snapshot().rooms.size() << " rooms)";
    out << "\nAccounts             ";
    for (const auto& a : Accounts()) out << a.user << "@" << kDomain << " / " << a.password << "   ";
    out << "\nData and logs        " << m_dir << "\n";
    return out.str();
}

// ---- switches

void TestServer::SetXmppLoginAddress(const std::string& host, int port) {
    Json::Value root;
    // If the fixture cannot be read, the method returns without a message and the earlier result
    // stays in force.
    if (!ReadJson(FixtureDir() + "/jsonrpc.json", root, nullptr)) return;
    // Starts from the fixture on each call, so nothing of an earlier call is carried over.
    // Placeholders occur in strings, and values of other types are left untouched.
    Json::Value result = root["methods"][kServerAddrConfig]["result"];
    for (const auto& name : result.getMemberNames()) {
        if (result[name].isString()) result[name] = Substitute(result[name].asString(), m_vars);
    }
    // Set after the substitution, so these values replace what the fixture gave for the same
    // names.
    result["xmpp.login.ip"] = host;
    result["xmpp.login.port"] = port;
    result["viz.http.port"] = m_https.Port();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    m_https.SetResult(kServerAddrConfig, Json::writeString(writer, result));
}

// Changes what the next request for properties returns, without telling clients that are signed
// in. PushUpdateProperty does both.
void TestServer::SetSystemProperty(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_properties[key] = value;
}

std::map<std::string, std::string> TestServer::SystemProperties() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties;
}

std::string TestServer::SelfFile(const std::string& name) const { return m_dir + "/self/" + name; }

bool TestServer::SetSelfReply(const std::string& op, const std::string& payload) {
    // The file is replaced as a whole, so a changed reply takes effect without restarting prosody.
    return WriteFile(SelfFile(op + ".xml"), payload);
}

bool TestServer::DropSelfReplies(const std::string& op, bool drop) {
    // The switch is an empty file beside the reply, and the reply file is not touched, so it is
    // still there when the switch is removed. Removing a switch that is not set is no error, since
    // remove reports a missing file without setting `ec`.
    if (drop) return WriteFile(SelfFile(op + ".drop"), "");
    std::error_code ec;
    std::filesystem::remove(SelfFile(op + ".drop"), ec);
    return !ec;
}

// Replaces the reply to this operation from now on. The text is escaped here, so callers pass it
// plain.
void TestServer::ForcePasswordChange(const std::string& text) {
    m_component->SetReply(
        "ruzirezad", "isForcePwdChange",
        "<isForcePwdChange><isForce>true</isForce><text>" + XmlEscaped(text) + "</text></isForcePwdChange>");
}

void TestServer::ForceBindMobile(const std::string& text, const std::string& textTw, const std::string& textEn) {
    m_component->SetReply("ruzirezad", "isForceBindMobile",
                          "<isForceBindMobile><isForce>true</isForce><text>" + XmlEscaped(text) +
                              "</text><text_zh-TW>" + XmlEscaped(textTw) + "</text_zh-TW><text_en-US>" +
                              XmlEscaped(textEn) + "</text_en-US></isForceBindMobile>");
}

// Stores the package and returns the XML that describes it. The plain download address comes back
// through `url`, which must not be null. OfferVersion and PushVersionOffer share this, so an offer
// looks the same whether it is asked for or pushed.
std::string TestServer::OfferXml(const VersionOffer& offer, const std::string& redirectTo, std::string* url) {
    // The id follows from the version, so offering the same version again stores the new package
    // under the same address.
    const std::string id = "client-" + offer.version;
    m_files.PutPublicFile(id, offer.package);
    *url = m_files.DownloadUrl(id, "");
    // The target travels as a query parameter of the download address, encoded by Poco, and it is
    // the file service that gets to see it.
    if (!redirectTo.empty()) {
        Poco::URI redirected(*url);
        redirected.addQueryParameter("redirectTo", redirectTo);
        *url = redirected.toString();
    }
    std::string xml = "<version>" + XmlEscaped(offer.version) + "</version><downloadURL>" + XmlEscaped(*url) + "</downloadURL>";
    // An empty digest is computed from the package and so matches it. A given one is sent as it
    // is, which lets a test offer a digest that does not match, and without `withDigest` the
    // element is left out.
    if (offer.withDigest)
        xml += "<downloadSHA256>" + (offer.digest.empty() ? digesttest::Sha256Hex(offer.package) : offer.digest) +
               "</downloadSHA256>";
    xml += "<extControl>" + XmlEscaped(offer.extControl) + "</extControl><versionLog>";
    for (const std::string& line : offer.log) xml += "<item>" + XmlEscaped(line) + "</item>";
    return xml + "</versionLog>";
}

std::string TestServer::OfferVersion(const VersionOffer& offer, const std::string& redirectTo) {
    std::string url;
    m_component->SetReply("xqversion", "queryVersion",
                          "<queryVersion>" + OfferXml(offer, redirectTo, &url) + "</queryVersion>");
    return url;
}

bool TestServer::PushVersionOffer(const std::string& to, const VersionOffer& offer, const std::string& redirectTo) {
    std::string url;
    // `url` is needed for the call but not handed on; a test that wants the address gets it from
    // OfferVersion.
    const std::string event =
        "<clientVersionUpdate type='windows'>" + OfferXml(offer, redirectTo, &url) + "</clientVersionUpdate>";
    return m_component->Push("xqversion", to, std::string(kNsBase) + "/viz/version", event);
}

void TestServer::GiveNewUploadIds(const std::string& prefix) {
    // Shared by all copies of the responder, so ids do not repeat even if the function object is
    // copied. A further call to GiveNewUploadIds starts again at 1, and needs another prefix for
    // its ids to be new.
    auto count = std::make_shared<std::atomic<int>>(0);
    const std::string base = m_files.BaseUrl();
    m_component->SetResponder("zadoz", "appFileUpload", [this, count, base, prefix](const TestComponent::Request& r) {
        std::unique_ptr<gloox::Tag> iq;
        const gloox::Tag* op = RequestOperation(r.stanza, "appFileUpload", iq);
        const gloox::Tag* file = op ? op->findChild("file") : nullptr;
        if (file) {
            // An id in the request comes first; without one, the digest is looked up among the
            // fixture files. This is how a file already on the server is recognised.
            std::string held = file->findAttribute("id");
            if (held.empty()) {
                const auto it = m_fixtureDigests.find(file->findAttribute("digest"));
                if (it != m_fixtureDigests.end()) held = it->second;
            }
            const std::string size = file->findAttribute("size");
            // Guards the conversion: digits alone and at most 18 of them fit into 64 bits, and the
            // "0" in front turns an empty size into 0 where stoull would throw. The file service
            // then has to hold that id with that size.
            if (!held.empty() && size.find_first_not_of("0123456789") == std::string::npos && size.size() < 19 &&
                m_files.Holds(held, std::stoull("0" + size)))
                return "<appFileUpload isNeedUpload='false'><file id='" + XmlEscaped(held) + "' downloadUrl='" +
                       XmlEscaped(m_files.DownloadUrl(held, "")) + "'/></appFileUpload>";
        }
        // Counted up before use, so the first upload gets "kx-upload-1" with the prefix used in
        // StartServices. Requests without a file element get an id as well.
        const std::string id = prefix + std::to_string(++*count);
        return "<appFileUpload isNeedUpload='true'><file id='" + id + "' uploadUrl='" + base + "/upload?id=" + id +
               "' downloadUrl='" + base + "/download?id=" + id + "'/></appFileUpload>";
    });
}

std::string TestServer::PropertiesReply(const TestComponent::Request& request, const char* op) const {
    std::string body;
    // Held until the reply is complete, so it shows one state of the properties even if a test
    // changes them meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto add = [&](const std::string& key, const std::string& value) {
        body += "<property key='" + XmlEscaped(key) + "' value='" + XmlEscaped(value) + "'/>";
    };
    if (std::string(op) == "getSystemProperties") {
        for (const auto& [key, value] : m_properties) add(key, value);
    } else {
        // Follows the order of the request and leaves out unknown keys without an error. The other
        // branch lists everything in the order of the map, sorted by key.
        for (const auto& key : RequestedKeys(request.stanza)) {
            auto it = m_properties.find(key);
            if (it != m_properties.end()) add(key, it->second);
        }
    }
    return "<" + std::string(op) + ">" + body + "</" + op + ">";
}

// ---- pushes

bool TestServer::PushUpdateProperty(const std::string& to, const Pairs& properties) {
    // The values are stored before the event is sent, so a client that reacts by asking for a
    // property already gets the new one. They remain stored even if the push fails.
    std::string event = "<updateProperty>";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [key, value] : properties) {
            m_properties[key] = value;
            event += "<property key='" + XmlEscaped(key) + "' value='" + XmlEscaped(value) + "'/>";
        }
    }
    return m_component->Push("ruzirezad", to, std::string(kNsBase) + "/viz/privacy", event + "</updateProperty>");
}

bool TestServer::PushSupportAssociateState(const std::string& to, const std::string& operatorJid,
                                           const std::string& publicAccountJid, const std::string& state) {
    return m_component->Push("dururodi", to, std::string(kNsBase) + "/viz/public",
                             "<doSetSupportAssociateStateMsg><operator jid='" + XmlEscaped(operatorJid) +
                                 "'/><publicAccount jid='" + XmlEscaped(publicAccountJid) + "' state='" +
                                 XmlEscaped(state) + "'/></doSetSupportAssociateStateMsg>");
}

bool TestServer::PushCustomerServiceState(const std::string& to, const std::string& state) {
    return m_component->Push(
        "xqvisitor", to, "xq:viz:visitor",
        "<doSetCustomerServiceState><customerService state='" + XmlEscaped(state) + "'/></doSetCustomerServiceState>");
}

}  // namespace kxtest
