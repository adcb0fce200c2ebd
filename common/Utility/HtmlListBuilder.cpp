/*
 * Turns records of conversations, calls, contacts, groups and tabs into the HTML and JSON
 * fragments the client's pages take in. Outside texts pass through EscapeJsonUnicode, translations
 * through PageText and picture paths through ImageUrl before they enter a fixed template, so only
 * the templates' own markup acts as markup. Several lists work in two steps: the list function
 * writes bare rows from ids alone, and the matching item function writes the same row with picture
 * and texts. The translator and the web folder's URL are process-wide state, to be set before the
 * functions that read them run.
 */
#include "common/Utility/HtmlListBuilder.h"

#include <string>
#include <string_view>

#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"

namespace HtmlListBuilder {
namespace {

// Created at the first call, so it does not depend on the order in which static objects of the
// program are built. Until SetTranslator runs it is empty, and PageText shows the key itself.
Translator& TheTranslator() {
    static Translator translator;
    return translator;
}

using HtmlHelper::EscapeJsonUnicode;

// Takes eight texts in this order: id, class attribute, picture, picture attribute, name,
// attribute of the type box, type text, description. MakeSearchList and MakeSearchItem both fill
// it, so a placeholder added here must be added to both calls.
constexpr const char16_t* kSearchItem =
    u"<li item_id=\"%s\"%s ondblclick=\"onDbClickSearchList(this)\" oncontextmenu=\"onRightClickSearchList(this)\" "
    u"onclick=\"OnSearchListItemCLick(this)\">\t\t\t\t\t\t\t\t\t<img src=\"%s\" class=\"headIcon\" %s>"
    u"\t\t\t\t\t\t\t\t\t<div class=\"top\">                                    <div class=\"name\">%s</div>"
    u"\t\t\t\t\t\t\t\t\t<div class=\"type\" %s>&nbsp;%s</div>                                    </div>"
    u"\t\t\t\t\t\t\t\t\t<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t</li>";

// Takes the click handler, the button text, the title, the keyword and the description. The text
// is a printf-style format, which is why the percent sign of the width is doubled.
constexpr const char16_t* kSearchMore =
    u"<div class=\"mainSearchMoreContact1\"><div onclick=\"%s\">%s</div></div>"
    u"                                    <div class=\"mainSearchMoreContactSp\"></div>"
    u"                                    <div class=\"mainSearchMoreContact2\"  onclick=\"OnBtnSearchMoreMsg()\">"
    u"\t\t\t\t\t\t\t\t\t <img src=\"img/main/main_search_more.png\" class=\"headIcon\">"
    u"\t\t\t\t\t\t\t\t\t <div class=\"name\" style=\"max-width:77%%;\">%s<span style=\"color:#66cc99\">"
    u"&nbsp;&apos;%s&apos;</span></div>\t\t\t\t\t\t\t\t\t <div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t</div>";

// A conversation row, in its parts: put together by appending, in room made once (a printf-style format
// of the whole row was most of a row's time, and rows come a thousand at a time).
constexpr std::u16string_view kConvOpen = u"<a href=\"javascript:void(0)\" class=\"";
constexpr std::u16string_view kConvPinnedStyle = u" style=\"background: #fbf7e3;\"";
constexpr std::u16string_view kConvImage =
    u" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">\t\t\t\t\t\t\t\t\t<img src=\"";
constexpr std::u16string_view kConvImageEnd = u"\" class=\"headIcon\" ";
constexpr std::u16string_view kConvTitle = u">\t\t\t\t\t\t\t\t\t<h4><div class=\"conv_title\">";
constexpr std::u16string_view kConvTime = u"</div><em>";
constexpr std::u16string_view kConvText = u"</em></h4>\t\t\t\t\t\t\t\t\t<p>";
constexpr std::u16string_view kConvTextEnd = u"</p>";
constexpr std::u16string_view kConvClose = u"\t\t\t\t\t\t\t\t</a>";

// The row with its parts filled in, each already fit for the page.
CString ConvRow(bool pinned, std::u16string_view id, std::u16string_view image, std::u16string_view imageAttr,
                std::u16string_view title, std::u16string_view time, std::u16string_view text,
                std::u16string_view unread) {
    // The lone quote after the id closes the class attribute that kConvOpen leaves open. The order
    // here is the order in the page, so the presence dot and unread badge passed as the last part
    // come after the paragraph.
    const std::u16string_view parts[] = {
        kConvOpen, id, u"\"", pinned ? kConvPinnedStyle : u"", kConvImage, image, kConvImageEnd, imageAttr,
        kConvTitle, title, kConvTime, time, kConvText, text, kConvTextEnd, unread, kConvClose};
    // Adding up the sizes first lets the row be written into a single allocation.
    std::size_t size = 0;
    for (const std::u16string_view part : parts) size += part.size();
    std::u16string out;
    out.reserve(size);
    for (const std::u16string_view part : parts) out += part;
    return CString(std::move(out));
}

// The handler goes into the onclick attribute unescaped, so it must be fixed script text and never
// a value from a record. The keyword is escaped, as it comes from the user.
CString SearchMore(const char16_t* handler, const CString& keyword) {
    CString out;
    out.Format(kSearchMore, handler, PageText(u"searchMoreContact", u"MainViewCtx"),
               PageText(u"searchTitle", u"MainViewCtx"), EscapeJsonUnicode(keyword),
               PageText(u"searchDesc", u"MainViewCtx"));
    return out;
}

// Writes the low eight bits as two capital hex digits: 10 gives %0A. A character beyond one byte
// has to be split into its UTF-8 bytes by the caller.
void AppendPercent(std::u16string& out, unsigned byte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u'%';
    out += kHex[(byte >> 4) & 0xF];
    out += kHex[byte & 0xF];
}

// The current page gets a class and no click handler, so clicking it does not turn to the same
// page again.
CString PageSpan(int page, int current) {
    CString out;
    if (page == current)
        out.Format(u"<span class=\"current\">%d</span>", page);
    else
        out.Format(u"<span onclick=\"TurnToPage(this)\">%d</span>", page);
    return out;
}

constexpr const char16_t* kGap = u"<span>...</span>";

}  // namespace

// The exchange takes no lock, so it belongs before the moment other threads start to build page
// texts.
void SetTranslator(Translator translator) { TheTranslator() = std::move(translator); }

CString PageText(const char16_t* key, const char16_t* context) {
    // Language packs come from the server: their texts are escaped like any other outside text.
    const Translator& translator = TheTranslator();
    // The HTML layer goes on first and the script layer around it, because the page's script reads
    // the string before the HTML parser sees the result.
    return JsString::Escape(HtmlHelper::EscapeHtml(translator ? translator(key, context) : CString(key)));
}

CString ImageUrl(const CString& path) {
    // The file URL, then what would end an attribute, a CSS url() or a script line escaped as well.
    const CString url = FilePathToUrl(path);
    std::u16string out;
    for (const char16_t c : url.View()) {
        switch (c) {
            case u'"': case u'(': case u')': case u'<': case u'>':
                AppendPercent(out, c);
                break;
            case u'&': out += u"&amp;"; break;
            case 0x2028: case 0x2029:  // line and paragraph separators end a script line
                // Percent escapes stand for UTF-8 bytes, and U+2028 and U+2029 are E2 80 A8 and E2
                // 80 A9 there.
                AppendPercent(out, 0xE2);
                AppendPercent(out, 0x80);
                AppendPercent(out, c == 0x2028 ? 0xA8 : 0xA9);
                break;
            default:
                // Control characters, line breaks among them, would cut the script string short or
                // vanish from the address.
                if (c < 0x20 || c == 0x7F)
                    AppendPercent(out, c);
                else
                    out += c;
        }
    }
    return CString(std::move(out));
}

CString MakePageBar(int pages, int current) {
    // One page needs no bar, and a current page outside 1 to pages gives no bar rather than one
    // without a marked page.
    if (pages <= 1 || current < 1 || current > pages) return CString();
    CString out = current == 1 ? u"<span class=\"disable\"><</span>" : u"<span onclick=\"TurnToPageLast()\"><</span>";
    for (int i = 1; i <= pages; ++i) out += PageSpan(i, current);
    out += current == pages ? u"<span class=\"disable\">></span>" : u"<span onclick=\"TurnToPageNext()\">></span>";
    return out;
}

CString MakeFoldedPageBar(int pages, int current) {
    // Up to seven pages are all listed. From eight on, the special cases below cannot overlap,
    // because pages - 2 is at least 6 and so lies beyond page 3.
    if (pages < 8) return MakePageBar(pages, current);
    if (current < 1 || current > pages) return CString();
    const int n = pages, c = current;
    // The leading pages and the first gap, joined by runs of spaces; the pages after it one by one.
    auto group = [c](std::initializer_list<int> shown, int spaces) {
        // The run of blanks follows each leading page, the last one before the gap included; the
        // pages added by tail have none between them.
        const CString run(std::u16string(static_cast<std::size_t>(spaces), u' '));
        CString out;
        for (int page : shown) out += PageSpan(page, c) + run;
        return out + kGap;
    };
    CString middle;
    // Appends to middle, while each branch assigns the result of group to it. The group therefore
    // has to come first, or the tail would be overwritten.
    auto tail = [&middle, c](std::initializer_list<int> shown) {
        for (int page : shown) middle += PageSpan(page, c);
    };
    // With 10 pages, page 1 shows 1 2 3 ... 8 9 10, page 3 shows 1 2 3 4 ... 9 10, and page 8
    // shows 1 2 ... 7 8 9 10.
    if (c == 1) {
        middle = group({1, 2, 3}, 30);
        tail({n - 2, n - 1, n});
    } else if (c == 2) {
        middle = group({1, 2, 3}, 31);
        tail({n - 2, n - 1, n});
    } else if (c == 3) {
        middle = group({1, 2, 3, 4}, 31);
        tail({n - 1, n});
    } else if (c == n - 2) {
        middle = group({1, 2}, 31);
        tail({n - 3, n - 2, n - 1, n});
    } else if (c == n - 1 || c == n) {
        middle = group({1, 2, 3}, 31);
        tail({n - 2, n - 1, n});
    } else {
        // Away from both ends the bar has two gaps, with the neighbours of the current page
        // between them: page 5 of 10 shows 1 ... 4 5 6 ... 10.
        middle = group({1}, 31);
        tail({c - 1, c, c + 1});
        middle += kGap;
        tail({n});
    }
    CString out = c == 1 ? u"<span class=\"disable\"><</span>" : u"<span onclick=\"TurnToPageLast()\"><</span>";
    out += middle;
    out += c == n ? u"<span class=\"disable\">></span>" : u"<span onclick=\"TurnToPageNext()\">></span>";
    return out;
}

CString MakeEmptyListTip() {
    return u"<div class=\"class_empty\"><img src=\"img/empty.png\"/><div class=\"class_content\">" +
           PageText(u"emptyMessageList", u"MainViewCtx") + u"</div></div>";
}

CString MakeTextList(const std::vector<CString>& texts) {
    CString out;
    for (const CString& text : texts) out.AppendFormat(u"<li><span>%s</span></li>", EscapeJsonUnicode(text));
    return out;
}

// The rows carry just their ids, with no picture or texts; MakeSearchItem writes the same row in
// full. The first row gets the class "cur", so a list starts with one row marked.
CString MakeSearchList(const std::vector<CString>& ids, bool lastPage, int mode, const CString& keyword) {
    CString out;
    bool first = true;
    for (const CString& id : ids) {
        out.AppendFormat(kSearchItem, EscapeJsonUnicode(id), first ? u" class=\"cur\"" : u"", u"", u"", u"", u"",
                         u"", u"");
        first = false;
    }
    // With no hits the notice takes the place of the rows, and mode 0 still offers the cloud
    // search. Mode 1 offers its contact search only below a last page that has rows.
    if (ids.empty()) {
        out.Format(u"<div class=\"searchResultEmpty\">%s</div>", PageText(u"noResults", u"MainViewCtx"));
        if (mode == 0) out += SearchMore(u"onBtnSearchCloud()", keyword);
        return out;
    }
    // The offers to search further stand below the last page alone, so earlier pages end with
    // their rows.
    if (!lastPage) return out;
    if (mode == 1) out += SearchMore(u"OnBtnSearchMoreContact()", keyword);
    if (mode == 0) out += SearchMore(u"onBtnSearchCloud()", keyword);
    return out;
}

CString MakeSearchItem(const SearchListItem& item) {
    CString name = EscapeJsonUnicode(item.name);
    // The badge is added after the name was escaped; the other way round its tag would show up as
    // text.
    if (item.certified) name = u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>" + name;
    CString out;
    // The label has precedence over the side text. Without a label the side text takes the same
    // box, moved to the right by the style, even when it is empty too.
    out.Format(kSearchItem, EscapeJsonUnicode(item.id), u"", ImageUrl(item.avatarPath),
               item.avatarKind == 0 ? u"style=\"border-radius:0px;\"" : u"", name,
               item.label.IsEmpty() ? u"style=\"float:right;\"" : u"",
               EscapeJsonUnicode(item.label.IsEmpty() ? item.sideText : item.label), EscapeJsonUnicode(item.desc));
    return out;
}

CString MakeConvPlaceholder(const CString& conversationId) {
    // The picture is hidden because its address is still empty, and the id serves as the class by
    // which the row can be found.
    return ConvRow(false, EscapeJsonUnicode(conversationId).View(), u"", u"style=\"visibility:hidden;\"", u"", u"", u"",
                   u"");
}

namespace {

// The two macros are joined to their neighbours as adjacent string literals when compiled, so each
// template is one constant. The pinned row needs the split, since its style goes in between,
// before the tag is closed.
#define KX_CONF_HEAD u"<a href=\"javascript:void(0)\" class=\"%s\" ondblclick=\"onDbClickConf(this)\" oncontextmenu=\"onRClickConf(this)\""
#define KX_CONF_BODY u"><img src=\"%s\" class=\"headIcon\"><h4><div class=\"conv_title\">%s</div></h4>"
constexpr const char16_t* kConfInProgress = KX_CONF_HEAD KX_CONF_BODY u"<p><span class=\"red\">%s</span></p></a>";
constexpr const char16_t* kConfBooked = KX_CONF_HEAD KX_CONF_BODY u"<p><span class=\"green\">%s</span>%s</p></a>";
constexpr const char16_t* kConfOrdinary = KX_CONF_HEAD KX_CONF_BODY u"<p>%s</p></a>";
constexpr const char16_t* kConfPinned = KX_CONF_HEAD u" style=\"background-color:#fbf7e3;\"" KX_CONF_BODY u"<p>%s</p></a>";
constexpr const char16_t* kCallSearched =
    KX_CONF_HEAD KX_CONF_BODY u"<p>%s</p><div class=\"class_dial_search_call\" onclick=\"OnBtnCallRecord(this)\"></div></a>";
#undef KX_CONF_HEAD
#undef KX_CONF_BODY

// Every text must arrive escaped, since it is formatted in as it is. Kind 0 shows a fixed text and
// ignores the line, kind 1 shows a fixed text and then the line, and kinds 2 and 3 show the line
// alone. Any other kind gives an empty row, so such a record leaves no trace in the list.
CString ConfRow(int kind, const CString& id, const CString& image, const CString& title, const CString& line) {
    CString out;
    switch (kind) {
        case 0: out.Format(kConfInProgress, id, image, title, PageText(u"InProgress", u"ConferenceViewCtx")); break;
        case 1: out.Format(kConfBooked, id, image, title, PageText(u"BookConference", u"ConferenceViewCtx"), line); break;
        case 2: out.Format(kConfOrdinary, id, image, title, line); break;
        case 3: out.Format(kConfPinned, id, image, title, line); break;
        default: break;
    }
    return out;
}

}  // namespace

CString MakeConvList(const std::vector<ImMessageRecord>& groups) {
    // Counts the ids of all groups first, so the memory for the whole list can be taken at the
    // first row.
    std::size_t rows = 0;
    for (const ImMessageRecord& group : groups) rows += group.ids.size();
    std::u16string out;
    for (const ImMessageRecord& group : groups)
        for (const CString& id : group.ids) {
            const CString row = MakeConvPlaceholder(id);
            // room for all at once: the rows differ by their ids alone
            if (out.empty()) out.reserve(rows * (static_cast<std::size_t>(row.GetLength()) + 16));
            out += row.View();
        }
    return CString(std::move(out));
}

CString MakeConvItem(const ConvListItem& item) {
    std::u16string unread;
    // From 100 on the badge shows dots, which leaves at most two digits for the branch below. Zero
    // or less shows no badge.
    if (item.unread >= 100) {
        unread = u"<em class=\"cls_unread\">...</em>";
    } else if (item.unread > 0) {
        unread = u"<em class=\"cls_unread\">";
        // Writes the digits by hand: 42 gives "4" and then "2", while 7 skips the tens and gives
        // just "7".
        if (item.unread >= 10) unread += static_cast<char16_t>(u'0' + item.unread / 10);
        unread += static_cast<char16_t>(u'0' + item.unread % 10);
        unread += u"</em>";
    }
    std::u16string title;
    if (item.certified) title = u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>";
    title += EscapeJsonUnicode(item.title).View();
    // The company's short name wins over the visitor's origin. Both are members of the item, so
    // the reference stays valid and nothing is copied.
    const CString& subtitle = item.companyShortName.IsEmpty() ? item.visitorOrigin : item.companyShortName;
    if (!subtitle.IsEmpty()) {
        title += u" <font style=\"font-size:12px; color:#666666;\">";
        title += EscapeJsonUnicode(subtitle).View();
        title += u"</font>";
    }
    std::u16string text;
    // The mark is placed before the escaped text as markup of its own; the same characters typed
    // in a message stay plain and are not coloured.
    if (item.mentioned) text = u"<span style=\"color:red;\">[@]</span>";
    text += EscapeJsonUnicode(item.text).View();
    // a person's presence on the picture's corner: 2 desktop online, 3 desktop away, 4 mobile
    if (item.presence >= 2 && item.presence <= 4) {
        std::u16string dot = u"<i class=\"cls_presence cls_presence_";
        dot += static_cast<char16_t>(u'0' + item.presence);
        dot += u"\"></i>";
        // The dot shares the row's last part with the unread badge and goes in front of it.
        unread.insert(0, dot);
    }
    // The views point into temporary strings that live until the call returns. ConvRow copies them
    // into the row, so they must not be kept in variables across statements.
    return ConvRow(item.top, EscapeJsonUnicode(item.id).View(), ImageUrl(item.avatar.avatar.path).View(),
                   item.avatar.avatar.kind == 0 ? u"style=\"border-radius:0px;\"" : u"", title,
                   EscapeJsonUnicode(item.time).View(), text, unread);
}

CString MakeCallList(const std::vector<ImMessageRecord>& groups) {
    // The rows are sorted into three parts, each keeping the order of the records: conferences in
    // progress, booked ones, and the rest, pinned rows included.
    CString inProgress, booked, rest;
    for (const ImMessageRecord& group : groups)
        for (const CString& raw : group.ids) {
            const CString id = EscapeJsonUnicode(raw);
            // The escaped id stands in for the title until the full row is made, and picture and
            // line stay empty.
            const CString row = ConfRow(group.kind, id, CString(), id, CString());
            (group.kind == 0 ? inProgress : group.kind == 1 ? booked : rest) += row;
        }
    // The block "top" is written only when it has something to hold, so a list of ordinary rows
    // has no empty box above it.
    if (inProgress.IsEmpty() && booked.IsEmpty()) return rest;
    return u"<div class=\"top\">" + inProgress + booked + u"</div>" + rest;
}

CString MakeCallItem(const ConfListItem& item) {
    return ConfRow(item.kind, EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path),
                   EscapeJsonUnicode(item.title), EscapeJsonUnicode(item.line));
}

