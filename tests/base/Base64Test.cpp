/*
 * Pins down how the Base64 encoders and decoders treat the same kinds of input. DecodeString turns
 * unknown characters into bits, Decode stops at them, and DecodeStrict refuses the whole text. The
 * URL-safe forms use "-" and "_" and leave out the padding. One table of vectors feeds both the
 * standard round trip and the strict decoder, so a new row is checked by both.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"

namespace {

struct Vector {
    // May contain zero bytes, but then the row needs an explicit length, as the last one has; a
    // plain literal would end at the first zero.
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10, plus bytes that use "+" and "/".
const Vector kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xff", "+///"},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64Test, StandardVectorsRoundTrip) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(Base64::Encode(v.bytes), v.text);
        EXPECT_EQ(Base64::DecodeString(v.text), v.bytes);
        EXPECT_EQ(Base64::EncodeBytes(reinterpret_cast<const unsigned char*>(v.bytes.data()), v.bytes.size()), v.text);
    }
}

TEST(Base64Test, DecodingStopsAtFirstPad) {
    EXPECT_EQ(Base64::DecodeString("Zg==Zm9v"), "f");
    // The two characters before the pad carry 12 bits, and the first 8 of them make the "f".
    EXPECT_EQ(Base64::DecodeString("Zm=9"), "f");
}

// For "A", six zero bits are followed by the top two bits of -1, which gives 0x03.
TEST(Base64Test, ForeignCharactersDecodeAsAllOnesWithoutError) {
    // "*" is not in the alphabet: it contributes the bits of -1.
    std::string out = Base64::DecodeString("****");
    EXPECT_EQ(out, std::string("\xff\xff\xff", 3));
    // A single character: the missing second character counts as -1 too.
    EXPECT_EQ(Base64::DecodeString("A"), std::string("\x03", 1));
}

TEST(Base64Test, UrlSafeFormHasNoPlusSlashOrPad) {
    EXPECT_EQ(Base64::EncodeUrlSafe("\xfb\xff\xff"), "-___");
    EXPECT_EQ(Base64::EncodeUrlSafe("f"), "Zg");
    EXPECT_EQ(Base64::DecodeUrlSafe("-___"), "\xfb\xff\xff");
    EXPECT_EQ(Base64::DecodeUrlSafe("Zg"), "f");
    EXPECT_EQ(Base64::DecodeUrlSafe("Zm8"), "fo");
    std::string all;
    // Covers each byte value once. As 256 is 85 * 3 + 1, the last group holds a single byte, so
    // decoding without a pad is covered too.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string safe = Base64::EncodeUrlSafe(all);
    EXPECT_EQ(safe.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Base64::DecodeUrlSafe(safe), all);
}

}  // namespace

namespace {

TEST(Base64Test, WideUrlSafeFormsAndTheStrictDecoder) {
    CString out(u"old");
    const unsigned char bytes[] = {0xFB, 0xFF, 0xFF};
    EXPECT_TRUE(Base64::EncodeUrlSafeW(bytes, 3, out));
    EXPECT_EQ(out, CString(u"-___"));
    EXPECT_TRUE(Base64::EncodeUrlSafeW(bytes, 1, out));
    EXPECT_EQ(out.GetLength(), 2);
    // Zero bytes count as a failure here, and the output is cleared instead of keeping the
    // previous text.
    EXPECT_FALSE(Base64::EncodeUrlSafeW(bytes, 0, out));
    EXPECT_TRUE(out.IsEmpty());
    Base64::EncodeTextUrlSafe(u"{\"command\":\"main\"}", out);
    EXPECT_EQ(Base64::DecodeUrlSafe(StringHelper::CStringToUtf8(out)), "{\"command\":\"main\"}");

    EXPECT_EQ(Base64::Decode("Zm9vYmFy"), "foobar");
    EXPECT_EQ(Base64::Decode("Zm9vYg"), "foob");    // final group of two: one byte
    EXPECT_EQ(Base64::Decode("Zm9vYmE"), "fooba");  // of three: two bytes
    EXPECT_EQ(Base64::Decode("Zm9v*YmFy"), "foo");  // stops at a foreign character
    EXPECT_EQ(Base64::Decode("Zg==Zm9v"), "f");
}

}  // namespace

namespace {

TEST(Base64Test, StrictDecodingRefusesAnythingButWholePaddedGroups) {
    for (const auto& v : kVectors) {
        // The old text shows that success replaces the output; in the loop below, failure must
        // empty it.
        std::string out = "old";
        EXPECT_TRUE(Base64::DecodeStrict(v.text, out)) << v.text;
        EXPECT_EQ(out, v.bytes);
    }
    // The rows cover missing pads, cut groups, foreign characters, white space, data after a pad
    // and groups with too few characters: "Z===" carries 6 bits, less than one byte.
    for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zm9v*mFy", "Zg==Zm9v", "Z===", "Zm 9v", "Zm9v\n", "===="}) {
        std::string out = "old";
        EXPECT_FALSE(Base64::DecodeStrict(bad, out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

}  // namespace
