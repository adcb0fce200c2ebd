/*
 * Builds a whole company from a seed and answers look-ups in it. Generate makes the tenements and
 * their three-level department trees first, then the members, whom it places in the leaf
 * departments, and last adjusts a few special members and calls Index. The look-ups go through the
 * maps that Index fills with positions in the three public vectors, so a copy of the company keeps
 * working maps. Since all random values come from one generator in sequence, an added, removed or
 * moved draw changes everything drawn after it.
 */
#include "tests/server/OrgFixture.h"

#include <algorithm>
#include <cstdio>

#include "tests/server/CtiService.h"
#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0, as it is the divisor; callers with a variable count guard against that.
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    // Takes one draw whatever the percentage: Chance(5) holds for the remainders 0 to 4 out of
    // 100.
    bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }

private:
    std::uint64_t m_state;
};

struct Hanzi {
    const char* character;
    const char* pinyin;
};

// The table sizes feed Random::Below, so adding an entry to a table changes the company of every
// seed. Each pinyin must be non-empty lower-case ASCII, because Generate takes its first letter as
// an initial and capitalises it by arithmetic.
constexpr Hanzi kSurnames[] = {
    {"王", "wang"}, {"李", "li"},   {"张", "zhang"}, {"刘", "liu"}, {"陈", "chen"}, {"杨", "yang"}, {"黄", "huang"},
    {"赵", "zhao"}, {"吴", "wu"},   {"周", "zhou"},  {"徐", "xu"},  {"孙", "sun"},  {"马", "ma"},   {"朱", "zhu"},
    {"胡", "hu"},   {"郭", "guo"},  {"何", "he"},    {"高", "gao"}, {"林", "lin"},  {"罗", "luo"},
};
constexpr Hanzi kGiven[] = {
    {"伟", "wei"},   {"芳", "fang"}, {"娜", "na"},   {"敏", "min"},  {"静", "jing"}, {"丽", "li"},   {"强", "qiang"},
    {"磊", "lei"},   {"军", "jun"},  {"洋", "yang"}, {"勇", "yong"}, {"艳", "yan"},  {"杰", "jie"},  {"娟", "juan"},
    {"涛", "tao"},   {"明", "ming"}, {"超", "chao"}, {"秀", "xiu"},  {"霞", "xia"},  {"平", "ping"}, {"刚", "gang"},
    {"英", "ying"},  {"华", "hua"},  {"玉", "yu"},   {"文", "wen"},  {"建", "jian"}, {"国", "guo"},  {"志", "zhi"},
    {"海", "hai"},   {"春", "chun"}, {"森", "sen"},  {"帅", "shuai"}, {"淑", "shu"}, {"松", "song"},
};
// First and last names must begin with an ASCII letter, since the initials are taken from their
// first byte.
constexpr const char* kFirstNames[] = {"Anna",  "Ben",   "Clara", "David", "Emma",    "Felix", "Grace",
                                       "Henry", "Iris",  "Jack",  "Lena",  "Marc",    "Nina",  "Oscar",
                                       "Paula", "Rosa",  "Simon", "Tara",  "Victor",  "Zoë"};
constexpr const char* kLastNames[] = {"Smith",  "Meyer", "Garcia", "Rossi",  "Dubois", "Novak",   "Silva",
                                      "Jensen", "Brown", "Kowalski", "Müller", "O'Neil", "Lefèvre", "Costa"};
constexpr const char* kTopDepartments[] = {"研发中心", "市场部", "销售部", "财务部", "人力资源部", "Operations",
                                           "客户服务部"};
constexpr const char* kSubDepartments[] = {"平台组", "Mobile Team", "测试组", "运维组", "华东区", "华南区",
                                           "Design", "Europe Desk", "采购组", "法务组"};
constexpr const char* kPositions[] = {"工程师", "高级工程师", "经理", "总监", "Engineer", "Designer", "Analyst",
                                      "专员"};

struct Fixed {
    const char* user;
    const char* name;
    const char* englishName;
    const char* fullPy;
    const char* shortPy;
    std::vector<int> tenements;  // indexes, the main one first
};