CString MakeCallSearchItem(const CallListItem& item) {
    CString count;
    // A single call shows no number; three calls in a row of the same entry show "(3)". The number
    // is used only for type 1 below.
    if (item.count > 1) count.Format(u"(%d)", item.count);
    CString text;
    if (item.callType == 1) {
        // The translation is the format: the formatter fills what matches and never reads past its data.
        CString rang;
        rang.Format(PageText(u"missedCall", u"CallListWindowCtx").GetString(), EscapeJsonUnicode(item.detail));
        text.Format(u"<span style=\"color:red;\">%s %s %s</span>", EscapeJsonUnicode(item.time), rang, count);
    } else if (item.callType == 0 || (item.callType >= 2 && item.callType <= 5)) {
        text = EscapeJsonUnicode(item.time);
    }
    CString out;
    out.Format(kCallSearched, EscapeJsonUnicode(item.key), ImageUrl(item.avatar.avatar.path),
               EscapeJsonUnicode(item.name), text);
    return out;
}

// These rows are complete at once, with no second step. The number is kept as an attribute of the
// call button, apart from the description shown. No records give an empty text, without a notice.
CString MakeDialSearchList(const std::vector<CallRecordItem>& items) {
    CString out;
    for (const CallRecordItem& item : items)
        out.AppendFormat(u"<a href=\"javascript:void(0)\" class=\"%s\" ondblclick=\"OnDbClickDialSearchList(this)\" "
                         u"oncontextmenu=\"OnRClickDialSearchList(this)\"><img src=\"%s\" class=\"headIcon\"><h4>"
                         u"<div class=\"dial_search_name\">%s</div><div class=\"dial_search_type\">%s</div></h4>"
                         u"<p>%s</p><div class=\"class_dial_search_call\" onclick=\"OnBtnCallDialList(this)\" "
                         u"number=\"%s\"></div></a>",
                         EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path), EscapeJsonUnicode(item.name),
                         EscapeJsonUnicode(item.typeText), EscapeJsonUnicode(item.desc),
                         EscapeJsonUnicode(item.number));
    return out;
}

