/*
 * Builds the HTML of the history panel, the message manager, the multi-select window, the file
 * list and the conference members. Each list function joins the output of an item builder or
 * writes its rows itself, and puts a placeholder, a "more" element or an extra tile around them
 * where the page needs one. History and manager share one body builder, steered by a style record,
 * while the multi-select window has its own. Message texts and names are escaped piece by piece
 * before they enter a template, so a value that is already markup must not be escaped again.
 */
#include "Presenter/Base/MessageFragments.h"

#include <limits>
#include <string>

#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/TimeTexts.h"
#include "Presenter/Base/UserTexts.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"

namespace HtmlListBuilder {
namespace {

using HtmlHelper::EscapeJsonUnicode;

// The text escaped, the keyword's matches wrapped in open … close around the escaped match. Matches are
// found in the plain text (case-blind: letter by letter, so positions stay those of the text).
CString EscapeMarked(const CString& text, const CString& keyword, bool everyMatch, bool caseBlind,
                     const char16_t* open, const char16_t* close) {
    // An empty keyword has no length to step over, so the loop below is entered only with a real
    // one.
    if (keyword.IsEmpty()) return EscapeJsonUnicode(text);
    CString haystack = text, needle = keyword;
    if (caseBlind) {
        haystack.MakeLower();
        needle.MakeLower();
    }
    CString out;
    int from = 0;
    // With every match wanted, "ab" in "abcab" is found at 0 and from becomes 2; the next match is
    // at 3, so "c" is copied between them and from becomes 5, which leaves an empty tail.
    for (int at = haystack.Find(needle.GetString()); at >= 0; at = haystack.Find(needle.GetString(), from)) {
        out += EscapeJsonUnicode(text.Mid(from, at - from));
        out += open;
        // Taken from the text and not from the haystack, so the match keeps its own capitals. The
        // length of the keyword fits because lowering keeps positions.
        out += EscapeJsonUnicode(text.Mid(at, keyword.GetLength()));
        out += close;
        from = at + keyword.GetLength();
        // from already stands behind the match, so the rest of the text is still added below.
        if (!everyMatch) break;
    }
    return out + EscapeJsonUnicode(text.Mid(from));
}

// The history marks every exact match in yellow; the message manager the first match in red.
CString HistoryMarked(const CString& text, const CString& keyword) {
    return EscapeMarked(text, keyword, true, false, u"<span style=\"background:#ffff00\">", u"</span>");
}
CString ManagerMarked(const CString& text, const CString& keyword) {
    return EscapeMarked(text, keyword, false, true, u"<span style=\"color:red\">", u"</span>");
}

const CString& Field(const ImItem& item, const char16_t* name) { return item.GetField(name); }

// Name and time share one span, green for own messages and blue for others. The item templates put
// it into div_name and therefore pass an empty text for div_time.
CString TitleSpan(bool own, const CString& name, const CString& time) {
    CString out;
    out.Format(own ? u"<span style=\"color:#42b475;\">%s %s</span>" : u"<span style=\"color:#007aff;\">%s %s</span>",
               EscapeJsonUnicode(name), EscapeJsonUnicode(time));
    return out;
}

// Leaves div_filename open: the caller adds the name, marked or just escaped, and then the closing
// tag.
CString FileCaption(const ImItem& file) {
    return u"<img forward=\"true\" src=\"" + GetFileIconPath(Field(file, u"Icon")) +
           u"\" class=\"img_fileicon\"/><div class=\"div_filename\">";
}

// An emoji is drawn at the text's size within its line; one alone in its message twice as large.
const char16_t* EmojiClass(const std::vector<ImItem>& items) { return items.size() == 1 ? u"emoji emoji_alone" : u"emoji"; }

// What the history's and the message manager's message bodies differ in.
struct BodyStyle {
    const char16_t* scripts;  // the prefix of the page's functions: "History", "ImMgr"
    // Must return escaped markup, since its result goes into the body as it is.
    CString (*mark)(const CString& text, const CString& keyword);
    // When false, file names are only escaped and a keyword found in them is not highlighted.
    bool markFileNames;
    // The text context in which the template for news entries is looked up.
    const char16_t* newsContext;
    CString (*video)(const CString& msgId);  // a short video's part, msgId escaped
};

// The record is filled by position, so its values must follow the order of the fields. The
// history's video part is clickable, and its video_id carries the id of the message, not that of
// the item.
const BodyStyle kHistoryBody{u"History", HistoryMarked, false, u"ChatViewCtx", [](const CString& msgId) {
    CString out;
    out.Format(u"<div class=\"div_video\" >\t\t\t\t\t\t\t\t\t<span >%s</span>\t\t\t\t\t\t\t\t\t<span "
               u"class=\"video_play\" video_id=\"%s\" onclick=\"HistoryClickVideo(this)\">%s</span>"
               u"\t\t\t\t\t\t\t\t\t</br> \t\t\t\t\t\t\t\t</div>",
               PageText(u"shortvideoPlainText", u"ChatViewCtx"), msgId, PageText(u"play", u"ChatViewCtx"));
    return out;
}};
// The manager shows a short video as a fixed text without a handler, so the message id is not
// used.
const BodyStyle kManagerBody{u"ImMgr", ManagerMarked, true, u"ModuleCtx",
                             [](const CString&) { return PageText(u"videoMsgPreview", u"ModuleCtx"); }};

// The items of a message as the page shows them; `extra` takes the file's double-click handler.
CString MessageBody(const std::vector<ImItem>& items, const CString& id, const CString& keyword, const BodyStyle& style,
                    CString& extra) {
    // Escaped once for the whole message; the video function of the style relies on getting it in
    // this form.
    const CString msgId = EscapeJsonUnicode(id);
    CString body;
    // Items are written in their stored order, and a type not named below adds nothing to the
    // body.
    for (const ImItem& it : items) {
        const CString& type = GetItemType(it);
        if (type == u"Text") {
            body += style.mark(GetItemText(it), keyword);
        } else if (type == u"Image") {
            // The prefix completes the handler's name: "History" gives HistoryDbClickImg, "ImMgr"
            // gives ImMgrDbClickImg.
            body.AppendFormat(u"<img forward=\"true\" src=\"%s\" im_id=\"%s\" image_id=\"%s\" "
                              u"ondblclick=\"%sDbClickImg(this)\"/>",
                              ImageUrl(GetItemPath(it)), msgId, EscapeJsonUnicode(GetItemId(it)), style.scripts);
        } else if (type == u"File") {
            // The handler belongs on the outer element of the entry, so it is handed back instead
            // of being written here. Format replaces the text, so a message with several files
            // still gets a single handler.
            extra.Format(u"ondblclick=\"%sDbClickFile(this)\"", style.scripts);
            body += FileCaption(it) +
                    (style.markFileNames ? style.mark(GetItemName(it), keyword) : EscapeJsonUnicode(GetItemName(it))) +
                    u"</div>";
        } else if (type == u"Voice") {
            // The voice_id is the id of the message. The animated gif is used only while the
            // item's state is "Play"; any other state shows the still png.
            body.AppendFormat(u"<div class=\"div_voice\" voice_id=\"%s\" onclick=\"%sClickVoice(this)\">"
                              u"\t\t\t\t\t\t\t\t\t<div class=\"div_time\">%s\"</div>\t\t\t\t\t\t\t\t\t<div "
                              u"class=\"div_img\"><img src=\"img/voice/voice.%s\"/></div>\t\t\t\t\t\t\t\t</div>",
                              msgId, style.scripts, EscapeJsonUnicode(GetItemVoiceLength(it)),
                              GetItemState(it) == u"Play" ? u"gif" : u"png");
        } else if (type == u"Smiley") {
            // The size depends on the number of items in the message: a smiley next to a text item
            // stays at text size, and one that is the only item gets emoji_alone.
            body.AppendFormat(u"<img class=\"%s\" src=\"%s\" im_id=\"%s\" image_id=\"%s\"/>", EmojiClass(items),
                              ImageUrl(GetItemPath(it)), msgId, EscapeJsonUnicode(GetItemId(it)));
        } else if (type == u"Tips") {
            body += u"<div class=\"div_tips\">" + style.mark(GetItemText(it), keyword) + u"</div>";
        } else if (type == u"News") {
            body += FillText(PageText(u"newsMsgContent", style.newsContext), {style.mark(GetItemTitle(it), keyword)});
        } else if (type == u"Function") {
            body.AppendFormat(u"[%s]%s", EscapeJsonUnicode(GetItemName(it)), EscapeJsonUnicode(GetItemTitle(it)));
        } else if (type == u"shortvideo") {
            body += style.video(msgId);
        }
    }
    return body;
}

// A decimal number of an item's field, bounded; text that is no number reads as 0.
std::int64_t ReadNumber(const CString& text) {
    // Reads an optional minus and then digits up to the first other character: "-12x" goes through
    // 1 and 12, stops at the x and gives -12.
    std::int64_t value = 0;
    int i = 0;
    const bool negative = i < text.GetLength() && text[i] == u'-';
    if (negative) ++i;
    for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Up to this bound, value * 10 + 9 still fits into 64 bits. Beyond it reading stops and
        // the digits so far are the result, so the multiplication cannot overflow.
        if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) break;
        value = value * 10 + (text[i] - u'0');
    }
    return negative ? -value : value;
}

}  // namespace

