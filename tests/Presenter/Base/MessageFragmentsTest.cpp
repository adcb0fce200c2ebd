// The fragments of stored messages and files against the texts their pages expect: the history's
// entries, pictures and files with their keys, the search mark on the visible words, the message
// manager, the multi-select bubbles, my files and the conference members; every list's empty block; and
// the translations these fragments ask for, in the three languages.
#include "Presenter/Base/MessageFragments.h"

#include "Presenter/Base/TimeTexts.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using namespace HtmlListBuilder;
// Expected texts are escaped with HtmlHelper's own function. The tests therefore check which parts
// of a fragment are escaped, not what an escape looks like. Markup is written out raw, and a text
// compared without E must reach the page unescaped.
const auto E = HtmlHelper::EscapeJsonUnicode;

// Replaces the translator for each test, so that an expected fragment can name the translation it
// asks for instead of depending on a language table.
class MessageFragmentsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        CommonCallFixture::SetUp();
        // The answer is "[context/key]", which makes a wrong context as visible as a wrong key.
        // The two keys with a placeholder return a pattern whatever their context, because the
        // builders have to fill a value into them.
        SetTranslator([](const CString& key, const CString& context) -> CString {
            if (key == u"newsMsgContent") return u"[news]%s";
            if (key == u"storedDays") return u"Server keep store %d days";
            return u"[" + context + u"/" + key + u"]";
        });
    }
    void TearDown() override {
        // The translator is set outside the fixture object, so it is removed here before the base
        // fixture is torn down; otherwise it would carry over into later tests.
        SetTranslator(nullptr);
        CommonCallFixture::TearDown();
    }
};

ImItem Item(std::initializer_list<ImItem::Fields::value_type> fields) { return ImItem(fields); }

// The sender and time are fixed, so every title reads "Ann 10:00" and only its colour depends on
// `own`.
HistoryItem Message(const CString& id, std::vector<ImItem> items, int own = 0) {
    HistoryItem m;
    m.msgId = id;
    m.label = u"Ann";
    m.time = u"10:00";
    m.items = std::move(items);
    m.isSelf = own;
    return m;
}

// The frame around a history entry, compared character by character, tabs included. `key` is
// escaped here, while `title` and `body` must arrive ready-made. `extra` holds further attributes;
// when it is empty, the blank before the closing bracket remains.
CString HistoryEntry(const CString& key, const CString& extra, const CString& title, const CString& body) {
    return u"<div class=\"div_msg\" id=\"" + E(key) + u"\" onclick=\"OnHistoryAllMsgItemClick(this)\" "
           u"oncontextmenu=\"ShowHistoryAllMsgMenu(this)\" " + extra +
           u">\t\t\t\t\t\t\t\t\t<div class=\"div_title\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_name\">" + title +
           u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\"></div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div "
           u"class=\"div_body\">" + body + u"</div>\t\t\t\t\t\t\t\t</div>";
}

TEST_F(MessageFragmentsTest, HistoryEmptyListsShowTheirBlocks) {
    const HistoryLists lists = MakeHistoryLists({});
    EXPECT_EQ(lists.messages, CString(u"<div class=\"div_im_none\"><img src=\"img/empty.png\"><div class=\"class_content\">"
                                      u"[ChatViewCtx/HistoryImNone]</div></div>"));
    // Pictures and files share one block and one translation; only the message list has its own.
    const CString none = u"<div class=\"div_image_none\"><img src=\"img/empty.png\"><div class=\"class_content\">"
                         u"[ChatViewCtx/HistoryFileImageNone]</div></div>";
    EXPECT_EQ(lists.images, none);
    EXPECT_EQ(lists.files, none);
}