namespace {

// Takes id, picture, name and mark. The mark is finished markup, or empty for an app with nothing
// to report.
constexpr const char16_t* kAppItem =
    u"<a href=\"javascript:void(0)\" class=\"%s\" onclick=\"onClickApp(this)\"><img src=\"%s\"><p>%s</p>%s</a>";

// The common end of the three row templates: picture, name and description. It starts by closing
// the opening tag, so a template can put further attributes before it, as the friend row does with
// its sort text, which makes five placeholders there and four in the others.
#define KX_ROW_TAIL u">\t\t\t\t\t\t\t\t\t<img src=\"%s\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div class=\"name\">%s</div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t</li>"
constexpr const char16_t* kMemberItem =
    u"<li class=\"%s\" ondblclick=\"onDbClickMember(this)\" oncontextmenu=\"onRClickMember(this)\"" KX_ROW_TAIL;
constexpr const char16_t* kGroupItem =
    u"<li class=\"%s\" ondblclick=\"onDbClickMember(this)\" oncontextmenu=\"onRClickGroup(this)\"" KX_ROW_TAIL;
constexpr const char16_t* kFriendItem =
    u"<li class=\"%s\" ondblclick=\"onDbClickFriend(this)\" oncontextmenu=\"onRClickFriend(this)\" sortcontent=\"%s\""
    KX_ROW_TAIL;
#undef KX_ROW_TAIL

// The key must be one of the main view's texts, because the context is fixed here; lists of other
// views build their notice themselves.
CString EmptyBlock(const char16_t* key) {
    CString out;
    out.Format(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">%s</div></div>",
               PageText(key, u"MainViewCtx"));
    return out;
}

}  // namespace