// ---- the chat history panel

HistoryLists MakeHistoryLists(const HistoryPageData& data) {
    auto empty = [](const char16_t* cls, const char16_t* key) {
        CString out;
        out.Format(u"<div class=\"%s\"><img src=\"img/empty.png\"><div class=\"class_content\">%s</div></div>", cls,
                   PageText(key, u"ChatViewCtx"));
        return out;
    };
    // Each list is judged by itself, so one page can mix real lists with placeholders. Pictures
    // and files share the same placeholder class and text.
    HistoryLists lists;
    lists.messages = data.messages.empty() ? empty(u"div_im_none", u"HistoryImNone") : MakeHistoryMsgList(data.messages);
    lists.images = data.images.days.empty() ? empty(u"div_image_none", u"HistoryFileImageNone")
                                            : MakeHistoryImageList(data.images);
    lists.files = data.files.files.empty() ? empty(u"div_image_none", u"HistoryFileImageNone")
                                           : MakeHistoryFileList(data.files);
    return lists;
}

namespace {

// The items of a long list joined with one copy each.
template <class Items, class Make>
CString JoinItems(const Items& items, Make make) {
    // The parts are made first, once each and in order, so the total length is known before the
    // buffer is reserved. Appending straight to the result could copy the growing text again and
    // again.
    std::vector<CString> parts;
    parts.reserve(items.size());
    std::size_t length = 0;
    for (const auto& item : items) {
        parts.push_back(make(item));
        length += static_cast<std::size_t>(parts.back().GetLength());
    }
    std::u16string out;
    out.reserve(length);
    for (const CString& part : parts) out += part.View();
    return CString(std::move(out));
}

}  // namespace