// Builds one entry for each item type and compares the whole text. The first two checks cover
// several items in one message and the colour of the user's own messages; the table covers the
// remaining types one at a time.
TEST_F(MessageFragmentsTest, HistoryEntriesByItemType) {
    const CString fileBody = u"<img forward=\"true\" src=\"img/file/pdf.png\" class=\"img_fileicon\"/><div "
                             u"class=\"div_filename\">" + E(u"a.pdf") + u"</div>";
    const ImItem file = Item({{u"Type", u"File"}, {u"Icon", u"pdf"}, {u"Name", u"a.pdf"}});
    const ImItem image = Item({{u"Type", u"Image"}, {u"Path", u"/p/i 1.png"}, {u"Id", u"img1"}});
    // A picture carries both the message id and its own id, since one message can hold several
    // pictures.
    const CString imageBody = u"<img forward=\"true\" src=\"file:///p/i%201.png\" im_id=\"" + E(u"m1") +
                              u"\" image_id=\"" + E(u"img1") + u"\" ondblclick=\"HistoryDbClickImg(this)\"/>";
    // Blue marks a message from someone else. The user's own message, built below with `own` set
    // to 1, has the green #42b475 instead.
    const CString title = u"<span style=\"color:#007aff;\">" + E(u"Ann") + u" " + E(u"10:00") + u"</span>";
    // The file's double click lands on the entry, once however many files; the image keeps its own.
    EXPECT_EQ(MakeHistoryMsgItem(Message(u"m1", {image, file, file}), u""),
              HistoryEntry(u"ALLMSG---m1", u"ondblclick=\"HistoryDbClickFile(this)\"", title,
                           imageBody + fileBody + fileBody));
    EXPECT_EQ(MakeHistoryMsgItem(Message(u"m1", {Item({{u"Type", u"Text"}, {u"Text", u"hi"}})}, 1), u""),
              HistoryEntry(u"ALLMSG---m1", u"",
                           u"<span style=\"color:#42b475;\">" + E(u"Ann") + u" " + E(u"10:00") + u"</span>", E(u"hi")));

    // The voice is addressed by the message id. The quotation mark after the 7 is visible text,
    // the sign for seconds, and not the end of an attribute.
    auto voice = [](const char16_t* picture) {
        return u"<div class=\"div_voice\" voice_id=\"" + E(u"m1") + u"\" onclick=\"HistoryClickVoice(this)\">\t\t\t\t\t\t\t\t\t"
               u"<div class=\"div_time\">" + E(u"7") + u"\"</div>\t\t\t\t\t\t\t\t\t<div class=\"div_img\"><img src=\"" +
               picture + u"\"/></div>\t\t\t\t\t\t\t\t</div>";
    };
    // The state is compared exactly: "Play" shows the moving picture, "play" the still one. An
    // emoticon and an item without a type leave the body empty, but the entry with its title is
    // still built. A smiley that stands alone gets the additional class emoji_alone.
    struct Case {
        ImItem item;
        CString body;
    } cases[] = {
        {Item({{u"Type", u"Voice"}, {u"VoiceLength", u"7"}, {u"State", u"Play"}}), voice(u"img/voice/voice.gif")},
        {Item({{u"Type", u"Voice"}, {u"VoiceLength", u"7"}, {u"State", u"play"}}), voice(u"img/voice/voice.png")},
        {Item({{u"Type", u"Smiley"}, {u"Path", u"/s/1.gif"}, {u"Id", u"s1"}}),
         u"<img class=\"emoji emoji_alone\" src=\"file:///s/1.gif\" im_id=\"" + E(u"m1") + u"\" image_id=\"" + E(u"s1") + u"\"/>"},
        {Item({{u"Type", u"Tips"}, {u"Text", u"joined"}}), u"<div class=\"div_tips\">" + E(u"joined") + u"</div>"},
        {Item({{u"Type", u"News"}, {u"Title", u"Q3"}}), u"[news]" + E(u"Q3")},
        {Item({{u"Type", u"Function"}, {u"Name", u"Vote"}, {u"Title", u"Lunch"}}), u"[" + E(u"Vote") + u"]" + E(u"Lunch")},
        {Item({{u"Type", u"shortvideo"}}),
         u"<div class=\"div_video\" >\t\t\t\t\t\t\t\t\t<span >[ChatViewCtx/shortvideoPlainText]</span>\t\t\t\t\t\t\t\t\t<span "
         u"class=\"video_play\" video_id=\"" + E(u"m1") + u"\" onclick=\"HistoryClickVideo(this)\">[ChatViewCtx/play]</span>"
         u"\t\t\t\t\t\t\t\t\t</br> \t\t\t\t\t\t\t\t</div>"},
        {Item({{u"Type", u"Emoticon"}, {u"Path", u"/e.png"}}), u""},
        {Item({{u"Text", u"no type"}}), u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeHistoryMsgItem(Message(u"m1", {c.item}), u""), HistoryEntry(u"ALLMSG---m1", u"", title, c.body))
            << U(c.item.GetType());
}

// The search runs over the unescaped text, and the pieces before, inside and after a match are
// escaped separately. Searching the escaped text instead would miss a keyword such as "<b &" or
// find "u00" inside an escape.
TEST_F(MessageFragmentsTest, HistorySearchMarksTheVisibleWords) {
    const CString open = u"<span style=\"background:#ffff00\">", close = u"</span>";
    // A search result differs from a history entry in its class, its id prefix, its click handler
    // and the button that leads to the message. Some of the gaps are blanks and not tabs, and they
    // have to match as well.
    auto search = [](const CString& body) {
        return u"<div class=\"div_msg_search\" id=\"" + E(u"SEARCH---m1") + u"\" onclick=\"OnHistorySearchItemClick(this)\" "
               u"oncontextmenu=\"ShowHistoryAllMsgMenu(this)\" >\t\t\t\t\t\t\t\t\t<div class=\"div_title\">\t\t\t\t\t\t\t\t\t\t"
               u"<div class=\"div_name\"><span style=\"color:#007aff;\">" + E(u"Ann") + u" " + E(u"10:00") +
               u"</span></div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\"></div>                                        "
               u"<div class=\"div_function\" onclick=\"OnBtnLocationMsg(this)\">[ChatViewCtx/historyAllMsgSearch]</div>"
               u"\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div class=\"div_body\">" + body + u"</div>\t\t\t\t\t\t\t\t</div>";
    };
    // In the first case both "lunch" are marked while "Lunch" between them stays plain, because
    // letter case counts here.
    struct Case {
        CString text, keyword, body;
    } cases[] = {
        // every exact match, the letters compared as they are
        {u"lunch? Lunch at lunch", u"lunch", open + E(u"lunch") + close + E(u"? Lunch at ") + open + E(u"lunch") + close},
        // a keyword that escapes to several characters is still found
        {u"a<b & c", u"<b &", E(u"a") + open + E(u"<b &") + close + E(u" c")},
        {u"nothing here", u"zz", E(u"nothing here")},
        // "u00" stands in every escape, never in the text
        {u"abc", u"u00", E(u"abc")},
    };
    for (const Case& c : cases) {
        HistorySearchResult result{c.keyword, {Message(u"m1", {Item({{u"Type", u"Text"}, {u"Text", c.text}})})}};
        EXPECT_EQ(MakeHistorySearchList(result), search(c.body)) << U(c.text);
    }
    // The mark goes inside the tips block: "join" with the keyword "in" splits into "jo" and a
    // marked "in".
    HistorySearchResult tips{u"in", {Message(u"m1", {Item({{u"Type", u"Tips"}, {u"Text", u"join"}})})}};
    EXPECT_EQ(MakeHistorySearchList(tips),
              search(u"<div class=\"div_tips\">" + E(u"jo") + open + E(u"in") + close + u"</div>"));
}

// Checks the picture and file tabs separately first, then that MakeHistoryLists puts the same
// pieces together. The items reappear in that last step, so `page` and `f` keep the values the
// earlier steps gave them.
TEST_F(MessageFragmentsTest, HistoryPicturesAndFiles) {
    HistoryImagePage page;
    page.hasMore = 1;
    // The second day has no pictures and still gets its block with the date. The id "i---2"
    // contains the dashes that also appear in the keys.
    page.days = {{u"2024-03-05", {{u"m1", u"i1", u"/p/a.png"}, {u"m2", u"i---2", u"/p/b.png"}}}, {u"2024-03-04", {}}};
    // The id comes from MakeHistoryTabKey itself, so this checks that the list uses that key, not
    // how the key is composed. The message and picture ids also stand in attributes of their own.
    auto image = [](const char16_t* msg, const char16_t* id, const char16_t* path) {
        return u"<div class=\"div_image\"><img  id=\"" + E(MakeHistoryTabKey(2, msg, id)) + u"\" src=\"" + ImageUrl(path) +
               u"\" im_id=\"" + E(msg) + u"\" image_id=\"" + E(id) + u"\" ondblclick=\"HistoryDbClickImg(this)\" "
               u"oncontextmenu=\"ShowHistoryImageMenu(this)\" onload=\"OnHistoryImgLoad(this)\"/></div>";
    };
    auto day = [](const char16_t* date, const CString& images) {
        return u"<div class=\"div_content\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\">" + E(date) +
               u"</div>                                        <div class=\"div_list\">" + images +
               u"</div>\t\t\t\t\t\t\t\t\t</div>";
    };
    // With `hasMore` set, the line for loading more comes before the first day.
    EXPECT_EQ(MakeHistoryImageList(page),
              u"<div class=\"div_history_more\" id=\"div_history_image_more\" onclick=\"GetMoreImages()\">"
              u"[ChatViewCtx/MoreImage]</div>" +
                  day(u"2024-03-05", image(u"m1", u"i1", u"/p/a.png") + image(u"m2", u"i---2", u"/p/b.png")) +
                  day(u"2024-03-04", u""));

    // The state marks stand between the file's picture and its name. The caption is used twice, as
    // the tooltip and as the visible name, and has to be the same in both.
    auto file = [](const CString& key, const CString& caption, const CString& state) {
        return u"<div class=\"div_file_infos\"  id=\"" + E(key) + u"\" onclick=\"OnHistoryFileItemClick(this)\" "
               u"oncontextmenu=\"ShowHistoryFileMenu(this)\" ondblclick=\"HistoryDbClickFile(this)\">\t\t\t\t\t\t\t\t\t"
               u"<div class=\"div_file_img\" style=\"background-image: url(img/file/doc_docx.png)\"></div>" + state +
               u"\t\t\t\t\t\t\t\t\t<div class=\"div_file_name\" title=\"" + caption + u"\">" + caption +
               u"</div>\t\t\t\t\t\t\t\t\t<div class=\"div_file_info\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_file_time\">" +
               E(u"10:00") + u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_file_sender\">" + E(u"Bo") +
               u"</div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t</div>";
    };
    HistoryFileItem f;
    f.msgId = u"m9";
    f.sender = u"Bo";
    f.time = u"10:00";
    f.size = 1536;
    f.items = {Item({{u"Type", u"File"}, {u"Icon", u"docx"}, {u"Name", u"plan.docx"}})};
    // The size is 1536 / 1024 = 1.50 KB, set in full-width brackets. Only the file name is
    // escaped; the size is appended as it is.
    const CString caption = E(u"plan.docx") + u"\uFF081.50 KB\uFF09";
    // State 2 shows the progress bar, 3 the finished mark, 4 the failed mark, and 5 none. A filled
    // `extra` replaces the message id in the key, as "k1" does in the second case.
    struct Case {
        int state, idle;
        CString extra, key, marks;
    } cases[] = {
        {2, 0, u"", u"FILE---m9",
         u"<div class=\"loadbar\" style=\"width:" + E(u"35") + u"%\"></div><div class=\"speed\"></div>"},
        {3, 1, u"k1", u"FILE---k1", u"<div class=\"finish\"></div>"},
        {4, 1, u"", u"FILE---m9", u"<div class=\"fail\"></div>"},
        {5, 1, u"", u"FILE---m9", u""},
    };
    for (const Case& c : cases) {
        f.displayState = c.state;
        f.isOffline = c.idle;
        f.extra = c.extra;
        // The percentage is set in every case, yet only state 2 shows it, so a bar in any other
        // state would fail the comparison.
        f.percent = u"35";
        EXPECT_EQ(MakeHistoryFileItem(f), file(c.key, caption, c.marks)) << c.state;
    }
    // `f` still has state 5 from the last case; the item is built by the same function on both
    // sides, so only the line in front of it is checked here.
    EXPECT_EQ(MakeHistoryFileList({1, {f}}), u"<div class=\"div_history_more\" id=\"div_history_file_more\" "
                                             u"onclick=\"GetMoreFiles()\">[ChatViewCtx/MoreFiles]</div>" +
                                                 MakeHistoryFileItem(f));
    // The whole page: each list built by its own builder.
    HistoryPageData data;
    data.messages = {Message(u"m1", {})};
    data.images = page;
    // With 0 as the first member there is no line for more files, so the whole list equals its
    // single item.
    data.files = {0, {f}};
    const HistoryLists lists = MakeHistoryLists(data);
    EXPECT_EQ(lists.messages, MakeHistoryMsgList(data.messages));
    EXPECT_EQ(lists.images, MakeHistoryImageList(page));
    EXPECT_EQ(lists.files, MakeHistoryFileItem(f));
}

// An item of the message manager sent by the user, with the green title and an avatar, which the
// history entries lack.
ManagerItem Managed(const CString& id, std::vector<ImItem> items) {
    ManagerItem m;
    m.msgId = id;
    m.isSelf = 1;
    m.avatar.avatar.path = u"/a/me.png";
    m.label = u"Me";
    m.time = u"09:00";
    m.items = std::move(items);
    return m;
}

// The manager uses one item builder for its pages and for search results; the keyword decides
// which form comes out. An empty keyword gives the plain list form, and any other gives the search
// form with marks.
TEST_F(MessageFragmentsTest, MessageManagerPagesAndSearch) {
    EXPECT_EQ(MakeImMgrList({}), CString(u"<div class=\"class_msg_empty\"></div>"));
    // A keyword changes the empty block as well: the page without a keyword has no text, a search
    // without results says so.
    EXPECT_EQ(MakeImMgrList({u"x", {}}), CString(u"<div class=\"class_search_empty\">[ChatViewCtx/NoRecord]</div>"));

    const ImItem file = Item({{u"Type", u"File"}, {u"Icon", u"txt"}, {u"Name", u"Notes.txt"}});
    // Two files in one message show that the double-click handler is written on the entry once.
    // The short video becomes a line of preview text here, not the block with a play button that
    // the history shows.
    const ManagerItem m = Managed(u"m1", {Item({{u"Type", u"Text"}, {u"Text", u"Hello World"}}), file, file,
                                          Item({{u"Type", u"shortvideo"}})});
    const CString title = u"<span style=\"color:#42b475;\">" + E(u"Me") + u" " + E(u"09:00") + u"</span>";
    auto fileBody = [](const CString& name) {
        return u"<img forward=\"true\" src=\"img/file/txt.png\" class=\"img_fileicon\"/><div class=\"div_filename\">" +
               name + u"</div>";
    };
    // The id is the bare message id, without the prefix that the history puts in front.
    EXPECT_EQ(MakeImMgrList({u"", {m}}),
              u"<div class=\"div_msg\" id=\"" + E(u"m1") + u"\" onclick=\"OnClickMsgItem(this)\" "
              u"oncontextmenu=\"ShowImMgrMsgMenu(this)\" ondblclick=\"ImMgrDbClickFile(this)\">\t\t\t\t\t\t\t\t\t<div "
              u"class=\"div_title\">                                        <img src=\"file:///a/me.png\" class=\"headIcon\">"
              u"                                        <div class=\"div_name\">" + title +
                  u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\"></div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div "
                  u"class=\"div_body\">" + E(u"Hello World") + fileBody(E(u"Notes.txt")) + fileBody(E(u"Notes.txt")) +
                  u"[ModuleCtx/videoMsgPreview]</div>\t\t\t\t\t\t\t\t</div>");

    // Searching: its own id, the first match marked in red whatever its case, in texts and file names.
    const CString red = u"<span style=\"color:red\">";
    // "world" finds "World", and the mark keeps the spelling of the message. The file names do not
    // contain the keyword and stay unmarked. The gap before the avatar is made of tabs here and of
    // blanks in the list form.
    EXPECT_EQ(MakeImMgrItem(m, u"world"),
              u"<div class=\"div_msg_search\" id=\"" + E(u"search_m1") + u"\" ondblclick=\"ImMgrDbClickFile(this)\">"
              u"\t\t\t\t\t\t\t\t\t<div class=\"div_title\">\t\t\t\t\t\t\t\t\t\t<img src=\"file:///a/me.png\" "
              u"class=\"headIcon\">                                        <div class=\"div_name\">" + title +
                  u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\"></div>                                        <div "
                  u"class=\"div_function\" onclick=\"OnBtnLocationMsg(this)\">[ImMgrViewCtx/ViewToday]</div>\t\t\t\t\t\t\t\t\t"
                  u"</div>\t\t\t\t\t\t\t\t\t<div class=\"div_body\">" + E(u"Hello ") + red + E(u"World") + u"</span>" +
                  fileBody(E(u"Notes.txt")) + fileBody(E(u"Notes.txt")) +
                  u"[ModuleCtx/videoMsgPreview]</div>\t\t\t\t\t\t\t\t</div>");
    // Only parts of this entry are compared. "NOTES" matches the start of "Notes.txt", and of the
    // two words in the news title only the first is marked, which differs from the history search,
    // where every match is.
    const CString notes = MakeImMgrItem(Managed(u"m2", {file, Item({{u"Type", u"News"}, {u"Title", u"notes notes"}})}), u"NOTES");
    EXPECT_NE(notes.Find(fileBody(red + E(u"Notes") + u"</span>" + E(u".txt")).GetString()), -1);
    // The title is marked first and then filled into the translated pattern, so "[news]" stays
    // outside the mark.
    EXPECT_NE(notes.Find((u"[news]" + red + E(u"notes") + u"</span>" + E(u" notes")).GetString()), -1);
}

// The message id and avatar are fixed, because Bubble expects exactly these in every item.
SelectItem Selectable(int own, std::vector<ImItem> items) {
    SelectItem s;
    s.msgId = u"m1";
    s.isSelf = own;
    s.avatar.avatar.path = u"/a/u.png";
    s.items = std::move(items);
    return s;
}

// The row for one message in the multi-select window. `side` is the class that combines the group
// or single form with left or right. Without an arrow the bubble also loses its border and
// background. `body` must already be escaped.
CString Bubble(const char16_t* side, const CString& body, bool arrow) {
    return u"<div class=\"class_msg_item\" onclick=\"OnClickMsgItem(this)\">\t\t\t\t\t\t\t\t\t\t\t<div class=\"" +
           CString(side) + u"\">\t\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_img\"><img src=\"file:///a/u.png\"/></div>"
           u"\t\t\t\t\t\t\t\t\t\t\t\t" +
           (arrow ? u"<div class=\"class_msg_bubble\">" + body +
                        u"</div>\t\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_arrow\"></div>"
                  : u"<div class=\"class_msg_bubble\" style=\"border:none;background:none;\">" + body + u"</div>") +
           u"\t\t\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_msg_selector\">\t\t\t\t\t\t\t\t\t\t\t\t"
           u"<input type=\"checkbox\" name=\"name_msg_checkbox\" msg_id=\"" + E(u"m1") +
           u"\" onclick=\"window.event.stopPropagation();\" onchange=\"OnCheckBoxChange()\">\t\t\t\t\t\t\t\t\t\t\t</div>"
           u"\t\t\t\t\t\t\t\t\t\t</div>";
}

// Covers the side and form of a bubble, then the items that produce nothing, then the body of each
// type, and last the files and the list around the items.
TEST_F(MessageFragmentsTest, MultiSelectBubbles) {
    const ImItem text = Item({{u"Type", u"Text"}, {u"Text", u"hi"}});
    const ImItem emoticon = Item({{u"Type", u"Emoticon"}, {u"Path", u"/e/1.gif"}});
    const CString emoticonBody = u"<img class=\"class_emotion_image\" src=\"file:///e/1.gif\" />";
    // The second argument selects the group form with 1 and the single form with 0; the user's own
    // messages are on the right.
    EXPECT_EQ(MakeMultiSelectItem(Selectable(1, {text}), 1), Bubble(u"class_msg_group_right", E(u"hi"), true));
    EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {text}), 0), Bubble(u"class_msg_single_left", E(u"hi"), true));
    // An emoticon has no bubble and no arrow, alone or after text.
    EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {emoticon}), 1), Bubble(u"class_msg_group_left", emoticonBody, false));
    // One emoticon is enough to drop the bubble of the whole message, so the text before it stands
    // without a frame too.
    EXPECT_EQ(MakeMultiSelectItem(Selectable(1, {text, emoticon}), 0),
              Bubble(u"class_msg_single_right", E(u"hi") + emoticonBody, false));
    // An emoji among text keeps to the text's line (one alone is larger, below).
    EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {text, Item({{u"Type", u"Smiley"}, {u"Path", u"/s/1.gif"}})}), 0),
              Bubble(u"class_msg_single_left", E(u"hi") + u"<img class=\"emoji\" src=\"file:///s/1.gif\" />", true));
    // Nothing to show: no item at all.
    for (const ImItem& item : {Item({{u"Type", u"Tips"}, {u"Text", u"joined"}}), Item({{u"Type", u"Mystery"}}),
                               Item({{u"Type", u"Image"}}), Item({{u"Type", u"shortvideo"}})})
        EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {item}), 0), CString()) << U(item.GetType());

    // An image or short video with its path is shown, while the loop above gets an empty result
    // for the same types without one. The short video needs `previewpath`; the picture comes after
    // the block that is laid over it.
    struct Case {
        ImItem item;
        CString body;
    } cases[] = {
        {Item({{u"Type", u"Image"}, {u"Path", u"/i/1.png"}}), u"<img class=\"class_image_msg\" src=\"file:///i/1.png\" />"},
        {Item({{u"Type", u"Smiley"}, {u"Path", u"/i/2.png"}}), u"<img class=\"emoji emoji_alone\" src=\"file:///i/2.png\" />"},
        {Item({{u"Type", u"Voice"}, {u"VoiceLength", u"9"}}),
         u"<div class=\"class_voice_msg\">\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_voicetime\">" + E(u"9") +
             u"\"</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_voiceimg\"></div>\t\t\t\t\t\t\t\t\t\t</div>"},
        {Item({{u"Type", u"News"}, {u"Title", u"Q3"}}), u"[news]" + E(u"Q3")},
        {Item({{u"Type", u"shortvideo"}, {u"previewpath", u"/v/p.jpg"}}),
         u"<div class=\"class_video_image\"></div><img class=\"class_image_msg_video\" src=\"file:///v/p.jpg\" />"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {c.item}), 0), Bubble(u"class_msg_single_left", c.body, true))
            << U(c.item.GetType());

    // A file past 2 GiB keeps its size; the stored days fill their text as a number.
    auto fileBody = [](const char16_t* size, const char16_t* days, const char16_t* mark) {
        return u"<div class=\"class_file_msg\">\t\t\t\t\t\t\t\t\t\t\t<img class=\"class_fileicon\" src=\"img/file/rar_zip.png\"/>"
               u"\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_filename\">" + E(u"big.zip") +
               u"</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_filesize\">" + size +
               u"</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_fileexpiretime\">Server keep store " + days + u" days</div>" +
               mark + u"\t\t\t\t\t\t\t\t\t\t</div>";
    };
    // 3221225472 is 3 * 1024 * 1024 * 1024, more than a signed 32-bit number can hold, and has to
    // read 3.00 GB. The days are read from the leading digits: "7x" gives 7 and "'%s" gives 0, so
    // the field's own text never gets into the pattern. An empty size counts as 0.
    struct FileCase {
        const char16_t *size, *expire, *state, *sizeText, *days, *mark;
    } files[] = {
        {u"3221225472", u"7", u"Success", u"(3.00 GB)", u"7", u"<div class=\"class_filefinish\"></div>"},
        {u"1536", u"7x", u"Cancel", u"(1.50 KB)", u"7", u"<div class=\"class_filefail\"></div>"},
        {u"", u"'%s", u"", u"(0.00 B)", u"0", u""},
    };
    for (const FileCase& c : files) {
        // All values arrive as text fields of the item, so the builder itself has to turn the size
        // and the days into numbers.
        const ImItem file = Item({{u"Type", u"File"}, {u"Icon", u"zip"}, {u"Name", u"big.zip"}, {u"Size", c.size},
                                  {u"ExpireTime", c.expire}, {u"State", c.state}});
        EXPECT_EQ(MakeMultiSelectItem(Selectable(0, {file}), 0),
                  Bubble(u"class_msg_single_left", fileBody(c.sizeText, c.days, c.mark), true))
            << U(c.size);
    }

    EXPECT_EQ(MakeMultiSelectList({}), CString(u"<div class=\"class_msg_empty\"></div>"));
    // The two leading values switch on the block for more messages and the group form. The tips
    // item adds nothing, not even an empty row, so only one bubble follows.
    const MultiSelectList list{1, 1, {Selectable(1, {text}), Selectable(0, {Item({{u"Type", u"Tips"}})})}};
    EXPECT_EQ(MakeMultiSelectList(list), u"<div id=\"id_msg_more\"></div>" + Bubble(u"class_msg_group_right", E(u"hi"), true));
}

