/*
 * Converts strings, typed values and times between the program's own forms and those the engine
 * exchanges. A value owns its string, so each setter clears the old content first, and Detach
 * hands ownership over by emptying the source. Readers convert nothing between types: they return
 * the value, nothing, or nothing with a flag raised. Times pass through a signed 64-bit count of
 * 100-ns ticks.
 */
#include "archive/intl/PropVariant.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/text/Encoding.h"

namespace SevenZip::intl {

// The engine takes its wide characters as UTF-16 code units, as on Windows: its 7z format writes each
// as one unit, so a character outside the basic plane goes in as its surrogate pair.
BSTR AllocBstr(const CString& text) {
    // Copies unit by unit, so a surrogate pair becomes two wide characters.
    std::wstring wide(text.Str().begin(), text.Str().end());
    std::size_t bytes = wide.size() * sizeof(wchar_t);
    // With 4-byte wide characters, "ab" takes 16 bytes: 4 for the count, 8 for the text and 4 for
    // the terminator. The stored count is 8, leaving the terminator out.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
    if (!block) return nullptr;
    auto count = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &count, sizeof count);
    auto* chars = reinterpret_cast<wchar_t*>(block + sizeof count);
    std::memcpy(chars, wide.data(), bytes);
    chars[wide.size()] = 0;
    return chars;
}

void FreeBstr(BSTR bstr) {
    // The pointer handed out lies just after the count, so step back to the start of the block
    // that malloc returned.
    if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(std::uint32_t));
}

// Characters outside the basic plane come back as surrogate pairs or, from some formats, whole.
CString BstrToCString(const wchar_t* bstr) {
    if (!bstr) return CString();
    std::u32string wide;
    wide.reserve(std::wcslen(bstr));
    for (const wchar_t* p = bstr; *p; ++p) {
        auto c = static_cast<char32_t>(*p);
        auto next = static_cast<char32_t>(p[1]);
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Looking at p[1] stays
        // within the string, as it is at worst the terminator. An unpaired surrogate is passed on
        // unchanged.
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++p;
        }
        wide.push_back(c);
    }
    return CString(encoding::Utf32ToUtf16(wide));
}

// The type must be set before any setter runs, because Clear reads it to decide whether to free a
// string.
PropVariant::PropVariant() {
    vt = VT_EMPTY;
    wReserved1 = wReserved2 = wReserved3 = 0;
    uhVal = 0;
}

void PropVariant::Clear(PROPVARIANT* value) {
    if (value->vt == VT_BSTR) FreeBstr(value->bstrVal);
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->uhVal = 0;
}

void PropVariant::Clear() { Clear(this); }

void PropVariant::SetBool(bool value) {
    Clear();
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void PropVariant::SetUInt32(std::uint32_t value) {
    Clear();
    vt = VT_UI4;
    ulVal = value;
}

void PropVariant::SetUInt64(std::uint64_t value) {
    Clear();
    vt = VT_UI8;
    uhVal = value;
}

void PropVariant::SetFileTime(const FILETIME& value) {
    Clear();
    vt = VT_FILETIME;
    filetime = value;
}

void PropVariant::SetString(const CString& value) {
    Clear();
    bstrVal = AllocBstr(value);
    // If allocation fails the value is left empty, so no string type ever carries a null pointer
    // from here.
    vt = bstrVal ? VT_BSTR : VT_EMPTY;
}

void PropVariant::Detach(PROPVARIANT* out) {
    // Reads the old type of `out`, which must therefore be initialised already.
    Clear(out);
    std::memcpy(out, static_cast<PROPVARIANT*>(this), sizeof(PROPVARIANT));
    // The copied string pointer now belongs to `out`; without this the destructor would free it as
    // well.
    vt = VT_EMPTY;
    uhVal = 0;
}

// The flag is only raised, never reset, so one flag can collect the outcome of several reads if
// the caller starts it at false.
std::optional<std::uint64_t> PropVariant::AsUInt(bool* bad) const {
    switch (vt) {
        case VT_EMPTY: return std::nullopt;
        case VT_UI1: return bVal;
        case VT_UI2: return uiVal;
        case VT_UI4: return ulVal;
        case VT_UI8: return uhVal;
        default: *bad = true; return std::nullopt;
    }
}

std::optional<std::uint32_t> PropVariant::AsUInt32(bool* bad) const {
    if (vt == VT_EMPTY) return std::nullopt;
    // Exact type only: a 64-bit value is rejected even when it would fit.
    if (vt == VT_UI4) return ulVal;
    *bad = true;
    return std::nullopt;
}

std::optional<bool> PropVariant::AsBool(bool* bad) const {
    if (vt == VT_EMPTY) return std::nullopt;
    if (vt == VT_BOOL) return boolVal != VARIANT_FALSE;
    *bad = true;
    return std::nullopt;
}

std::optional<FILETIME> PropVariant::AsFileTime(bool* bad) const {
    if (vt == VT_EMPTY) return std::nullopt;
    if (vt == VT_FILETIME) return filetime;
    *bad = true;
    return std::nullopt;
}

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
}  // namespace

FILETIME ToFileTime(const timespec& t) {
    // Unix time 0 gives 116444736000000000 ticks. Nanoseconds below 100 are dropped, and times
    // before 1601 become 0.
    std::int64_t ticks = (static_cast<std::int64_t>(t.tv_sec) + kUnixEpochIn1601Seconds) * kTicksPerSecond + t.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    auto u = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32)};
}

// 116444736000000015 ticks give second 0 and 1500 nanoseconds.
timespec FromFileTime(const FILETIME& ft) {
    auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    timespec t{};
    t.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kUnixEpochIn1601Seconds);
    t.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
    return t;
}

FILETIME CurrentFileTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ToFileTime(now);
}

}  // namespace SevenZip::intl