// The empty keyword selects the ordinary form of the entry, without marks and without the button
// that locates the message.
CString MakeHistoryMsgList(const std::vector<HistoryItem>& messages) {
    return JoinItems(messages, [](const HistoryItem& item) { return MakeHistoryMsgItem(item, CString()); });
}

// The keyword goes along to each entry, where it decides both the marking and the search layout.
CString MakeHistorySearchList(const HistorySearchResult& result) {
    return JoinItems(result.found, [&](const HistoryItem& item) { return MakeHistoryMsgItem(item, result.keyword); });
}

CString MakeHistoryMsgItem(const HistoryItem& item, const CString& keyword) {
    const bool search = !keyword.IsEmpty();
    CString extra;
    // Has to run before the templates are filled, because it also sets extra. Without a file item
    // extra stays empty and the outer element gets no double-click handler.
    const CString body = MessageBody(item.items, item.msgId, keyword, kHistoryBody, extra);
    const CString title = TitleSpan(item.isSelf != 0, item.label, item.time);
    CString out;
    if (search) {
        // The element id is a tab key made with 3 for a search result; the ordinary entry below
        // uses 0, files use 1 and pictures 2. A change here has to fit whatever takes the key
        // apart again.
        out.Format(u"<div class=\"div_msg_search\" id=\"%s\" onclick=\"OnHistorySearchItemClick(this)\" "
                   u"oncontextmenu=\"ShowHistoryAllMsgMenu(this)\" %s>\t\t\t\t\t\t\t\t\t<div class=\"div_title\">"
                   u"\t\t\t\t\t\t\t\t\t\t<div class=\"div_name\">%s</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\">%s"
                   u"</div>                                        <div class=\"div_function\" "
                   u"onclick=\"OnBtnLocationMsg(this)\">%s</div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div "
                   u"class=\"div_body\">%s</div>\t\t\t\t\t\t\t\t</div>",
                   EscapeJsonUnicode(MakeHistoryTabKey(3, item.msgId, CString())), extra, title, u"",
                   PageText(u"historyAllMsgSearch", u"ChatViewCtx"), body);
    } else {
        out.Format(u"<div class=\"div_msg\" id=\"%s\" onclick=\"OnHistoryAllMsgItemClick(this)\" "
                   u"oncontextmenu=\"ShowHistoryAllMsgMenu(this)\" %s>\t\t\t\t\t\t\t\t\t<div class=\"div_title\">"
                   u"\t\t\t\t\t\t\t\t\t\t<div class=\"div_name\">%s</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\">%s"
                   u"</div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div class=\"div_body\">%s</div>\t\t\t\t\t\t\t\t</div>",
                   EscapeJsonUnicode(MakeHistoryTabKey(0, item.msgId, CString())), extra, title, u"", body);
    }
    return out;
}

