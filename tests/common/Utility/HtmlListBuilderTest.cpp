/*
 * Pins, character for character, the HTML and JSON that the list builder produces for page bars,
 * search results, conversations, calls, contacts, trees and tabs. The builder keeps its translator
 * and web folder URL as static state, so the fixture installs a predictable translator before each
 * test and removes it afterwards. Small functions between the tests rebuild the expected markup
 * from the same fixed values that the test items use. The final test sends awkward strings through
 * the builders and scans the results for characters that would act as syntax.
 */
#include "common/Utility/HtmlListBuilder.h"

#include <gtest/gtest.h>

#include "tests/support/Text.h"

#include "common/Utility/HtmlHelper.h"

namespace {

using HtmlHelper::EscapeJsonUnicode;

// The fixed texts as "[context/key]", so a test sees which translation a fragment asked for.
class HtmlListBuilderTest : public ::testing::Test {
protected:
    // Runs before each test, so a test may install a translator of its own without affecting the
    // next one.
    void SetUp() override {
        HtmlListBuilder::SetTranslator(
            [](const CString& key, const CString& context) { return u"[" + context + u"/" + key + u"]"; });
    }
    // Resets the translator only. A test that sets the web folder URL has to clear it itself.
    void TearDown() override { HtmlListBuilder::SetTranslator(nullptr); }
};

CString Span(int page) {
    CString out;
    out.Format(u"<span onclick=\"TurnToPage(this)\">%d</span>", page);
    return out;
}
CString Cur(int page) {
    CString out;
    out.Format(u"<span class=\"current\">%d</span>", page);
    return out;
}
// The count must not be negative: the cast to size_t would turn it into an enormous length.
CString Spaces(int n) { return CString(std::u16string(static_cast<std::size_t>(n), u' ')); }
// The arrows have two forms each: a disabled one without a handler for the first or last page, and
// a clickable one for the other pages.
const CString kFirst = u"<span class=\"disable\"><</span>", kPrev = u"<span onclick=\"TurnToPageLast()\"><</span>";
const CString kLast = u"<span class=\"disable\">></span>", kNext = u"<span onclick=\"TurnToPageNext()\">></span>";
const CString kGap = u"<span>...</span>";

TEST_F(HtmlListBuilderTest, PageBars) {
    // The pairs are page count and current page. Both bars are empty for a single page, for no
    // pages, and for a current page outside 1 to n, such as 0 or 4 of 3. Only the first entry
    // names std::pair; the list takes its type from it and the others convert.
    for (auto [n, c] : {std::pair{1, 1}, {3, 0}, {3, 4}, {0, 0}, {9, 10}}) {
        EXPECT_EQ(HtmlListBuilder::MakePageBar(n, c), CString()) << n << " " << c;
        EXPECT_EQ(HtmlListBuilder::MakeFoldedPageBar(n, c), CString()) << n << " " << c;
    }
    EXPECT_EQ(HtmlListBuilder::MakePageBar(3, 3), kPrev + Span(1) + Span(2) + Cur(3) + kLast);
    EXPECT_EQ(HtmlListBuilder::MakePageBar(3, 1), kFirst + Cur(1) + Span(2) + Span(3) + kNext);
    // Seven pages: every page, as the plain bar.
    EXPECT_EQ(HtmlListBuilder::MakeFoldedPageBar(7, 4), HtmlListBuilder::MakePageBar(7, 4));

    // The padding between the leading pages is 30 spaces when page 1 is current and 31 otherwise.
    // The pages after a gap, and those around the current page in the middle, have none. For 8
    // pages at page 5 the bar shows 1, a gap, 4 5 6, a gap, and 8; at page 3 the left side joins
    // up as 1 2 3 4, then a gap and 7 8.
    const CString s30 = Spaces(30), s31 = Spaces(31);
    struct Case {
        int n, c;
        CString middle;
    } cases[] = {
        {8, 1, Cur(1) + s30 + Span(2) + s30 + Span(3) + s30 + kGap + Span(6) + Span(7) + Span(8)},
        {8, 2, Span(1) + s31 + Cur(2) + s31 + Span(3) + s31 + kGap + Span(6) + Span(7) + Span(8)},
        {8, 3, Span(1) + s31 + Span(2) + s31 + Cur(3) + s31 + Span(4) + s31 + kGap + Span(7) + Span(8)},
        {8, 5, Span(1) + s31 + kGap + Span(4) + Cur(5) + Span(6) + kGap + Span(8)},
        {8, 6, Span(1) + s31 + Span(2) + s31 + kGap + Span(5) + Cur(6) + Span(7) + Span(8)},
        {8, 7, Span(1) + s31 + Span(2) + s31 + Span(3) + s31 + kGap + Span(6) + Cur(7) + Span(8)},
        {8, 8, Span(1) + s31 + Span(2) + s31 + Span(3) + s31 + kGap + Span(6) + Span(7) + Cur(8)},
        {20, 10, Span(1) + s31 + kGap + Span(9) + Cur(10) + Span(11) + kGap + Span(20)},
    };
    for (const Case& k : cases) {
        // The arrows depend only on whether the current page is first or last, so the table holds
        // just the part between them. For 8 pages at page 1 this gives the disabled left arrow and
        // the clickable right one.
        const CString expected = (k.c == 1 ? kFirst : kPrev) + k.middle + (k.c == k.n ? kLast : kNext);
        EXPECT_EQ(HtmlListBuilder::MakeFoldedPageBar(k.n, k.c), expected) << k.n << " " << k.c;
    }
}

TEST_F(HtmlListBuilderTest, EmptyTipAndTextList) {
    EXPECT_EQ(HtmlListBuilder::MakeEmptyListTip(),
              CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\"/><div class=\"class_content\">"
                      u"[MainViewCtx/emptyMessageList]</div></div>"));
    // No entries give an empty string here, not the empty-list tip. With entries, each text gets
    // its own li and span, and only the text is escaped, not the markup around it.
    EXPECT_EQ(HtmlListBuilder::MakeTextList({}), CString());
    EXPECT_EQ(HtmlListBuilder::MakeTextList({u"a", u"<b>"}),
              u"<li><span>" + EscapeJsonUnicode(u"a") + u"</span></li><li><span>" + EscapeJsonUnicode(u"<b>") +
                  u"</span></li>");
}

// The row a search list contains for each id: the id is filled in, while picture, name and
// description stay empty. The runs of tabs and spaces belong to the builder's output, so changing
// them on one side alone breaks the comparison.
CString Skeleton(const CString& id, bool cur) {
    return u"<li item_id=\"" + EscapeJsonUnicode(id) + u"\"" + (cur ? u" class=\"cur\"" : u"") +
           u" ondblclick=\"onDbClickSearchList(this)\" oncontextmenu=\"onRightClickSearchList(this)\" "
           u"onclick=\"OnSearchListItemCLick(this)\">\t\t\t\t\t\t\t\t\t<img src=\"\" class=\"headIcon\" >"
           u"\t\t\t\t\t\t\t\t\t<div class=\"top\">                                    <div class=\"name\"></div>"
           u"\t\t\t\t\t\t\t\t\t<div class=\"type\" >&nbsp;</div>                                    </div>"
           u"\t\t\t\t\t\t\t\t\t<div class=\"desc\"></div>\t\t\t\t\t\t\t\t</li>";
}

