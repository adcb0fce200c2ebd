#pragma once
// Base64 of RFC 4648 section 4, and its URL-safe form. Bytes in, bytes out: callers convert text first.
#include <cstddef>
#include <string>

#include "base/CString.h"

namespace Base64 {

std::string Encode(const std::string& bytes);
std::string EncodeBytes(const unsigned char* bytes, std::size_t count);
// Never fails: decoding stops at the first "=", and bytes outside the alphabet decode as the bits of -1.
std::string DecodeString(const std::string& text);
// "+" → "-", "/" → "_", no padding.
std::string EncodeUrlSafe(const std::string& bytes);
std::string DecodeUrlSafe(const std::string& text);

// The URL-safe form into a wide text; false (output emptied) when there is nothing to encode from.
bool EncodeUrlSafeW(const unsigned char* bytes, std::size_t count, CString& output);
// The URL-safe form of a wide text's UTF-8 bytes.
void EncodeTextUrlSafe(const CString& text, CString& output);
// Standard alphabet; stops at the first "=" or at the first character outside the alphabet. A final
// group of two or three characters gives one or two bytes.
std::string Decode(const std::string& text);
// Standard alphabet, whole groups of four, "=" only as the padding of the last group; false (output
// emptied) for any other text, so that a damaged value is told apart from a short one.
bool DecodeStrict(const std::string& text, std::string& out);

}  // namespace Base64