// Changes one item step by step through received and finished, sent and running, then sent and
// failed. Each step keeps the fields that it does not set again.
TEST_F(MessageFragmentsTest, MyFiles) {
    MyFileItem f;
    f.msgId = u"m1";
    f.received = 1;
    f.sessionName = u"Ann";
    f.size = 2048;
    f.kindText = u"pdf";
    f.name = u"report.pdf";
    f.time = Poco::LocalDateTime(2024, 3, 5, 8, 30);
    // Captures `f` by reference and so reads the name and time at the moment of the call. The
    // message id is the class of the link, and 2048 bytes give 2.00 KB. Full-width blanks separate
    // the size, the partner and the time.
    auto item = [&](const char16_t* icon, const CString& marks, const CString& way, const CString& bar) {
        return u"<a href=\"javascript:void(0)\" class=\"" + E(u"m1") + u"\" oncontextmenu=\"ShowMyFileMenu(this)\" "
               u"ondblclick=\"DbClickMyFile(this)\">\t\t\t\t\t\t\t\t\t\t<input name=\"\" type=\"checkbox\" value=\"\"/>"
               u"\t\t\t\t\t\t\t\t\t\t<div class=\"headIcon " + icon + u"\"></div>" + marks +
               u"\t\t\t\t\t\t\t\t\t\t<h4 title=\"" + E(f.name) + u"\">" + E(f.name) + u"</h4>\t\t\t\t\t\t\t\t\t\t<p>2.00 KB\u3000" +
               E(way) + E(u"Ann") + u"\u3000" + E(CommonCall::FormatImTime(f.time, 0)) + u"</p>" + bar +
               u"\t\t\t\t\t\t\t\t\t</a>";
    };
    // A finished file has the finished mark and an empty speed block, but no bar.
    f.displayState = 3;
    EXPECT_EQ(MakeMyFileItem(f, u"From", u"To"),
              item(u"pdf", u"<div class=\"finish\"></div><div class=\"speed\"></div>", u"From", u""));
    // `received` chooses between the two texts passed in: 1 takes "From", 0 takes "To".
    f.received = 0;
    f.displayState = 2;
    f.isOffline = 1;
    f.percent = u"35";
    // The kind is compared exactly: "pdf" has its own icon, "PDF" falls back to "unknown".
    f.kindText = u"PDF";
    // While the file is running with `isOffline` set, the bar shows 35% and there is no speed
    // block.
    const CString sent = item(u"unknown", u"", u"To", u"<div class=\"loadbar\" style=\"width:" + E(u"35") + u"%\"></div>");
    EXPECT_EQ(MakeMyFileItem(f, u"From", u"To"), sent);
    f.displayState = 4;
    EXPECT_EQ(MakeMyFileList({f}, u"From", u"To"), item(u"unknown", u"<div class=\"fail\"></div>", u"To", u""));
    // This list has no block for the empty case; the result is an empty text.
    EXPECT_EQ(MakeMyFileList({}, u"From", u"To"), CString());
}

