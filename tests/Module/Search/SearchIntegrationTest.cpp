// The contact search against the test company server's 20,000-member organisation: alice signs in, the
// organisation controller fills Org.db, the search module reads its candidates from there at its first
// search, and the search controller's organisation stage searches the store. Typing "zhangs" or "zs" finds
// every member whose name, English name or spellings hold it, best match first; keypad digits find a
// member by the module; a number's digits find SIP accounts, shown mobiles and extensions, the numbers a
// member is called at first.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Search/Search.h"
#include "Module/Search/SearchCtrl.h"
#include "base/StringHelper.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Keypad(const std::string& text) {
    static const char kDigits[] = "22233344455566677778889999";
    std::string out;
    for (char c : text) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += u >= 'A' && u <= 'Z' ? kDigits[u - 'A'] : u;
    }
    return out;
}

class SearchIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<ISearch, CSearch>();
            RegisterModuleOf<ISearchCtrl, SearchCtrl>();
        }));
        org = ModuleSingleton<OrgCtrl>::s_instance;
        search = ModuleSingleton<CSearch>::s_instance;
        org->OrgChanged.Connect(this, &SearchIntegrationTest::OnChanged);
        ASSERT_TRUE(road.SignIn());
        ASSERT_TRUE(road.Until([&] { return changed >= 2; }));
        fixture = road.server->Org().Snapshot();
        std::vector<FilterMatch> none;  // the first search of the organisation reads its candidates
        search->SearchMembers(u"-", none, 1, SearchFlags::kName, ISearch::kSourceOrg, CString());
        ASSERT_TRUE(road.Until([&] { return search->OrgCandidates() == fixture.members.size(); }))
            << search->OrgCandidates() << " of " << fixture.members.size();
    }
    void TearDown() override {
        if (org) org->OrgChanged.Disconnect(this, &SearchIntegrationTest::OnChanged);
    }
    void OnChanged(const OrgChangedArgs*) { ++changed; }

    SearchContactsReply Contacts(const CString& keyword) {
        struct Got {
            SearchContactsReply reply;
            bool done = false;
            void On(AsyContext*, SearchContactsReply* r) {
                reply = *r;
                done = true;
            }
        } got;
        GetModule<ISearchCtrl>()->SearchContacts({keyword, SearchRequest::kOrg, 3, CString(), CString()},
                                                 ISearchCtrl::ContactsFn(&got, &Got::On), nullptr);
        EXPECT_TRUE(road.Until([&] { return got.done; }));
        return got.reply;
    }
    // Every fixture member (JID) whose name, English name or spellings hold the keyword, case aside.
    std::set<std::string> Holding(const std::string& keyword) const {
        std::set<std::string> jids;
        for (const auto& m : fixture.members)
            for (const std::string* field : {&m.name, &m.englishName, &m.fullPy, &m.shortPy})
                if (Lower(*field).find(keyword) != std::string::npos) jids.insert(m.user + "@localhost");
        return jids;
    }
    void ExpectBestFirst(const char16_t* keyword) {
        const SearchContactsReply reply = Contacts(keyword);
        std::set<std::string> found;
        for (const SearchContactResult& r : reply.Results) found.insert(U(r.Id));
        const std::set<std::string> expected = Holding(U(keyword));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(found, expected) << U(keyword);
        // Ranked: match kind, then the keyword's position, then initials and name.
        auto key = [&](const SearchContactResult& r) {
            return std::make_tuple(r.MatchKind, StringHelper::FindNoCase(r.MatchText, r.Keyword), r.ShortPinyin, r.Name);
        };
        const auto best = std::min_element(reply.Results.begin(), reply.Results.end(),
                                           [&](const auto& a, const auto& b) { return key(a) < key(b); });
        EXPECT_EQ(U(reply.Results.front().Id), U(best->Id)) << U(keyword);
        EXPECT_EQ(StringHelper::FindNoCase(reply.Results.front().MatchText, keyword), 0) << U(keyword);
    }

    OrgRoad road;
    OrgCtrl* org = nullptr;
    CSearch* search = nullptr;
    int changed = 0;
    kxtest::OrgFixture fixture;
};

