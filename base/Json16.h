#pragma once
// RapidJSON over UTF-16 text (CString), with the limits every reader of outside input keeps: the
// chat-session routes and the stored message records are JSON of this kind.
//
// Every file that uses RapidJSON includes it through this header, so that all of them agree on
// RAPIDJSON_ASSERT: a broken precondition (reading a value as the wrong type) stops the program
// instead of reading the wrong member of a union. Readers test the type before every access.
#include <cstddef>
#include <cstdlib>
#include <string_view>

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : std::abort())
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/CString.h"

namespace Json16 {

using Encoding = rapidjson::UTF16<char16_t>;
using Document = rapidjson::GenericDocument<Encoding>;
using Value = rapidjson::GenericValue<Encoding>;
using Allocator = Document::AllocatorType;
using Buffer = rapidjson::GenericStringBuffer<Encoding>;
using Writer = rapidjson::Writer<Buffer, Encoding, Encoding>;

constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxChars = 16u << 20;

// One pass without recursion: false when the text is longer than maxChars or nests arrays and objects
// deeper than maxDepth (brackets inside strings do not count).
bool WithinLimits(std::u16string_view text, std::size_t maxDepth = kMaxDepth, std::size_t maxChars = kMaxChars);

// Parses the whole text into doc: 0, or RapidJSON's error code (rapidjson::kParseErrorTermination for a
// text beyond the limits above, which is not parsed at all; kParseErrorUnspecificSyntaxError for a text
// holding a zero unit; kParseErrorStringUnicodeSurrogateInvalid for an escaped low surrogate without its
// high one, on which RapidJSON would assert).
int Parse(Document& doc, const CString& text);

// A string value as text (zero units inside are kept); the empty text for any other kind of value.
CString GetString(const Value& value);
// A string value referring to the text's units; the text must outlive the value.
inline Value StringRef(const CString& text) {
    return Value(rapidjson::StringRef(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength())));
}
// What the writer wrote into the buffer.
CString ToCString(const Buffer& buffer);

}  // namespace Json16
