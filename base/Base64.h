#pragma once
// Base64 of RFC 4648 section 4, and its URL-safe form. Bytes in, bytes out: callers convert text first.
#include <cstddef>
#include <string>

namespace Base64 {

std::string Encode(const std::string& bytes);
std::string EncodeBytes(const unsigned char* bytes, std::size_t count);
// Never fails: decoding stops at the first "=", and bytes outside the alphabet decode as the bits of -1.
std::string DecodeString(const std::string& text);
// "+" → "-", "/" → "_", no padding.
std::string EncodeUrlSafe(const std::string& bytes);
std::string DecodeUrlSafe(const std::string& text);

}  // namespace Base64
