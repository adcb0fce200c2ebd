#pragma once
// Property values and strings as they cross the engine boundary.
#include <ctime>
#include <optional>

#include "archive/SevenZipInterfaces.h"
#include "base/CString.h"

namespace SevenZip::intl {

// BSTRs in the engine's layout (malloc'd, 4-byte byte count in front, UTF-32, zero-terminated), so
// that either side may free what the other allocated.
BSTR AllocBstr(const CString& text);
void FreeBstr(BSTR bstr);
CString BstrToCString(const wchar_t* bstr);

// A value holding one type at a time; the destructor frees a BSTR. Pass its address to the engine to
// receive a value, or Detach it into a value the engine asked for.
class PropVariant : public PROPVARIANT {
public:
    PropVariant();
    ~PropVariant() { Clear(); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;

    void Clear();
    void SetBool(bool value);
    void SetUInt32(std::uint32_t value);
    void SetUInt64(std::uint64_t value);
    void SetFileTime(const FILETIME& value);
    void SetString(const CString& value);
    // Moves the value into `out` (clearing what it held); this one becomes empty.
    void Detach(PROPVARIANT* out);

    // Readers: nullopt when the value is empty; `*bad` is set when the type is neither empty nor
    // one the reader accepts.
    std::optional<std::uint64_t> AsUInt(bool* bad) const;  // 8, 16, 32 or 64 bits
    std::optional<std::uint32_t> AsUInt32(bool* bad) const;
    std::optional<bool> AsBool(bool* bad) const;
    std::optional<FILETIME> AsFileTime(bool* bad) const;

    static void Clear(PROPVARIANT* value);
};

// 100-ns ticks since 1601 <-> Unix time.
FILETIME ToFileTime(const timespec& t);
timespec FromFileTime(const FILETIME& ft);
FILETIME CurrentFileTime();

}  // namespace SevenZip::intl