// A member who may speak, has no failure and is not being called. Tests change single fields from
// this state, so each difference in the result has one cause.
ConfViewMember Participant(const CString& id, const CString& name) {
    ConfViewMember m;
    m.memberId = id;
    m.memberIndex = u"1";
    m.avatar.avatar.path = u"/a/c.png";
    m.name = name;
    m.canSpeak = true;
    return m;
}

// The expected list entry of one member. The failure text is escaped here and its block is present
// even when it is empty; `name` and `video` must arrive as finished markup. An empty `voice` still
// leaves the block with an empty class.
CString Seat(const char16_t* menu, const char16_t* state, const CString& failure, const char16_t* voice,
             const CString& name, const CString& video = CString()) {
    return u"<li oncontextmenu=\"ShowConfMemberMenu(this)\" menutype=\"" + CString(menu) + u"\" memberindex=\"" + E(u"1") +
           u"\" class=\"" + state + u"\"><img class=\"member_head\" src=\"file:///a/c.png\"/>\t\t\t\t\t\t\t\t\t<div "
           u"class=\"img_border\"></div>                                    <div class=\"member_tips\">" + E(failure) +
           u"</div>\t\t\t\t\t\t\t\t\t<div class=\"" + voice + u"\"></div>                                    <div "
           u"class=\"calling_img\"><div></div></div>" + name + video + u"</li>";
}

