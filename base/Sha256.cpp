#include "base/Sha256.h"

#include <openssl/sha.h>

namespace Sha256 {

CString HexDigest(const unsigned char* bytes36) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(bytes36, 36, digest);
    static const char16_t kHex[] = u"0123456789abcdef";
    CString text;
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace Sha256
