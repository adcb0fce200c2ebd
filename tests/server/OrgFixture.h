#pragma once
// The test company's organisation, made up from a seed: the same seed gives the same company, byte for
// byte, in every run. By default 3 tenements of 105 departments each (5 top departments, 4 below each,
// 4 below those), and 20,000 members with vCards, most with Chinese names (with their pinyin spellings),
// the others with Latin ones. The accounts alice, bob and carol are members too: alice of all three
// tenements, bob of the first two, carol of the first and the third. Every member sits in one leaf
// department of a main tenement; one in ten also in a leaf of another tenement. Three members stand
// out on purpose: one deregistered, one inactive without a name, and bob, whose position is masked.
// alice, bob and carol carry their SIP numbers (CtiService::Numbers, 8001 to 8003).
//
// Texts are UTF-8; members are named by their user part ("u00001", "alice"), their JIDs add the domain.
// A plain value: building takes some tens of milliseconds, so the organisation service builds it once.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

struct OrgFixture {
    struct Options {
        std::uint64_t seed = 0x4B58'4F52'4731ull;  // "KXORG1"
        int tenements = 3;
        int topDepartments = 5;  // per tenement
        int branching = 4;       // children per department, two levels down
        int members = 20000;     // the three accounts included
    };

    struct Tenement {
        std::string id, version, sipCode, name, shortName, status, icon, creationDate;
        bool voiceGateway = false, showTopDepartment = true, fetchChild = false;
        std::vector<std::string> superAdmins, admins;  // user parts
    };
    struct Department {
        std::string id, name, parentId, tenementId, version;
        int order = 0;
        int memberCount = 0;  // members directly in it
    };
    // A member's fields in one tenement.
    struct Post {
        std::string tenementId, departmentId;
        int order = 0;  // position in the department
        std::string orgUnit, position, positionShow, extTelephone, extTelephoneShow;
    };
    struct Member {
        std::string user;
        std::string name, englishName, fullPy, shortPy, avatar, gender, mobile, mobileShow, email, sipAccount, status;
        bool clientEnabled = true;
        std::string version = "1", mainVersion = "1";
        long long modifiedMs = 0;  // when the card last changed (ms since 1970, UTC)
        std::vector<Post> posts;   // the main tenement's first
        // Fields set later through updateVCard: (key, tenement id) → value.
        std::map<std::pair<std::string, std::string>, std::string> extra;
    };

    // A deregistered member (status "delete"), an inactive one without name or pinyin, and the member
    // whose position is masked ("mask") in the main tenement.
    static constexpr const char* kDeregisteredMember = "u00007";
    static constexpr const char* kInactiveMember = "u00008";
    static constexpr const char* kMaskedPositionMember = "bob";

    // 2020-01-01T00:00:00Z: every card of a new company was last changed then.
    static constexpr long long kCreatedMs = 1577836800000LL;

    static OrgFixture Generate(const Options& options);
    static OrgFixture Generate() { return Generate(Options()); }

    const Tenement* FindTenement(const std::string& id) const;
    const Department* FindDepartment(const std::string& id) const;
    const Member* FindMember(const std::string& user) const;
    Member* FindMember(const std::string& user);
    // Indexes into `members`, in department order.
    const std::vector<std::size_t>& MembersOf(const std::string& departmentId) const;
    // The departments of a tenement, in tree order (parents first).
    std::vector<const Department*> DepartmentsOf(const std::string& tenementId) const;
    // Whether the user holds a post in the tenement.
    bool IsMemberOf(const std::string& user, const std::string& tenementId) const;
    // The names from the top department down to the department, joined with "/".
    std::string PathOf(const std::string& departmentId) const;

    std::vector<Tenement> tenements;
    std::vector<Department> departments;
    std::vector<Member> members;

private:
    void Index();

    std::map<std::string, std::size_t> m_tenementAt, m_departmentAt, m_memberAt;
    std::map<std::string, std::vector<std::size_t>> m_membersOf;
};

}  // namespace kxtest