// Checks the form of the name by member type first, then menu, state and voice in a table, and at
// last the video buttons. The list is compared whole, so the order of the members counts as well.
TEST_F(MessageFragmentsTest, ConferenceMembersByRoleAndState) {
    auto plainName = [](const CString& text) { return u"<div class = \"member_name\">" + text + u"</div>"; };
    // Closes the list whenever the viewer is a manager, whatever the members look like.
    const CString add = u"<li><img class=\"member_head\" src=\"img/conf6.3/conf_add.png\" style=\"cursor:pointer;\" "
                        u"onclick=\"OnBtnConfAddMember()\"/></li>";
    ConfViewData data;
    // The long number is shortened to its first four and last six characters, "0101...678901". The
    // next one has 11 characters and is shown whole.
    ConfViewMember phone = Participant(u"p1", u"01012345678901");  // 14 characters
    phone.memberType = 2;
    ConfViewMember shortPhone = Participant(u"p2", u"13800000000");
    shortPhone.memberType = 2;
    ConfViewMember mobile = Participant(u"p3", u"Ann");
    // This type gets a small picture beside the name and a wrapper class of its own.
    mobile.memberType = 1;
    data.members = {phone, shortPhone, mobile};
    EXPECT_EQ(MakeConfMemberList(data, 0),
              Seat(u"NONE", u"member_in_conf", u"", u"member_voice_open", plainName(E(u"0101") + u"..." + E(u"678901"))) +
                  Seat(u"NONE", u"member_in_conf", u"", u"member_voice_open", plainName(E(u"13800000000"))) +
                  Seat(u"NONE", u"member_in_conf", u"", u"member_voice_open",
                       u"<div class = \"member_name_mobile\"><div class=\"name_img\"></div><div class=\"name_content\">" +
                           E(u"Ann") + u"</div></div>"));

    // Being callable outranks the right to speak: the first case has both and gets ADMIN_CALL. The
    // manager's voice button needs the voice flag, and without it the class is empty. For others
    // the class follows `canSpeak`. A failure text gives the failed state, or the calling state
    // while `callState` is 1, and hides the voice in both.
    struct Case {
        bool admin, manager;
        int voiceFlag;
        CString id, failure;
        int callState;
        bool canSpeak, canCall;
        const char16_t *menu, *state, *voice;
    } cases[] = {
        {true, true, 1, u"x", u"", 0, true, true, u"ADMIN_CALL", u"member_in_conf", u"member_voice_manage_0"},
        {true, true, 0, u"x", u"", 0, true, false, u"ADMIN_CONTROL_SPEAK", u"member_in_conf", u""},
        {true, false, 1, u"x", u"", 0, false, false, u"ADMIN_CONTROL_NOSPEAK", u"member_in_conf", u"member_voice_close"},
        // a failed speaker's voice is hidden; a member still called is calling
        {true, true, 1, u"x", u"Busy", 0, true, false, u"ADMIN_CONTROL_SPEAK", u"member_fail", u"member_voice_hide"},
        {false, false, 0, u"x", u"Ringing", 1, true, false, u"NONE", u"member_calling", u"member_voice_hide"},
        // without admin menus only the signed-in user may be called
        {false, false, 0, kMe, u"", 0, true, true, u"CALL", u"member_in_conf", u"member_voice_open"},
        {false, false, 0, u"x", u"", 0, true, true, u"NONE", u"member_in_conf", u"member_voice_open"},
    };
    for (const Case& c : cases) {
        ConfViewMember m = Participant(c.id, u"Bo");
        m.failure = c.failure;
        m.callState = c.callState;
        m.canSpeak = c.canSpeak;
        m.canCall = c.canCall;
        // The third member stays false, which keeps video buttons out of all these cases.
        ConfViewData one{c.admin, c.manager, false, {m}};
        EXPECT_EQ(MakeConfMemberList(one, c.voiceFlag),
                  Seat(c.menu, c.state, c.failure, c.voice, plainName(E(u"Bo"))) + (c.manager ? add : CString()))
            << U(c.menu) << " " << U(c.state);
    }

    // Video buttons only where the window can operate them; the main video's own for a manager.
    ConfViewMember video = Participant(u"v", u"Cy");
    // The member has an open main video, so what changes below comes only from the rights of the
    // viewer and the window.
    video.hasVideo = true;
    video.mainVideo = true;
    video.videoOpen = true;
    auto button = [](const char16_t* cls) {
        return u"<div class=\"" + CString(cls) + u"\" onclick=\"OnBtnOpenRemoteVideo(this)\"></div>";
    };
    EXPECT_EQ(MakeConfMemberList({false, false, false, {video}}, 0),
              Seat(u"NONE", u"member_in_conf", u"", u"member_voice_open", plainName(E(u"Cy"))));
    // Although this is the main video, a viewer who is not a manager gets the ordinary button.
    EXPECT_EQ(MakeConfMemberList({false, false, true, {video}}, 0),
              Seat(u"NONE", u"member_in_conf", u"", u"member_voice_open", plainName(E(u"Cy")), button(u"member_video_open")));
    video.videoOpen = false;
    // With manager rights the button becomes the one for the main video, here in its closed form.
    // The voice class is empty because the voice flag is 0, and the add button ends the list.
    EXPECT_EQ(MakeConfMemberList({false, true, true, {video}}, 0),
              Seat(u"NONE", u"member_in_conf", u"", u"", plainName(E(u"Cy")), button(u"member_main_video_close")) + add);
}

