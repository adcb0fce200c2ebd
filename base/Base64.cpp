/*
 * Converts bytes to Base64 text and back through one alphabet and a reverse table built from it at
 * compile time. The URL-safe functions wrap the standard ones, swapping characters after encoding
 * and before decoding, so a change to the core reaches both forms. The three decoders differ in
 * how they meet bad input: DecodeString carries on, Decode stops and DecodeStrict refuses.
 */
#include "base/Base64.h"

#include <array>
#include <cstdint>

#include "base/StringHelper.h"

namespace Base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet: "A" gives 0 and "/" gives 63, while everything else, "=" and the zero byte
// included, stays -1. The decoders rely on that negative value.
constexpr std::array<std::int32_t, 256> MakeTable() {
    std::array<std::int32_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

std::string EncodeBytes(const unsigned char* b, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; i += 3) {
        // Missing bytes of a short last group count as zero: 4D 61 gives the indexes 19, 22 and 4,
        // then padding, so "TWE=".
        unsigned b0 = b[i], b1 = i + 1 < n ? b[i + 1] : 0, b2 = i + 2 < n ? b[i + 2] : 0;
        out.push_back(kAlphabet[b0 >> 2]);
        out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out.push_back(i + 1 < n ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        out.push_back(i + 2 < n ? kAlphabet[b2 & 63] : '=');
    }
    return out;
}

std::string Encode(const std::string& bytes) {
    return EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string DecodeString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    // Positions past the end read as a zero byte, which the table maps to -1, so a short last
    // group never reads outside the text.
    auto v = [&](std::size_t i) { return kTable[static_cast<unsigned char>(i < n ? text[i] : '\0')]; };
    for (std::size_t i = 0; i < n; i += 4) {
        std::int32_t v0 = v(i), v1 = v(i + 1);
        out.push_back(static_cast<char>(((v0 << 2) | ((v1 >> 4) & 3)) & 0xFF));
        if (i + 2 < n) {
            if (text[i + 2] == '=') break;
            std::int32_t v2 = v(i + 2);
            out.push_back(static_cast<char>(((v1 << 4) | ((v2 >> 2) & 15)) & 0xFF));
            if (i + 3 < n) {
                if (text[i + 3] == '=') break;
                out.push_back(static_cast<char>(((v2 << 6) | v(i + 3)) & 0xFF));
            }
        }
    }
    return out;
}

std::string EncodeUrlSafe(const std::string& bytes) {
    std::string s = Encode(bytes);
    StringHelper::ReplaceAll(s, "+", "-");
    StringHelper::ReplaceAll(s, "/", "_");
    StringHelper::ReplaceAll(s, "=", "");
    return s;
}

std::string DecodeUrlSafe(const std::string& text) {
    std::string s = text;
    StringHelper::ReplaceAll(s, "-", "+");
    StringHelper::ReplaceAll(s, "_", "/");
    s.append(s.size() % 4, '=');
    return DecodeString(s);
}

bool EncodeUrlSafeW(const unsigned char* bytes, std::size_t count, CString& output) {
    output.Empty();
    if (!bytes || count == 0) return false;
    std::string text = EncodeUrlSafe(std::string(reinterpret_cast<const char*>(bytes), count));
    output = StringHelper::AnsiToCString(text.c_str());
    return true;
}

void EncodeTextUrlSafe(const CString& text, CString& output) {
    // The UTF-8 copy is complete before output is emptied, so both arguments may be the same
    // string.
    std::string utf8 = StringHelper::CStringToUtf8(text);
    EncodeUrlSafeW(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), output);
}

std::string Decode(const std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int have = 0;
    for (char c : text) {
        std::int32_t v = kTable[static_cast<unsigned char>(c)];
        if (c == '=' || v < 0) break;
        // Old bits shift out at the top, which is harmless because only the lowest "have" bits are
        // still unread. For "TWE", have goes from 12 to 4 and from 10 to 2, giving 4D and 61; the
        // last 2 bits are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<char>((bits >> have) & 0xFF));
        }
    }
    return out;
}

bool DecodeStrict(const std::string& text, std::string& out) {
    out.clear();
    const std::size_t n = text.size();
    if (n % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < n && text[n - 1 - padding] == '=') ++padding;
    // Since "=" is -1 in the table, this also rejects padding before the end and a third "=".
    // Empty text passes and gives no bytes.
    for (std::size_t i = 0; i < n - padding; ++i) {
        if (kTable[static_cast<unsigned char>(text[i])] < 0) return false;
    }
    out = Decode(text);
    return true;
}

}  // namespace Base64