CString MakeAppList(const std::vector<ImMessageRecord>& groups) {
    CString out;
    for (const ImMessageRecord& group : groups) {
        CString items;
        for (const CString& id : group.ids) items.AppendFormat(kAppItem, EscapeJsonUnicode(id), u"", u"", u"");
        // A heading is written only when there are two groups or more and this one has a name.
        // Groups without ids count as well, so two groups with one of them empty still show
        // headings.
        if (groups.size() >= 2 && !group.text1.IsEmpty())
            out.AppendFormat(u"<div class=\"company\"><h4>%s</h4>%s</div>", EscapeJsonUnicode(group.text1), items);
        else
            out.AppendFormat(u"<div class=\"company\">%s</div>", items);
    }
    return out;
}

CString MakeAppItem(const AppListItem& item) {
    // The cases are ordered by weight: a new app hides any unread mark, 100 or more shows dots, a
    // positive number shows itself, and unread without a number shows a bare point. A number
    // without hasUnread shows nothing.
    CString mark;
    if (item.isNew)
        mark = u"<em class=\"stateNew\"></em>";
    else if (item.hasUnread && item.unreadCount >= 100)
        mark = u"<em class=\"redUnReadCount\">...</em>";
    else if (item.hasUnread && item.unreadCount > 0)
        mark.Format(u"<em class=\"redUnReadCount\">%d</em>", item.unreadCount);
    else if (item.hasUnread)
        mark = u"<em class=\"redUnRead\"></em>";
    CString out;
    out.Format(kAppItem, EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path), EscapeJsonUnicode(item.name),
               mark);
    return out;
}

