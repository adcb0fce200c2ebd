/*
 * Plays the organisation service for tests: it answers the client's requests from one generated
 * company and pushes change notices. Install routes the operations to Answer, which locks the
 * mutex, picks the branch by operation name and builds the XML reply. Bulky replies become JSON
 * files that Package packs, publishes and replaces by a URL. Changes raise the versions and call
 * Changed, so that later requests get new packages. The company, the package maps and the chosen
 * main tenements share the mutex; public methods that use them lock it, and the private helpers
 * expect it to be held.
 */
#include "tests/server/OrgService.h"

#include <gloox/tag.h>
#include <gloox/util.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "tests/server/Fixtures.h"
#include "tests/server/TarGz.h"

namespace kxtest {
namespace {

using Member = OrgFixture::Member;

// The 105 departments of a default tenement make three files, of 40, 40 and 25.
constexpr std::size_t kDepartmentsPerFile = 40;
// A full load of 20,000 cards is split into ten files.
constexpr std::size_t kUsersPerFile = 2000;

// A JSON string of UTF-8 text.
std::string J(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Without an "@" the whole text is returned, because find then gives npos.
std::string UserPart(const std::string& jid) { return jid.substr(0, jid.find('@')); }

// "1" becomes "2"; a text that is no number counts as 0 and becomes "1".
std::string Bump(const std::string& version) { return std::to_string(std::atoi(version.c_str()) + 1); }

// A member's user object of the package format.
std::string UserJson(const Member& m) {
    // Texts go through J, which adds the quotes and escapes; the flag "ce" is a bare JSON boolean.
    std::string out = "{\"u\":" + J(m.user) + ",\"n\":" + J(m.name) + ",\"en\":" + J(m.englishName) +
                      ",\"mV\":" + J(m.mainVersion) + ",\"a\":" + J(m.avatar) + ",\"g\":" + J(m.gender) +
                      ",\"f\":" + J(m.fullPy) + ",\"s\":" + J(m.shortPy) + ",\"sip\":" + J(m.sipAccount) +
                      ",\"m\":" + J(m.mobile) + ",\"mS\":" + J(m.mobileShow) + ",\"st\":" + J(m.status) +
                      ",\"ce\":" + (m.clientEnabled ? "true" : "false") + ",\"t\":[";
    for (std::size_t i = 0; i < m.posts.size(); ++i) {
        const OrgFixture::Post& p = m.posts[i];
        // The comma goes before every post but the first, so none trails at the end of the array.
        out += (i ? ",{\"id\":" : "{\"id\":") + J(p.tenementId) + ",\"ou\":" + J(p.orgUnit) + ",\"p\":" + J(p.position) +
               ",\"pS\":" + J(p.positionShow) + ",\"et\":" + J(p.extTelephone) + ",\"etS\":" + J(p.extTelephoneShow) +
               "}";
    }
    return out + "]}";
}

std::string UsersJson(const OrgFixture& org, const std::vector<std::size_t>& indexes) {
    std::string out;
    // Keeps the order of the indexes. An empty list gives an empty text, and the caller's brackets
    // make it a valid empty array.
    for (std::size_t i = 0; i < indexes.size(); ++i) out += (i ? "," : "") + UserJson(org.members[indexes[i]]);
    return out;
}

// <key attributes>text</key>; nothing when both are empty.
std::string Field(const std::string& key, const std::string& text, const std::string& attributes = std::string()) {
    // The text is escaped here, while the attributes are inserted as they are and must be finished
    // XML. With attributes an element appears even for an empty text, as for a mobile number with
    // its showMode.
    if (text.empty() && attributes.empty()) return std::string();
    return "<" + key + attributes + ">" + XmlEscaped(text) + "</" + key + ">";
}

// The display names ("dn") of the fields a card labels.
constexpr const char* kMobileDn = "手机";
constexpr const char* kEmailDn = "邮箱";
constexpr const char* kOrgUnitDn = "部门";
constexpr const char* kPositionDn = "职位";
constexpr const char* kExtTelephoneDn = "分机";

// A field's display name as an attribute of the field; none for an empty field.
std::string Label(const std::string& text, const char* dn) { return text.empty() ? std::string() : XmlAttribute("dn", dn); }

// The same as a meta prop of getVCardMetas.
std::string DnProp(const std::string& text, const char* dn) {
    // Empty for an empty field, which lets MetaItem leave out an item that would have no other
    // prop.
    return text.empty() ? std::string() : std::string("<prop name='dn'>") + XmlEscaped(dn) + "</prop>";
}

// One field's metas: <item id tenementId>props</item>; nothing without props.
std::string MetaItem(const std::string& key, const std::string& tenementId, const std::string& props) {
    if (props.empty()) return std::string();
    return "<item" + XmlAttribute("id", key) + XmlAttribute("tenementId", tenementId) + ">" + props + "</item>";
}

}  // namespace

// Generates nothing yet: the company is made at first use, so a test that does not ask for it does
// not pay for it.
OrgService::OrgService(TestComponent& component, std::string domain, Publish publish, OrgFixture::Options options)
    : m_component(component), m_domain(std::move(domain)), m_publish(std::move(publish)), m_options(options) {}

// An operation added to this list also needs a branch in Answer; without one it is acknowledged
// with an empty element.
void OrgService::Install() {
    for (const char* op : {"getTenements", "getTenement", "loadOrg", "getVCards", "getVCard", "getVCardMetas",
                           "updateVCard", "isChatAvailable", "getFullDepartment", "subscribeVCard", "checkPrivilege",
                           "exitTenement", "setMainCorp", "bindAuthKey"}) {
        // The responder keeps the this pointer, so the service must live as long as the component
        // may call it.
        m_component.SetResponder(kService, op, [this](const TestComponent::Request& r) { return Answer(r); });
    }
}

OrgFixture& OrgService::Org() const {
    // The caller holds the mutex, otherwise two threads could generate at once. Later calls return
    // the same company with the changes made to it.
    if (!m_org) m_org = OrgFixture::Generate(m_options);
    return *m_org;
}

// Copies the whole company, so the caller can read it without the lock; later changes do not show
// in the copy.
OrgFixture OrgService::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Org();
}

std::string OrgService::MemberName(const std::string& user) const {
    // Takes no lock here because FindMember does, and the mutex cannot be locked twice by one
    // thread. An unknown user and a member without a name both give an empty text.
    const std::optional<OrgFixture::Member> m = FindMember(user);
    return m ? m->name : std::string();
}

std::optional<OrgFixture::Member> OrgService::FindMember(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const OrgFixture::Member* m = Org().FindMember(user);
    // A copy, as a pointer into the company would be used after the lock is released.
    return m ? std::optional<OrgFixture::Member>(*m) : std::nullopt;
}

// By package id, including packages that a later change has made out of date.
std::map<std::string, std::string> OrgService::Packages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packages;
}

