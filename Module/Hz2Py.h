#pragma once
// The pinyin module (see IHz2Py) over the table "UnicodeEnc/unicode.dat" of the installation root: a
// header line, then one line per code point from U+4E00 on, "4E50 (le4,yue4)" — six characters skipped,
// then syllables each ended by a tone digit, "," between them, ")" at the end. Readings are kept without
// their tone digits, each once, in file order. The tools/make-pinyin-table script writes the file from
// the Unicode Han database at build time.
#include <array>
#include <vector>

#include "Module/IHz2Py.h"
#include "Module/Service/IModule.h"
#include "base/CString.h"

class CHz2Py : public IHz2Py, public ModuleImpl<CHz2Py> {
public:
    static constexpr char16_t kFirst = 0x4E00;
    static constexpr char16_t kLast = 0x9FA5;
    static constexpr std::size_t kEntries = kLast - kFirst + 1;  // 20902

    // IModule: reads the table of the installation (once, before any caller exists).
    void Load() override;

    // Reads the table from `path`; a file that cannot be opened is logged and leaves the table empty.
    void LoadFrom(const CString& path);
    // The readings of a code point of the range (empty for any other).
    const std::vector<CString>& Readings(char16_t ch) const;

    // IHz2Py
    int GetCharSpellings(char16_t ch, std::vector<CString>& full, std::vector<CString>& initials, int option) override;
    int GetStringSpellings(const char16_t* text, std::vector<CString>& full, std::vector<CString>& initials,
                           int option) override;

    // The reading with its first character upper-cased.
    static CString Capitalize(const CString& reading);
    // Extends every spelling of `spellings` by each of `next` (see IHz2Py::GetStringSpellings).
    static void CombineSpellings(std::vector<CString>& spellings, const std::vector<CString>& next);

private:
    // A code point's readings, with their spellings made once at load.
    struct Entry {
        std::vector<CString> readings;
        std::vector<CString> full;      // capitalised
        std::vector<CString> initials;  // first letters
    };
    // One data line into the entry.
    static void ReadLine(const CString& line, Entry& entry);

    std::array<Entry, kEntries> m_table;
};
