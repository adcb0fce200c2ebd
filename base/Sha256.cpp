/*
 * Computes SHA-256 digests of memory and of regular files through OpenSSL, as 64 lowercase hex
 * digits, and compares such texts without regard to case. FileHexDigest only opens the path and
 * leaves the reading to DescriptorHexDigest. Both empty the result first and fill it only on full
 * success, so a failure leaves no partial digest.
 */
#include "base/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/StringHelper.h"

namespace Sha256 {
namespace {

CString Hex(const unsigned char* digest) {
    static const char16_t kHex[] = u"0123456789abcdef";
    CString text;
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'F' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

// Reads exactly 36 bytes, so the caller's buffer must hold at least that many.
CString HexDigest(const unsigned char* bytes36) { return HexDigestOf(bytes36, 36); }

CString HexDigestOf(const void* bytes, std::size_t size) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(static_cast<const unsigned char*>(bytes), size, digest);
    return Hex(digest);
}

bool FileHexDigest(const CString& path, CString& hex) {
    hex.Empty();
    const std::string native = StringHelper::CStringToUtf8(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = DescriptorHexDigest(fd, hex);
    ::close(fd);
    return ok;
}

bool DescriptorHexDigest(int fd, CString& hex) {
    hex.Empty();
    struct stat st {};
    // Pipes, devices and directories are refused. Rewinding makes the digest cover the whole file
    // wherever the descriptor stood; it stays open, with its position moved.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_SET) == 0;
    EVP_MD_CTX* context = ::EVP_MD_CTX_new();
    ok = ok && context && ::EVP_DigestInit_ex(context, ::EVP_sha256(), nullptr) == 1;
    // Read in blocks of 1 MiB, so memory use does not grow with the file.
    std::vector<unsigned char> block(std::size_t{1} << 20);
    while (ok) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = ::EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    ok = ok && ::EVP_DigestFinal_ex(context, digest, &length) == 1 && length == SHA256_DIGEST_LENGTH;
    ::EVP_MD_CTX_free(context);
    if (ok) hex = Hex(digest);
    return ok;
}

bool IsHexDigest(const CString& text) {
    if (text.GetLength() != 2 * SHA256_DIGEST_LENGTH) return false;
    for (int i = 0; i < text.GetLength(); ++i)
        if (!IsHexDigit(text[i])) return false;
    return true;
}

bool SameDigest(const CString& a, const CString& b) {
    // Two malformed texts never match, even when they are equal or both empty.
    if (!IsHexDigest(a) || !IsHexDigest(b)) return false;
    for (int i = 0; i < a.GetLength(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace Sha256