// Forgets which request has which URL, so the next one packs the current data under a new id. The
// URLs by id in m_packages stay.
void OrgService::Changed() { m_packageUrls.clear(); }

// ---- answers

std::string OrgService::Answer(const TestComponent::Request& request) {
    // Declared outside the branches so that it lives as long as op is used. op may be null, which
    // the branches test before they read it.
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
    const std::string& name = request.op;
    // The asker is taken from the sender's address; the branches on the asker's own data use this
    // and not a name in the request.
    const std::string user = UserPart(request.from);
    // Held to the end, also while packages are published, notices pushed and the card callback
    // run. What these call must therefore not come back to a public method that locks.
    std::lock_guard<std::mutex> lock(m_mutex);
    OrgFixture& org = Org();
    std::string body;
    if (name == "getTenements" || name == "getTenement") {
        const bool deps = op && op->findAttribute("includeDeps") == "true";
        const std::string only = op && name == "getTenement" ? op->findAttribute("id") : std::string();
        for (const OrgFixture::Tenement& t : org.tenements) {
            // The asker sees just the tenements he holds a post in; asking for another one by id
            // gives an empty reply.
            if (org.IsMemberOf(user, t.id) && (name == "getTenements" || t.id == only)) {
                body += TenementXml(t, user, deps);
                if (name == "getTenement") break;
            }
        }
    } else if (name == "loadOrg") {
        std::vector<std::string> tenements, departments;
        if (op) {
            // Only the ids are read here; LoadOrg drops those it does not know.
            for (const gloox::Tag* t : op->findChildren("tenement")) tenements.push_back(t->findAttribute("id"));
            for (const gloox::Tag* d : op->findChildren("department")) departments.push_back(d->findAttribute("id"));
        }
        body = LoadOrg(op ? op->findAttribute("type") : std::string(), tenements, departments);
    } else if (name == "getVCards") {
        // atoi reads a text that is no number as 0, and a maxNumber of 0 gives the count without
        // cards.
        body = GetVCards(ParseUtc(ChildText(op, "startTime")), std::atoi(ChildText(op, "startIndex").c_str()),
                         std::atoi(ChildText(op, "maxNumber").c_str()));
    } else if (name == "getVCard") {
        for (const gloox::Tag* u : op ? op->findChildren("user") : gloox::TagList()) {
            const std::string key = u->findAttribute("key");
            const Member* found = nullptr;
            // With a key the search covers user part, mobile number and e-mail address. It scans
            // all members, and the last match wins; a key without a match adds nothing to the
            // reply.
            if (!key.empty()) {
                for (const Member& m : org.members)
                    if (m.user == key || m.mobile == key || m.email == key) found = &m;
                if (found) body += UserXml(*found);
                continue;
            }
            const std::string jid = u->findAttribute("jid");
            // The address must be exactly user@domain: one with a resource or of another domain
            // finds nobody.
            found = UserPart(jid) + "@" + m_domain == jid ? org.FindMember(UserPart(jid)) : nullptr;
            // An unknown address comes back as an element without a card, so the asker can tell
            // which one was not found.
            body += found ? UserXml(*found) : "<user" + XmlAttribute("jid", jid) + "/>";
        }
    } else if (name == "getVCardMetas") {
        // the asker's metas replace those of her card: with the display names her card's labels come from
        const Member* asker = org.FindMember(user);
        const std::string editable = "<prop name='showMode'>show</prop><prop name='editable'>true</prop>";
        // The mobile item is present even without a number, as its props are never empty, whereas
        // the e-mail item needs an address.
        body = MetaItem("mobile", "", editable + (asker ? DnProp(asker->mobile, kMobileDn) : std::string()));
        if (asker) body += MetaItem("email", "", DnProp(asker->email, kEmailDn));
        // the person's own texts and picture are the user's to edit
        for (const char* key : {"name", "englishName", "signature", "avatar"}) body += MetaItem(key, "", editable);
        // Runs over all tenements, also those the asker has no post in: these get the position
        // item without a display name and nothing else.
        for (const OrgFixture::Tenement& t : org.tenements) {
            const OrgFixture::Post* post = nullptr;
            if (asker)
                for (const OrgFixture::Post& p : asker->posts)
                    if (p.tenementId == t.id) post = &p;
            body += MetaItem("position", t.id,
                             "<prop name='showMode'>show</prop><prop name='editable'>false</prop>" +
                                 (post ? DnProp(post->position, kPositionDn) : std::string()));
            if (!post) continue;
            body += MetaItem("orgunit", t.id, DnProp(post->orgUnit, kOrgUnitDn)) +
                    MetaItem("extTelephone", t.id, DnProp(post->extTelephone, kExtTelephoneDn));
        }
    } else if (name == "updateVCard") {
        const gloox::Tag* attr = op ? op->findChild("attr") : nullptr;
        // The change applies to the asker's own card. Without an attr child or for an unknown
        // asker nothing changes, and the operation is still acknowledged.
        if (Member* m = attr ? org.FindMember(user) : nullptr)
            SetField(*m, attr->findAttribute("id"), attr->findAttribute("tenementId"), attr->cdata(), request.from);
    } else if (name == "bindAuthKey") {
        // a new mobile number or e-mail address of the asker's, with the code the company sent it (this company
        // sends none: any code is taken)
        Member* m = org.FindMember(user);
        const std::string mobile = ChildText(op, "newMobile"), email = ChildText(op, "newEmail");
        // Exactly one of the two must be given: when both are empty or both are filled, the
        // comparison is true and the request is refused, as it is without a code. The error
        // replaces the usual operation element.
        if (!m || ChildText(op, "authCode").empty() || mobile.empty() == email.empty())
            return "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
        // The empty tenement makes SetField write the member's own field.
        SetField(*m, mobile.empty() ? "email" : "mobile", std::string(), mobile.empty() ? email : mobile, request.from);
    } else if (name == "isChatAvailable") {
        const std::string jid = op && op->findChild("withUser") ? op->findChild("withUser")->findAttribute("jid") : "";
        // Any member of the company counts as available, whatever the status on the card.
        const bool known = org.FindMember(UserPart(jid)) != nullptr;
        body = "<withUser" + XmlAttribute("jid", jid) + XmlAttribute("isAvailable", known ? "true" : "false") + "/>";
    } else if (name == "getFullDepartment") {
        const std::string of = op && op->findChild("user") ? UserPart(op->findChild("user")->findAttribute("jid")) : "";
        const std::string tenement = op && op->findChild("tenement") ? op->findChild("tenement")->findAttribute("id") : "";
        // The reply holds the path of the asker's chosen user in the given tenement; without a
        // post there it stays empty.
        if (const Member* m = org.FindMember(of)) {
            for (const OrgFixture::Post& p : m->posts)
                if (p.tenementId == tenement) body += Field("department", org.PathOf(p.departmentId));
        }
    } else if (name == "subscribeVCard") {
        // Replies with the current versions, from which a client can tell whether its card is old.
        // No subscription is recorded, and unknown users are left out.
        for (const gloox::Tag* u : op ? op->findChildren("user") : gloox::TagList()) {
            if (const Member* m = org.FindMember(UserPart(u->findAttribute("jid"))))
                body += "<user" + XmlAttribute("jid", Jid(m->user)) + XmlAttribute("version", m->version) +
                        XmlAttribute("mainVersion", m->mainVersion) + "/>";
        }
    } else if (name == "checkPrivilege") {
        const gloox::Tag* u = op ? op->findChild("user") : nullptr;
        const std::string jid = u ? u->findAttribute("jid") : "";
        const std::string tenement = u ? u->findAttribute("tenementId") : "";
        // Membership of the tenement decides alone; the privilege asked for is merely repeated in
        // the reply.
        const bool have = org.IsMemberOf(UserPart(jid), tenement);
        body = "<user" + XmlAttribute("jid", jid) + XmlAttribute("tenementId", tenement) +
               XmlAttribute("privilege", u ? u->findAttribute("privilege") : "") +
               XmlAttribute("have", have ? "true" : "false") + "/>";
    } else if (name == "setMainCorp") {
        const gloox::Tag* t = op ? op->findChild("tenement") : nullptr;
        // A tenement the asker does not belong to is ignored without an error. The choice shows in
        // mainCorp of TenementXml; the posts keep their order.
        if (t && org.IsMemberOf(user, t->findAttribute("id"))) m_mainTenement[user] = t->findAttribute("id");
    }
    // exitTenement is acknowledged; the organisation stays as it is.
    return "<" + name + ">" + body + "</" + name + ">";
}

