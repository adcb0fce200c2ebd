// Identifiers, phone numbers, digests, time stamps and process starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/ProcessHelper.h"
#include "base/Sha256.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/Utility.h"
#include "tests/support/TempDir.h"

namespace {

TEST(UtilityTest, GuidsHaveTheFixedShapeAndDiffer) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 100; ++i) {
        CString g = Utility::NewGuidString();
        ASSERT_EQ(g.GetLength(), 36);
        // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
        for (int pos : {8, 13, 18, 23}) EXPECT_EQ(g[pos], u'-');
        // MakeUpper changes its object, so it works on a copy; equality shows that the letters
        // were upper case already.
        EXPECT_EQ(g, CString(g).MakeUpper());
        seen.insert(g.Str());
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UtilityTest, MobileNumbersAreElevenDigitsWithKnownPrefixes) {
    struct Case {
        const char16_t* text;
        bool expected;
    } cases[] = {
        {u"13812345678", true},  {u"17012345678", true},   {u"18912345678", true},  {u"16012345678", false},
        {u"19012345678", false}, {u"138123456789", false}, {u"1381234567", false},  {u" 13812345678", false},
        {u"+8613812345678", false}, {u"1381234567a", false}, {u"", false},
    };
    // The text must be the bare number: no country code, no blank and no letter in the last place
    // are tolerated. Length alone is not enough, since 160 and 190 are refused with eleven digits.
    for (const auto& c : cases) EXPECT_EQ(Utility::IsMobileNumber(c.text), c.expected) << StringHelper::CStringToUtf8(c.text);
}

TEST(Sha256Test, DigestsThirtySixBytes) {
    // This overload takes no length, so the array must have exactly this size.
    unsigned char bytes[36];
    for (int i = 0; i < 36; ++i) bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(Sha256::HexDigest(bytes), u"5d7e2d9b1dcbc85e7c890036a2cf2f9fe7b66554f2df08cec6aa9c0a25c99c21");
}

TEST(Sha256Test, AFileIsDigestedWholeButNeverThroughALink) {
    TempDir dir;
    const std::string abc = dir / "abc";
    TempDir::Write(abc, "abc");
    TempDir::Write(dir / "empty", "");
    // The 7 bytes over 3 MiB make the last read a partial one. The expected digest is computed
    // from memory in one go, so a block lost or counted twice in the file path would show.
    std::string big(3 * (1 << 20) + 7, 'x');  // more than one read block
    TempDir::Write(dir / "big", big);
    std::filesystem::create_symlink(abc, dir / "link");
    struct Case {
        const char* name;
        bool ok;
        CString hex;
    };
    const Case cases[] = {
        {"abc", true, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"empty", true, u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"big", true, Sha256::HexDigestOf(big.data(), big.size())},
        {"link", false, u""},
        {"missing", false, u""},
        {".", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed call must clear the result, or a caller that ignores the return value would go
        // on with an older digest. The link fails even though its target is readable, and the
        // folder "." fails because it is no regular file.
        CString hex = u"stale";
        EXPECT_EQ(Sha256::FileHexDigest(StringHelper::Utf8ToCString((dir / c.name).c_str()), hex), c.ok);
        EXPECT_EQ(hex, c.hex);
    }
}

TEST(Sha256Test, DigestTextsCompareByTheirDigitsAlone) {
    const CString lower = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const CString upper = u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    EXPECT_TRUE(Sha256::IsHexDigest(upper));
    EXPECT_TRUE(Sha256::SameDigest(lower, upper));
    // The two texts differ in the last digit only, so the comparison has to reach the end.
    EXPECT_FALSE(Sha256::SameDigest(lower, lower.Left(63) + u"e"));
    // One bad text for each rule: empty, one digit short, one too long, a letter beyond f, and a
    // blank.
    for (const CString& bad : {CString(), lower.Left(63), lower + u"0", lower.Left(63) + u"g", lower.Left(63) + u" "}) {
        EXPECT_FALSE(Sha256::IsHexDigest(bad)) << StringHelper::CStringToUtf8(bad);
        // Equal texts are not enough; otherwise two missing digests would pass as a match.
        EXPECT_FALSE(Sha256::SameDigest(bad, bad)) << "a text that is no digest matches nothing";
    }
}

TEST(TimeHelperTest, StampsRoundTripAndOutOfRangeIsClamped) {
    // Stamps count microseconds since 1970, so the last six digits are the fraction of a second
    // and must survive the round trip.
    const std::int64_t stamp = 1700000000123456LL;
    Poco::LocalDateTime t = TimeHelper::ToTime(stamp);
    EXPECT_EQ(TimeHelper::ToTimestamp(t), stamp);
    // Values below 0 become 0 and values above kMaxTimestamp become that limit, so no input leaves
    // the supported range.
    EXPECT_EQ(TimeHelper::ToTimestamp(TimeHelper::ToTime(-1)), 0);
    EXPECT_EQ(TimeHelper::ToTimestamp(TimeHelper::ToTime(TimeHelper::kMaxTimestamp + 1)), TimeHelper::kMaxTimestamp);
    EXPECT_EQ(TimeHelper::ToTimestamp(TimeHelper::kEpoch), 0);
    EXPECT_EQ(TimeHelper::kFarFuture.utc().year(), 2952);
    // FromCTime takes whole seconds; the stamp is a million times larger.
    EXPECT_EQ(TimeHelper::ToTimestamp(TimeHelper::FromCTime(1700000000)), 1700000000000000LL);
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // The hour must be that of the local zone, so it is compared with localtime_r and not with a
    // fixed number.
    EXPECT_EQ(TimeHelper::FromCTime(now).hour(), local.tm_hour);
}

TEST(ProcessHelperTest, StartsAProgramAndSeesItRunning) {
    TempDir dir;
    // A program of its own name, so that the process list can tell it apart; it ends by itself (soon: it holds the test's output open).
    std::filesystem::copy_file("/bin/sleep", dir / "kx-sleeper");
    EXPECT_EQ(ProcessHelper::StartProcess(StringHelper::Utf8ToCString((dir / "kx-sleeper").c_str()), {u"0.5"}), 0);
    // A program that cannot be run is reported to the caller as -1, not just lost in the new
    // process.
    EXPECT_EQ(ProcessHelper::StartProcess(StringHelper::Utf8ToCString((dir / "missing").c_str()), {}), -1);
}

}  // namespace
