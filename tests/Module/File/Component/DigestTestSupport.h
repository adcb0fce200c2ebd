#pragma once
// Shared by the digest tests: file contents, and the digest computed here straight with OpenSSL.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace digesttest {

constexpr std::size_t kMiB = 1048576;

// Deterministic bytes that differ with the seed.
inline std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// SHA-256 over SHA-1 ‖ MD5 of the bytes, in lower-case hex.
inline std::string ExpectedDigest(const std::string& bytes) {
    unsigned char joined[36];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), joined, &n, EVP_sha1(), nullptr);
    EVP_Digest(bytes.data(), bytes.size(), joined + 20, &n, EVP_md5(), nullptr);
    unsigned char sha256[32];
    EVP_Digest(joined, sizeof joined, sha256, &n, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned char b : sha256) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The digest of no data, worked out apart from this code base.
constexpr const char* kEmptyDigest = "5ced40e0b7ffe3adf71fb19c396759bc8c207ef3557be6371404c3ecc6f90640";

}  // namespace digesttest