CString MakeHistoryImageList(const HistoryImagePage& page) {
    // The "more" element comes first, so it stands above the days; the days keep the order in
    // which the page holds them.
    CString out;
    if (page.hasMore)
        out.Format(u"<div class=\"div_history_more\" id=\"div_history_image_more\" onclick=\"GetMoreImages()\">%s</div>",
                   PageText(u"MoreImage", u"ChatViewCtx"));
    for (const HistoryImageDay& day : page.days) {
        CString images;
        // The div_image wrapper is added here, so the item function returns the bare img element.
        for (const HistoryImageRecord& image : day.images)
            images += u"<div class=\"div_image\">" + MakeHistoryImageItem(image) + u"</div>";
        out.AppendFormat(u"<div class=\"div_content\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\">%s</div>"
                         u"                                        <div class=\"div_list\">%s</div>\t\t\t\t\t\t\t\t\t</div>",
                         EscapeJsonUnicode(day.date), images);
    }
    return out;
}

CString MakeHistoryImageItem(const HistoryImageRecord& image) {
    CString out;
    // The key holds the message id and the image id, since several pictures can belong to one
    // message. Both ids are also written as separate attributes.
    out.Format(u"<img  id=\"%s\" src=\"%s\" im_id=\"%s\" image_id=\"%s\" ondblclick=\"HistoryDbClickImg(this)\" "
               u"oncontextmenu=\"ShowHistoryImageMenu(this)\" onload=\"OnHistoryImgLoad(this)\"/>",
               EscapeJsonUnicode(MakeHistoryTabKey(2, image.msgId, image.id)), ImageUrl(image.path),
               EscapeJsonUnicode(image.msgId), EscapeJsonUnicode(image.id));
    return out;
}

CString MakeHistoryFileList(const HistoryFilePage& page) {
    CString out;
    if (page.hasMore)
        out.Format(u"<div class=\"div_history_more\" id=\"div_history_file_more\" onclick=\"GetMoreFiles()\">%s</div>",
                   PageText(u"MoreFiles", u"ChatViewCtx"));
    for (const HistoryFileItem& file : page.files) out += MakeHistoryFileItem(file);
    return out;
}

CString MakeHistoryFileItem(const HistoryFileItem& file) {
    // Static, so the reference below stays valid, and a file without a display item goes through
    // the same code with an item that has no fields set.
    static const ImItem kNoItem;
    const ImItem& first = file.items.empty() ? kNoItem : file.items.front();
    const CString icon = GetFileIconPath(Field(first, u"Icon"));
    CString caption;
    // A negative size is shown as 0; cast directly, -1 would become 18446744073709551615. The
    // parentheses are the full-width ones, and the finished caption serves as both the tooltip and
    // the visible name.
    caption.Format(u"%s\uFF08%s\uFF09", EscapeJsonUnicode(GetItemName(first)),
                   HtmlHelper::FormatFileSize(file.size < 0 ? 0 : static_cast<std::uint64_t>(file.size)));
    CString state;
    switch (file.displayState) {
        // The percent sign is passed as an argument, which keeps it out of the format text: a
        // percent of "45" gives "width:45%".
        case 2: state.Format(u"<div class=\"loadbar\" style=\"width:%s%s\"></div>", EscapeJsonUnicode(file.percent), u"%"); break;
        case 3: state = u"<div class=\"finish\"></div>"; break;
        case 4: state = u"<div class=\"fail\"></div>"; break;
        default: break;
    }
    // Added to whatever the state produced, so a finished transfer that is not offline carries
    // both marks.
    if (file.isOffline == 0) state += u"<div class=\"speed\"></div>";
    CString out;
    // The key uses extra when it is set and falls back to the message id. Caption and state are
    // inserted as they are because they were built from escaped parts.
    out.Format(u"<div class=\"div_file_infos\"  id=\"%s\" onclick=\"OnHistoryFileItemClick(this)\" "
               u"oncontextmenu=\"ShowHistoryFileMenu(this)\" ondblclick=\"HistoryDbClickFile(this)\">\t\t\t\t\t\t\t\t\t"
               u"<div class=\"div_file_img\" style=\"background-image: url(%s)\"></div>%s\t\t\t\t\t\t\t\t\t<div "
               u"class=\"div_file_name\" title=\"%s\">%s</div>\t\t\t\t\t\t\t\t\t<div class=\"div_file_info\">"
               u"\t\t\t\t\t\t\t\t\t\t<div class=\"div_file_time\">%s</div>\t\t\t\t\t\t\t\t\t\t<div "
               u"class=\"div_file_sender\">%s</div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t</div>",
               EscapeJsonUnicode(MakeHistoryTabKey(1, file.extra.IsEmpty() ? file.msgId : file.extra, CString())), icon,
               state, caption, caption, EscapeJsonUnicode(file.time), EscapeJsonUnicode(file.sender));
    return out;
}

