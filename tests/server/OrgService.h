#pragma once
// The company server's organisation service ("xqorganization.<domain>", namespace "xq:viz:org") as the
// test component plays it, over the fixture organisation (OrgFixture, built on the first request).
//
// It answers, for the account that asks: getTenements and getTenement (its tenements, with their
// departments when asked), loadOrg (the URL of one tar.gz package on the file service: a department file
// per tenement for "departments", member files for "departmentWithMember", full vCard files for
// "mainVCard"), getVCards (the cards changed since startTime, paged by startIndex and maxNumber: up to
// kInlineCards in the reply, a package of changed vCard files beyond), getVCard (by JID, or by a key
// that is a user part, a mobile number or an e-mail address), getVCardMetas, updateVCard (the asker's
// own card), isChatAvailable, getFullDepartment, subscribeVCard, checkPrivilege, exitTenement and
// setMainCorp. Package files are JSON in UTF-8 in the client's package format. The same request gives
// the same package (kept until the organisation changes).
//
// Requests are handled on the component thread; the switches, changes and pushes may come from any
// thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/OrgFixture.h"
#include "tests/server/TestComponent.h"

namespace kxtest {

class OrgService {
public:
    static constexpr const char* kService = "xqorganization";
    static constexpr const char* kNs = "xq:viz:org";
    // A getVCards page of at most this many cards comes in the reply itself.
    static constexpr int kInlineCards = 100;

    // Stores a package under an id and gives the URL it is downloaded from (without a token).
    using Publish = std::function<std::string(const std::string& id, const std::string& bytes)>;

    OrgService(TestComponent& component, std::string domain, Publish publish,
               OrgFixture::Options options = OrgFixture::Options());

    // Takes over the service's requests (after the component's fixtures, which it overrides).
    void Install();

    // The organisation as it stands (built on first use).
    OrgFixture Snapshot() const;
    // A member's name (empty for one unknown).
    std::string MemberName(const std::string& user) const;
    // A member as it stands, without the whole organisation's copy; nothing for one unknown.
    std::optional<OrgFixture::Member> FindMember(const std::string& user) const;
    std::string Jid(const std::string& user) const { return user + "@" + m_domain; }

    // ---- changes: each bumps the versions the client compares and forgets the packages made so far.
    // A department's new name (and the versions of the department and its tenement); false when unknown.
    bool RenameDepartment(const std::string& departmentId, const std::string& name);
    // A field of a member's card (key, tenement id or "" for the person's own), with a new version.
    bool SetCardField(const std::string& user, const std::string& key, const std::string& tenementId,
                      const std::string& value);

    // ---- pushes to `to` (a full JID reaches its session at once); false when the component is down.
    bool PushUpdateTenement(const std::string& to, const std::string& tenementId);
    bool PushVCardUpdated(const std::string& to, const std::string& user);
    bool PushDeleteTenement(const std::string& to, const std::string& operatorUser, const std::string& tenementId);
    bool PushRemoveMember(const std::string& to, const std::string& adminUser, const std::string& tenementId,
                          const std::string& user);
    // Any event element, as it is.
    bool PushEvent(const std::string& to, const std::string& event);

    // Told of every change of a member's own card through updateVCard or bindAuthKey (user part, key, tenement id, the
    // new value), on the component thread under the service's lock (it calls nothing of the service); set
    // before the requests come.
    using CardChanged = std::function<void(const std::string& user, const std::string& key, const std::string& tenementId,
                                           const std::string& value)>;
    void OnCardChanged(CardChanged changed) { m_cardChanged = std::move(changed); }

    // The packages published so far: id → URL.
    std::map<std::string, std::string> Packages() const;

private:
    std::string Answer(const TestComponent::Request& request);
    // Locked.
    OrgFixture& Org() const;
    std::string TenementXml(const OrgFixture::Tenement& t, const std::string& user, bool withDepartments) const;
    std::string UserXml(const OrgFixture::Member& m) const;
    std::string LoadOrg(const std::string& type, const std::vector<std::string>& tenements,
                        const std::vector<std::string>& departments);
    std::string GetVCards(long long sinceMs, int startIndex, int maxNumber);
    // The URL of the package of these files, made once per key.
    std::string Package(const std::string& key, const std::vector<std::pair<std::string, std::string>>& files);
    void Changed();
    // A field of the member's card (`key`, in `tenement` or the person's own for none) set to `value` by the
    // member's client `from`: the card's versions move on, and that client hears of its card's change.
    void SetField(OrgFixture::Member& m, const std::string& key, const std::string& tenement, const std::string& value,
                  const std::string& from);

    TestComponent& m_component;
    std::string m_domain;
    Publish m_publish;
    OrgFixture::Options m_options;
    mutable std::mutex m_mutex;
    mutable std::optional<OrgFixture> m_org;
    std::map<std::string, std::string> m_mainTenement;  // user → tenement id (setMainCorp)
    std::map<std::string, std::string> m_packageUrls;   // key → URL
    std::map<std::string, std::string> m_packages;      // id → URL
    int m_nextPackage = 1;
    CardChanged m_cardChanged;
};

}  // namespace kxtest