// Sets one field for updateVCard and bindAuthKey, with the mutex held by Answer. The value is
// stored before the versions and the time move, and the callback and the push come last, so both
// carry the finished state.
void OrgService::SetField(Member& m, const std::string& key, const std::string& tenement, const std::string& value,
                          const std::string& from) {
    // the person's own fields are the member's; any other goes beside them
    std::string* own = nullptr;
    // With a tenement even a key such as "mobile" goes to extra and leaves the member's own field
    // alone.
    if (tenement.empty()) {
        const std::pair<const char*, std::string*> fields[] = {
            {"name", &m.name}, {"englishName", &m.englishName}, {"avatar", &m.avatar},
            {"gender", &m.gender}, {"mobile", &m.mobile}, {"email", &m.email}};
        for (const auto& [field, at] : fields)
            if (key == field) own = at;
    }
    (own ? *own : m.extra[{key, tenement}]) = value;
    m.version = Bump(m.version);
    m.mainVersion = Bump(m.mainVersion);
    // Moves the card past the start time of earlier loads, so that the next getVCards from there
    // on includes it.
    m.modifiedMs = NowMs();
    Changed();
    // Runs under the mutex, so the callback gets the values as arguments and must not ask this
    // service for them.
    if (m_cardChanged) m_cardChanged(m.user, key, tenement, value);
    // the operator's own card changed: its clients fetch it again
    m_component.Push(kService, from, kNs,
                     "<doUpdateVCard" + XmlAttribute("version", m.version) + XmlAttribute("mainVersion", m.mainVersion) +
                         "><operator" + XmlAttribute("jid", Jid(m.user)) + "/></doUpdateVCard>");
}