// ---- the message manager

CString MakeImMgrList(const ImMgrList& list) {
    CString out;
    // An empty list means one of two things: without a keyword there are no messages, which gives
    // an element without text, and with one nothing matched, which gives the "no record" text.
    if (list.messages.empty()) {
        if (list.keyword.IsEmpty()) return u"<div class=\"class_msg_empty\"></div>";
        out.Format(u"<div class=\"class_search_empty\">%s</div>", PageText(u"NoRecord", u"ChatViewCtx"));
        return out;
    }
    return JoinItems(list.messages, [&](const ManagerItem& item) { return MakeImMgrItem(item, list.keyword); });
}

CString MakeImMgrItem(const ManagerItem& item, const CString& keyword) {
    const CString msgId = EscapeJsonUnicode(item.msgId);
    CString extra;
    // Fills extra as well, so it comes before both templates.
    const CString body = MessageBody(item.items, item.msgId, keyword, kManagerBody, extra);
    const CString avatar = ImageUrl(item.avatar.avatar.path);
    const CString title = TitleSpan(item.isSelf != 0, item.label, item.time);
    CString out;
    // An ordinary entry can be clicked and has a context menu. A search result has neither handler
    // and offers a button for locating the message instead.
    if (keyword.IsEmpty()) {
        out.Format(u"<div class=\"div_msg\" id=\"%s\" onclick=\"OnClickMsgItem(this)\" "
                   u"oncontextmenu=\"ShowImMgrMsgMenu(this)\" %s>\t\t\t\t\t\t\t\t\t<div class=\"div_title\">"
                   u"                                        <img src=\"%s\" class=\"headIcon\">"
                   u"                                        <div class=\"div_name\">%s</div>\t\t\t\t\t\t\t\t\t\t<div "
                   u"class=\"div_time\">%s</div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div class=\"div_body\">%s</div>"
                   u"\t\t\t\t\t\t\t\t</div>",
                   msgId, extra, avatar, title, u"", body);
    } else {
        // The prefix keeps the element id of a result different from that of the ordinary entry:
        // message "42" becomes "search_42". Code that reads the id of a result must allow for it.
        out.Format(u"<div class=\"div_msg_search\" id=\"%s\" %s>\t\t\t\t\t\t\t\t\t<div class=\"div_title\">\t\t\t\t\t\t\t\t\t\t"
                   u"<img src=\"%s\" class=\"headIcon\">                                        <div class=\"div_name\">%s"
                   u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\">%s</div>                                        "
                   u"<div class=\"div_function\" onclick=\"OnBtnLocationMsg(this)\">%s</div>\t\t\t\t\t\t\t\t\t</div>"
                   u"\t\t\t\t\t\t\t\t\t<div class=\"div_body\">%s</div>\t\t\t\t\t\t\t\t</div>",
                   EscapeJsonUnicode(u"search_" + item.msgId), extra, avatar, title, u"",
                   PageText(u"ViewToday", u"ImMgrViewCtx"), body);
    }
    return out;
}

// ---- the multi-select window

CString MakeMultiSelectList(const MultiSelectList& list) {
    if (list.messages.empty()) return u"<div class=\"class_msg_empty\"></div>";
    // An empty element marks that older entries can be asked for; it stands before the first
    // message.
    CString out = list.hasMore ? u"<div id=\"id_msg_more\"></div>" : u"";
    for (const SelectItem& item : list.messages) out += MakeMultiSelectItem(item, list.group);
    return out;
}