// Companies come first, each with its entries as a nested list, and the personal entries follow.
// Every part is written in full here, so the page needs no later call to fill the rows.
CString MakeContactList(const ContactListData& data) {
    CString out;
    for (const ContactCompany& company : data.companies) {
        CString entries;
        // The index is needed to tell the last entry, which gets the closing corner of the drawn
        // tree line, while the earlier ones get the branch sign.
        for (std::size_t i = 0; i < company.entries.size(); ++i) {
            const CompanyItem& entry = company.entries[i];
            entries.AppendFormat(u"<li><div class=\"container\" company_item_id=\"%s\" onclick=\"OnBtnCompanyItemClick(this)\" "
                                 u"ondblclick=\"OnBtnCompanyItemClick(this)\"><div class=\"left\">%s</div><div "
                                 u"class=\"content\">%s</div></div></li>",
                                 EscapeJsonUnicode(entry.id), i + 1 < company.entries.size() ? u"\u251C" : u"\u2514",
                                 EscapeJsonUnicode(entry.name));
        }
        // The entries are finished markup by now and go in as they are, while the id and the name
        // are escaped here.
        out.AppendFormat(u"<div class=\"%s\"><div class=\"company_title\" tenementId=\"%s\" "
                         u"onclick=\"OnBtnClickCompanyTitle(this)\"><img class=\"company_head\" src=\"%s\"><div "
                         u"class=\"company_name\">%s</div><div class=\"company_function\"></div></div><ul>%s</ul></div>"
                         u"<div class=\"class_seperate\"></div>",
                         company.main ? u"company_main" : u"company_close", EscapeJsonUnicode(company.tenementId),
                         ImageUrl(company.avatar.avatar.path), EscapeJsonUnicode(company.name), entries);
    }
    for (const CompanyItem& entry : data.personal)
        out.AppendFormat(u"<div class=\"personal\" personal_item_type=\"%s\" personal_item_relative_id=\"%s\" "
                         u"onclick=\"OnBtnPersonalItemClick(this)\" ondblclick=\"OnBtnPersonalItemClick(this)\"><img "
                         u"class=\"personal_head\" src=\"%s\"><div class=\"personal_name\">%s</div>%s</div>",
                         EscapeJsonUnicode(entry.type), EscapeJsonUnicode(entry.relatedId),
                         ImageUrl(entry.avatar.avatar.path), EscapeJsonUnicode(entry.name),
                         entry.unread ? u"<em class=\"contactUnread\"></em>" : u"");
    return out;
}

