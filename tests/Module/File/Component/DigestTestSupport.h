#pragma once
// Shared by the digest and transfer tests: file contents, and digests computed here straight with OpenSSL.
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

// The SHA-256 of the bytes, in lower-case hex.
inline std::string Sha256Hex(const void* bytes, std::size_t size) {
    unsigned char sha256[32];
    unsigned n = 0;
    EVP_Digest(bytes, size, sha256, &n, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned char b : sha256) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}
inline std::string Sha256Hex(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// SHA-256 over SHA-1 ‖ MD5 of the bytes, in lower-case hex.
inline std::string ExpectedDigest(const std::string& bytes) {
    unsigned char joined[36];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), joined, &n, EVP_sha1(), nullptr);
    EVP_Digest(bytes.data(), bytes.size(), joined + 20, &n, EVP_md5(), nullptr);
    return Sha256Hex(joined, sizeof joined);
}

// The digest of no data, worked out apart from this code base.
constexpr const char* kEmptyDigest = "5ced40e0b7ffe3adf71fb19c396759bc8c207ef3557be6371404c3ecc6f90640";

}  // namespace digesttest