CString MakeMultiSelectItem(const SelectItem& item, int group) {
    // The class joins the kind of session with the side: an own message in a group gets
    // class_msg_group_right, another person's message in a single chat class_msg_single_left.
    const char16_t* side = group ? (item.isSelf ? u"class_msg_group_right" : u"class_msg_group_left")
                                 : (item.isSelf ? u"class_msg_single_right" : u"class_msg_single_left");
    // Cleared by any emoticon item and then valid for the whole entry, including text that stands
    // beside it.
    bool bubble = true;
    CString body;
    for (const ImItem& it : item.items) {
        const CString& type = GetItemType(it);
        if (type == u"Text") {
            body += EscapeJsonUnicode(GetItemText(it));
        } else if (type == u"Image" || type == u"Smiley") {
            // A picture whose path is still empty is left out, so a message made only of such
            // pictures ends with an empty body.
            if (!GetItemPath(it).IsEmpty())
                body.AppendFormat(u"<img class=\"%s\" src=\"%s\" />", type == u"Smiley" ? EmojiClass(item.items) : u"class_image_msg",
                                  ImageUrl(GetItemPath(it)));
        } else if (type == u"File") {
            // Sizes past 2 GiB are 64-bit numbers.
            const std::int64_t size = ReadNumber(GetItemSize(it));
            CString sizeText, days, mark;
            sizeText.Format(u"(%s)", HtmlHelper::FormatFileSize(size < 0 ? 0 : static_cast<std::uint64_t>(size)));
            // The field is read as a number and written back, so text that does not start with one
            // shows as 0. The result holds only digits and perhaps a minus, so each char can be
            // widened directly to a UTF-16 unit.
            const std::string expiry = std::to_string(ReadNumber(Field(it, u"ExpireTime")));
            days = CString(std::u16string(expiry.begin(), expiry.end()));
            // Other states, such as a running transfer, get no mark.
            if (GetItemState(it) == u"Success") mark = u"<div class=\"class_filefinish\"></div>";
            else if (GetItemState(it) == u"Cancel") mark = u"<div class=\"class_filefail\"></div>";
            body.AppendFormat(u"<div class=\"class_file_msg\">\t\t\t\t\t\t\t\t\t\t\t<img class=\"class_fileicon\" src=\"%s\"/>"
                              u"\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_filename\">%s</div>\t\t\t\t\t\t\t\t\t\t\t<div "
                              u"class=\"class_filesize\">%s</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_fileexpiretime\">"
                              u"%s</div>%s\t\t\t\t\t\t\t\t\t\t</div>",
                              GetFileIconPath(Field(it, u"Icon")), EscapeJsonUnicode(GetItemName(it)), sizeText,
                              FillText(PageText(u"storedDays", u"ModuleCtx"), {days}), mark);
        } else if (type == u"Voice") {
            body.AppendFormat(u"<div class=\"class_voice_msg\">\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_voicetime\">%s\"</div>"
                              u"\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_voiceimg\"></div>\t\t\t\t\t\t\t\t\t\t</div>",
                              EscapeJsonUnicode(GetItemVoiceLength(it)));
        } else if (type == u"Emoticon") {
            body.AppendFormat(u"<img class=\"class_emotion_image\" src=\"%s\" />", ImageUrl(GetItemPath(it)));
            bubble = false;
        } else if (type == u"News") {
            body += FillText(PageText(u"newsMsgContent", u"ModuleCtx"), {EscapeJsonUnicode(GetItemTitle(it))});
        } else if (type == u"Function") {
            body.AppendFormat(u"[%s]%s", EscapeJsonUnicode(GetItemName(it)), EscapeJsonUnicode(GetItemTitle(it)));
        } else if (type == u"shortvideo") {
            // A short video without a preview path adds nothing to the body.
            const CString& preview = Field(it, u"previewpath");
            if (!preview.IsEmpty())
                body.AppendFormat(u"<div class=\"class_video_image\"></div><img class=\"class_image_msg_video\" src=\"%s\" />",
                                  ImageUrl(preview));
        }
    }
    // A message with nothing to show gets no row and no checkbox. Callers must therefore expect an
    // empty result, and a list that has messages can still come out without entries.
    if (body.IsEmpty()) return CString();
    CString out;
    // Both templates take the same four values in the same order, so a change to one must be made
    // in the other. The second drops the frame, the background and the arrow of the bubble. The
    // checkbox stops its click from bubbling, otherwise the handler of the row would run for it as
    // well.
    out.Format(bubble ? u"<div class=\"class_msg_item\" onclick=\"OnClickMsgItem(this)\">\t\t\t\t\t\t\t\t\t\t\t<div class=\"%s\">"
                        u"\t\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_img\"><img src=\"%s\"/></div>\t\t\t\t\t\t\t\t\t\t\t\t"
                        u"<div class=\"class_msg_bubble\">%s</div>\t\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_arrow\"></div>"
                        u"\t\t\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_msg_selector\">\t\t\t\t\t\t\t\t\t\t\t\t"
                        u"<input type=\"checkbox\" name=\"name_msg_checkbox\" msg_id=\"%s\" "
                        u"onclick=\"window.event.stopPropagation();\" onchange=\"OnCheckBoxChange()\">\t\t\t\t\t\t\t\t\t\t\t"
                        u"</div>\t\t\t\t\t\t\t\t\t\t</div>"
                      : u"<div class=\"class_msg_item\" onclick=\"OnClickMsgItem(this)\">\t\t\t\t\t\t\t\t\t\t\t<div class=\"%s\">"
                        u"\t\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_img\"><img src=\"%s\"/></div>\t\t\t\t\t\t\t\t\t\t\t\t"
                        u"<div class=\"class_msg_bubble\" style=\"border:none;background:none;\">%s</div>"
                        u"\t\t\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t\t\t<div class=\"class_msg_selector\">\t\t\t\t\t\t\t\t\t\t\t\t"
                        u"<input type=\"checkbox\" name=\"name_msg_checkbox\" msg_id=\"%s\" "
                        u"onclick=\"window.event.stopPropagation();\" onchange=\"OnCheckBoxChange()\">\t\t\t\t\t\t\t\t\t\t\t"
                        u"</div>\t\t\t\t\t\t\t\t\t\t</div>",
               side, ImageUrl(item.avatar.avatar.path), body, EscapeJsonUnicode(item.msgId));
    return out;
}

