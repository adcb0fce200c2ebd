// The emoticon set over a small emoticon folder of the test's own (a configuration of base codes, emoji
// files named by their code points, files to be left out), the scans of texts against it, texts split
// into items, and the set the build makes from Noto Color Emoji.
#include "Presenter/Base/EmoticonSet.h"

#include <filesystem>
#include <string>
#include <vector>

#include "Presenter/Base/ContentItems.h"
#include "platform/soui/Render.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

namespace fs = std::filesystem;

class EmoticonSetTest : public CommonCallFixture {
protected:
    void SetUp() override {
        CommonCallFixture::SetUp();
        EmoticonSet::Release();
        smiley = env.dir / "App/res/smiley/";
        fs::create_directories(smiley + "base");
        fs::create_directories(smiley + "emoji");
        TempDir::Write(smiley + "base/config.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<icons/>\n"  // an empty list first
                       "<icons>\n"
                       "  <icon id=\"微笑\" encoding=\"/wx\" src=\"wx.png\"/>\n"
                       "  <icon id=\"aa\" encoding=\"/aa\" src=\"aa.png\"/>\n"
                       "  <icon id=\"none\" encoding=\"\" src=\"none.png\"/>\n"
                       "  <icon id=\"aab\" encoding=\"aab\" src=\"aab.png\"/>\n"
                       "</icons>\n");
        for (const char* file :
             {"U+1F600.png", "U+263A.png", "U+1F44D.png", "U+1F44DU+1F3FB.png", "U+1F468U+200DU+1F469U+200DU+1F467.png",
              "U+0031U+20E3.png", "U+1F1E8U+1F1F3.png", "U+1F1E8.png", "U+2764.PNG", "emoji_U+1F601.png", "U+D83D.png",
              "U+110000.png", "U+1F603.txt", "U+1F604"})
            TempDir::Write(smiley + "emoji/" + file, "");
        fs::create_directories(smiley + "emoji/U+1F602.png");
    }
    void TearDown() override {
        EmoticonSet::Release();
        CommonCallFixture::TearDown();
    }

    // "kind position length name" of each match.
    static std::vector<std::string> Describe(const std::vector<EmoticonMatch>& matches) {
        std::vector<std::string> out;
        for (const EmoticonMatch& m : matches)
            out.push_back(std::to_string(m.kind) + " " + std::to_string(m.position) + " " + std::to_string(m.length) + " " +
                          U(m.name));
        return out;
    }

    std::string smiley;
};

TEST_F(EmoticonSetTest, TheFolderIsReadOnceWithTheBaseListInFileOrderAndOnlyUsableEmojiFiles) {
    const auto& base = EmoticonSet::GetBaseEmoticons();
    ASSERT_EQ(base.size(), 4u);
    EXPECT_EQ(base[0].name, CString(u"微笑"));
    EXPECT_EQ(base[0].code, CString(u"/wx"));
    EXPECT_EQ(U(base[0].path), smiley + "base/wx.png");
    EXPECT_EQ(base[3].code, CString(u"aab"));

    std::vector<std::string> names;
    for (const auto& [name, record] : EmoticonSet::GetEmojisByName()) {
        names.push_back(U(name));
        EXPECT_EQ(U(record.path), smiley + "emoji/" + U(name) + (name == u"U+2764" ? ".PNG" : ".png"));
        EXPECT_EQ(record.code, EmoticonSet::CodesFromName(name));
    }
    // "emoji_" titles, surrogates, code points beyond U+10FFFF, other files and folders are left out
    EXPECT_EQ(names, (std::vector<std::string>{"U+0031U+20E3", "U+1F1E8", "U+1F1E8U+1F1F3", "U+1F44D", "U+1F44DU+1F3FB",
                                               "U+1F468U+200DU+1F469U+200DU+1F467", "U+1F600", "U+263A", "U+2764"}));

    // loaded once: files arriving later are not seen until the set is released
    TempDir::Write(smiley + "emoji/U+1F605.png", "");
    EXPECT_EQ(EmoticonSet::GetEmojisByName().count(u"U+1F605"), 0u);
    EmoticonSet::Release();
    EXPECT_EQ(EmoticonSet::GetEmojisByName().count(u"U+1F605"), 1u);

    // no folder: an empty set, and the scans find nothing
    fs::remove_all(smiley);
    EmoticonSet::Release();
    EXPECT_TRUE(EmoticonSet::GetBaseEmoticons().empty());
    std::vector<EmoticonMatch> matches;
    EmoticonSet::FindEmojis(u"😀/wx", matches);
    EmoticonSet::FindEmoticons(u"😀/wx", matches);
    EXPECT_TRUE(matches.empty());
}

