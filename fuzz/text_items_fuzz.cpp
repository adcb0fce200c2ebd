// The emoticon scans and the splitting of typed texts into items: every input is a UTF-16 text (two
// bytes a unit, any units: lone surrogates, joiners, tones, keycaps, regional indicators), scanned
// against a small emoticon folder made at start (base codes that overlap, emoji stored with and without
// U+FE0F, toned, joined, keycaps, flags), and also taken as an emoji file's title. Besides crashes and
// endless loops it stops when a match lies outside the text or is empty, emoji matches overlap or go
// backwards, the items of a text without overlapping matches do not give the text back, a preview keeps
// a known emoji or grows beyond one placeholder per unit, or a title gives broken UTF-16.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/EmoticonSet.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The emoticon folder, made once and removed when the fuzzer ends.
struct Folder {
    Folder() {
        path = fs::temp_directory_path() / ("kx-text-items-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path / "base");
        fs::create_directories(path / "emoji");
        std::ofstream(path / "base/config.xml")
            << "<icons><icon id='smile' encoding='/wx' src='a.png'/><icon id='aa' encoding='/aa' src='b.png'/>"
               "<icon id='aab' encoding='aab' src='c.png'/><icon id='slash' encoding='/' src='d.png'/></icons>";
        for (const char* title : {"U+1F600", "U+263A", "U+2764", "U+1F44D", "U+1F44DU+1F3FB", "U+1F3FB",
                                  "U+1F468U+200DU+1F469U+200DU+1F467", "U+1F3F3U+FE0FU+200DU+1F308", "U+0031U+20E3",
                                  "U+0023U+20E3", "U+1F1E8U+1F1F3", "U+1F1E8", "U+00A9", "U+3030"})
            std::ofstream(path / "emoji" / (std::string(title) + ".png"));
        EmoticonSet::LoadFrom(CString(std::u16string(path.u16string())) + u"/");
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (size > 4096) return 0;
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    const CString text(units);
    const int length = text.GetLength();

    std::vector<EmoticonMatch> base, emoji;
    EmoticonSet::FindEmoticons(text, base);
    EmoticonSet::FindEmojis(text, emoji);
    for (const auto* list : {&base, &emoji})
        for (const EmoticonMatch& m : *list)
            Check(m.position >= 0 && m.length > 0 && m.position + m.length <= length &&
                  text.Mid(m.position, m.length).Left(m.code.GetLength()) == m.code);
    for (std::size_t i = 1; i < emoji.size(); ++i)
        Check(emoji[i].position >= emoji[i - 1].position + emoji[i - 1].length);

    // the items give the text back unless matches overlap
    std::vector<EmoticonMatch> all = base;
    all.insert(all.end(), emoji.begin(), emoji.end());
    std::vector<int> covered(static_cast<std::size_t>(length), 0);
    bool overlap = false;
    for (const EmoticonMatch& m : all)
        for (int i = m.position; i < m.position + m.length; ++i) overlap |= ++covered[static_cast<std::size_t>(i)] > 1;
    std::vector<ImItem> items;
    Check(CommonCall::SplitTextToItems(text, items) == 1);
    Check(items.size() <= 2 * all.size() + 1);
    if (!overlap) {
        CString joined;
        for (const ImItem& item : items) {
            Check(!(item.GetType() == u"Text" && item.GetText().IsEmpty()));
            joined += item.GetText();
        }
        Check(joined == text);
    }

    CString preview = text;
    EmoticonSet::EmojiToPreview(preview);
    std::vector<EmoticonMatch> left;
    EmoticonSet::FindEmojis(preview, left);
    Check(left.empty());  // no known emoji is left, nor made
    Check(preview.GetLength() <= 1 + length * (1 + 32));
    CString names = text;
    EmoticonSet::CodesToNames(names);

    // as a file title
    const CString code = EmoticonSet::CodesFromName(text);
    const std::u16string_view u = code.View();
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF) Check(i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF && ++i);
        else Check(u[i] < 0xDC00 || u[i] > 0xDFFF);
    }
    int position = 0, found = 0;
    while (EmoticonSet::FindNextEmoji(text, position, found)) {
        Check(found > 0 && position + found <= length);
        position += found;
    }
    return 0;
}