// ---- my files

CString MakeMyFileItem(const MyFileItem& file, const CString& receivedFrom, const CString& sentTo) {
    CString state;
    // The marks for finished and failed go next to the icon, while the progress bar is kept apart
    // because it belongs at the end of the row.
    if (file.displayState == 3) state = u"<div class=\"finish\"></div>";
    else if (file.displayState == 4) state = u"<div class=\"fail\"></div>";
    if (file.isOffline == 0) state += u"<div class=\"speed\"></div>";
    CString bar;
    if (file.displayState == 2)
        bar.Format(u"<div class=\"loadbar\" style=\"width:%s%s\"></div>", EscapeJsonUnicode(file.percent), u"%");
    // Escaped once and used twice, as the tooltip and as the heading.
    const CString name = EscapeJsonUnicode(file.name);
    CString out;
    // The message id is carried in the class attribute of the link, not in an id. The line below
    // the name joins size, direction with session name, and time, separated by full-width spaces.
    out.Format(u"<a href=\"javascript:void(0)\" class=\"%s\" oncontextmenu=\"ShowMyFileMenu(this)\" "
               u"ondblclick=\"DbClickMyFile(this)\">\t\t\t\t\t\t\t\t\t\t<input name=\"\" type=\"checkbox\" value=\"\"/>"
               u"\t\t\t\t\t\t\t\t\t\t<div class=\"headIcon %s\"></div>%s\t\t\t\t\t\t\t\t\t\t<h4 title=\"%s\">%s</h4>"
               u"\t\t\t\t\t\t\t\t\t\t<p>%s\u3000%s%s\u3000%s</p>%s\t\t\t\t\t\t\t\t\t</a>",
               EscapeJsonUnicode(file.msgId), HtmlHelper::GetFileIconClass(file.kindText), state, name, name,
               HtmlHelper::FormatFileSize(file.size < 0 ? 0 : static_cast<std::uint64_t>(file.size)),
               EscapeJsonUnicode(file.received ? receivedFrom : sentTo), EscapeJsonUnicode(file.sessionName),
               EscapeJsonUnicode(CommonCall::FormatImTime(file.time, 0)), bar);
    return out;
}

CString MakeMyFileList(const std::vector<MyFileItem>& files, const CString& receivedFrom, const CString& sentTo) {
    CString out;
    for (const MyFileItem& file : files) out += MakeMyFileItem(file, receivedFrom, sentTo);
    return out;
}