// One tenement as the given user sees it: mainCorp depends on the user, the rest does not.
std::string OrgService::TenementXml(const OrgFixture::Tenement& t, const std::string& user, bool withDepartments) const {
    const OrgFixture& org = Org();
    const Member* m = org.FindMember(user);
    auto main = m_mainTenement.find(user);
    // The tenement chosen by setMainCorp comes first, then that of the member's first post; for an
    // unknown user no tenement is the main one.
    const std::string mainId = main != m_mainTenement.end() ? main->second
                               : m && !m->posts.empty()      ? m->posts.front().tenementId
                                                             : std::string();
    int users = 0;
    // Sums posts, which equals the number of people because a generated member has at most one
    // post per tenement.
    for (const OrgFixture::Department* d : org.DepartmentsOf(t.id)) users += d->memberCount;
    std::string xml = "<tenement" + XmlAttribute("version", t.version) + ">" + Field("id", t.id) +
                      Field("sipCode", t.sipCode) + Field("name", t.name) + Field("shortName", t.shortName) +
                      Field("isVoiceGatawayEnabled", t.voiceGateway ? "true" : "false") +
                      Field("creationDate", t.creationDate) + Field("userCount", std::to_string(users)) +
                      Field("status", t.status) + Field("icon", t.icon) +
                      Field("showTopDepartment", t.showTopDepartment ? "true" : "false") +
                      Field("fetchChild", t.fetchChild ? "true" : "false") +
                      Field("mainCorp", t.id == mainId ? "true" : "false");
    for (const std::string& a : t.superAdmins) xml += "<superAdmin" + XmlAttribute("jid", Jid(a)) + "/>";
    for (const std::string& a : t.admins) xml += "<admin" + XmlAttribute("jid", Jid(a)) + "/>";
    if (withDepartments) {
        xml += "<departments>";
        // Parents come before their children here, as in the company's own list.
        for (const OrgFixture::Department* d : org.DepartmentsOf(t.id)) {
            xml += "<department" + XmlAttribute("id", d->id) + XmlAttribute("name", d->name) +
                   XmlAttribute("parentId", d->parentId) + XmlAttribute("version", d->version) +
                   XmlAttribute("memberCount", std::to_string(d->memberCount)) +
                   XmlAttribute("order", std::to_string(d->order)) + "/>";
        }
        xml += "</departments>";
    }
    return xml + "</tenement>";
}