// The "search for more" block that can follow the results. Its bracketed texts are what the
// fixture's translator returns, so this works only while that translator is installed. The handler
// is the one part that differs between the cloud and the contact variant; the keyword stands
// escaped between two &apos; entities.
CString More(const CString& handler, const CString& keyword) {
    return u"<div class=\"mainSearchMoreContact1\"><div onclick=\"" + handler +
           u"\">[MainViewCtx/searchMoreContact]</div></div>                                    "
           u"<div class=\"mainSearchMoreContactSp\"></div>                                    "
           u"<div class=\"mainSearchMoreContact2\"  onclick=\"OnBtnSearchMoreMsg()\">\t\t\t\t\t\t\t\t\t "
           u"<img src=\"img/main/main_search_more.png\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t "
           u"<div class=\"name\" style=\"max-width:77%;\">[MainViewCtx/searchTitle]<span style=\"color:#66cc99\">"
           u"&nbsp;&apos;" +
           EscapeJsonUnicode(keyword) +
           u"&apos;</span></div>\t\t\t\t\t\t\t\t\t <div class=\"desc\">[MainViewCtx/searchDesc]</div>"
           u"\t\t\t\t\t\t\t\t</div>";
}

TEST_F(HtmlListBuilderTest, SearchPages) {
    // The quote and the angle bracket make sure the expected keyword differs from its raw form, so
    // a builder that skipped the escaping would fail here.
    const CString kw = u"k'<";
    const CString cloud = More(u"onBtnSearchCloud()", kw), contacts = More(u"OnBtnSearchMoreContact()", kw);
    const CString empty = u"<div class=\"searchResultEmpty\">[MainViewCtx/noResults]</div>";
    // Mode 0 adds the cloud block on the last page, and also when there are no results at all.
    // Mode 1 adds the contact block on the last page, but only below results. Modes 2 and 3 add
    // nothing in the cases shown. The first id of a page gets the "cur" class.
    struct Case {
        std::vector<CString> ids;
        bool last;
        int mode;
        CString expected;
    } cases[] = {
        {{}, false, 0, empty + cloud},  // the last-page flag is not read without results
        {{}, true, 1, empty},
        {{}, true, 2, empty},
        {{u"a", u"b"}, false, 0, Skeleton(u"a", true) + Skeleton(u"b", false)},
        {{u"a", u"b"}, true, 0, Skeleton(u"a", true) + Skeleton(u"b", false) + cloud},
        {{u"c"}, true, 1, Skeleton(u"c", true) + contacts},  // a later page marks its own first item
        {{u"c"}, true, 3, Skeleton(u"c", true)},
    };
    // The message prints the number of ids and the mode without a space, so "20" means two ids in
    // mode 0.
    for (const Case& c : cases)
        EXPECT_EQ(HtmlListBuilder::MakeSearchList(c.ids, c.last, c.mode, kw), c.expected) << c.ids.size() << c.mode;
}

TEST_F(HtmlListBuilderTest, SearchItem) {
    // The values fill the struct by position: id, picture path, avatar kind, name, side text,
    // certified mark, label, description. Several neighbours are strings, so swapped members would
    // still compile and show up only as a mismatch here. Kind 0 brings the square corner style,
    // and the certified mark puts the icon before the name.
    SearchListItem item{u"g1", u"/tmp/a b.png", 0, u"Team", u"12:00", 1, u"", u"d"};
    const CString certified = u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>";
    EXPECT_EQ(HtmlListBuilder::MakeSearchItem(item),
              u"<li item_id=\"" + EscapeJsonUnicode(u"g1") +
                  u"\" ondblclick=\"onDbClickSearchList(this)\" oncontextmenu=\"onRightClickSearchList(this)\" "
                  u"onclick=\"OnSearchListItemCLick(this)\">\t\t\t\t\t\t\t\t\t<img src=\"file:///tmp/a%20b.png\" "
                  u"class=\"headIcon\" style=\"border-radius:0px;\">\t\t\t\t\t\t\t\t\t<div class=\"top\">"
                  u"                                    <div class=\"name\">" +
                  certified + EscapeJsonUnicode(u"Team") +
                  u"</div>\t\t\t\t\t\t\t\t\t<div class=\"type\" style=\"float:right;\">&nbsp;" +
                  EscapeJsonUnicode(u"12:00") + u"</div>                                    </div>"
                  u"\t\t\t\t\t\t\t\t\t<div class=\"desc\">" + EscapeJsonUnicode(u"d") +
                  u"</div>\t\t\t\t\t\t\t\t</li>");
    // A label replaces the side text and the float; a round avatar has no corner style.
    item = {u"u1", u"", 1, u"N", u"side", 0, u"Colleague", u""};
    // The second item takes the opposite branches of the first, so it is enough to look for the
    // pieces that must appear or be gone. Find returns -1 when the text is absent.
    const CString labelled = HtmlListBuilder::MakeSearchItem(item);
    EXPECT_NE(labelled.Find((u"<div class=\"type\" >&nbsp;" + EscapeJsonUnicode(u"Colleague")).GetString()), -1);
    EXPECT_EQ(labelled.Find(u"float:right"), -1);
    EXPECT_EQ(labelled.Find(u"border-radius"), -1);
    EXPECT_EQ(labelled.Find(certified.GetString()), -1);
}