TEST_F(EmoticonSetTest, FileTitlesGiveTheirCodePoints) {
    struct Case {
        const char* title;
        const char16_t* code;
    } cases[] = {
        {"U+1F600", u"\U0001F600"},
        {"U+1F1E8U+1F1F3", u"\U0001F1E8\U0001F1F3"},
        {"1F600", u"\U0001F600"},
        {"U++263A+", u"\u263A"},
        {"U+2G", u"\u0020"},  // "G" takes a digit's place and adds nothing
        {"U+0031U+20E3", u"1\u20E3"},
        {"U+D83D", u""},
        {"U+DFFF", u""},
        {"U+110000", u""},
        {"U+1F600U+FFFFFFFFFF", u""},
        {"U+", u""},
        {"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(EmoticonSet::CodesFromName(W(c.title)), CString(c.code)) << c.title;
}

TEST_F(EmoticonSetTest, EmojiLengthsAtAPosition) {
    struct Case {
        const char16_t* text;
        int index;
        int length;
    } cases[] = {
        {u"\U0001F600", 0, 2},
        {u"\U0001F1E8\U0001F1F3", 0, 4},      // a pair of regional indicators
        {u"\U0001F1E8\U0001F600", 0, 2},      // one alone
        {u"\U0001F1E8\U0001F1F3", 2, 2},
        {u"1\u20E3", 0, 2},
        {u"1\uFE0F\u20E3", 0, 0},             // a digit with U+FE0F before the keycap is no emoji
        {u"#\u20E3", 0, 2},
        {u"\u263A", 0, 1},
        {u"\u00A9\u00AE\u3030", 2, 1},
        {u"\u2B06\u2B08", 1, 0},
        {u"a", 0, 0},
        {u"\u4E2D", 0, 0},
        {u"\U00020000", 0, 0},                // a supplementary character outside U+1F000..U+1FFFF
        {u"\xD83D", 0, 0},                    // a high surrogate at the end
        {u"\xD83Dx", 0, 0},                   // without its low surrogate
        {u"\xDE00", 0, 0},                    // a low surrogate alone
        {u"\U0001F600", 5, 0},
        {u"\U0001F600", -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmoticonSet::EmojiLengthAt(CString(c.text), c.index), c.length) << U(c.text) << " at " << c.index;
}

TEST_F(EmoticonSetTest, EmojiSequencesAreFoundAsTheirStoredFiles) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> matches;
    } cases[] = {
        {u"hi \U0001F600!", {"1 3 2 U+1F600"}},
        // stored without U+FE0F, found with it, the U+FE0F going with the match
        {u"\u263A\uFE0Fx", {"1 0 2 U+263A"}},
        {u"\u263Ax", {"1 0 1 U+263A"}},
        // a toned thumbs-up whose tone has its own file, and one whose tone has none: the plain one, the
        // tone left after the match
        {u"\U0001F44D\U0001F3FB", {"1 0 4 U+1F44DU+1F3FB"}},
        {u"\U0001F44D\U0001F3FD!", {"1 0 2 U+1F44D"}},
        // a family joined by U+200D is one sequence; an unknown family is nothing, not its members
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467.", {"1 0 8 U+1F468U+200DU+1F469U+200DU+1F467"}},
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F466", {}},
        {u"1\u20E3 and 1\uFE0F\u20E3", {"1 0 2 U+0031U+20E3"}},
        {u"\U0001F1E8\U0001F1F3\U0001F1E8", {"1 0 4 U+1F1E8U+1F1F3", "1 4 2 U+1F1E8"}},
        {u"\U0001F600\U0001F600", {"1 0 2 U+1F600", "1 2 2 U+1F600"}},
        {u"\u2764\uFE0F\u200D\U0001F525", {}},  // the joined sequence is unknown; its first emoji is not found alone
        {u"no emoji \xD83D", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        std::vector<EmoticonMatch> matches;
        EmoticonSet::FindEmojis(c.text, matches);
        EXPECT_EQ(Describe(matches), c.matches);
    }
    EmoticonRecord record;
    int length = 2;
    ASSERT_TRUE(EmoticonSet::LookupEmoji(u"x\u263A\uFE0F", 1, length, record));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(record.code, CString(u"\u263A"));
    EXPECT_EQ(U(record.path), smiley + "emoji/U+263A.png");
}

TEST_F(EmoticonSetTest, BaseCodesAreFoundOverlappingAndGroupedByEmoticonAndNamedInSummaries) {
    std::vector<EmoticonMatch> matches;
    EmoticonSet::FindEmoticons(u"/aab/wx/aaab/wx", matches);
    EXPECT_EQ(Describe(matches), (std::vector<std::string>{"0 4 3 微笑", "0 12 3 微笑", "0 0 3 aa", "0 7 3 aa",
                                                           "0 1 3 aab", "0 9 3 aab"}));
    CString text = u"/wx hi /wx /aa";
    EmoticonSet::CodesToNames(text);
    EXPECT_EQ(text, CString(u"[wx] hi [wx] [aa]"));
}

TEST_F(EmoticonSetTest, EmojiBecomeTheTranslatedPlaceholderInPreviews) {
    StartUi("EN");
    CString text = u"\U0001F600 ok \u263A\uFE0F \U0001F44D\U0001F3FD \U0001F601 \U0001F1E8\U0001F1F3";
    EmoticonSet::EmojiToPreview(text);
    // the unknown emoji stays; the tone without a file of its own stays after the placeholder
    EXPECT_EQ(text, CString(u"[Emoji] ok [Emoji] [Emoji]\U0001F3FD \U0001F601 [Emoji]"));
    StartUi("CN");
    text = u"a\U0001F600";
    EmoticonSet::EmojiToPreview(text);
    EXPECT_EQ(text, CString(u"a[符号表情]"));
    StartUi("TW");
    text = u"\U0001F600";
    EmoticonSet::EmojiToPreview(text);
    EXPECT_EQ(text, CString(u"[符號表情]"));
}

// "Text: …" for a text item, "Smiley: id|code|type" for a smiley item.
std::vector<std::string> Items(const std::vector<ImItem>& items) {
    std::vector<std::string> out;
    for (const ImItem& item : items) {
        if (item.GetType() == u"Text") {
            EXPECT_EQ(item.GetFields().size(), 2u);
            out.push_back("Text: " + U(item.GetText()));
        } else {
            EXPECT_EQ(item.GetField(u"UserData"), item.GetId());
            EXPECT_FALSE(item.GetField(u"Path").IsEmpty());
            out.push_back(U(item.GetType()) + ": " + U(item.GetId()) + "|" + U(item.GetText()) + "|" +
                          U(item.GetField(u"SmileyType")));
        }
    }
    return out;
}

TEST_F(EmoticonSetTest, TextsSplitIntoTextAndSmileyItems) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> items;
    } cases[] = {
        {u"plain text", {"Text: plain text"}},
        {u"", {}},
        {u"/wxhello", {"Smiley: 微笑|/wx|BaseSmiley", "Text: hello"}},
        {u"/wx/wx", {"Smiley: 微笑|/wx|BaseSmiley", "Smiley: 微笑|/wx|BaseSmiley"}},
        {u"a\U0001F600/wx", {"Text: a", "Smiley: U+1F600|\U0001F600|EmojiSmiley", "Smiley: 微笑|/wx|BaseSmiley"}},
        // "/aab": "/aa" at 0, "aab" at 1 inside it: an empty text item before the later one
        {u"x/aab!", {"Text: x", "Smiley: aa|/aa|BaseSmiley", "Text: ", "Smiley: aab|aab|BaseSmiley", "Text: !"}},
        {u"\U0001F44D\U0001F3FD", {"Smiley: U+1F44D|\U0001F44D|EmojiSmiley", "Text: \U0001F3FD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        std::vector<ImItem> items{{{u"Type", u"Text"}, {u"Text", u"kept"}}};
        EXPECT_EQ(CommonCall::SplitTextToItems(c.text, items), 1);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].GetText(), CString(u"kept"));  // appended after what was there
        items.erase(items.begin());
        EXPECT_EQ(Items(items), c.items);
    }
}