std::string OrgService::UserXml(const Member& m) const {
    const OrgFixture& org = Org();
    // Field drops empty texts, so the inactive member's card simply has no name elements.
    std::string card = Field("name", m.name) + Field("englishName", m.englishName) + Field("full_py", m.fullPy) +
                       Field("short_py", m.shortPy) + Field("avatar", m.avatar) + Field("gender", m.gender) +
                       Field("mobile", m.mobile, XmlAttribute("showMode", m.mobileShow) + Label(m.mobile, kMobileDn)) +
                       Field("email", m.email, Label(m.email, kEmailDn)) +
                       Field("sipAccount", m.sipAccount) + Field("status", m.status) +
                       Field("clientEnabled", m.clientEnabled ? "true" : "false");
    // Extra fields without a tenement belong to the card itself; those with one follow in the ext
    // element of that tenement. The key becomes the element's name.
    for (const auto& [field, value] : m.extra)
        if (field.second.empty()) card += Field(field.first, value);
    // One block per post. An extra field of a tenement in which the member has no post therefore
    // does not show.
    for (const OrgFixture::Post& p : m.posts) {
        const OrgFixture::Tenement* t = org.FindTenement(p.tenementId);
        std::string ext = Field("org", t ? t->name : std::string()) +
                          Field("orgunit", p.orgUnit, Label(p.orgUnit, kOrgUnitDn)) +
                          Field("position", p.position,
                                XmlAttribute("showMode", p.positionShow) + XmlAttribute("editable", "false") +
                                    Label(p.position, kPositionDn)) +
                          Field("extTelephone", p.extTelephone, XmlAttribute("showMode", p.extTelephoneShow) + Label(p.extTelephone, kExtTelephoneDn));
        for (const auto& [field, value] : m.extra)
            if (field.second == p.tenementId) ext += Field(field.first, value);
        card += "<tenement" + XmlAttribute("id", p.tenementId) + XmlAttribute("name", t ? t->name : std::string()) +
                "><ext>" + ext + "</ext><tag/></tenement>";
    }
    return "<user" + XmlAttribute("jid", Jid(m.user)) + XmlAttribute("version", m.version) +
           XmlAttribute("mainVersion", m.mainVersion) + "><vCard>" + card + "</vCard></user>";
}