TEST_F(HtmlListBuilderTest, ConversationPublicAccountAndLocalLists) {
    // A placeholder carries just the escaped id as its class and both handlers. The picture is
    // hidden and has an empty source; title, time and text elements are present but empty.
    EXPECT_EQ(HtmlListBuilder::MakeConvPlaceholder(u"c1"),
              u"<a href=\"javascript:void(0)\" class=\"" + EscapeJsonUnicode(u"c1") +
                  u"\" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">\t\t\t\t\t\t\t\t\t"
                  u"<img src=\"\" class=\"headIcon\" style=\"visibility:hidden;\">\t\t\t\t\t\t\t\t\t<h4><div "
                  u"class=\"conv_title\"></div><em></em></h4>\t\t\t\t\t\t\t\t\t<p></p>\t\t\t\t\t\t\t\t</a>");

    EXPECT_EQ(HtmlListBuilder::MakePublicAccountList({{u"p1", u"/a.png", u"News"}}),
              u"<li class=\"" + EscapeJsonUnicode(u"p1") +
                  u"\" ondblclick=\"onDbClickPublicAccount(this)\" oncontextmenu=\"onRClickPublicAccount(this)\">"
                  u"\t\t\t\t\t\t\t\t\t<img src=\"file:///a.png\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div "
                  u"class=\"name\">" + EscapeJsonUnicode(u"News") + u"</div>\t\t\t\t\t\t\t\t</li>");
    // An empty list gives a tip instead of an empty string. The tips are not interchangeable: the
    // image tag ends in "/>" in MakeEmptyListTip, in ">" here and in " >" for local contacts, and
    // the translation keys differ too.
    EXPECT_EQ(HtmlListBuilder::MakePublicAccountList({}),
              CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">"
                      u"[SearchSubscribeViewCtx/emptyContent]</div></div>"));

    EXPECT_EQ(HtmlListBuilder::MakeLocalContactList({{u"l1", u"/b.png", u"Ann", u"138"}}),
              u"<li class=\"" + EscapeJsonUnicode(u"l1") +
                  u"\" ondblclick=\"onDbClickLocal(this)\" oncontextmenu=\"onRClickLocal(this)\">\t\t\t\t\t\t\t\t\t"
                  u"<img src=\"file:///b.png\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div class=\"name\">" +
                  EscapeJsonUnicode(u"Ann") + u"</div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">" +
                  EscapeJsonUnicode(u"138") + u"</div>\t\t\t\t\t\t\t\t</li>");
    EXPECT_EQ(HtmlListBuilder::MakeLocalContactList({}),
              CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\" ><div class=\"class_content\">"
                      u"[QrnCtx/qrn_common_noresult]</div></div>"));
    // Well formed: one element opened, one closed.
    EXPECT_EQ(HtmlListBuilder::MakeLocalContactLoading(true),
              CString(u"<div class=\"class_loading\"><img class=\"img_loading\" src=\"img/loading.gif\">"
                      u"[MainWindowCtx/localContactLoading]</div>"));
    // When nothing is loading the result is an empty string, so no element is left behind.
    EXPECT_EQ(HtmlListBuilder::MakeLocalContactLoading(false), CString());
}

// Builds a plain row that the tests then vary. The id, picture path and time are repeated as
// literals in ConvRow, so both must be changed together. Avatar kind 1 keeps the corner style out
// of the expected markup.
ConvListItem Conv(int unread) {
    ConvListItem item;
    item.id = u"c1";
    item.avatar.avatar.path = u"/h.png";
    item.avatar.avatar.kind = 1;
    item.title = u"Ann";
    item.text = u"hi";
    item.time = u"12:00";
    item.unread = unread;
    return item;
}

// Assembles the expected conversation row around the parts that vary. The style is pasted straight
// after a closing quote, so a non-empty one must start with a space; the image attribute needs
// none, because a space always precedes it. Title and text are inserted as given and must already
// be escaped. The last slot takes whatever follows the paragraph, which may be a presence dot as
// well as the unread mark.
CString ConvRow(const CString& style, const CString& imageAttr, const CString& title, const CString& text,
                const CString& unread) {
    return u"<a href=\"javascript:void(0)\" class=\"" + EscapeJsonUnicode(u"c1") + u"\"" + style +
           u" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">\t\t\t\t\t\t\t\t\t"
           u"<img src=\"file:///h.png\" class=\"headIcon\" " + imageAttr +
           u">\t\t\t\t\t\t\t\t\t<h4><div class=\"conv_title\">" + title + u"</div><em>" + EscapeJsonUnicode(u"12:00") +
           u"</em></h4>\t\t\t\t\t\t\t\t\t<p>" + text + u"</p>" + unread + u"\t\t\t\t\t\t\t\t</a>";
}

TEST_F(HtmlListBuilderTest, ConversationRows) {
    const CString title = EscapeJsonUnicode(u"Ann"), text = EscapeJsonUnicode(u"hi");
    // Zero and negative counts give no mark, 1 to 99 are shown as numbers, and 100 turns into
    // "...".
    struct Case {
        int unread;
        const char16_t* mark;
    } cases[] = {{0, u""}, {-1, u""}, {1, u"<em class=\"cls_unread\">1</em>"}, {10, u"<em class=\"cls_unread\">10</em>"},
                 {47, u"<em class=\"cls_unread\">47</em>"}, {99, u"<em class=\"cls_unread\">99</em>"},
                 {100, u"<em class=\"cls_unread\">...</em>"}};
    for (const Case& c : cases)
        EXPECT_EQ(HtmlListBuilder::MakeConvItem(Conv(c.unread)), ConvRow(u"", u"", title, text, c.mark)) << c.unread;

    // a person's presence as a dot on the picture: desktop online, away, mobile; none offline or for a room
    for (int presence : {0, 1, 2, 3, 4, 5}) {
        ConvListItem shown = Conv(1);
        shown.presence = presence;
        // Starts empty in every round and stays so for 0, 1 and 5, so those rows must equal a row
        // without presence. For 3 it becomes a dot with the class cls_presence_3, placed before
        // the unread mark.
        CString dot;
        if (presence >= 2 && presence <= 4) dot.Format(u"<i class=\"cls_presence cls_presence_%d\"></i>", presence);
        EXPECT_EQ(HtmlListBuilder::MakeConvItem(shown), ConvRow(u"", u"", title, text, dot + u"<em class=\"cls_unread\">1</em>")) << presence;
    }

    // Sets every decoration at once to pin where each one goes: the pinned background on the link,
    // the square corners on the picture, the certified icon before the title, the subtitle after
    // it, and the red [@] before the text. An unread count of 0 keeps the last slot empty.
    ConvListItem item = Conv(0);
    item.top = item.certified = item.mentioned = true;
    item.avatar.avatar.kind = 0;
    item.visitorOrigin = u"Shop";
    EXPECT_EQ(HtmlListBuilder::MakeConvItem(item),
              ConvRow(u" style=\"background: #fbf7e3;\"", u"style=\"border-radius:0px;\"",
                      u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>" + title +
                          u" <font style=\"font-size:12px; color:#666666;\">" + EscapeJsonUnicode(u"Shop") + u"</font>",
                      u"<span style=\"color:red;\">[@]</span>" + text, u""));
    // Both subtitles are now set, and just one may appear: the company name is shown and the
    // visitor origin is dropped.
    item.companyShortName = u"Co";  // the first non-empty subtitle
    EXPECT_NE(HtmlListBuilder::MakeConvItem(item).Find(EscapeJsonUnicode(u"Co").GetString()), -1);
    EXPECT_EQ(HtmlListBuilder::MakeConvItem(item).Find(EscapeJsonUnicode(u"Shop").GetString()), -1);

    // The ids of all groups are joined in order without separators, and a group without ids adds
    // nothing. The differing first number of the last group has no effect on its placeholder.
    EXPECT_EQ(HtmlListBuilder::MakeConvList({{0, 0, {u"a"}}, {0, 0, {}}, {1, 0, {u"b"}}}),
              HtmlListBuilder::MakeConvPlaceholder(u"a") + HtmlListBuilder::MakeConvPlaceholder(u"b"));
}