CString MakeContactItem(const ContactItem& item) {
    CString out;
    out.Format(u"<a href=\"javascript:void(0)\" class=\"%s\" onclick=\"onClickContact(this)\" "
               u"oncontextmenu=\"OnRClickContact(this)\"><img src=\"%s\"><p>%s</p></a>",
               EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path), EscapeJsonUnicode(item.name));
    return out;
}

CString MakeMainOrgTree(const MainOrgData& data) {
    // Opens the outer list that the recursive function fills from layer 1, so a company without
    // departments gives an empty list and not an empty text.
    CString out = u"<div class=\"st_tree\"><ul>";
    MakeMainOrgTreeItems(data.tenementId, data.departments, 1, data.treeFlag, out);
    out += u"</ul></div>";
    return out;
}

void MakeMainOrgTreeItems(const CString& tenementId, const std::vector<MainOrgNode>& nodes, int layer, int treeFlag,
                          CString& out) {
    // Bounded by the tree the directory built; each level is one call deeper. A department's children are
    // appended where they go: a company's tree is not copied once a level.
    const CString tene = EscapeJsonUnicode(tenementId);
    for (const MainOrgNode& node : nodes) {
        if (!node.children.empty()) {
            // The children's list follows its department's element as a sibling instead of lying
            // inside it. With treeFlag 0 a department of layer 1 that has children is hidden
            // itself, and only the list below layer 1 is marked as shown.
            out.AppendFormat(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"treeItemClick(this)\" %s>"
                             u"\t\t\t\t\t\t\t\t\t\t<img src=\"img/st_black.png\"/><span>%s</span>\t\t\t\t\t\t\t\t\t</li>"
                             u"\t\t\t\t\t\t\t\t\t<ul show=\"%s\">",
                             layer, EscapeJsonUnicode(node.orgId), tene,
                             layer == 1 && treeFlag == 0 ? u"style=\"display:none;\"" : u"",
                             EscapeJsonUnicode(node.name), JsString::Bool(layer < 2));
            // The id is handed down as it came in, not in its escaped form, because each level
            // escapes it again and a second pass would spoil it.
            MakeMainOrgTreeItems(tenementId, node.children, layer + 1, treeFlag, out);
            out += u"</ul>";
        } else {
            out.AppendFormat(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"treeItemClick(this)\"><img "
                             u"src=\"img/st_black.png\"/>\t\t\t\t\t\t\t\t\t\t<span>%s</span>\t\t\t\t\t\t\t\t\t</li>",
                             layer, EscapeJsonUnicode(node.orgId), tene, EscapeJsonUnicode(node.name));
        }
    }
}

CString MakeMainOrgMemberList(const std::vector<CString>& ids) {
    CString out;
    // Four arguments match the member template; the empty ones leave picture, name and position
    // blank until MakeMainOrgMemberItem writes the row.
    for (const CString& id : ids) out.AppendFormat(kMemberItem, EscapeJsonUnicode(id), u"", u"", u"");
    return out;
}

