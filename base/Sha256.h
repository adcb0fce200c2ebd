#pragma once
#include "base/CString.h"

namespace Sha256 {

// SHA-256 of exactly 36 bytes (a SHA-1 digest followed by an MD5 digest), as 64 lower-case hex digits.
CString HexDigest(const unsigned char* bytes36);

}  // namespace Sha256