// Expected call or conference row. As in ConvRow, a non-empty style needs its own leading space,
// and the remaining arguments must be passed already escaped. An empty image leaves src empty.
CString Conf(const CString& style, const CString& id, const CString& image, const CString& title, const CString& p) {
    return u"<a href=\"javascript:void(0)\" class=\"" + id +
           u"\" ondblclick=\"onDbClickConf(this)\" oncontextmenu=\"onRClickConf(this)\"" + style + u"><img src=\"" +
           image + u"\" class=\"headIcon\"><h4><div class=\"conv_title\">" + title + u"</div></h4><p>" + p + u"</p></a>";
}

TEST_F(HtmlListBuilderTest, CallAndConferenceRows) {
    // In a list built from ids alone, the id serves both as the class and as the title text, so
    // each escaped id appears twice in a row.
    const CString a = EscapeJsonUnicode(u"a"), b = EscapeJsonUnicode(u"b"), c = EscapeJsonUnicode(u"c");
    const CString inProgress = u"<span class=\"red\">[ConferenceViewCtx/InProgress]</span>";
    const CString booked = u"<span class=\"green\">[ConferenceViewCtx/BookConference]</span>";
    const CString pinned = u" style=\"background-color:#fbf7e3;\"";
    // Ordinary entries only: no "top" block.
    EXPECT_EQ(HtmlListBuilder::MakeCallList({{2, 0, {u"a"}}, {3, 0, {u"b"}}, {9, 0, {u"x"}}}),
              Conf(u"", a, u"", a, u"") + Conf(pinned, b, u"", b, u""));
    // Kinds 0 and 1 are collected in the "top" block with a coloured state text, while 2 and 3
    // follow as ordinary rows, 3 with the pinned background. Here the booked entry b comes second
    // in the input but moves ahead of a. A kind outside these, such as 9 above, gives no row.
    EXPECT_EQ(HtmlListBuilder::MakeCallList({{2, 0, {u"a"}}, {1, 0, {u"b"}}}),
              u"<div class=\"top\">" + Conf(u"", b, u"", b, booked) + u"</div>" + Conf(u"", a, u"", a, u""));
    // Inside the block, entries in progress come before booked ones whatever the input order: b is
    // given first, yet c is expected first. The block is closed even when no ordinary row follows.
    EXPECT_EQ(HtmlListBuilder::MakeCallList({{1, 0, {u"b"}}, {0, 0, {u"c"}}}),
              u"<div class=\"top\">" + Conf(u"", c, u"", c, inProgress) + Conf(u"", b, u"", b, booked) + u"</div>");

    ConfListItem conf{u"a", 1, {0, 0, {u"/c.png", u"", 0}}, u"T", u"L", u"t"};
    // For a booked conference the paragraph is the state text followed by the fifth value, "L".
    // The last value, "t", does not appear in this row.
    EXPECT_EQ(HtmlListBuilder::MakeCallItem(conf),
              Conf(u"", a, u"file:///c.png", EscapeJsonUnicode(u"T"), booked + EscapeJsonUnicode(u"L")));
    // An unknown kind gives an empty string, in line with the list, which leaves such entries out.
    conf.kind = 4;
    EXPECT_EQ(HtmlListBuilder::MakeCallItem(conf), CString());
}

TEST_F(HtmlListBuilderTest, SearchedCallsAndDialSearch) {
    // Replaces the fixture's translator for the rest of this test. The context is ignored and
    // other keys come back as themselves. In "Rang %ss %s" the first place takes the duration and
    // the "s" after it is literal, so a duration of 5 reads "Rang 5s".
    HtmlListBuilder::SetTranslator([](const CString& key, const CString&) {
        return key == u"missedCall" ? CString(u"Rang %ss %s") : key;  // a pack's format with more places
    });
    // Call type 1 with a count of 3 gives the red text with "(3)" at its end. The second and third
    // values, "p" and "100", have no place in the expected row.
    CallListItem call{u"k", u"p", u"100", {0, 0, {u"/p.png", u"", 0}}, u"Bob", u"9:00", u"5", 1, 3};
    const CString row = HtmlListBuilder::MakeCallSearchItem(call);
    const CString missed = u"<span style=\"color:red;\">" + EscapeJsonUnicode(u"9:00") + u" Rang " +
                           EscapeJsonUnicode(u"5") + u"s  (3)</span>";  // the pack's extra place stays empty
    EXPECT_EQ(row, u"<a href=\"javascript:void(0)\" class=\"" + EscapeJsonUnicode(u"k") +
                       u"\" ondblclick=\"onDbClickConf(this)\" oncontextmenu=\"onRClickConf(this)\"><img "
                       u"src=\"file:///p.png\" class=\"headIcon\"><h4><div class=\"conv_title\">" +
                       EscapeJsonUnicode(u"Bob") + u"</div></h4><p>" + missed +
                       u"</p><div class=\"class_dial_search_call\" onclick=\"OnBtnCallRecord(this)\"></div></a>");
    call.count = 1;
    // Two spaces remain before the closing tag: one comes from the pack's format, before its empty
    // second place, and the other from the row itself, which writes it even without a count.
    EXPECT_NE(HtmlListBuilder::MakeCallSearchItem(call).Find(u"s  </span>"), -1);  // no count mark
    call.callType = 2;
    EXPECT_NE(HtmlListBuilder::MakeCallSearchItem(call).Find((u"<p>" + EscapeJsonUnicode(u"9:00") + u"</p>").GetString()), -1);
    // Type 2 showed the bare time without the red span. A type with no text of its own still gives
    // a complete row, with an empty paragraph.
    call.callType = 7;
    EXPECT_NE(HtmlListBuilder::MakeCallSearchItem(call).Find(u"<p></p>"), -1);

    EXPECT_EQ(HtmlListBuilder::MakeDialSearchList({}), CString());
    // The number is not shown as text: it is stored in the number attribute of the call element,
    // which is the element handed to the click handler. The paragraph shows the last value and the
    // heading the name with its type.
    EXPECT_EQ(HtmlListBuilder::MakeDialSearchList({{u"d", {0, 0, {u"/d.png", u"", 0}}, u"N", u"123", u"Mobile", u"x"}}),
              u"<a href=\"javascript:void(0)\" class=\"" + EscapeJsonUnicode(u"d") +
                  u"\" ondblclick=\"OnDbClickDialSearchList(this)\" oncontextmenu=\"OnRClickDialSearchList(this)\">"
                  u"<img src=\"file:///d.png\" class=\"headIcon\"><h4><div class=\"dial_search_name\">" +
                  EscapeJsonUnicode(u"N") + u"</div><div class=\"dial_search_type\">" + EscapeJsonUnicode(u"Mobile") +
                  u"</div></h4><p>" + EscapeJsonUnicode(u"x") +
                  u"</p><div class=\"class_dial_search_call\" onclick=\"OnBtnCallDialList(this)\" number=\"" +
                  EscapeJsonUnicode(u"123") + u"\"></div></a>");
}