CString MakeMainOrgMemberItem(const OrgMemberItem& item) {
    CString out;
    out.Format(kMemberItem, EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path), EscapeJsonUnicode(item.name),
               EscapeJsonUnicode(item.position));
    return out;
}

CString MakeGroupList(const std::vector<ImMessageRecord>& groups) {
    CString out;
    for (const ImMessageRecord& group : groups)
        for (const CString& id : group.ids) out.AppendFormat(kGroupItem, EscapeJsonUnicode(id), u"", u"", u"");
    // The rows are tested and not the groups, since groups may be there without a single id in
    // them.
    return out.IsEmpty() ? EmptyBlock(u"Nothing") : out;
}

CString MakeGroupItem(const GroupListItem& item) {
    // Escaped before the badge is put in front, so the name cannot bring markup of its own.
    CString name = EscapeJsonUnicode(item.name);
    if (item.certified) name = u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>" + name;
    CString out;
    out.Format(kGroupItem, EscapeJsonUnicode(item.id), ImageUrl(item.avatar.avatar.path), name, u"");
    return out;
}

CString MakeFriendList(const std::vector<ImMessageRecord>& groups) {
    CString out;
    for (const ImMessageRecord& group : groups)
        for (const CString& id : group.ids) out.AppendFormat(kFriendItem, EscapeJsonUnicode(id), u"", u"", u"", u"");
    return out.IsEmpty() ? EmptyBlock(u"AddFriendSuggestion") : out;
}

CString MakeFriendItem(const FriendListItem& item) {
    CString out;
    // The short pinyin goes second, into the attribute "sortcontent" that precedes the picture,
    // and is not shown in the row.
    out.Format(kFriendItem, EscapeJsonUnicode(item.id), EscapeJsonUnicode(item.shortPinyin),
               ImageUrl(item.avatar.avatar.path), EscapeJsonUnicode(item.name), EscapeJsonUnicode(item.organisation));
    return out;
}

CString MakePublicAccountList(const std::vector<PublicAccountListItem>& items) {
    CString out;
    for (const PublicAccountListItem& item : items)
        out.AppendFormat(u"<li class=\"%s\" ondblclick=\"onDbClickPublicAccount(this)\" "
                         u"oncontextmenu=\"onRClickPublicAccount(this)\">\t\t\t\t\t\t\t\t\t<img src=\"%s\" "
                         u"class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div class=\"name\">%s</div>\t\t\t\t\t\t\t\t</li>",
                         EscapeJsonUnicode(item.id), ImageUrl(item.avatarPath), EscapeJsonUnicode(item.name));
    // Rows exist exactly when there were items, so this test also decides on the notice; the text
    // is still empty when Format writes it.
    if (!out.IsEmpty()) return out;
    out.Format(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">%s</div></div>",
               PageText(u"emptyContent", u"SearchSubscribeViewCtx"));
    return out;
}

CString MakeLocalContactList(const std::vector<LocalContactListItem>& items) {
    CString out;
    for (const LocalContactListItem& item : items)
        out.AppendFormat(u"<li class=\"%s\" ondblclick=\"onDbClickLocal(this)\" oncontextmenu=\"onRClickLocal(this)\">"
                         u"\t\t\t\t\t\t\t\t\t<img src=\"%s\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t<div class=\"name\">%s"
                         u"</div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t</li>",
                         EscapeJsonUnicode(item.id), ImageUrl(item.avatarPath), EscapeJsonUnicode(item.name),
                         EscapeJsonUnicode(item.desc));
    // The notice comes from another context than that of the friend and group lists, so EmptyBlock
    // cannot be used for it.
    if (!out.IsEmpty()) return out;
    out.Format(u"<div class=\"class_empty\"><img src=\"img/empty.png\" ><div class=\"class_content\">%s</div></div>",
               PageText(u"qrn_common_noresult", u"QrnCtx"));
    return out;
}

CString MakeLocalContactLoading(bool loading) {
    if (!loading) return CString();
    // One element opened, one closed.
    CString out;
    out.Format(u"<div class=\"class_loading\"><img class=\"img_loading\" src=\"img/loading.gif\">%s</div>",
               PageText(u"localContactLoading", u"MainWindowCtx"));
    return out;
}

namespace {
CString& WebFolderUrl() {
    static CString url;
    return url;
}
}  // namespace

void SetWebFolderUrl(const CString& url) {
    WebFolderUrl() = url;
    // The closing slash makes the prefix test in IsPageAddress stop at a folder boundary: without
    // it a folder ending in "web" would also match a neighbour called "web2". An empty URL stays
    // empty and switches that test off.
    if (!url.IsEmpty() && url.View().back() != u'/') WebFolderUrl() += u"/";
}

