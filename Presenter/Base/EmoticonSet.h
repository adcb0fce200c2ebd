#pragma once
// The emoticons the client ships in its emoticon folder ("res/smiley/"): base emoticons, written in
// message text as short codes and listed in "base/config.xml", and emoji, one PNG per Unicode emoji
// sequence in "emoji/", named by the sequence's code points ("U+1F44DU+1F3FD.png"). Loaded once, on
// first use, and read-only after; the scans find codes and emoji sequences in a text, turn codes into
// bracketed names for plain-text summaries and emoji into a translated placeholder for previews.
// User-interface thread only. A missing configuration or folder gives an empty set: scans find nothing.
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/CString.h"

struct EmoticonRecord {
    CString name;  // base: the "id" attribute; emoji: the file title
    CString code;  // base: the "encoding" attribute; emoji: its characters
    CString path;  // the image file
    CString extra;  // left empty
    int value = 0;  // left 0
};

struct EmoticonMatch {
    int kind = 0;      // 0 base emoticon, 1 emoji
    int position = 0;  // UTF-16 index
    int length = 0;    // UTF-16 units
    CString name;
    CString code;
    CString path;
};

class EmoticonSet {
public:
    static const std::vector<EmoticonRecord>& GetBaseEmoticons();
    static const std::map<CString, EmoticonRecord>& GetEmojisByName();

    // Every occurrence of each base code becomes "[code without its first character]".
    static void CodesToNames(CString& text);
    // Each bracketed name that CodesToNames made, "[name]", becomes the translation of "name" in
    // "ModuleCtx" in brackets; names without a translation stay.
    static void TranslateNames(CString& text);
    // Each known emoji sequence becomes "emojiMsgPreview" of "ModuleCtx" ("[符号表情]").
    static void EmojiToPreview(CString& text);
    // Appends every occurrence of every base code, overlapping ones too, grouped by emoticon in file
    // order (not sorted by position).
    static void FindEmoticons(const CString& text, std::vector<EmoticonMatch>& matches);
    // Appends the known emoji sequences in text order.
    static void FindEmojis(const CString& text, std::vector<EmoticonMatch>& matches);

    // A file title of "U"/"+"-separated hexadecimal code points as UTF-16; empty when a code point is
    // beyond U+10FFFF or a surrogate (the file is skipped).
    static CString CodesFromName(const CString& name);
    // The units of the emoji starting at `index`: 2 for a supplementary character of U+1F000..U+1FFFF
    // (4 for a pair of regional indicators), 2 for a character followed by U+20E3, 1 for a symbol of the
    // BMP ranges emoji use; 0 otherwise.
    static int EmojiLengthAt(const CString& text, int index);
    // From `position` on, the next emoji sequence (with its skin tones, U+FE0F, U+20E3 and joined
    // emoji); false at the end of the text.
    static bool FindNextEmoji(const CString& text, int& position, int& length);
    // The record of the sequence; stored without its last U+FE0F it still matches (the U+FE0F counted
    // in), stored without its last skin tone it matches with `length` reduced by the tone.
    static bool LookupEmoji(const CString& text, int position, int& length, EmoticonRecord& record);

    // Deletes the set; the next use loads it again (at shutdown, and in tests).
    static void Release();
    // Loads the set from another emoticon folder (ending in a separator) than the installation's, now:
    // for fuzzing and benchmarks.
    static void LoadFrom(const CString& folder);

private:
    struct Data;
    static std::unique_ptr<Data>& Instance();
    static Data& Get();
    static const EmoticonRecord* Lookup(std::u16string_view text, int position, int& length);
};