TEST_F(EmoticonSetTest, ItemAccessorsReadWithoutInsertingAndReferencesInsert) {
    ImItem item{{u"Type", u"File"}, {u"Name", u"a.txt"}, {u"Size", u"12"}, {u"VoiceLength", u"3"}, {u"Desc", u"d"},
                {u"Path", u"/p"}, {u"Id", u"i"}, {u"Text", u"t"}, {u"state", u"lower-case"}};
    EXPECT_EQ(GetItemType(item), CString(u"File"));
    EXPECT_EQ(GetItemName(item), CString(u"a.txt"));
    EXPECT_EQ(GetItemSize(item), CString(u"12"));
    EXPECT_EQ(GetItemVoiceLength(item), CString(u"3"));
    EXPECT_EQ(GetItemDesc(item), CString(u"d"));
    EXPECT_EQ(GetItemPath(item), CString(u"/p"));
    EXPECT_EQ(GetItemId(item), CString(u"i"));
    EXPECT_EQ(GetItemText(item), CString(u"t"));
    const std::size_t fields = item.GetFields().size();
    EXPECT_TRUE(GetItemTitle(item).IsEmpty());
    EXPECT_TRUE(GetItemState(item).IsEmpty());  // names compare exactly: "state" is not "State"
    EXPECT_EQ(item.GetFields().size(), fields);

    ItemStateRef(item) += u"2";
    ItemEnableRef(item);
    EXPECT_EQ(item.GetFields().size(), fields + 2);
    EXPECT_EQ(GetItemState(item), CString(u"2"));
    EXPECT_TRUE(item.HasField(u"Enable"));
    ItemTypeRef(item) = u"Image";
    ItemTextRef(item) = u"t2";
    ItemIdRef(item) = u"i2";
    ItemPathRef(item) = u"/q";
    EXPECT_EQ(item.GetType(), CString(u"Image"));
    EXPECT_EQ(item.GetText(), CString(u"t2"));
    EXPECT_EQ(item.GetId(), CString(u"i2"));
    EXPECT_EQ(GetItemPath(item), CString(u"/q"));
    EXPECT_EQ(item.GetFields().size(), fields + 2);
}

