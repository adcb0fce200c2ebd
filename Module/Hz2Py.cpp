/*
 * Loads a pinyin table into an array indexed by code point and answers spelling queries from it.
 * LoadFrom walks the file and the array in step, so a line's position decides which character it
 * describes; ReadLine prepares the capitalised and initial forms there. The queries then only read
 * the table, without a lock, so loading must be over before other threads ask.
 */
#include "Module/Hz2Py.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "base/FileOpenFlags.h"
#include "base/Logger.h"
#include "base/StdioFile.h"

namespace {

constexpr const char* kHz2PyTag = "Hz2Py";
// Characters of a data line before its first syllable ("4E50 (").
constexpr int kSkipped = 6;

const std::vector<CString> kNoReadings;

}  // namespace

void CHz2Py::Load() { LoadFrom(GetAppPaths().rootFolder + u"UnicodeEnc/unicode.dat"); }

void CHz2Py::LoadFrom(const CString& path) {
    // Emptied first, so a reload from a missing or shorter file leaves no readings of the earlier
    // table behind.
    for (Entry& entry : m_table) entry = Entry();
    XQ::StdioFile file;
    if (!file.Open(path.GetString(), XQ::modeRead)) {
        KLOG_ERROR(kHz2PyTag, u"Load Hz2Py Data Error : Path = %s", path);
        return;
    }
    CString line;
    if (!file.ReadString(line) || line.IsEmpty()) return;  // the header
    for (Entry& entry : m_table) {
        // An empty line ends the load; the characters from there on keep no readings.
        if (!file.ReadString(line) || line.IsEmpty()) break;
        ReadLine(line, entry);
    }
    // Lines beyond the range have no entry to fill.
}

void CHz2Py::ReadLine(const CString& line, Entry& entry) {
    const std::u16string_view text = line.View();
    std::u16string syllable;
    // For "4E50 (le4,yue4)" the scan starts at "l" and the digits close "le" and "yue": full
    // becomes Le, Yue and initials l, y.
    for (std::size_t i = kSkipped; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch >= u'0' && ch <= u'9') {
            CString reading(std::move(syllable));
            syllable.clear();
            // Readings that differ in tone alone count once: "le4,le5" gives one "le". Skipping
            // before the three pushes keeps the lists equally long.
            if (std::find(entry.readings.begin(), entry.readings.end(), reading) != entry.readings.end()) continue;
            entry.full.push_back(Capitalize(reading));
            // Initials may repeat: "zhang" and "zhong" would both give "z".
            entry.initials.push_back(reading.Left(1));
            entry.readings.push_back(std::move(reading));
        } else if (ch == u')') {
            return;  // letters after the last digit are no reading
        } else if (ch != u',') {
            syllable.push_back(ch);
        }
    }
}

const std::vector<CString>& CHz2Py::Readings(char16_t ch) const {
    if (ch < kFirst || ch > kLast) return kNoReadings;
    return m_table[ch - kFirst].readings;
}

CString CHz2Py::Capitalize(const CString& reading) {
    if (reading.IsEmpty()) return reading;
    CString first = reading.Left(1);
    return first.MakeUpper() + reading.Mid(1);
}

int CHz2Py::GetCharSpellings(char16_t ch, std::vector<CString>& full, std::vector<CString>& initials, int) {
    full.clear();
    initials.clear();
    if (ch < kFirst || ch > kLast) {
        full.emplace_back(ch);
        initials.emplace_back(ch);
        return 1;
    }
    const Entry& entry = m_table[ch - kFirst];
    full = entry.full;
    initials = entry.initials;
    return 1;
}

int CHz2Py::GetStringSpellings(const char16_t* text, std::vector<CString>& full, std::vector<CString>& initials, int) {
    full.clear();
    initials.clear();
    if (!text || !*text) return 0;
    // As GetCharSpellings for each character, without copying the table's lists.
    std::vector<CString> self(1);
    for (const char16_t* p = text; *p; ++p) {
        if (*p >= kFirst && *p <= kLast) {
            const Entry& entry = m_table[*p - kFirst];
            CombineSpellings(full, entry.full);
            CombineSpellings(initials, entry.initials);
        } else {
            self[0] = CString(*p);
            CombineSpellings(full, self);
            CombineSpellings(initials, self);
        }
    }
    return 1;
}

void CHz2Py::CombineSpellings(std::vector<CString>& spellings, const std::vector<CString>& next) {
    if (next.empty()) return;
    if (spellings.empty()) {
        spellings = next;
        return;
    }
    const std::size_t n = spellings.size();
    // The limit is tested before the step, so a list can pass it once: 7 spellings and 3 readings
    // give 21, and later characters then add one reading. With A, B and readings x, y the order is
    // Ax, Bx, Ay, By.
    if (n < kMaxSpellings) {
        // The n spellings extended by next[1], then by next[2], ...; the first n take next[0] below.
        spellings.reserve(n * next.size());
        for (std::size_t j = 1; j < next.size(); ++j)
            for (std::size_t i = 0; i < n; ++i) spellings.push_back(spellings[i] + next[j]);
    }
    for (std::size_t i = 0; i < n; ++i) spellings[i] += next[0];
}
