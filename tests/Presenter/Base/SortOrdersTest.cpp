// The sort orders of people, rooms and files: CompareLettersFirst's rules, the places of users without
// pinyin, offline users and unknown rooms, and every comparison checked to be a strict weak ordering
// over a few hundred generated entries (irreflexive, transitive, and with transitive incomparability).
#include "Presenter/Base/SortOrders.h"

#include <algorithm>
#include <bitset>
#include <random>

#include "Presenter/Base/MyFileItem.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// The bitsets below need their width at compile time, so this caps the length of a checked list.
// The longest one here has 400 entries; a longer list than 512 needs a larger value.
constexpr std::size_t kMaxItems = 512;

// Fails the test when `less` is no strict weak ordering over the items.
template <class T, class Less>
void ExpectStrictWeakOrdering(const std::vector<T>& items, Less less) {
    const std::size_t n = items.size();
    // Stops before any row is written past its width. The ASSERT macros return from this function
    // only, so a calling test carries on with its next line after a failure.
    ASSERT_LE(n, kMaxItems);
    // Row i of before holds the items that i precedes. Bits from n upwards stay zero in both
    // tables, so whole rows can be compared without masking.
    std::vector<std::bitset<kMaxItems>> before(n), equivalent(n);
    // Each ordered pair is asked once, an item against itself included: 400 items make 160000
    // calls. The checks afterwards work on the stored bits alone.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) before[i][j] = less(items[i], items[j]);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) equivalent[i][j] = !before[i][j] && !before[j][i];
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(before[i][i]) << "irreflexive at " << i;
        // Whole rows replace a third loop over k. A bit left in before[j] & ~before[i] is a k that
        // j precedes and i does not, which breaks transitivity; for equivalent items the two rows
        // must be identical.
        for (std::size_t j = 0; j < n; ++j) {
            // i < j < k gives i < k: what j comes before, i comes before
            if (before[i][j]) ASSERT_EQ(before[j] & ~before[i], std::bitset<kMaxItems>()) << i << " < " << j;
            // i ~ j ~ k gives i ~ k
            if (equivalent[i][j]) ASSERT_EQ(equivalent[j], equivalent[i]) << i << " ~ " << j;
        }
    }
}

// Names as the directory holds them: letters of both cases, digits, punctuation, CJK, blanks, lists of
// alternatives, empty ones.
std::vector<CString> GeneratedSpellings(std::size_t count, unsigned seed) {
    const std::u16string pieces[] = {u"a", u"B", u"z", u"Zh", u"0", u"7", u"9", u"-", u" ", u"王", u",", u"x1", u"Q"};
    // The standard fixes this generator's output for a given seed, and plain remainders keep it
    // so, where a library distribution could differ between implementations. A failing index
    // therefore names the same spelling on the next run.
    std::mt19937 random(seed);
    std::vector<CString> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string s;
        // Zero to five pieces; zero gives the empty spelling.
        const int length = static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k) s += pieces[random() % std::size(pieces)];
        out.emplace_back(s);
    }
    return out;
}

class SortOrdersTest : public CommonCallFixture {};

TEST_F(SortOrdersTest, LettersComeBeforeDigitsAndPrefixesBeforeLongerTexts) {
    // Both flags false means the texts are equivalent, so each pair is compared in both
    // directions.
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool aFirst, bFirst;
    } cases[] = {
        {u"ab", u"a1", true, false},      // the second character decides: a letter before a digit
        {u"A9", u"a10", false, true},     // two digits by code
        {u"ab", u"abc", true, false},     // a prefix first
        {u"Ab-c", u"aBC", false, false},  // case and punctuation do not count
        {u"王a", u"a", false, false},      // nor do other scripts
        {u"", u"a", true, false},
        {u"", u"--", false, false},
        {u"b", u"a", false, true},
        {u"z", u"0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.a) + " / " + U(c.b));
        EXPECT_EQ(CommonCall::CompareLettersFirst(c.a, c.b), c.aFirst);
        EXPECT_EQ(CommonCall::CompareLettersFirst(c.b, c.a), c.bFirst);
    }
    // The text is changed in place: the hyphen, blank, comma, CJK character and exclamation mark
    // go, and the capital Z stays.
    CString text = u"Zh-ang 3,王!";
    CommonCall::KeepLettersAndDigits(text);
    EXPECT_EQ(text, CString(u"Zhang3"));
    ExpectStrictWeakOrdering(GeneratedSpellings(400, 1), CommonCall::CompareLettersFirst);
}

