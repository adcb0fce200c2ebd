/*
 * Keeps the tables of emoticon and emoji pictures and finds, replaces or lists them in a text. The
 * tables are read from the picture folder at first use: emoticons from config.xml, emoji from the
 * names of the PNG files. Text functions walk the emoticon records one by one, but for emoji they
 * let FindNextEmoji mark off a run of characters and Lookup find its picture. Positions and
 * lengths are in UTF-16 units. Release and LoadFrom drop the tables, and with them every reference
 * and pointer handed out before.
 */
#include "Presenter/Base/EmoticonSet.h"

#include <tinyxml.h>

#include <algorithm>
#include <memory>

#include "Module/Service/IApp.h"
#include "UI/UIApplication.h"
#include "base/FileFinder.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Both halves
// must have been checked before, as PairAt does.
char32_t Decode(char16_t high, char16_t low) { return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (low - 0xDC00); }
bool IsSkinTone(char32_t p) { return p >= 0x1F3FB && p <= 0x1F3FF; }
bool IsRegionalIndicator(char32_t p) { return p >= 0x1F1E0 && p <= 0x1F1FF; }

// The supplementary character at `index` (a high surrogate followed by a low one); 0 otherwise.
char32_t PairAt(std::u16string_view text, std::size_t index) {
    if (index + 1 >= text.size() || !IsHigh(text[index]) || !IsLow(text[index + 1])) return 0;
    return Decode(text[index], text[index + 1]);
}

// Symbols of the Basic Multilingual Plane that are drawn as emoji.
bool IsBmpEmoji(char16_t c) {
    return (c >= 0x2100 && c <= 0x27FF) || (c >= 0x2B05 && c <= 0x2B07) || (c >= 0x2934 && c <= 0x2935) ||
           (c >= 0x3297 && c <= 0x3299) || c == 0x00A9 || c == 0x00AE || c == 0x303D || c == 0x3030 || c == 0x2B55 ||
           c == 0x2B1C || c == 0x2B1B || c == 0x2B50 || c == 0x203C || c == 0x2049;
}

// Length of the emoji that starts at the index, in UTF-16 units: 0 for none, 1 for a symbol, 2 for
// a surrogate pair or keycap, 4 for a flag. Modifiers and joiners after it are FindNextEmoji's
// task.
int LengthAt(std::u16string_view text, std::size_t index) {
    if (index >= text.size()) return 0;
    const char16_t c = text[index];
    if (IsHigh(c)) {
        // a high surrogate without its low one is no character, and no emoji
        const char32_t p = PairAt(text, index);
        if (p < 0x1F000 || p > 0x1FFFF) return 0;
        // Two regional indicators make one flag of four units; one alone counts as two. PairAt
        // answers 0 past the end, so looking ahead needs no check of its own.
        return IsRegionalIndicator(p) && IsRegionalIndicator(PairAt(text, index + 2)) ? 4 : 2;
    }
    // U+20E3 draws a key around the character before it, which makes an emoji of a plain digit:
    // "5" followed by it has length 2. This has to be tested before the symbol ranges, which would
    // answer 0 for the digit.
    if (index + 1 < text.size() && text[index + 1] == 0x20E3) return 2;
    return IsBmpEmoji(c) ? 1 : 0;
}

// A missing attribute gives an empty text, since TinyXML returns null for it and the conversion
// must not get that.
CString Utf8Attribute(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value ? StringHelper::Utf8ToCString(value) : CString();
}

}  // namespace

struct EmoticonSet::Data {
    // Orders the emoji by their characters and finds a piece of a text without copying it.
    struct ViewLess {
        using is_transparent = void;
        // The two overloads bring stored keys and searched pieces to the same view. Together with
        // is_transparent they let Lookup call find with a piece of the text; without that type,
        // find would take just a CString.
        static std::u16string_view View(const CString& s) { return s.View(); }
        static std::u16string_view View(std::u16string_view s) { return s; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return View(a) < View(b);
        }
    };

    // Used as a plain prefix for file names, so it has to end with a separator.
    CString folder;
    std::vector<EmoticonRecord> base;
    std::map<CString, EmoticonRecord> emojiByName;
    // Holds the same records as emojiByName under their characters. Two file names that decode to
    // the same characters, such as "U+1F600" and "1F600", both stay in emojiByName, while here the
    // later one replaces the earlier.
    std::map<CString, EmoticonRecord, ViewLess> emojiByCode;

    void Load(const CString& from) {
        folder = from;
        if (folder.IsEmpty()) return;  // no installation: not the current folder
        LoadBase();
        LoadEmoji();
    }

