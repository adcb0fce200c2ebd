// Makes the emoticon pictures of the installation from Debian's Noto Color Emoji font:
//
//     kx-make-emoji EMOJI_TEST BASE_CONFIG SMILEY_FOLDER [SIZE]
//
// EMOJI_TEST is emoji-test.txt of Debian's unicode-data package (/usr/share/unicode/emoji/). Every
// fully-qualified sequence and every component it lists becomes SMILEY_FOLDER/emoji/<name>.png, SIZE x
// SIZE pixels (64 by default), <name> being its code points as "U+" and upper-case hex each
// ("U+1F44DU+1F3FD"): the form the client reads back from the file title. The names are the forms the
// client's scan of a text can meet: a last U+FE0F is left out (the scan matches a sequence with it to
// the file without it), and so is the U+FE0F of a keycap (the scan only knows a keycap as its character
// directly followed by U+20E3). Subdivision flags (tag sequences) are left out: the scan never meets
// them as one sequence.
//
// BASE_CONFIG is res/smiley/base/config.xml: each of its icons becomes SMILEY_FOLDER/base/<src>, drawn
// from the emoji of its "glyph" attribute.
//
// Files in SMILEY_FOLDER/emoji/ are replaced as a whole (the PNG files there are removed first). Exits 1
// when an icon of the configuration cannot be drawn or no emoji can be (the font missing); a sequence
// the font has no picture for is reported and left out.
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/soui/TextPicture.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kEmojiFont = "Noto Color Emoji";

std::vector<char32_t> ParseCodePoints(const std::string& text) {
    std::vector<char32_t> points;
    std::istringstream in(text);
    std::string hex;
    while (in >> hex) points.push_back(static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
    return points;
}

CString ToUtf16(const std::vector<char32_t>& points) {
    CString text;
    for (char32_t p : points) {
        if (p >= 0x10000) {
            text += static_cast<char16_t>(0xD800 + ((p - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((p - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(p);
        }
    }
    return text;
}

// The file title of a sequence, in the form a scanned text meets it.
std::string FileTitle(std::vector<char32_t> points) {
    if (points.size() > 1 && points.back() == 0xFE0F) points.pop_back();
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        if (points[i] == 0xFE0F && points[i + 1] == 0x20E3) points.erase(points.begin() + static_cast<long>(i));
    std::string title;
    char buffer[16];
    for (char32_t p : points) {
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(p));
        title += buffer;
    }
    return title;
}

bool IsTagSequence(const std::vector<char32_t>& points) {
    for (char32_t p : points)
        if (p >= 0xE0020 && p <= 0xE007F) return true;
    return false;
}

int MakeEmoji(const std::string& emojiTest, const fs::path& folder, int size) {
    std::ifstream in(emojiTest);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", emojiTest.c_str());
        return -1;
    }
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") fs::remove(entry.path());
    int made = 0, missing = 0;
    std::string line;
    while (std::getline(in, line)) {
        // "1F44D 1F3FD ; fully-qualified # 👍🏽 E1.0 thumbs up: medium skin tone"
        const std::size_t semicolon = line.find(';');
        if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
        const std::string status = line.substr(semicolon + 1, line.find('#') - semicolon - 1);
        if (status.find("fully-qualified") == std::string::npos && status.find("component") == std::string::npos)
            continue;
        const std::vector<char32_t> points = ParseCodePoints(line.substr(0, semicolon));
        if (points.empty() || IsTagSequence(points)) continue;
        const fs::path file = folder / (FileTitle(points) + ".png");
        if (SOUI::SaveGlyphPicture(ToUtf16(points), kEmojiFont, size, file.string())) {
            ++made;
        } else {
            ++missing;
            std::fprintf(stderr, "no picture of %s\n", line.substr(0, semicolon).c_str());
        }
    }
    std::printf("%d emoji pictures in %s, %d sequences without one\n", made, folder.c_str(), missing);
    return made;
}

bool MakeBase(const std::string& config, const fs::path& folder, int size) {
    pugi::xml_document document;
    if (!document.load_file(config.c_str())) {
        std::fprintf(stderr, "cannot read %s\n", config.c_str());
        return false;
    }
    fs::create_directories(folder);
    bool ok = true;
    for (pugi::xml_node icon : document.child("icons").children()) {
        const std::string src = icon.attribute("src").value();
        const std::vector<char32_t> glyph = ParseCodePoints(icon.attribute("glyph").value());
        if (src.empty() || src.find('/') != std::string::npos || glyph.empty() ||
            !SOUI::SaveGlyphPicture(ToUtf16(glyph), kEmojiFont, size, (folder / src).string())) {
            std::fprintf(stderr, "cannot draw the base emoticon %s\n", icon.attribute("id").value());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: kx-make-emoji EMOJI_TEST BASE_CONFIG SMILEY_FOLDER [SIZE]\n");
        return 2;
    }
    const int size = argc == 5 ? std::atoi(argv[4]) : 64;
    const fs::path smiley = argv[3];
    const bool base = MakeBase(argv[2], smiley / "base", size);
    const int emoji = MakeEmoji(argv[1], smiley / "emoji", size);
    return base && emoji > 0 ? 0 : 1;
}