// The pictures the build draws from Noto Color Emoji into its res/smiley/.
TEST_F(EmoticonSetTest, TheInstalledSetHoldsTonedJoinedKeycapAndFlagSequences) {
    fs::remove_all(smiley);
    fs::copy(KX_BINARY_DIR "/res/smiley", smiley, fs::copy_options::recursive);
    TempDir::Write(smiley + "base/config.xml", TempDir::Read(KX_SOURCE_DIR "/res/smiley/base/config.xml"));
    EXPECT_GT(EmoticonSet::GetEmojisByName().size(), 3000u);
    for (const EmoticonRecord& base : EmoticonSet::GetBaseEmoticons()) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> picture;
        picture.Attach(SOUI::LoadBitmapPng(U(base.path)));
        ASSERT_TRUE(picture) << U(base.path);
        EXPECT_EQ(picture->Width(), 64);
        EXPECT_EQ(base.code.GetLength(), 3) << U(base.code);
    }
    const CString text = u"👍🏽 👨‍👩‍👧 1⃣ #️⃣ 🇨🇳 ❤️ 🏳️‍🌈 ☺ 👩🏿‍💻 🫠";
    std::vector<EmoticonMatch> matches;
    EmoticonSet::FindEmojis(text, matches);
    std::vector<std::string> names;
    for (const EmoticonMatch& m : matches) names.push_back(U(m.name));
    EXPECT_EQ(names, (std::vector<std::string>{"U+1F44DU+1F3FD", "U+1F468U+200DU+1F469U+200DU+1F467", "U+0031U+20E3",
                                               "U+1F1E8U+1F1F3", "U+2764", "U+1F3F3U+FE0FU+200DU+1F308", "U+263A",
                                               "U+1F469U+1F3FFU+200DU+1F4BB", "U+1FAE0"}));
    for (const EmoticonMatch& m : matches) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> picture;
        picture.Attach(SOUI::LoadBitmapPng(U(m.path)));
        ASSERT_TRUE(picture) << U(m.path);
        EXPECT_EQ(picture->Width(), 64);
        int opaque = 0;
        for (int i = 0; i < 64 * 64; ++i) opaque += (picture->Pixels()[i] >> 24) > 200;
        EXPECT_GT(opaque, 64 * 64 / 5) << U(m.name) << " is nearly empty";
    }
}

}  // namespace