    void LoadBase() {
        const std::string xml = FileHelper::ReadFileToString(folder + u"base/config.xml");
        // A missing, empty or oversized file leaves the emoticon list empty; the emoji are still
        // loaded afterwards.
        if (xml.empty() || !XmlHelper::WithinLimits(xml)) return;
        TiXmlDocument document;
        document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* icons = document.FirstChildElement("icons");
        while (icons && icons->NoChildren()) icons = icons->NextSiblingElement("icons");
        if (!icons) return;
        for (const TiXmlElement* e = icons->FirstChildElement(); e; e = e->NextSiblingElement()) {
            EmoticonRecord record;
            record.name = Utf8Attribute(*e, "id");
            record.code = Utf8Attribute(*e, "encoding");
            record.path = folder + u"base/" + Utf8Attribute(*e, "src");
            // The order of the file is kept and matters: CodesToNames replaces in this order. An
            // entry without a code stays in the list, but the text functions pass over it.
            base.push_back(std::move(record));
        }
    }

    void LoadEmoji() {
        XQ::FileFinder finder;
        if (!finder.FindFile(folder + u"emoji/*.png")) return;
        bool more = true;
        while (more) {
            // FindNextFile loads the entry that the getters below describe and tells whether
            // another follows. The last file therefore comes with false and must still be handled,
            // which is why the result is not tested until the next round.
            more = finder.FindNextFile();
            if (finder.IsDots() || finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) continue;
            const CString path = finder.GetFilePath();
            const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
            const int dot = path.ReverseFind(u'.');
            // A dot counts as the start of the extension when it stands after the last slash, so a
            // dot in a folder name does not cut the name.
            const CString name = dot > slash ? path.Mid(slash + 1, dot - slash - 1) : path.Mid(slash + 1);
            if (name.Find(u"emoji_") >= 0) continue;
            CString code = CodesFromName(name);
            if (code.IsEmpty()) continue;
            EmoticonRecord record{name, code, path, CString(), 0};
            // The name table gets a copy first, because the next line moves the record away.
            emojiByName[name] = record;
            emojiByCode[code] = std::move(record);
        }
    }
};

std::unique_ptr<EmoticonSet::Data>& EmoticonSet::Instance() {
    static std::unique_ptr<Data> instance;
    return instance;
}

// Loads once. A folder that gives no records still leaves an instance, so it is not read again
// until Release or LoadFrom.
EmoticonSet::Data& EmoticonSet::Get() {
    auto& instance = Instance();
    if (!instance) {
        instance = std::make_unique<Data>();
        instance->Load(GetAppPaths().smileyFolder);
    }
    return *instance;
}

void EmoticonSet::Release() { Instance().reset(); }

void EmoticonSet::LoadFrom(const CString& folder) {
    Instance() = std::make_unique<Data>();
    Instance()->Load(folder);
}

const std::vector<EmoticonRecord>& EmoticonSet::GetBaseEmoticons() { return Get().base; }

const std::map<CString, EmoticonRecord>& EmoticonSet::GetEmojisByName() { return Get().emojiByName; }

// Turns a file name into the characters it stands for: "U+1F468U+200D" gives U+1F468 and then
// U+200D, three units. "U" and "+" just separate tokens. One token outside Unicode or in the
// surrogate range makes the whole result empty, and LoadEmoji then leaves the file out.
CString EmoticonSet::CodesFromName(const CString& name) {
    CString code;
    const std::u16string_view text = name.View();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'U' || text[i] == u'+') {
            ++i;
            continue;
        }
        // one token: every character shifts the value by a digit place, only hex digits add to it
        char32_t value = 0;
        for (; i < text.size() && text[i] != u'U' && text[i] != u'+'; ++i) {
            const char16_t c = text[i];
            const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 0;
            // Without this stop a long token could overflow 32 bits and wrap round to a value that
            // looks valid.
            if (value > 0x10FFFF) continue;  // stays out of range: skip the rest of the token
            value = value * 16 + digit;
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return CString();
        if (value >= 0x10000) {
            // For 0x1F600 the rest is 0xF600: 0x3D above the low ten bits and 0x200 in them, which
            // gives D83D DE00.
            code += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            code += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            code += static_cast<char16_t>(value);
        }
    }
    return code;
}

int EmoticonSet::EmojiLengthAt(const CString& text, int index) {
    return index < 0 ? 0 : LengthAt(text.View(), static_cast<std::size_t>(index));
}

// Moves position to the next emoji and sets length to its whole run with tones, selectors and
// joined parts. Callers must step past the run before calling again, or they get the same one.
// When nothing is left the result is false and length is not changed.
bool EmoticonSet::FindNextEmoji(const CString& text, int& position, int& length) {
    const std::u16string_view t = text.View();
    const int size = static_cast<int>(t.size());
    if (position < 0) position = 0;
    int first = 0;
    while (position < size && (first = LengthAt(t, position)) == 0) ++position;
    if (position >= size) return false;
    length = first;
    bool joiner = false;
    while (position + length < size) {
        const std::size_t at = static_cast<std::size_t>(position + length);
        const char16_t c = t[at];
        // After a joiner the next character must be an emoji to extend the run: U+1F468, U+200D,
        // U+1F4BB give 2 + 1 + 2 = 5. If it is not, the run ends and the joiner stays counted in
        // it.
        if (joiner) {
            joiner = false;
            const int next = LengthAt(t, at);
            if (next == 0) break;
            length += next;
        } else if (IsSkinTone(PairAt(t, at))) {
            length += 2;
        } else if (c == 0x20E3 || c == 0xFE0F) {
            length += 1;
        } else if (c == 0x200D) {
            length += 1;
            joiner = true;
        } else {
            break;
        }
    }
    return true;
}