// ---- packages

std::string OrgService::Package(const std::string& key, const std::vector<std::pair<std::string, std::string>>& files) {
    // The key must name everything the content depends on besides the company itself, since a
    // known key returns the earlier URL without a look at the files. Changes to the company are
    // covered by Changed.
    auto known = m_packageUrls.find(key);
    if (known != m_packageUrls.end()) return known->second;
    // The number keeps rising, also after a change, so a new package does not take the id of an
    // old one.
    const std::string id = "org-package-" + std::to_string(m_nextPackage++);
    const std::string url = m_publish(id, TarGz(files));
    m_packageUrls[key] = url;
    // The entry by id stays after Changed, unlike the one by key above.
    m_packages[id] = url;
    return url;
}

std::string OrgService::LoadOrg(const std::string& type, const std::vector<std::string>& tenements,
                                const std::vector<std::string>& departments) {
    const OrgFixture& org = Org();
    // Built from the type and the ids in the order asked, as in "departments|t:kx-t1|t:kx-t2". The
    // same ids in another order make a package of their own.
    std::string key = type;
    for (const auto& t : tenements) key += "|t:" + t;
    for (const auto& d : departments) key += "|d:" + d;
    std::vector<std::pair<std::string, std::string>> files;
    if (type == "departments") {
        for (const std::string& id : tenements) {
            // An unknown tenement gets no file; the others are still delivered.
            if (!org.FindTenement(id)) continue;
            std::string json = "{\"tenementId\":" + J(id) + ",\"departments\":[";
            bool first = true;
            for (const OrgFixture::Department* d : org.DepartmentsOf(id)) {
                json += (first ? "{\"id\":" : ",{\"id\":") + J(d->id) + ",\"parentId\":" + J(d->parentId) +
                        ",\"name\":" + J(d->name) + ",\"order\":" + std::to_string(d->order) + ",\"version\":" +
                        J(d->version) + ",\"memberCount\":" + std::to_string(d->memberCount) + "}";
                first = false;
            }
            files.emplace_back("departments-" + id + ".json", json + "]}");
        }
    } else if (type == "departmentWithMember" || type == "mainVCard") {
        // First the departments of whole tenements, then the single ones asked for. One named in
        // both ways is listed twice.
        std::vector<std::string> ids;
        for (const std::string& t : tenements)
            for (const OrgFixture::Department* d : org.DepartmentsOf(t)) ids.push_back(d->id);
        for (const std::string& d : departments)
            if (org.FindDepartment(d)) ids.push_back(d);
        // Cuts the list into files. Without any known department the loop does not run and the
        // package has no files.
        for (std::size_t first = 0; first < ids.size(); first += kDepartmentsPerFile) {
            const std::size_t end = std::min(ids.size(), first + kDepartmentsPerFile);
            std::string json;
            if (type == "departmentWithMember") {
                json = "{\"departments\":[";
                for (std::size_t i = first; i < end; ++i) {
                    json += (i > first ? ",{\"id\":" : "{\"id\":") + J(ids[i]) + ",\"members\":[";
                    bool firstMember = true;
                    for (std::size_t m : org.MembersOf(ids[i])) {
                        // MembersOf gives the people, but the position in this department is in
                        // the matching post, so the posts are searched for it.
                        for (const OrgFixture::Post& p : org.members[m].posts) {
                            if (p.departmentId != ids[i]) continue;
                            json += (firstMember ? "{\"u\":" : ",{\"u\":") + J(org.members[m].user) +
                                    ",\"o\":" + std::to_string(p.order) + "}";
                            firstMember = false;
                        }
                    }
                    json += "]}";
                }
                json += "]}";
            } else {
                std::vector<std::size_t> users;
                // Started anew for each file: someone in two departments of one file is written
                // once, while the same person may appear again in another file.
                std::set<std::size_t> seen;
                json = "{\"departmentIds\":[";
                for (std::size_t i = first; i < end; ++i) {
                    json += (i > first ? "," : "") + J(ids[i]);
                    for (std::size_t m : org.MembersOf(ids[i]))
                        if (seen.insert(m).second) users.push_back(m);
                }
                json += "],\"users\":[" + UsersJson(org, users) + "]}";
            }
            // Numbered from 1: the files starting at 0, 40 and 80 get 1, 2 and 3.
            files.emplace_back(type + "-" + std::to_string(first / kDepartmentsPerFile + 1) + ".json", json);
        }
    } else {
        // An unknown type, or none, gives an empty reply without a package.
        return std::string();
    }
    return "<url>" + XmlEscaped(Package(key, files)) + "</url>";
}