// ---- the conference window

CString MakeConfMemberList(const ConfViewData& data, int voiceManagement) {
    // Fetched once, before the loop, for comparison with each member.
    const CString me = CommonCall::GetCurrentUserId();
    CString out;
    for (const ConfViewMember& m : data.members) {
        // The order matters: a member who may not speak shows the closed microphone to everybody,
        // also to a manager. A manager gets the manage class for the others only while voice
        // management is on, and otherwise an empty class.
        const char16_t* voice = !m.canSpeak        ? u"member_voice_close"
                                : !data.isManager  ? u"member_voice_open"
                                : voiceManagement  ? u"member_voice_manage_0"
                                                   : u"";
        const char16_t* state = u"member_in_conf";
        // A failure text overrules what was chosen above: the microphone is hidden, and call state
        // 1 shows the member as being called, any other as failed.
        if (!m.failure.IsEmpty()) {
            state = m.callState == 1 ? u"member_calling" : u"member_fail";
            voice = u"member_voice_hide";
        }
        // With admin menus the call entry goes before the speaking entries, so a member who can be
        // called gets ADMIN_CALL whatever canSpeak says. Without them only the user's own row can
        // offer CALL; the check for an empty user id keeps a member without an id from matching.
        const char16_t* menu = data.adminMenus ? (m.canCall ? u"ADMIN_CALL"
                                                  : m.canSpeak ? u"ADMIN_CONTROL_SPEAK"
                                                               : u"ADMIN_CONTROL_NOSPEAK")
                               : (m.canCall && !me.IsEmpty() && m.memberId == me) ? u"CALL"
                                                                                   : u"NONE";
        // Type 1 gets the layout with a mobile icon. A type 2 name of 12 or more characters is
        // shortened to its first four and last six: "abcdefghijklmn" becomes "abcd...ijklmn". It
        // is cut before escaping, so no escape sequence can be split.
        CString name;
        if (m.memberType == 1)
            name.Format(u"<div class = \"member_name_mobile\"><div class=\"name_img\"></div><div class=\"name_content\">%s"
                        u"</div></div>",
                        EscapeJsonUnicode(m.name));
        else if (m.memberType == 2 && m.name.GetLength() >= 12)
            name.Format(u"<div class = \"member_name\">%s%s%s</div>", EscapeJsonUnicode(m.name.Left(4)), u"...",
                        EscapeJsonUnicode(m.name.Right(6)));
        else
            name.Format(u"<div class = \"member_name\">%s</div>", EscapeJsonUnicode(m.name));
        CString video;
        // Needs both a video and the right to operate it. The main-video classes appear only for a
        // manager; other users see the ordinary open or closed class even for the main video.
        if (m.hasVideo && data.canOperate)
            video.Format(u"<div class=\"%s\" onclick=\"OnBtnOpenRemoteVideo(this)\"></div>",
                         data.isManager && m.mainVideo ? (m.videoOpen ? u"member_main_video_open" : u"member_main_video_close")
                                                       : (m.videoOpen ? u"member_video_open" : u"member_video_close"));
        // The failure text fills member_tips, which is empty for a member without a failure. Name
        // and video are finished markup here, and video may be empty.
        out.AppendFormat(u"<li oncontextmenu=\"ShowConfMemberMenu(this)\" menutype=\"%s\" memberindex=\"%s\" class=\"%s\">"
                         u"<img class=\"member_head\" src=\"%s\"/>\t\t\t\t\t\t\t\t\t<div class=\"img_border\"></div>"
                         u"                                    <div class=\"member_tips\">%s</div>\t\t\t\t\t\t\t\t\t<div "
                         u"class=\"%s\"></div>                                    <div class=\"calling_img\"><div></div>"
                         u"</div>%s%s</li>",
                         menu, EscapeJsonUnicode(m.memberIndex), state, ImageUrl(m.avatar.avatar.path),
                         EscapeJsonUnicode(m.failure), voice, name, video);
    }
    // The tile for adding members comes last and depends only on the manager flag, so it is there
    // even when the member list is empty.
    if (data.isManager)
        out += u"<li><img class=\"member_head\" src=\"img/conf6.3/conf_add.png\" style=\"cursor:pointer;\" "
               u"onclick=\"OnBtnConfAddMember()\"/></li>";
    return out;
}

}  // namespace HtmlListBuilder