// The ASCII letters of a Latin name, lower-cased ("Zoë O'Neil" → "zoneil"), and its initials ("zo").
void LatinSpellings(const std::string& first, const std::string& last, std::string& full, std::string& initials) {
    full.clear();
    // Works byte by byte, so both bytes of an accented letter fail the test and drop out: "Müller"
    // contributes "mller".
    for (char c : first + last)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) full += c;
    full = AsciiLower(full);
    initials = AsciiLower(std::string(1, first[0]) + std::string(1, last[0]));
}

// The format must hold exactly one conversion for a long long; text beyond 31 characters is cut
// off.
std::string Number(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

OrgFixture OrgFixture::Generate(const Options& options) {
    OrgFixture org;
    Random random(options.seed);

    // ---- tenements and their departments
    std::vector<std::vector<std::size_t>> leaves(options.tenements);  // per tenement, indexes of leaf departments
    for (int t = 0; t < options.tenements; ++t) {
        Tenement tenement;
        tenement.id = "kx-t" + std::to_string(t + 1);
        tenement.version = "1";
        tenement.sipCode = std::to_string(8801 + t);
        tenement.name = t == 0 ? "Kestrix 科技有限公司" : t == 1 ? "Kestrix Europe GmbH" : "星辰 & Partners";
        tenement.shortName = t == 0 ? "Kestrix" : t == 1 ? "KX Europe" : "星辰";
        tenement.status = "active";
        tenement.icon = "eimfs://file_id=tenement-icon-" + std::to_string(t + 1);
        tenement.creationDate = "2019-05-0" + std::to_string(t + 1) + "T07:08:09.000Z";
        tenement.voiceGateway = t == 0;
        tenement.fetchChild = t == 2;
        tenement.superAdmins = {"alice"};
        tenement.admins = {t == 1 ? "bob" : "carol"};
        org.tenements.push_back(tenement);

        // Holds indexes, not pointers: org.departments grows while the level is in use and may
        // move its elements.
        std::vector<std::size_t> level;  // the departments of the level being made
        for (int d = 0; d < options.topDepartments; ++d) {
            Department top;
            top.id = tenement.id + "-d" + std::to_string(d + 1);
            // Shifted by the tenement's number, so neighbouring tenements start with different
            // names; the remainder wraps round when more departments are asked for than there are
            // names.
            top.name = kTopDepartments[(d + t) % std::size(kTopDepartments)];
            top.tenementId = tenement.id;
            top.version = "1";
            top.order = d;
            level.push_back(org.departments.size());
            org.departments.push_back(top);
        }
        // Two rounds below the top: with the defaults 5 departments get 20 children and those 80,
        // which makes 105 per tenement. Appending level by level puts parents before their
        // children, the order DepartmentsOf relies on.
        for (int depth = 0; depth < 2; ++depth) {
            std::vector<std::size_t> next;
            for (std::size_t parent : level) {
                for (int c = 0; c < options.branching; ++c) {
                    Department child;
                    child.id = org.departments[parent].id + "-" + std::to_string(c + 1);
                    child.name = kSubDepartments[random.Below(std::size(kSubDepartments))];
                    child.name += " " + std::to_string(c + 1);
                    child.parentId = org.departments[parent].id;
                    child.tenementId = tenement.id;
                    child.version = "1";
                    child.order = c;
                    next.push_back(org.departments.size());
                    org.departments.push_back(child);
                }
            }
            level = next;
        }
        // After the second round the level holds the lowest departments, the ones members are
        // placed in.
        leaves[t] = level;
    }

    // ---- members
    const std::vector<Fixed> fixed = {
        {"alice", "Alice Liddell", "Alice Liddell", "aliceliddell", "al", {0, 1, 2}},
        {"bob", "鲍勃", "Bob Builder", "baobo", "bb", {0, 1}},
        {"carol", "卡罗尔", "Carol Danvers", "kaluoer", "klr", {0, 2}},
    };
    std::vector<std::size_t> placed(options.tenements, 0);  // members placed per tenement, to spread them
    // Gives the member a post in one leaf of tenement t. Called after the member's own fields are
    // drawn, so its draws come last for each member.
    auto post = [&](Member& m, int t) {
        const std::vector<std::size_t>& pool = leaves[t];
        // Without leaves, as with a branching of 0, the member gets no post and no draw is made.
        if (pool.empty()) return;
        // Steps of 7 plus a jitter of 0 to 2 spread the members over the leaves. The third member
        // placed (count 2) with a jitter of 1 goes to leaf (14 + 1) % 80 = 15.
        Department& d = org.departments[pool[(placed[t]++ * 7 + random.Below(3)) % pool.size()]];
        Post p;
        p.tenementId = d.tenementId;
        p.departmentId = d.id;
        // The count before the increment is the zero-based position, so orders run without gaps
        // and memberCount equals the posts in the department.
        p.order = d.memberCount++;
        p.orgUnit = d.name;
        p.position = kPositions[random.Below(std::size(kPositions))];
        p.positionShow = random.Chance(5) ? "hide" : "show";
        // From 1000 to 9999, so the extension has four digits.
        p.extTelephone = Number("%04lld", static_cast<long long>(1000 + random.Below(9000)));
        p.extTelephoneShow = random.Chance(10) ? "hide" : "show";
        m.posts.push_back(p);
    };
    // The named accounts take the last places: of 20,000 members the first 19,997 are generated.
    // With fewer than three members asked for, none is generated and the first of the named ones
    // are used.
    const int generated = std::max(0, options.members - static_cast<int>(fixed.size()));
    org.members.reserve(static_cast<std::size_t>(std::max(0, options.members)));
    for (int i = 0; i < options.members; ++i) {
        Member m;
        m.modifiedMs = kCreatedMs;
        std::vector<int> tenements;
        if (i < generated) {
            m.user = Number("u%05lld", i + 1);
            if (random.Chance(70)) {
                const Hanzi& surname = kSurnames[random.Below(std::size(kSurnames))];
                const int givenCount = random.Chance(60) ? 2 : 1;
                m.name = surname.character;
                m.fullPy = surname.pinyin;
                m.shortPy = std::string(1, surname.pinyin[0]);
                std::string given;
                // Name and spellings grow together: 王 with 伟 and 芳 gives 王伟芳, "wangweifang", the
                // initials "wwf" and the English name "Weifang Wang".
                for (int g = 0; g < givenCount; ++g) {
                    const Hanzi& h = kGiven[random.Below(std::size(kGiven))];
                    m.name += h.character;
                    m.fullPy += h.pinyin;
                    m.shortPy += h.pinyin[0];
                    given += h.pinyin;
                }
                given[0] = static_cast<char>(given[0] - 'a' + 'A');
                std::string family = surname.pinyin;
                family[0] = static_cast<char>(family[0] - 'a' + 'A');
                m.englishName = given + " " + family;
            } else {
                const std::string first = kFirstNames[random.Below(std::size(kFirstNames))];
                const std::string last = kLastNames[random.Below(std::size(kLastNames))];
                m.name = first + " " + last;
                m.englishName = m.name;
                LatinSpellings(first, last, m.fullPy, m.shortPy);
            }
            const int main = static_cast<int>(random.Below(static_cast<std::size_t>(std::max(1, options.tenements))));
            tenements.push_back(main);
            // The tenement count is tested first, because with a single tenement Below would
            // divide by 0. The sum cannot land on the main tenement again: from main 2 of 3 with a
            // draw of 1 it gives (2 + 1 + 1) % 3 = 1.
            if (options.tenements > 1 && random.Chance(10))
                tenements.push_back((main + 1 + static_cast<int>(random.Below(options.tenements - 1))) % options.tenements);
        } else {
            const Fixed& f = fixed[i - generated];
            m.user = f.user;
            m.name = f.name;
            m.englishName = f.englishName;
            m.fullPy = f.fullPy;
            m.shortPy = f.shortPy;
            // Tenements that a smaller company lacks are left out: with two tenements carol
            // belongs to the first alone.
            for (int t : f.tenements)
                if (t < options.tenements) tenements.push_back(t);
        }
        m.gender = random.Chance(50) ? "1" : "0";
        // Padded to eight digits after the prefix, which makes 11 in all.
        m.mobile = Number("139%08lld", static_cast<long long>(random.Below(100000000)));
        m.mobileShow = random.Chance(10) ? "hide" : "show";
        m.email = m.user + "@kestrix.example";
        m.sipAccount = std::to_string(100000 + i);
        m.status = "active";
        m.clientEnabled = !random.Chance(3);
        if (random.Chance(40)) m.avatar = "eimfs://file_id=avatar-" + m.user;
        // The main tenement comes first in the list, so its post becomes posts.front(), which the
        // masking below and other users of the company take as the main one.
        for (int t : tenements) post(m, t);
        org.members.push_back(std::move(m));
    }
    // Members whose texts the windows show apart; the random draws above stay as they were.
    for (Member& m : org.members) {
        if (m.user == kDeregisteredMember) m.status = "delete";
        if (m.user == kInactiveMember) {
            m.status = "inactive";
            m.name.clear();
            m.englishName.clear();
            m.fullPy.clear();
            m.shortPy.clear();
        }
        if (m.user == kMaskedPositionMember && !m.posts.empty()) m.posts.front().positionShow = "mask";
        // the test accounts' cards carry their numbers at the SIP server: a call and a look-up by number meet
        if (auto it = CtiService::Numbers().find(m.user); it != CtiService::Numbers().end()) m.sipAccount = it->second;
    }
    // Needs the finished vectors, as the maps hold positions in them.
    org.Index();
    return org;
}

// Must run again if elements are added, removed or reordered, or if an id changes; edits to other
// fields leave the maps valid. For a repeated id, emplace keeps the first.
void OrgFixture::Index() {
    m_tenementAt.clear();
    m_departmentAt.clear();
    m_memberAt.clear();
    m_membersOf.clear();
    for (std::size_t i = 0; i < tenements.size(); ++i) m_tenementAt.emplace(tenements[i].id, i);
    for (std::size_t i = 0; i < departments.size(); ++i) m_departmentAt.emplace(departments[i].id, i);
    for (std::size_t i = 0; i < members.size(); ++i) {
        m_memberAt.emplace(members[i].user, i);
        // Members are visited in the order they were placed, so each list follows Post::order.
        for (const Post& p : members[i].posts) m_membersOf[p.departmentId].push_back(i);
    }
}

// The pointer leads into the vector and holds while the company lives and the vector does not
// grow; nullptr for an unknown id. The other look-ups by key work alike.
const OrgFixture::Tenement* OrgFixture::FindTenement(const std::string& id) const {
    auto it = m_tenementAt.find(id);
    return it == m_tenementAt.end() ? nullptr : &tenements[it->second];
}

const OrgFixture::Department* OrgFixture::FindDepartment(const std::string& id) const {
    auto it = m_departmentAt.find(id);
    return it == m_departmentAt.end() ? nullptr : &departments[it->second];
}

const OrgFixture::Member* OrgFixture::FindMember(const std::string& user) const {
    auto it = m_memberAt.find(user);
    return it == m_memberAt.end() ? nullptr : &members[it->second];
}

// For changes in place. The user part must stay as it is, since the map finds the member by it.
OrgFixture::Member* OrgFixture::FindMember(const std::string& user) {
    auto it = m_memberAt.find(user);
    return it == m_memberAt.end() ? nullptr : &members[it->second];
}

const std::vector<std::size_t>& OrgFixture::MembersOf(const std::string& departmentId) const {
    // Lets the method return a reference for an unknown department or one without direct members,
    // such as the upper levels.
    static const std::vector<std::size_t> none;
    auto it = m_membersOf.find(departmentId);
    return it == m_membersOf.end() ? none : it->second;
}

std::vector<const OrgFixture::Department*> OrgFixture::DepartmentsOf(const std::string& tenementId) const {
    std::vector<const Department*> found;
    // Scans all departments and keeps their order.
    for (const Department& d : departments)
        if (d.tenementId == tenementId) found.push_back(&d);
    return found;
}

bool OrgFixture::IsMemberOf(const std::string& user, const std::string& tenementId) const {
    const Member* m = FindMember(user);
    if (!m) return false;
    for (const Post& p : m->posts)
        if (p.tenementId == tenementId) return true;
    return false;
}

std::string OrgFixture::PathOf(const std::string& departmentId) const {
    std::string path;
    // Climbs from the department to the top, whose empty parentId finds nothing and ends the loop.
    // Each name goes in front: "C", then "B/C", then "A/B/C". An unknown id gives an empty path.
    for (const Department* d = FindDepartment(departmentId); d; d = FindDepartment(d->parentId))
        path = path.empty() ? d->name : d->name + "/" + path;
    return path;
}

}  // namespace kxtest
