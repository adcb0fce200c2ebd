// The test company's organisation: the same seed gives the same company, shaped as the tests rely on;
// and the tar.gz packing its packages go out in, read back by the client's archive engine.
#include "tests/server/OrgFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "archive/ArchiveHelper.h"
#include "tests/server/TarGz.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using kxtest::OrgFixture;

// Everything a member's card and posts hold, as one text.
std::string Describe(const OrgFixture::Member& m) {
    // Two members count as equal when the fields joined here agree; status, e-mail and extension
    // are not among them.
    std::string text = m.user + "|" + m.name + "|" + m.englishName + "|" + m.fullPy + "|" + m.shortPy + "|" +
                       m.mobile + "|" + m.mobileShow + "|" + m.avatar + "|" + m.gender + "|" +
                       (m.clientEnabled ? "ce" : "-");
    for (const auto& p : m.posts) text += "|" + p.departmentId + ":" + std::to_string(p.order) + ":" + p.position;
    return text;
}

// The common Chinese characters from U+4E00 on start with the byte 0xE4 or higher in UTF-8; 王
// starts with 0xE7. The cast matters where char is signed, as such a byte would be negative there.
bool IsHan(const std::string& utf8) { return !utf8.empty() && static_cast<unsigned char>(utf8[0]) >= 0xE4; }

TEST(OrgFixtureTest, TheSameSeedGivesTheSameCompanyAndAnotherSeedAnother) {
    const auto start = std::chrono::steady_clock::now();
    const OrgFixture a = OrgFixture::Generate();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time is printed for information; no check depends on it, so a slow machine does not fail
    // the test.
    std::printf("20,000 members generated in %.1f ms\n", ms);
    const OrgFixture b = OrgFixture::Generate();
    // Stops the test on different sizes, before the loop indexes both lists together.
    ASSERT_EQ(a.members.size(), b.members.size());
    for (std::size_t i = 0; i < a.members.size(); ++i) ASSERT_EQ(Describe(a.members[i]), Describe(b.members[i]));
    for (std::size_t i = 0; i < a.departments.size(); ++i) ASSERT_EQ(a.departments[i].name, b.departments[i].name);

    OrgFixture::Options other;
    // Any seed other than the default would serve.
    other.seed = 7;
    const OrgFixture c = OrgFixture::Generate(other);
    int same = 0;
    for (std::size_t i = 0; i < a.members.size(); ++i) same += Describe(a.members[i]) == Describe(c.members[i]);
    // Leaves room for a few chance matches. The named accounts differ too, as their mobile numbers
    // and departments are drawn.
    EXPECT_LT(same, 10);
}

