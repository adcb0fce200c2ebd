#pragma once
// Pinyin spellings of Chinese text, for finding names by full pinyin, by initials and (through the
// keypad mapping) by phone-keypad digits. The readings come from one table read at start-up; every call
// answers from memory, on any thread at once.
#include <vector>

#include "base/CString.h"

class IHz2Py {
public:
    // Callers pass this option word; it is accepted and not interpreted.
    static constexpr int kDefaultOption = 7;
    // Once a text has this many spellings, later characters add only their first reading.
    static constexpr std::size_t kMaxSpellings = 8;

    // Both lists are emptied first. A character of U+4E00..U+9FA5 gives its readings in table order,
    // capitalised in `full` ("Zhang") and as their first letters in `initials` ("z"); a character
    // without readings gives none. Any other code unit gives itself in both lists. Always 1.
    virtual int GetCharSpellings(char16_t ch, std::vector<CString>& full, std::vector<CString>& initials,
                                 int option) = 0;
    // The spellings of the whole text, one per combination of readings ("ZhangSan" / "zs"), the first
    // character's readings varying fastest; combinations stop multiplying at kMaxSpellings. 1 when the
    // text has a character, 0 for an empty (or null) text.
    virtual int GetStringSpellings(const char16_t* text, std::vector<CString>& full, std::vector<CString>& initials,
                                   int option) = 0;

protected:
    virtual ~IHz2Py() = default;
};