// Tries the run as it is, then once more without a trailing selector or skin tone. The pointer
// belongs to the loaded tables; LookupEmoji copies the record for callers that keep it.
const EmoticonRecord* EmoticonSet::Lookup(std::u16string_view text, int position, int& length) {
    if (position < 0 || length <= 0 || static_cast<std::size_t>(position) + length > text.size()) return nullptr;
    const auto& byCode = Get().emojiByCode;
    const std::u16string_view sequence = text.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
    auto it = byCode.find(sequence);
    if (it != byCode.end()) return &it->second;
    const std::size_t n = sequence.size();
    // The length is left alone, so the selector is covered by the picture: U+2764 U+FE0F may find
    // the record of U+2764 with length 2.
    if (n >= 2 && sequence[n - 1] == 0xFE0F) {
        it = byCode.find(sequence.substr(0, n - 1));
        return it != byCode.end() ? &it->second : nullptr;
    }
    // D83C followed by DFFB to DFFF is U+1F3FB to U+1F3FF, the five skin tones. Here the length
    // shrinks: U+1F44D with a tone has 4 units and comes back as 2, so the caller's next search
    // starts at the tone.
    if (n >= 3 && sequence[n - 2] == 0xD83C && sequence[n - 1] >= 0xDFFB && sequence[n - 1] <= 0xDFFF) {
        it = byCode.find(sequence.substr(0, n - 2));
        if (it == byCode.end()) return nullptr;
        length -= 2;
        return &it->second;
    }
    return nullptr;
}

bool EmoticonSet::LookupEmoji(const CString& text, int position, int& length, EmoticonRecord& record) {
    const EmoticonRecord* found = Lookup(text.View(), position, length);
    if (!found) return false;
    record = *found;
    return true;
}

void EmoticonSet::CodesToNames(CString& text) {
    for (const EmoticonRecord& record : Get().base) {
        if (record.code.IsEmpty() || text.Find(record.code) < 0) continue;
        // Drops the code's first character: "/ab" becomes "[ab]". If one code begins with another,
        // the one listed earlier in config.xml takes the shared part.
        text.Replace(record.code, u"[" + record.code.Mid(1) + u"]");
    }
}

void EmoticonSet::TranslateNames(CString& text) {
    for (const EmoticonRecord& record : Get().base) {
        // A code of one character would leave an empty name and make the search look for "[]".
        if (record.code.GetLength() < 2) continue;
        const CString name = record.code.Mid(1);
        const CString bracketed = u"[" + name + u"]";
        if (text.Find(bracketed) < 0) continue;
        const CString translated = UIApplication::TranslateOrKey(name, u"ModuleCtx");
        if (translated != name) text.Replace(bracketed, u"[" + translated + u"]");
    }
}

void EmoticonSet::EmojiToPreview(CString& text) {
    const CString placeholder = UIApplication::TranslateOrKey(u"emojiMsgPreview", u"ModuleCtx");
    int position = 0, length = 0;
    while (FindNextEmoji(text, position, length)) {
        // The view is taken anew in each round because the edits below change the text. Lookup may
        // shorten length, so the deletion removes just what the record covers.
        if (Lookup(text.View(), position, length)) {
            text.Delete(position, length);
            text.Insert(position, placeholder);
            // Steps over the inserted text, so the placeholder is not searched itself.
            position += placeholder.GetLength();
        } else {
            position += length;
        }
    }
}

// Appends with 0 as the first value, grouped by record and not by position, so a caller that needs
// text order has to sort. The search goes on one unit after a hit and reports overlaps too: "aa"
// in "aaa" is found at 0 and 1.
void EmoticonSet::FindEmoticons(const CString& text, std::vector<EmoticonMatch>& matches) {
    const std::u16string_view t = text.View();
    for (const EmoticonRecord& record : Get().base) {
        const std::u16string_view code = record.code.View();
        if (code.empty()) continue;
        for (std::size_t at = t.find(code); at != std::u16string_view::npos; at = t.find(code, at + 1))
            matches.push_back({0, static_cast<int>(at), static_cast<int>(code.size()), record.name, record.code, record.path});
    }
}

// Appends with 1 as the first value, in text order and without overlaps. A run that has no picture
// is stepped over whole.
void EmoticonSet::FindEmojis(const CString& text, std::vector<EmoticonMatch>& matches) {
    int position = 0, length = 0;
    while (FindNextEmoji(text, position, length)) {
        if (const EmoticonRecord* record = Lookup(text.View(), position, length))
            matches.push_back({1, position, length, record->name, record->code, record->path});
        position += length;
    }
}