TEST(OrgFixtureTest, ThreeTenementsAbout300DepartmentsAnd20000MembersWithChineseAndLatinNames) {
    const OrgFixture org = OrgFixture::Generate();
    ASSERT_EQ(org.tenements.size(), 3u);
    // 3 tenements of 5 + 20 + 80 departments.
    EXPECT_EQ(org.departments.size(), 315u);
    EXPECT_EQ(org.members.size(), 20000u);

    std::set<std::string> users;
    int han = 0, withSecondPost = 0, posts = 0, inDepartments = 0;
    for (const auto& m : org.members) {
        // insert reports false for a user part already seen, so this checks that they are unique.
        ASSERT_TRUE(users.insert(m.user).second) << m.user;
        ASSERT_FALSE(m.posts.empty()) << m.user;
        // Generate clears the spellings of this member on purpose.
        if (m.user != OrgFixture::kInactiveMember) {
            ASSERT_FALSE(m.fullPy.empty());
            ASSERT_FALSE(m.shortPy.empty());
        }
        han += IsHan(m.name);
        withSecondPost += m.posts.size() > 1;
        posts += static_cast<int>(m.posts.size());
        for (const auto& p : m.posts) {
            const OrgFixture::Department* d = org.FindDepartment(p.departmentId);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->tenementId, p.tenementId);
        }
    }
    // Seven in ten generated names are Chinese, about 14,000; the bounds leave 2,000 on either
    // side.
    EXPECT_GT(han, 12000);
    EXPECT_LT(han, 16000);
    // One in ten is expected to have a second post, about 2,000.
    EXPECT_GT(withSecondPost, 1000);
    for (const auto& d : org.departments) {
        inDepartments += d.memberCount;
        // Compares two separate records of the same fact: the index built from the posts and the
        // counter raised while placing.
        EXPECT_EQ(static_cast<int>(org.MembersOf(d.id).size()), d.memberCount) << d.id;
        if (!d.parentId.empty()) {
            EXPECT_NE(org.FindDepartment(d.parentId), nullptr);
        }
    }
    // Together with the check per department, this shows that no post is lost or counted twice.
    EXPECT_EQ(inDepartments, posts);

    EXPECT_TRUE(org.IsMemberOf("alice", "kx-t1") && org.IsMemberOf("alice", "kx-t2") && org.IsMemberOf("alice", "kx-t3"));
    EXPECT_TRUE(org.IsMemberOf("bob", "kx-t2") && !org.IsMemberOf("bob", "kx-t3"));
    EXPECT_TRUE(org.IsMemberOf("carol", "kx-t3") && !org.IsMemberOf("carol", "kx-t2"));
    EXPECT_EQ(org.FindMember("bob")->name, "鲍勃");
    // the members that stand out, and only they
    int notActive = 0, masked = 0;
    for (const auto& m : org.members) {
        notActive += m.status != "active";
        for (const auto& p : m.posts) masked += p.positionShow == "mask";
    }
    // The deregistered and the inactive member.
    EXPECT_EQ(notActive, 2);
    EXPECT_EQ(masked, 1);
    EXPECT_EQ(org.FindMember(OrgFixture::kDeregisteredMember)->status, "delete");
    const OrgFixture::Member* inactive = org.FindMember(OrgFixture::kInactiveMember);
    EXPECT_EQ(inactive->status, "inactive");
    EXPECT_TRUE(inactive->name.empty());
    // The inactive member loses the name and its spellings but keeps the other fields.
    EXPECT_FALSE(inactive->mobile.empty());
    EXPECT_EQ(org.FindMember("bob")->posts.front().positionShow, "mask");
    // The id spells the way down: first tenement, first top department, its first child, and that
    // one's first child.
    const auto* leaf = org.FindDepartment("kx-t1-d1-1-1");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(org.PathOf(leaf->id), org.FindDepartment("kx-t1-d1")->name + "/" +
                                        org.FindDepartment("kx-t1-d1-1")->name + "/" + leaf->name);
}

TEST(OrgFixtureTest, ATarGzPackageUnpacksWithTheClientsArchiveEngine) {
    // The test needs the 7-Zip library on the machine and fails without it; it is not skipped.
    ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
    TempDir dir;
    // Larger than 64 KiB and no multiple of tar's 512-byte block: 136 full blocks leave 368 bytes,
    // so the last one needs padding.
    const std::string big(70000, 'x');
    // The empty file consists of a header alone in the archive and must still appear when
    // unpacked.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"departments-kx-t1.json", "{\"tenementId\":\"kx-t1\",\"departments\":[]}"}, {"big.json", big}, {"empty", ""}};
    TempDir::Write(dir / "p.tar.gz", kxtest::TarGz(files));
    ASSERT_TRUE(ArchiveHelper::Extract(W(dir / "p.tar.gz"), W(dir / "out/")));
    for (const auto& [name, content] : files) {
        // Adds the file's name to a failure message from the loop.
        SCOPED_TRACE(name);
        EXPECT_EQ(TempDir::Read(dir / ("out/" + name)), content);
    }
    ArchiveHelper::Free();
}

}  // namespace