TEST_F(HtmlListBuilderTest, ApplicationsAndContacts) {
    const CString a = EscapeJsonUnicode(u"a"), b = EscapeJsonUnicode(u"b");
    // Row built from an id alone, with an empty picture source and an empty name paragraph.
    auto skeleton = [](const CString& id) {
        return u"<a href=\"javascript:void(0)\" class=\"" + id + u"\" onclick=\"onClickApp(this)\"><img src=\"\"><p></p></a>";
    };
    // One group: no heading even with a name; of two, the one without a name has none.
    EXPECT_EQ(HtmlListBuilder::MakeAppList({{0, 0, {u"a"}, u"Co"}}), u"<div class=\"company\">" + skeleton(a) + u"</div>");
    EXPECT_EQ(HtmlListBuilder::MakeAppList({{0, 0, {u"a"}, u"Co"}, {0, 0, {u"b"}, u""}}),
              u"<div class=\"company\"><h4>" + EscapeJsonUnicode(u"Co") + u"</h4>" + skeleton(a) +
                  u"</div><div class=\"company\">" + skeleton(b) + u"</div>");

    // The marks have an order of precedence. A new application shows "stateNew" even with 5
    // unread. Otherwise the unread flag decides: a count of 0 gives a plain dot, 99 the number and
    // 100 "...". Without the flag the count is ignored, as the row with 7 shows.
    struct Case {
        bool isNew, hasUnread;
        int count;
        const char16_t* mark;
    } cases[] = {{true, true, 5, u"<em class=\"stateNew\"></em>"},
                 {false, true, 0, u"<em class=\"redUnRead\"></em>"},
                 {false, true, 99, u"<em class=\"redUnReadCount\">99</em>"},
                 {false, true, 100, u"<em class=\"redUnReadCount\">...</em>"},
                 {false, false, 7, u""}};
    for (const Case& c : cases) {
        const AppListItem app{u"a", {0, 0, {u"/i.png", u"", 0}}, u"Mail", c.isNew, c.hasUnread, c.count};
        EXPECT_EQ(HtmlListBuilder::MakeAppItem(app),
                  u"<a href=\"javascript:void(0)\" class=\"" + a + u"\" onclick=\"onClickApp(this)\"><img "
                  u"src=\"file:///i.png\"><p>" + EscapeJsonUnicode(u"Mail") + u"</p>" + c.mark + u"</a>")
            << c.count;
    }

    EXPECT_EQ(HtmlListBuilder::MakeContactList({}), CString());
    ContactListData data;
    data.companies.push_back({1, u"t1", u"One", {0, 0, {u"/1.png", u"", 0}}, {{u"e1", u"", u"", u"Org"}}});
    data.companies.push_back({0, u"t2", u"Two", {}, {{u"e2", u"", u"", u"A"}, {u"e3", u"", u"", u"B"}, {u"e4", u"", u"", u"C"}}});
    // The values "friend" and "r" become the type and relative id attributes, while the leading
    // "p" is not part of the expected markup. The closing pair 0, 1 brings out the contactUnread
    // mark.
    data.personal.push_back({u"p", u"friend", u"r", u"Friends", {0, 0, {u"/f.png", u"", 0}}, 0, 1});
    // The mark draws the branch of the list: the last entry of a company gets the corner U+2514
    // and the ones before it the tee U+251C. A company with a single entry, such as "One",
    // therefore has just the corner.
    auto entry = [](const char16_t* id, const char16_t* mark, const char16_t* name) {
        return u"<li><div class=\"container\" company_item_id=\"" + EscapeJsonUnicode(id) +
               u"\" onclick=\"OnBtnCompanyItemClick(this)\" ondblclick=\"OnBtnCompanyItemClick(this)\"><div "
               u"class=\"left\">" + mark + u"</div><div class=\"content\">" + EscapeJsonUnicode(name) + u"</div></div></li>";
    };
    auto company = [](const char16_t* cls, const char16_t* tene, const char16_t* logo, const char16_t* name,
                      const CString& entries) {
        // The first literal is wrapped in CString because cls is a plain pointer, and two pointers
        // cannot be added. From there on each + works on a CString.
        return CString(u"<div class=\"") + cls + u"\"><div class=\"company_title\" tenementId=\"" + EscapeJsonUnicode(tene) +
               u"\" onclick=\"OnBtnClickCompanyTitle(this)\"><img class=\"company_head\" src=\"" + logo +
               u"\"><div class=\"company_name\">" + EscapeJsonUnicode(name) +
               u"</div><div class=\"company_function\"></div></div><ul>" + entries +
               u"</ul></div><div class=\"class_seperate\"></div>";
    };
    EXPECT_EQ(HtmlListBuilder::MakeContactList(data),
              company(u"company_main", u"t1", u"file:///1.png", u"One", entry(u"e1", u"\u2514", u"Org")) +
                  company(u"company_close", u"t2", u"", u"Two",
                          entry(u"e2", u"\u251C", u"A") + entry(u"e3", u"\u251C", u"B") + entry(u"e4", u"\u2514", u"C")) +
                  u"<div class=\"personal\" personal_item_type=\"" + EscapeJsonUnicode(u"friend") +
                  u"\" personal_item_relative_id=\"" + EscapeJsonUnicode(u"r") +
                  u"\" onclick=\"OnBtnPersonalItemClick(this)\" ondblclick=\"OnBtnPersonalItemClick(this)\"><img "
                  u"class=\"personal_head\" src=\"file:///f.png\"><div class=\"personal_name\">" +
                  EscapeJsonUnicode(u"Friends") + u"</div><em class=\"contactUnread\"></em></div>");
    EXPECT_EQ(HtmlListBuilder::MakeContactItem({u"c", {0, 0, {u"/c.png", u"", 0}}, u"N"}),
              u"<a href=\"javascript:void(0)\" class=\"" + EscapeJsonUnicode(u"c") +
                  u"\" onclick=\"onClickContact(this)\" oncontextmenu=\"OnRClickContact(this)\"><img "
                  u"src=\"file:///c.png\"><p>" + EscapeJsonUnicode(u"N") + u"</p></a>");
}

// Tree row without children. The tene_id is fixed at "t", so trees compared with it must carry
// that value. The tabs stand between image and span here, but before the image in Branch.
CString Leaf(int layer, const char16_t* id, const char16_t* name) {
    CString out;
    out.Format(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"treeItemClick(this)\"><img "
               u"src=\"img/st_black.png\"/>\t\t\t\t\t\t\t\t\t\t<span>%s</span>\t\t\t\t\t\t\t\t\t</li>",
               layer, EscapeJsonUnicode(id), EscapeJsonUnicode(u"t"), EscapeJsonUnicode(name));
    return out;
}
// Tree row with children. The ul follows the li as a sibling instead of being nested in it. The
// extra text is pasted in as an attribute of the li, and the space before it stays even when it is
// empty. The children must be finished markup, since they are inserted unescaped.
CString Branch(int layer, const char16_t* id, const char16_t* name, const char16_t* extra, const char16_t* show,
               const CString& children) {
    CString out;
    out.Format(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"treeItemClick(this)\" %s>"
               u"\t\t\t\t\t\t\t\t\t\t<img src=\"img/st_black.png\"/><span>%s</span>\t\t\t\t\t\t\t\t\t</li>"
               u"\t\t\t\t\t\t\t\t\t<ul show=\"%s\">%s</ul>",
               layer, EscapeJsonUnicode(id), EscapeJsonUnicode(u"t"), extra, EscapeJsonUnicode(name), show, children);
    return out;
}