// Decides which addresses a tab may open: web addresses, and pages of the client's own folder. It
// looks at the text alone and does not check that a page exists.
bool IsPageAddress(const CString& url) {
    std::u16string_view u = url.View();
    auto startsWith = [&u](std::u16string_view prefix) {
        if (u.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (ToLowerChar(u[i]) != prefix[i]) return false;
        return true;
    };
    if (startsWith(u"http://") || startsWith(u"https://")) return true;
    // A page of the web folder: a relative name of plain characters, no way up, alone or under the
    // folder's file URL.
    const std::u16string_view folder = WebFolderUrl().View();
    // The prefix is compared exactly, letter case included, and dropped only when something
    // follows it. A URL under another folder keeps its scheme and fails on the colon below.
    if (!folder.empty() && u.size() > folder.size() && u.substr(0, folder.size()) == folder) u.remove_prefix(folder.size());
    // A slash left in front would make the name absolute, and two dots are refused anywhere, even
    // inside a name such as a..b.html.
    if (u.empty() || u.front() == u'/' || u.find(u"..") != std::u16string_view::npos) return false;
    for (const char16_t c : u) {
        // The colon, the question mark, the percent sign and the backslash are not in this set, so
        // other schemes, queries and escaped characters are refused: help/index.html passes,
        // index.html?x=1 does not.
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u'-' || c == u'.' || c == u'/';
        if (!plain) return false;
    }
    // More than five characters are asked for, so ".html" without a name is refused. The ending
    // has to be in lower case.
    return u.size() > 5 && u.substr(u.size() - 5) == u".html";
}

CString MakeMainTabs(std::list<MainTabItem> tabs) {
    CString out;
    int number = 0;
    for (const MainTabItem& tab : tabs) {
        // Numbers start at 1 and follow the order of the list; the first tab is the one marked as
        // current.
        ++number;
        // Stays null for a key that is not listed, and that choice picks the template below:
        // built-in tabs get their own named points, the others an appId and a general point.
        const char16_t* points = nullptr;
        if (tab.key == u"message") points = u"<em id=\"redPointConv\"></em>";
        else if (tab.key == u"call") points = u"<em id=\"redPointConf\"></em><em id=\"redPointCall\"></em>";
        else if (tab.key == u"callOnly") points = u"<em id=\"redPointCallOnly\"></em>";
        else if (tab.key == u"conference") points = u"<em id=\"redPointConfOnly\"></em>";
        else if (tab.key == u"contact") points = u"<em id=\"redPointContact\"></em><em id=\"redPointFriend\"></em>";
        else if (tab.key == u"app") points = u"<em id=\"redPointApp\"></em>";
        const char16_t* linkClass = number == 1 ? u"cur" : u"";
        const CString key = EscapeJsonUnicode(tab.key), title = EscapeJsonUnicode(tab.title);
        const CString icon = ImageUrl(tab.iconPath);
        if (points) {
            out.AppendFormat(u"<section class=\"%s\"><a href=\"javascript:void(0)\" rel=\"%d\" class=\"%s\" "
                             u"title=\"%s\"><span><i style=\"background:url(%s)\"></i>%s</span></a></section>",
                             key, number, linkClass, title, icon, points);
        } else {
            // The red point is written for every such tab and merely hidden when it is not due, so
            // the element is there to be shown later.
            out.AppendFormat(u"<section class=\"%s\" appId=\"%s\"><a href=\"javascript:void(0)\" rel=\"%d\" "
                             u"class=\"%s\" title=\"%s\"><span><i style=\"background:url(%s)\"></i>%s</span></a>"
                             u"</section>",
                             key, EscapeJsonUnicode(tab.appId), number, linkClass, title, icon,
                             tab.redPoint ? u"<em class=\"redPointExt\"></em>"
                                          : u"<em class=\"redPointExt\" style=\"display:none\"></em>");
        }
    }
    return out;
}

namespace {
// A JSON string's inside that stays the same text after the page's script has read the call around it:
// every character but the plain ones as "\\u%04x" (the doubled backslash becomes JSON's own).
CString JsonInCall(const CString& text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    for (const char16_t c : text.View()) {
        // The double quote, the single quote and the backslash are missing from the plain set, as
        // each could end or alter one of the two strings around the text. Characters beyond ASCII
        // pass as they are, except the two separators that end a script line.
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           (c > 0x7F && c != 0x2028 && c != 0x2029) ||
                           std::u16string_view(u" _-.:/?=&%#~+,;@!$*").find(c) != std::u16string_view::npos;
        if (plain) {
            out += c;
            continue;
        }
        out += u"\\\\u";
        // Takes the four hex digits from the highest to the lowest, so the number always has its
        // full width.
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
    return CString(std::move(out));
}
}  // namespace

CString MakeMainTabsJson(std::list<MainTabItem> tabs) {
    CString body;
    for (const MainTabItem& tab : tabs) {
        const bool fixed = tab.key == u"message" || tab.key == u"call" || tab.key == u"contact" || tab.key == u"app";
        // A tab whose address is refused keeps its entry with an empty Url. The entries therefore
        // stay in step with the numbers MakeMainTabs gives for the same list.
        const CString url = fixed || !IsPageAddress(tab.url) ? CString() : tab.url;
        const CString appId = fixed ? CString() : tab.appId;
        // The comma goes before every entry but the first, which leaves none at the end; an empty
        // list gives "[]".
        if (!body.IsEmpty()) body += u",";
        body.AppendFormat(u"{\"TabId\":\"%s\",\"Url\":\"%s\",\"AppId\":\"%s\"}", JsonInCall(tab.key), JsonInCall(url),
                          JsonInCall(appId));
    }
    return u"[" + body + u"]";
}

}  // namespace HtmlListBuilder