TEST_F(SearchIntegrationTest, TypingPinyinInitialsKeypadDigitsOrANumberFindsTheBestFirst) {
    ExpectBestFirst(u"zhangs");
    ExpectBestFirst(u"zs");

    // A Chinese-named member whose keypad spelling no one else's spellings start with: each keystroke
    // narrows the members found by the keypad filter, and the whole spelling finds that member first.
    const kxtest::OrgFixture::Member* target = nullptr;
    for (const auto& m : fixture.members) {
        if (m.name == m.englishName || m.fullPy.size() < 6) continue;
        const std::string digits = " " + Keypad(m.fullPy);
        const bool unique = std::none_of(fixture.members.begin(), fixture.members.end(), [&](const auto& o) {
            return &o != &m && ((" " + Keypad(o.fullPy)).find(digits) != std::string::npos ||
                                Keypad(o.shortPy).find(digits.substr(1)) != std::string::npos);
        });
        if (unique) {
            target = &m;
            break;
        }
    }
    ASSERT_NE(target, nullptr);
    const std::string digits = Keypad(target->fullPy);
    std::size_t previous = SIZE_MAX;
    for (std::size_t typed = 1; typed <= digits.size(); ++typed) {
        std::vector<FilterMatch> found;
        search->SearchMembers(W(digits.substr(0, typed)), found, 20000, SearchFlags::kKeypad, ISearch::kSourceOrg, CString());
        ASSERT_FALSE(found.empty()) << digits.substr(0, typed);
        EXPECT_LE(found.size(), previous);
        previous = found.size();
    }
    std::vector<FilterMatch> found;
    search->SearchMembers(W(digits), found, 10, 0x3F, ISearch::kSourceOrg, CString());
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(U(found.front().As<SearchMember>()->Id), target->user + "@localhost");
    EXPECT_EQ(U(found.front().MatchText), target->fullPy);

    // A number typed in the dial pad: the directory stage matches names, SIP accounts (the number a member is
    // called at), shown mobiles and shown extension numbers; SIP-account and extension hits come before
    // mobile ones. bob, called at 8002, is among the first of them, before every mobile hit.
    const std::string number = "8002";
    std::set<std::string> expected;
    for (const auto& m : fixture.members) {
        bool holds = m.sipAccount.find(number) != std::string::npos ||
                     (m.mobileShow == "show" && m.mobile.find(number) != std::string::npos);
        for (const auto& p : m.posts) holds |= p.extTelephoneShow == "show" && p.extTelephone.find(number) != std::string::npos;
        if (holds) expected.insert(m.user + "@localhost");
    }
    ASSERT_TRUE(expected.count("bob@localhost"));
    const SearchContactsReply reply = Contacts(W(number));
    ASSERT_FALSE(reply.Results.empty());
    const auto bob = std::find_if(reply.Results.begin(), reply.Results.end(),
                                  [](const SearchContactResult& r) { return U(r.Id) == "bob@localhost"; });
    ASSERT_NE(bob, reply.Results.end());
    EXPECT_EQ(bob->MatchKind, SearchContactResult::kExtension);
    EXPECT_EQ(U(bob->MatchText), number);
    std::set<std::string> numbered;
    int lastKind = -1, lastPosition = -1;
    for (const SearchContactResult& r : reply.Results) {
        numbered.insert(U(r.Id));
        const int position = StringHelper::FindNoCase(r.MatchText, r.Keyword);
        EXPECT_TRUE(r.MatchKind > lastKind || (r.MatchKind == lastKind && position >= lastPosition))
            << U(r.Id) << " " << U(r.MatchText);
        EXPECT_TRUE(r.MatchKind == SearchContactResult::kExtension || r.MatchKind == SearchContactResult::kNumber);
        lastKind = r.MatchKind;
        lastPosition = position;
    }
    EXPECT_EQ(numbered, expected);
}

}  // namespace