TEST_F(HtmlListBuilderTest, OrganisationTree) {
    // Covers three layers: d1 holds d2 and d4, d2 holds d3, and d5 stands alone. The output goes
    // depth first, each node followed by its whole subtree, with the layer number growing by one
    // per level: d1 has 1, d2 and d4 have 2, d3 has 3.
    MainOrgData data{0, u"t", {{u"d1", u"Top", {{u"d2", u"Mid", {{u"d3", u"Low", {}}}}, {u"d4", u"Leaf", {}}}},
                               {u"d5", u"Alone", {}}}};
    const CString hidden = u"style=\"display:none;\"";
    // With a tree flag of 0, the first-layer node with children carries the hidden style and
    // show="true", while d2 one layer below has neither the style nor a true show value. The
    // childless d5 has no style either, although it is on the first layer.
    const CString tree = Branch(1, u"d1", u"Top", hidden.GetString(), u"true",
                                Branch(2, u"d2", u"Mid", u"", u"false", Leaf(3, u"d3", u"Low")) + Leaf(2, u"d4", u"Leaf")) +
                         Leaf(1, u"d5", u"Alone");
    EXPECT_EQ(HtmlListBuilder::MakeMainOrgTree(data), u"<div class=\"st_tree\"><ul>" + tree + u"</ul></div>");
    data.treeFlag = 1;  // shown from the start
    EXPECT_EQ(HtmlListBuilder::MakeMainOrgTree(data).Find(hidden.GetString()), -1);
    // Without nodes the frame remains with an empty list inside; there is no empty-list tip.
    EXPECT_EQ(HtmlListBuilder::MakeMainOrgTree({}), CString(u"<div class=\"st_tree\"><ul></ul></div>"));
}

TEST_F(HtmlListBuilderTest, MembersGroupsAndFriends) {
    const CString m = EscapeJsonUnicode(u"m");
    const CString tail = u">\t\t\t\t\t\t\t\t\t<img src=\"%s\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div class=\"name\">%s</div>"
                         u"\t\t\t\t\t\t\t\t\t<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t</li>";
    // Joins head and tail into one format string, so the head must not contain a percent sign, or
    // Format would read it as a place. The escaped ids hold only backslashes, letters and digits.
    // The joined temporary lives until the call ends, so passing its pointer is valid.
    auto row = [&tail](const CString& head, const CString& img, const CString& name, const CString& desc) {
        CString out;
        out.Format((head + tail).GetString(), img, name, desc);
        return out;
    };
    const CString member = u"<li class=\"" + m + u"\" ondblclick=\"onDbClickMember(this)\" oncontextmenu=\"onRClickMember(this)\"";
    // The list gives the same row as the item but with picture, name and description empty; the
    // item below fills all three.
    EXPECT_EQ(HtmlListBuilder::MakeMainOrgMemberList({u"m"}), row(member, u"", u"", u""));
    EXPECT_EQ(HtmlListBuilder::MakeMainOrgMemberItem({u"m", {0, 0, {u"/m.png", u"", 1}}, 0, u"Ann", u"Boss"}),
              row(member, u"file:///m.png", EscapeJsonUnicode(u"Ann"), EscapeJsonUnicode(u"Boss")));

    // Group rows use the member's double-click handler and differ from member rows only in the
    // right-click one.
    const CString group = u"<li class=\"" + m + u"\" ondblclick=\"onDbClickMember(this)\" oncontextmenu=\"onRClickGroup(this)\"";
    EXPECT_EQ(HtmlListBuilder::MakeGroupList({{0, 0, {u"m"}}}), row(group, u"", u"", u""));
    // A group entry without ids counts as nothing to show: the tip appears although the outer list
    // has one element.
    EXPECT_EQ(HtmlListBuilder::MakeGroupList({{0, 0, {}}}),
              CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">"
                      u"[MainViewCtx/Nothing]</div></div>"));
    EXPECT_EQ(HtmlListBuilder::MakeGroupItem({u"m", {0, 0, {u"/g.png", u"", 0}}, u"G", 1}),
              row(group, u"file:///g.png",
                  u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>" + EscapeJsonUnicode(u"G"), u""));
    // A final value of 0 leaves out the certified icon that 1 puts before the name above. A
    // default avatar gives an empty src, since an empty path stays empty.
    EXPECT_EQ(HtmlListBuilder::MakeGroupItem({u"m", {}, u"G", 0}), row(group, u"", EscapeJsonUnicode(u"G"), u""));

    // Friend rows have an extra sortcontent attribute. In a list built from ids it is empty; the
    // single item fills it with the escaped last value, here "b".
    auto friendHead = [&m](const CString& sort) {
        return u"<li class=\"" + m + u"\" ondblclick=\"onDbClickFriend(this)\" oncontextmenu=\"onRClickFriend(this)\" sortcontent=\"" +
               sort + u"\"";
    };
    EXPECT_EQ(HtmlListBuilder::MakeFriendList({{0, 0, {u"m"}}}), row(friendHead(u""), u"", u"", u""));
    EXPECT_EQ(HtmlListBuilder::MakeFriendList({}),
              CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">"
                      u"[MainViewCtx/AddFriendSuggestion]</div></div>"));
    EXPECT_EQ(HtmlListBuilder::MakeFriendItem({u"m", {0, 0, {u"/f.png", u"", 1}}, u"Bo", u"Org", 0, u"b"}),
              row(friendHead(EscapeJsonUnicode(u"b")), u"file:///f.png", EscapeJsonUnicode(u"Bo"), EscapeJsonUnicode(u"Org")));
}

// Makes a tab whose title and icon path are fixed, because the expected sections below spell out
// the same two values. App id, address and red point default to empty or zero, so a test names
// just what it needs.
MainTabItem Tab(const char16_t* key, const char16_t* appId = u"", const char16_t* url = u"", int red = 0) {
    MainTabItem tab;
    tab.key = key;
    tab.title = u"T";
    tab.iconPath = u"/i.png";
    tab.appId = appId;
    tab.url = url;
    tab.redPoint = red;
    return tab;
}