// Every fixed text of these fragments is in the three tables (the English one had no "addFriendFail").
TEST_F(MessageFragmentsTest, EveryFixedTextIsTranslated) {
    // Pairs of context and key. The same key can stand under two contexts, as "newsMsgContent"
    // does, and each of them needs its own entry.
    const std::pair<const char16_t*, const char16_t*> keys[] = {
        {u"ChatViewCtx", u"HistoryImNone"},       {u"ChatViewCtx", u"HistoryFileImageNone"},
        {u"ChatViewCtx", u"historyAllMsgSearch"}, {u"ChatViewCtx", u"newsMsgContent"},
        {u"ChatViewCtx", u"shortvideoPlainText"}, {u"ChatViewCtx", u"play"},
        {u"ChatViewCtx", u"MoreImage"},           {u"ChatViewCtx", u"MoreFiles"},
        {u"ChatViewCtx", u"NoRecord"},            {u"SelectorCtx", u"noResults"},
        {u"InfoViewCtx", u"addFriendFail"},       {u"CallListWindowCtx", u"duration"},
        {u"CallListWindowCtx", u"missedCall"},    {u"CallListWindowCtx", u"canceled"},
        {u"CallListWindowCtx", u"AnswerInOtherTerminal"}, {u"CallListWindowCtx", u"qrn_call_reject"},
        {u"CallListWindowCtx", u"netCall"},       {u"DialWindowCtx", u"NoSearchItem"},
        {u"ModuleCtx", u"newsMsgContent"},        {u"ModuleCtx", u"videoMsgPreview"},
        {u"ModuleCtx", u"storedDays"},            {u"ImMgrViewCtx", u"ViewToday"},
        {u"SearchSubscribeViewCtx", u"emptyContent"}, {u"MyFileViewCtx", u"receivedFrom"},
        {u"MyFileViewCtx", u"sendTo"},            {u"ModuleCtx", u"applyFrdPreview"},
    };
    for (const char* language : {"CN", "TW", "EN"}) {
        // Loads the tables of the language, so the lookups below no longer get the bracketed
        // answers of the fixture's translator.
        StartUi(language);
        // A text that equals its key counts as missing, because the lookup returns the key itself
        // when it finds no entry.
        for (auto [context, key] : keys)
            EXPECT_NE(UIApplication::TranslateOrKey(key, context), CString(key)) << language << " " << U(context) << "/" << U(key);
    }
    // Three English texts are checked word for word. In "Rang %ss" the placeholder is "%s" and the
    // last letter is the unit, so a value of 7 reads "Rang 7s".
    StartUi("EN");
    EXPECT_EQ(UIApplication::TranslateOrKey(u"missedCall", u"CallListWindowCtx"), CString(u"Rang %ss"));
    EXPECT_EQ(UIApplication::TranslateOrKey(u"addFriendFail", u"InfoViewCtx"), CString(u"This user does not exist."));
    EXPECT_EQ(UIApplication::TranslateOrKey(u"applyFrdPreview", u"ModuleCtx"), CString(u"wants to add you"));
}

}  // namespace