// Lists the cards changed after a time, oldest change first, and returns one page of them: as XML
// when there are few, otherwise as a package.
std::string OrgService::GetVCards(long long sinceMs, int startIndex, int maxNumber) {
    const OrgFixture& org = Org();
    std::vector<std::size_t> changed;
    // Strictly later, so a client that passes the time of the last change it knows does not get
    // that card again.
    for (std::size_t i = 0; i < org.members.size(); ++i)
        if (org.members[i].modifiedMs > sinceMs) changed.push_back(i);
    // Stable, because all cards of a new company have the same time: equal ones keep the company's
    // order, and successive pages fit together without gaps or repeats.
    std::stable_sort(changed.begin(), changed.end(), [&](std::size_t a, std::size_t b) {
        return org.members[a].modifiedMs < org.members[b].modifiedMs;
    });
    // A negative start counts as 0, one past the end gives an empty page.
    const std::size_t first = std::min(changed.size(), static_cast<std::size_t>(std::max(0, startIndex)));
    // From 19,500 with 1,000 asked for out of 20,000, the page ends at 20,000. end is never below
    // first, so the difference taken below cannot wrap round.
    const std::size_t end = std::min(changed.size(), first + static_cast<std::size_t>(std::max(0, maxNumber)));
    // The number of all changed cards, not of this page, so the client knows how far to go on.
    std::string body = "<count>" + std::to_string(changed.size()) + "</count>";
    if (end - first <= static_cast<std::size_t>(kInlineCards)) {
        for (std::size_t i = first; i < end; ++i) body += UserXml(org.members[changed[i]]);
        return body;
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t at = first; at < end; at += kUsersPerFile) {
        const std::vector<std::size_t> page(changed.begin() + at, changed.begin() + std::min(end, at + kUsersPerFile));
        // The number in the name is the position of the file's first card among the changed ones:
        // 0, 2000, 4000 and so on for a load from the start.
        files.emplace_back("vcards-" + std::to_string(at) + ".json", "{\"users\":[" + UsersJson(org, page) + "]}");
    }
    // Uses the limited positions, so requests that come down to the same page share a package.
    const std::string key = "getVCards|" + std::to_string(sinceMs) + "|" + std::to_string(first) + "|" + std::to_string(end);
    return body + "<url>" + XmlEscaped(Package(key, files)) + "</url>";
}

// ---- changes