TEST_F(HtmlListBuilderTest, MainTabBar) {
    EXPECT_EQ(HtmlListBuilder::MakeMainTabs({}), CString());
    const CString bar = HtmlListBuilder::MakeMainTabs(
        {Tab(u"message"), Tab(u"call"), Tab(u"callOnly"), Tab(u"conference"), Tab(u"contact"), Tab(u"app"),
         Tab(u"Message", u"a1", u"", 1), Tab(u"x", u"a2")});
    // Expected section for a tab with a built-in key. The rel value is the position counted from
    // 1, and only the first tab of the bar has the "cur" class. The tail holds the red-point
    // elements, whose ids are fixed per key; "call" and "contact" have two each.
    auto section = [](const char16_t* key, int rel, const char16_t* cls, const CString& tail) {
        CString s;
        s.Format(u"<section class=\"%s\"><a href=\"javascript:void(0)\" rel=\"%d\" class=\"%s\" title=\"%s\"><span>"
                 u"<i style=\"background:url(file:///i.png)\"></i>%s</span></a></section>",
                 EscapeJsonUnicode(key), rel, cls, EscapeJsonUnicode(u"T"), tail);
        return s;
    };
    // Expected section for a tab with any other key. It adds the appId attribute and uses a shared
    // class for the red point instead of an id.
    auto appSection = [](const char16_t* key, const char16_t* appId, int rel, const char16_t* em) {
        CString s;
        s.Format(u"<section class=\"%s\" appId=\"%s\"><a href=\"javascript:void(0)\" rel=\"%d\" class=\"\" "
                 u"title=\"%s\"><span><i style=\"background:url(file:///i.png)\"></i>%s</span></a></section>",
                 EscapeJsonUnicode(key), EscapeJsonUnicode(appId), rel, EscapeJsonUnicode(u"T"), em);
        return s;
    };
    // Keys are compared with their case: "message" is built in, but "Message" is treated as an
    // outside application. The red-point element is always written for such tabs, and a value of 0
    // merely hides it by style, as for "x".
    EXPECT_EQ(bar, section(u"message", 1, u"cur", u"<em id=\"redPointConv\"></em>") +
                       section(u"call", 2, u"", u"<em id=\"redPointConf\"></em><em id=\"redPointCall\"></em>") +
                       section(u"callOnly", 3, u"", u"<em id=\"redPointCallOnly\"></em>") +
                       section(u"conference", 4, u"", u"<em id=\"redPointConfOnly\"></em>") +
                       section(u"contact", 5, u"", u"<em id=\"redPointContact\"></em><em id=\"redPointFriend\"></em>") +
                       section(u"app", 6, u"", u"<em id=\"redPointApp\"></em>") +
                       appSection(u"Message", u"a1", 7, u"<em class=\"redPointExt\"></em>") +
                       appSection(u"x", u"a2", 8, u"<em class=\"redPointExt\" style=\"display:none\"></em>"));
}

TEST_F(HtmlListBuilderTest, MainTabJson) {
    EXPECT_EQ(HtmlListBuilder::MakeMainTabsJson({}), CString(u"[]"));
    // For "message" both address and app id are blanked, while "callOnly" keeps them although it
    // has a built-in section in the bar. For the others the address is kept only if it passes as a
    // page: https and a plain html name do, a script address or a path with ".." becomes empty.
    // The tab itself and its app id stay. The "&" in an accepted address is not turned into an
    // entity.
    EXPECT_EQ(HtmlListBuilder::MakeMainTabsJson({Tab(u"message", u"m", u"https://a/"), Tab(u"callOnly", u"c", u"x.html"),
                                                 Tab(u"Message", u"a1", u"https://h/p?a=1&b=2"),
                                                 Tab(u"evil", u"a2", u"javascript:alert(1)"),
                                                 Tab(u"up", u"a3", u"../../etc/passwd.html")}),
              CString(u"[{\"TabId\":\"message\",\"Url\":\"\",\"AppId\":\"\"},"
                      u"{\"TabId\":\"callOnly\",\"Url\":\"x.html\",\"AppId\":\"c\"},"
                      u"{\"TabId\":\"Message\",\"Url\":\"https://h/p?a=1&b=2\",\"AppId\":\"a1\"},"
                      u"{\"TabId\":\"evil\",\"Url\":\"\",\"AppId\":\"a2\"},"
                      u"{\"TabId\":\"up\",\"Url\":\"\",\"AppId\":\"a3\"}]"));
    // A quote, a backslash or a line separator in a value reaches JSON as its own \u escape.
    EXPECT_EQ(HtmlListBuilder::MakeMainTabsJson({Tab(u"a'\"\\\u2028", u"", u"")}),
              CString(u"[{\"TabId\":\"a\\\\u0027\\\\u0022\\\\u005c\\\\u2028\",\"Url\":\"\",\"AppId\":\"\"}]"));
}