TEST_F(SortOrdersTest, PeopleOnlineFirstThenByPinyinWithoutPinyinLast) {
    std::vector<CString> users;
    const std::vector<CString> spellings = GeneratedSpellings(300, 2);
    std::mt19937 random(3);
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const CString id = W("p" + std::to_string(i) + "@kx.test");
        users.push_back(id);
        if (i % 17 == 5) continue;  // unknown: "wzyh"
        Card(id, {{u"short_py", u"", spellings[i]}});
        if (random() % 3 == 0) Status().SetPresence(id, random() % 2 ? u"kx" : u"KX_Mobile", 1 + random() % 3);
        // Drawn independently of the line above, so it can take an online kx record offline again
        // or add an offline one beside KX_Mobile.
        if (random() % 7 == 0) Status().SetPresence(id, u"kx", 0);
    }
    ExpectStrictWeakOrdering(users, CommonCall::ComparePinyin);
    ExpectStrictWeakOrdering(users, CommonCall::ComparePresenceThenPinyin);
    EXPECT_TRUE(Status().subscribeLookups.empty());  // sorting subscribes nobody

    Card(u"none@kx.test", {{u"name", u"", u"无"}});  // no short pinyin at all
    Card(u"aa@kx.test", {{u"short_py", u"", u"aa"}});
    Card(u"zz@kx.test", {{u"short_py", u"", u"zz"}});
    Status().SetPresence(u"zz@kx.test", u"kx", 1);
    // ghost has no card and sorts as "wzyh", between aa and zz; none has a card without short
    // pinyin and goes behind them all.
    std::vector<CString> list = {u"none@kx.test", u"zz@kx.test", u"ghost@kx.test", u"aa@kx.test"};
    std::stable_sort(list.begin(), list.end(), CommonCall::ComparePinyin);
    EXPECT_EQ(list, (std::vector<CString>{u"aa@kx.test", u"ghost@kx.test", u"zz@kx.test", u"none@kx.test"}));
    // Only zz has a presence, so it alone moves to the front of the list already sorted by pinyin.
    std::stable_sort(list.begin(), list.end(), CommonCall::ComparePresenceThenPinyin);
    EXPECT_EQ(list, (std::vector<CString>{u"zz@kx.test", u"aa@kx.test", u"ghost@kx.test", u"none@kx.test"}));
}

TEST_F(SortOrdersTest, RoomsBySpellingUnknownRoomsLast) {
    std::vector<CString> rooms;
    const std::vector<CString> spellings = GeneratedSpellings(300, 4);
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const CString id = W("room" + std::to_string(i) + "@xqconference.kx.test");
        rooms.push_back(id);
        if (i % 13 == 3) continue;  // unknown
        GroupInfo room;
        room.Id = id;
        // Leaves some known rooms without a spelling, a third kind beside spelled and unknown
        // rooms.
        if (i % 11 != 2) room.FullPy = {spellings[i], u"0"};
        Groups().AddGroup(room);
    }
    ExpectStrictWeakOrdering(rooms, CommonCall::CompareGroupsBySpelling);
    // Room 3 was skipped above (3 % 13 == 3), while room 1 was added with a spelling. Changing
    // either remainder can change what these two stand for.
    std::vector<CString> list = {u"room3@xqconference.kx.test", u"room1@xqconference.kx.test"};
    EXPECT_FALSE(CommonCall::CompareGroupsBySpelling(list[0], list[1]));
    EXPECT_TRUE(CommonCall::CompareGroupsBySpelling(list[1], list[0]));
}

TEST_F(SortOrdersTest, FilesByTimeAndByWhereTheKeywordStands) {
    std::vector<MyFileItem> files;
    std::mt19937 random(5);
    const char16_t* names[] = {u"Report.doc", u"report-2.pdf", u"年度REPORT.xlsx", u"photo.png", u"", u"re.port"};
    for (int i = 0; i < 300; ++i) {
        MyFileItem f;
        f.name = names[random() % std::size(names)];
        // Days stop at 28 so that February is valid too. Three months give 84 dates for 300 files,
        // so equal times are certain to occur.
        f.time = Poco::LocalDateTime(2024, 1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 28));
        files.push_back(f);
    }
    ExpectStrictWeakOrdering(files, CommonCall::CompareMyFileByTime);
    for (const char16_t* keyword : {u"report", u"", u"PNG", u"x"}) {
        SCOPED_TRACE(U(keyword));
        ExpectStrictWeakOrdering(files, [&](const MyFileItem& a, const MyFileItem& b) {
            return CommonCall::CompareMyFileByMatch(keyword, a, b);
        });
    }
    // By time alone the order would be late, early, without. The keyword overrides it: photo.png
    // has no match and comes first, then "report" at position 0, then at position 3 in "My
    // Report".
    MyFileItem early, late, without;
    early.name = u"report.doc";
    early.time = Poco::LocalDateTime(2024, 1, 1);
    late.name = u"My Report";
    late.time = Poco::LocalDateTime(2024, 2, 1);
    without.name = u"photo.png";
    without.time = Poco::LocalDateTime(2023, 1, 1);
    std::vector<MyFileItem> list = {late, early, without};
    std::stable_sort(list.begin(), list.end(),
                     [](const MyFileItem& a, const MyFileItem& b) { return CommonCall::CompareMyFileByMatch(u"REPORT", a, b); });
    EXPECT_EQ(list[0].name + u"|" + list[1].name + u"|" + list[2].name, CString(u"photo.png|report.doc|My Report"));
    EXPECT_TRUE(CommonCall::CompareMyFileByTime(late, early));
    // With an empty keyword the later file comes first, as in CompareMyFileByTime.
    EXPECT_TRUE(CommonCall::CompareMyFileByMatch(u"", late, early));
}

}  // namespace
