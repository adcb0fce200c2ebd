#pragma once
#include <cstddef>

#include "base/CString.h"

namespace Sha256 {

// SHA-256 of exactly 36 bytes (a SHA-1 digest followed by an MD5 digest), as 64 lower-case hex digits.
CString HexDigest(const unsigned char* bytes36);
// SHA-256 of the bytes, as 64 lower-case hex digits.
CString HexDigestOf(const void* bytes, std::size_t size);
// SHA-256 of a regular file, read whole, as 64 lower-case hex digits. False, with `hex` empty, when the
// path names no regular file (a link is not followed) or a read fails.
bool FileHexDigest(const CString& path, CString& hex);
// The same of an open file descriptor, read from its start to its end (the descriptor's position is left
// at the end). False, with `hex` empty, when it is no regular file or a read fails.
bool DescriptorHexDigest(int fd, CString& hex);
// Whether the text is a SHA-256 written as 64 hex digits (either case).
bool IsHexDigest(const CString& text);
// Whether two digests name the same bytes (hex digits compared without regard to case).
bool SameDigest(const CString& a, const CString& b);

}  // namespace Sha256