TEST_F(HtmlListBuilderTest, PagesOfTheWebFolderPassByTheirFileUrl) {
    // The default and error pages the client loads into its tabs are file URLs of the web folder.
    HtmlListBuilder::SetWebFolderUrl(u"file:///opt/kx/res/web");
    // A file address must lie below the web folder and name a page there. Subfolders are accepted,
    // but ".." steps, a query with markup, the bare folder, and a second scheme inside the path
    // are not. The folder must match as a whole: "webx" begins with the same letters and is still
    // refused. A relative page name passes without the prefix.
    const struct {
        const char16_t* url;
        bool page;
    } cases[] = {
        {u"file:///opt/kx/res/web/default_en.html", true},
        {u"file:///opt/kx/res/web/sub/error.html", true},
        {u"default.html", true},
        {u"file:///opt/kx/res/web/../../../etc/x.html", false},
        {u"file:///opt/kx/res/web/a.html?x=<b>", false},
        {u"file:///opt/kx/res/web/", false},
        {u"file:///opt/kx/res/webx/a.html", false},
        {u"file:///etc/passwd", false},
        {u"file:///opt/kx/res/web/http://h/a.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlListBuilder::IsPageAddress(c.url), c.page) << U(c.url);
    EXPECT_EQ(HtmlListBuilder::MakeMainTabsJson({Tab(u"t1", u"a1", u"file:///opt/kx/res/web/default.html")}),
              CString(u"[{\"TabId\":\"t1\",\"Url\":\"file:///opt/kx/res/web/default.html\",\"AppId\":\"a1\"}]"));
    // Clears the static folder URL, which TearDown leaves alone. It also checks that an empty
    // folder matches nothing: it must not act as a prefix that every address begins with.
    HtmlListBuilder::SetWebFolderUrl(u"");
    EXPECT_FALSE(HtmlListBuilder::IsPageAddress(u"file:///opt/kx/res/web/default_en.html"));
}

TEST_F(HtmlListBuilderTest, ImageUrl) {
    EXPECT_EQ(HtmlListBuilder::ImageUrl(u""), CString());
    // The percent sign is itself encoded, so a file name containing one stays distinct from an
    // encoded character: "%" becomes "%25" and a space "%20".
    EXPECT_EQ(HtmlListBuilder::ImageUrl(u"/h/a b#{}`^%.png"), CString(u"file:///h/a%20b%23%7B%7D%60%5E%25.png"));
    EXPECT_EQ(HtmlListBuilder::ImageUrl(u"C:\\x\\y.png"), CString(u"file:///C:/x/y.png"));
    // Quotes, brackets and line breaks are percent-encoded, but "&" becomes an HTML entity because
    // the address stands in an attribute. Characters outside ASCII are encoded by their UTF-8
    // bytes: U+2028 gives %E2%80%A8.
    EXPECT_EQ(HtmlListBuilder::ImageUrl(u"/a'\")(<>&\n\u2028"),
              CString(u"file:///a%27%22%29%28%3C%3E&amp;%0A%E2%80%A8"));
}

// Names that try to end the call's string, add an element or an attribute, or run script.
const char16_t* const kHostile[] = {u"'", u"\"", u"</div>", u"\\", u"a\r\nb", u"x\u2028y",
                                    u"<img src=x onerror=alert(1)>"};

// Inside a fragment that stands between single quotes: no character of the name survives that the
// script parser or the HTML parser would read as syntax.
void ExpectInert(const CString& fragment, const CString& name) {
    // The builder's own markup is full of double quotes and closing div tags, so neither can be
    // searched for alone. The list therefore looks for a closing tag followed by "x", the form
    // used by the translation at the end of the next test. Single quotes and line breaks do not
    // occur in the fixed markup, so one of them must come from the input.
    for (const char16_t* bad : {u"'", u"\r", u"\n", u"\u2028", u"<img src=x", u"</div>x"})
        EXPECT_EQ(fragment.Find(bad), -1) << "«" << U(bad) << "» of " << U(name) << " in " << U(fragment);
    // Every backslash starts a "\u" escape (or JSON's "\\u" inside the script's string).
    const std::u16string_view f = fragment.View();
    // Visits each backslash in turn. One at the very end of the text is reported too: substr at
    // the end position returns an empty view instead of throwing, and that matches neither form.
    for (std::size_t i = f.find(u'\\'); i != std::u16string_view::npos; i = f.find(u'\\', i + 1)) {
        const bool escape = f.substr(i + 1, 1) == u"u" || f.substr(i + 1, 2) == u"\\u";
        EXPECT_TRUE(escape) << U(name) << " in " << U(fragment);
        if (f.substr(i + 1, 1) == u"\\") ++i;
    }
}

TEST_F(HtmlListBuilderTest, HostileNamesStayText) {
    // Puts each hostile string into nearly every text field of each builder at once, while the
    // numbers choose the branches that print the most fields.
    for (const char16_t* raw : kHostile) {
        const CString name = raw;
        ExpectInert(HtmlListBuilder::MakeSearchList({name}, true, 0, name), name);
        // The two search items take both branches: first the certified one with side text and
        // square avatar, then the one with a label and a round avatar.
        ExpectInert(HtmlListBuilder::MakeSearchItem({name, name, 0, name, name, 1, u"", name}), name);
        ExpectInert(HtmlListBuilder::MakeSearchItem({name, name, 1, name, name, 0, name, name}), name);
        ExpectInert(HtmlListBuilder::MakeConvPlaceholder(name), name);
        ExpectInert(HtmlListBuilder::MakePublicAccountList({{name, name, name}}), name);
        ExpectInert(HtmlListBuilder::MakeLocalContactList({{name, name, name, name}}), name);
        ExpectInert(HtmlListBuilder::MakeTextList({name}), name);
        // Shared by the calls below. Its path is hostile as well, so the src attributes are tested
        // along with the texts.
        const TwoStringRecord avatar{0, 0, {name, name, 1}};
        ExpectInert(HtmlListBuilder::MakeConvList({{0, 0, {name}}}), name);
        // All flags and both subtitles are set, with 5 unread, so each optional part that these
        // fields control takes part in the check.
        ExpectInert(HtmlListBuilder::MakeConvItem({name, avatar, 0, name, name, name, 5, true, true, true, name, name}),
                    name);
        ExpectInert(HtmlListBuilder::MakeCallList({{0, 0, {name}}, {1, 0, {name}}, {3, 0, {name}}}), name);
        // Runs through the four kinds that produce a row, since kinds outside them return an empty
        // string and would prove nothing.
        for (int kind : {0, 1, 2, 3}) ExpectInert(HtmlListBuilder::MakeCallItem({name, kind, avatar, name, name, name}), name);
        // Type 1 with a count of 2 selects the missed-call text, the branch that passes time and
        // duration through a translated format.
        ExpectInert(HtmlListBuilder::MakeCallSearchItem({name, name, name, avatar, name, name, name, 1, 2}), name);
        ExpectInert(HtmlListBuilder::MakeDialSearchList({{name, avatar, name, name, name, name}}), name);
        // Two groups are needed here: a single group prints no heading, so its name would never
        // reach the output.
        ExpectInert(HtmlListBuilder::MakeAppList({{0, 0, {name}, name}, {0, 0, {name}, name}}), name);
        ExpectInert(HtmlListBuilder::MakeAppItem({name, avatar, name, false, true, 3}), name);
        ExpectInert(HtmlListBuilder::MakeContactList({{{1, name, name, avatar, {{name, name, name, name, avatar, 0, 1}}}},
                                                      {{name, name, name, name, avatar, 0, 1}}}),
                    name);
        ExpectInert(HtmlListBuilder::MakeContactItem({name, avatar, name}), name);
        // One node with one child exercises both row forms, the branch and the leaf.
        ExpectInert(HtmlListBuilder::MakeMainOrgTree({0, name, {{name, name, {{name, name, {}}}}}}), name);
        ExpectInert(HtmlListBuilder::MakeMainOrgMemberList({name}), name);
        ExpectInert(HtmlListBuilder::MakeMainOrgMemberItem({name, avatar, 0, name, name}), name);
        ExpectInert(HtmlListBuilder::MakeGroupList({{0, 0, {name}}}), name);
        ExpectInert(HtmlListBuilder::MakeGroupItem({name, avatar, name, 1}), name);
        ExpectInert(HtmlListBuilder::MakeFriendList({{0, 0, {name}}}), name);
        ExpectInert(HtmlListBuilder::MakeFriendItem({name, avatar, name, name, 0, name}), name);
        // Key, app id and address are hostile through the arguments. Title and icon path are
        // overwritten afterwards because the helper sets fixed ones. A key like this is not built
        // in, so the tab takes the form that prints the app id.
        MainTabItem tab = Tab(raw, raw, raw, 1);
        tab.title = name;
        tab.iconPath = name;
        ExpectInert(HtmlListBuilder::MakeMainTabs({tab}), name);
        ExpectInert(HtmlListBuilder::MakeMainTabsJson({tab}), name);
    }
    // A language pack's text is outside text too.
    HtmlListBuilder::SetTranslator([](const CString&, const CString&) { return CString(u"'</div>x\\\\\u2028"); });
    // The second argument only labels a failure message here; it plays no part in the check.
    ExpectInert(HtmlListBuilder::MakeEmptyListTip(), u"translation");
    // No results in mode 0 give both the "no results" text and the cloud block, so several
    // translated texts are checked in one call.
    ExpectInert(HtmlListBuilder::MakeSearchList({}, true, 0, u"k"), u"translation");
}

}  // namespace