bool OrgService::RenameDepartment(const std::string& departmentId, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    OrgFixture& org = Org();
    // A plain scan, as FindDepartment gives read access alone.
    for (OrgFixture::Department& d : org.departments) {
        if (d.id != departmentId) continue;
        d.name = name;
        d.version = Bump(d.version);
        // The tenement's version rises too, which shows a client comparing tenement versions that
        // something below has changed.
        for (OrgFixture::Tenement& t : org.tenements)
            if (t.id == d.tenementId) t.version = Bump(t.version);
        // Each post holds a copy of the department's name, which would otherwise stay the old one.
        // The cards' versions and times are left alone, so a rename does not bring them into
        // getVCards.
        for (Member& m : org.members)
            for (OrgFixture::Post& p : m.posts)
                if (p.departmentId == departmentId) p.orgUnit = name;
        Changed();
        return true;
    }
    return false;
}

// The test's way to change a card without a request: unlike SetField it sends no push and runs no
// callback, so the test can decide with PushVCardUpdated whether the client hears of it. Fields
// other than name and mobile go to extra. False for an unknown user.
bool OrgService::SetCardField(const std::string& user, const std::string& key, const std::string& tenementId,
                              const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = Org().FindMember(user);
    if (!m) return false;
    if (key == "name" && tenementId.empty()) {
        m->name = value;
    } else if (key == "mobile" && tenementId.empty()) {
        m->mobile = value;
    } else {
        m->extra[{key, tenementId}] = value;
    }
    m->version = Bump(m->version);
    m->mainVersion = Bump(m->mainVersion);
    m->modifiedMs = NowMs();
    Changed();
    return true;
}

// ---- pushes

bool OrgService::PushEvent(const std::string& to, const std::string& event) {
    // The event must be finished XML. No lock is needed, as only the component is used.
    return m_component.Push(kService, to, kNs, event);
}

bool OrgService::PushUpdateTenement(const std::string& to, const std::string& tenementId) {
    // Carries the id alone, without the changed data, and changes nothing in the company itself.
    return PushEvent(to, "<updateTenement><tenement" + XmlAttribute("id", tenementId) + "/></updateTenement>");
}

bool OrgService::PushVCardUpdated(const std::string& to, const std::string& user) {
    std::string version, mainVersion;
    {
        // Only the reading is locked; the versions are copied, so the push runs without the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        const Member* m = Org().FindMember(user);
        // For an unknown user nothing is sent.
        if (!m) return false;
        version = m->version;
        mainVersion = m->mainVersion;
    }
    return PushEvent(to, "<vCardUpdated><user" + XmlAttribute("jid", Jid(user)) + "/><version" +
                             XmlAttribute("id", version) + "/><mainVersion" + XmlAttribute("id", mainVersion) +
                             "/></vCardUpdated>");
}

bool OrgService::PushDeleteTenement(const std::string& to, const std::string& operatorUser,
                                    const std::string& tenementId) {
    // Announces the removal but leaves the tenement in the company, so later requests still return
    // it.
    return PushEvent(to, "<deleteTenement><operator" + XmlAttribute("jid", Jid(operatorUser)) + "/><tenement" +
                             XmlAttribute("id", tenementId) + "/></deleteTenement>");
}

bool OrgService::PushRemoveMember(const std::string& to, const std::string& adminUser, const std::string& tenementId,
                                  const std::string& user) {
    std::string adminName, tenementName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const OrgFixture& org = Org();
        // An unknown administrator or tenement leaves the name empty, and the notice is sent all
        // the same. The member keeps the post, as the company is not changed here.
        if (const Member* a = org.FindMember(adminUser)) adminName = a->name;
        if (const OrgFixture::Tenement* t = org.FindTenement(tenementId)) tenementName = t->name;
    }
    return PushEvent(to, "<removeMember><admin" + XmlAttribute("jid", Jid(adminUser)) +
                             XmlAttribute("name", adminName) + "/><tenement" + XmlAttribute("id", tenementId) +
                             XmlAttribute("name", tenementName) + "/><user" + XmlAttribute("jid", Jid(user)) +
                             "/></removeMember>");
}

}  // namespace kxtest
