/*
 * Builds the HTML fragments for the program's pages: member picker, person and group details,
 * calls, subscriptions, emoticons, themes and task-bar windows. Texts from the records pass
 * through EscapeJsonUnicode as they are placed into a printf-like markup pattern, and picture
 * paths go through ImageUrl. The result becomes the inside of a JavaScript string literal in
 * single quotes, so the fixed markup holds no single quote, backslash or line break and must stay
 * that way. Item builders return one element, and list builders join them in the order of the
 * records. A few helpers beside them make and split history keys, dates and separated texts.
 */
#include "common/Utility/PageFragments.h"

#include <string>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "platform/win32/Files.h"

namespace HtmlListBuilder {
namespace {

using HtmlHelper::EscapeJsonUnicode;

// An empty path counts as missing without asking the system. A folder passes as well as a file,
// since PathFileExistsW does not tell them apart.
bool FileExists(const CString& path) { return !path.IsEmpty() && PathFileExistsW(path.GetString()); }

}  // namespace

// Fills a format that comes from a page text, where printf could read arguments that were not
// passed. Both %s and %d take the next text; a placeholder with no text left vanishes, and surplus
// texts are ignored. Example: "Missed %s, 100%%" with "0:20" gives "Missed 0:20, 100%".
CString FillText(const CString& format, std::initializer_list<CString> args) {
    const std::u16string_view f = format.View();
    auto next = args.begin();
    std::u16string out;
    out.reserve(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A percent sign at the very end, or before another character, falls through and is copied
        // as it stands. Inserted texts go straight to out and are not scanned, so a percent sign
        // inside one has no effect.
        if (f[i] == u'%' && i + 1 < f.size()) {
            const char16_t c = f[i + 1];
            if (c == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (c == u's' || c == u'd') {
                if (next != args.end()) out += (next++)->View();
                ++i;
                continue;
            }
        }
        out += f[i];
    }
    return CString(std::move(out));
}

// ---- the chat history's keys, days and file icons

CString MakeHistoryTabKey(int kind, const CString& first, const CString& second) {
    // The prefixes and kind numbers must match ParseHistoryTabKey, which takes the key apart
    // again. Only kind 2 stores the second text, and an unknown kind gives an empty key, which the
    // parser refuses.
    switch (kind) {
        case 0: return u"ALLMSG---" + first;
        case 1: return u"FILE---" + first;
        case 2: return u"IMAGE---" + first + u"---" + second;
        case 3: return u"SEARCH---" + first;
        default: return CString();
    }
}

// Reverses MakeHistoryTabKey. The numbers passed to Mid are the prefix lengths, 9, 8, 7 and 9, and
// must change with the prefixes. Only an image key writes second; for the other kinds it keeps the
// caller's value, and when the result is false none of the three outputs is touched.
bool ParseHistoryTabKey(const CString& key, int& kind, CString& first, CString& second) {
    // At the start only: an id may itself hold another kind's prefix.
    const std::u16string_view k = key.View();
    auto startsWith = [&k](std::u16string_view prefix) { return k.substr(0, prefix.size()) == prefix; };
    if (startsWith(u"ALLMSG---")) {
        kind = 0;
        first = key.Mid(9);
    } else if (startsWith(u"IMAGE---")) {
        const CString rest = key.Mid(8);
        // The first separator ends the first text, so that text must not contain "---" itself,
        // while the second may. "IMAGE---a---b" leaves "a---b", split is 1, and the parts are "a"
        // and "b". Without a separator the whole rest is the first part and the second is empty.
        const int split = rest.Find(u"---");
        kind = 2;
        first = split < 0 ? rest : rest.Left(split);
        second = split < 0 ? CString() : rest.Mid(split + 3);
    } else if (startsWith(u"FILE---")) {
        kind = 1;
        first = key.Mid(7);
    } else if (startsWith(u"SEARCH---")) {
        kind = 3;
        first = key.Mid(9);
    } else {
        return false;
    }
    return true;
}

CString FormatDate(const Poco::LocalDateTime& day) {
    CString out;
    // Month and day are not padded with zeros: the fifth of March 2024 gives 2024-3-5. Such texts
    // do not sort by date.
    out.Format(u"%d-%d-%d", day.year(), day.month(), day.day());
    return out;
}

CString MakeHistoryDateList(const std::vector<Poco::LocalDateTime>& days) {
    CString out;
    for (std::size_t i = 0; i < days.size(); ++i) {
        // The comma goes before each day but the first, so two days give "2024-3-5,2024-3-17" and
        // an empty list gives an empty text.
        if (i) out += u",";
        out += FormatDate(days[i]);
    }
    return out;
}

CString GetFileIconPath(const CString& typeWord) {
    return u"img/file/" + HtmlHelper::GetFileIconClass(typeWord) + u".png";
}

// Appends to parts without clearing it. Empty pieces before a separator are dropped, but whatever
// follows the last separator is added even when empty: "a,,b," with "," gives "a", "b" and "". An
// empty text adds nothing.
void SplitString(const CString& text, const CString& separator, std::vector<CString>& parts) {
    if (text.IsEmpty()) return;
    CString rest = text;
    // With an empty separator the loop would cut nothing off rest and might not end, so the whole
    // text becomes a single part instead.
    if (!separator.IsEmpty()) {
        for (int at = rest.Find(separator.GetString()); at >= 0; at = rest.Find(separator.GetString())) {
            if (at > 0) parts.push_back(rest.Left(at));
            rest = rest.Mid(at + separator.GetLength());
        }
    }
    parts.push_back(rest);
}

// ---- the member picker

namespace {

// This pattern and kSelectedItem take id, mobile, picture, name and position in the same order,
// because MemberItem fills either one. Moving a placeholder in one means moving it in the other
// and in MemberItem; MakeSelectMemberList also passes five values to this one.
constexpr const char16_t* kPickerItem =
    u"<li onclick=\"MemberItemClick(this)\" class=\"%s\" mobile=\"%s\"><img src=\"%s\" onclick=\"HeadClick(this)\" />"
    u"<div class=\"div_name\">%s</div><div class=\"div_position\">%s</div><div class=\"div_member_unselect\"></div></li>";
// Takes seven values: id, mobile, picture, name, department, position tip and position. MemberItem
// passes five and so cannot fill it.
constexpr const char16_t* kSearchMemberItem =
    u"<li onclick=\"SearchMemberItemClick(this)\" class=\"%s\" mobile=\"%s\"><img src=\"%s\" onclick=\"HeadClick(this)\" />"
    u"<div class=\"div_name\">%s</div><div class=\"div_dept\">%s<span></span></div><div class=\"div_position\" "
    u"title=\"%s\">%s<em></em></div><div class=\"div_member_unselect\"></div></li>";
constexpr const char16_t* kSelectedItem =
    u"<li class=\"%s\" mobile=\"%s\"><img src=\"%s\" onclick=\"HeadClick(this)\" /><div class=\"div_name\">%s</div>"
    u"<div class=\"div_position\">%s</div><div class=\"div_delete\" onclick=\"DelSelItemClick(this)\"></div></li>";
// Replace searches finished markup for exactly this text, so the three patterns above must keep
// the attribute spelled this way. With a second class name inside it, for instance, the swap to
// kNumberClass would silently stop happening.
constexpr const char16_t* kPositionClass = u"class=\"div_position\"";
constexpr const char16_t* kNumberClass = u"class=\"div_number\"";

CString MemberItem(const char16_t* format, const SelectMemberItem& m) {
    CString out;
    out.Format(format, EscapeJsonUnicode(m.id), EscapeJsonUnicode(m.mobile), ImageUrl(m.avatar.avatar.path),
               EscapeJsonUnicode(m.name), EscapeJsonUnicode(m.position));
    return out;
}

CString MemberItems(const std::vector<SelectMemberItem>& members) {
    CString out;
    for (const SelectMemberItem& m : members) out += MemberItem(kPickerItem, m);
    return out;
}

}  // namespace

// Appends to both outputs, one head and one pane per tab in the same order, so the two can be
// matched by position. The kind picks the pane's layout: 0 has a department tree beside the
// members, 6 a flat list of external departments beside them, and the others a plain list. The
// first head gets the class "cur".
void MakeSelectLeftTabs(const std::vector<SelectTab>& tabs, CString& heads, CString& panes) {
    bool first = true;
    for (const SelectTab& tab : tabs) {
        heads.AppendFormat(first ? u"<li class=\"cur\" title=\"%s\"><img src=\"%s\"></li>" : u"<li title=\"%s\"><img src=\"%s\"></li>",
                           EscapeJsonUnicode(tab.title), ImageUrl(tab.image.avatar.path));
        first = false;
        const CString tenement = EscapeJsonUnicode(tab.tenementId);
        if (tab.kind == 0) {
            CString tree;
            // The raw tenement id is passed, not the escaped copy made above, because
            // MakeSelectOrgTree escapes it itself; the escaped one would be escaped twice.
            MakeSelectOrgTree(tab.tenementId, tab.departments, 1, tab.treeFlag, tree);
            panes.AppendFormat(u"<div class=\"div_tab_member\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_org\"><div "
                               u"class=\"st_tree\"><ul>%s</ul></div></div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_split\" "
                               u"onmousedown=\"OnSplitMouseDown(this)\"></div>\t\t\t\t\t\t\t\t\t\t<div "
                               u"class=\"div_member\" id=\"%s\" onscroll=\"onOrgMemberScroll(this)\">%s</div>"
                               u"\t\t\t\t\t\t\t\t\t</div>",
                               tree, tenement, MemberItems(tab.members));
        } else if (tab.kind == 6) {
            CString departments;
            // Tracks the first department within this tab, separately from the first tab, so that
            // each pane of this kind starts with its own "cur" entry.
            bool firstDept = true;
            for (const SelectExtDept& dept : tab.externalDepartments) {
                const CString id = EscapeJsonUnicode(dept.id);
                departments.AppendFormat(u"<li class=\"%s\" onclick=\"ExtDeptItemClick(this)\" ext_dept_id=\"%s\" "
                                         u"ext_tenement_id=\"%s\"><div class=\"div_name\">%s</div><button "
                                         u"class=\"button_add\" onclick=\"OnBtnAddExtDept(this)\" ext_dept_id=\"%s\" "
                                         u"ext_tenement_id=\"%s\"/></li>",
                                         firstDept ? u"li_ext_dept cur" : u"li_ext_dept", id, tenement,
                                         EscapeJsonUnicode(dept.name), id, tenement);
                firstDept = false;
            }
            panes.AppendFormat(u"<div class=\"div_tab_member\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_org\">%s</div>"
                               u"\t\t\t\t\t\t\t\t\t\t<div class=\"div_split\" onmousedown=\"OnSplitMouseDown(this)\">"
                               u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_member\" id=\"%s\">%s</div>"
                               u"\t\t\t\t\t\t\t\t\t</div>",
                               departments, tenement, MemberItems(tab.members));
        } else {
            CString members = MemberItems(tab.members);
            // The class differs by kind, while the items keep the same markup. A kind without a
            // case of its own still gets a pane, with an empty class, so heads and panes stay
            // equal in number.
            const char16_t* listClass = u"";
            switch (tab.kind) {
                case 1: listClass = u"ul_group_content"; break;
                case 2: listClass = u"ul_conv_content"; break;
                case 3: listClass = u"ul_friend_content"; break;
                case 5:
                    listClass = u"ul_local_contacts_content";
                    // Every field is escaped: only the items' own markup can hold the class.
                    members.Replace(kPositionClass, kNumberClass);
                    break;
                default: break;
            }
            panes.AppendFormat(u"<div class=\"div_tab_member\"><div class=\"div_member_normal\"><ul class=\"%s\">%s"
                               u"</ul></div></div>",
                               listClass, members);
        }
    }
}

// Writes one level of the tree, appending to out. The caller starts with layer 1, and every level
// below adds one. A node with children gives a row followed by a list holding the level beneath; a
// node without children gives just the row.
void MakeSelectOrgTree(const CString& tenementId, const std::vector<SelectDeptNode>& nodes, int layer, int treeFlag,
                       CString& out) {
    // As deep as the tree the directory built; one call per level.
    const CString tenement = EscapeJsonUnicode(tenementId);
    for (const SelectDeptNode& node : nodes) {
        if (!node.children.empty()) {
            CString children;
            // The children are built into their own text first, because they land inside the list
            // element that comes after this node's row in the same pattern.
            MakeSelectOrgTree(tenementId, node.children, layer + 1, treeFlag, children);
            out.AppendFormat(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"TreeItemClick(this)\" %s>"
                             u"\t\t\t\t\t\t\t\t\t\t<img src=\"img/st_black.png\"/><a href=\"javascript:void(0)\">%s</a>"
                             u"<button class=\"button_add\" onclick=\"OnBtnAddDept(this)\"/>\t\t\t\t\t\t\t\t\t</li>"
                             u"\t\t\t\t\t\t\t\t\t<ul show=\"%s\">%s</ul>",
                             layer, EscapeJsonUnicode(node.orgId), tenement,
                             layer == 1 && treeFlag == 0 ? u"style=\"display:none;\"" : u"",
                             EscapeJsonUnicode(node.name), JsString::Bool(layer < 2), children);
        } else {
            out.AppendFormat(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"TreeItemClick(this)\">"
                             u"<img src=\"img/st_black.png\"/>\t\t\t\t\t\t\t\t\t\t<a href=\"javascript:void(0)\">%s</a>"
                             u"<button class=\"button_add\" onclick=\"OnBtnAddDept(this)\"/>\t\t\t\t\t\t\t\t\t</li>",
                             layer, EscapeJsonUnicode(node.orgId), tenement, EscapeJsonUnicode(node.name));
        }
    }
}

// Writes picker rows that carry just the id; mobile, picture, name and position are empty texts.
// The row markup is the same as MakeOrgMemberList gives for full records, so a page can handle
// both kinds of row alike.
CString MakeSelectMemberList(const std::vector<CString>& ids) {
    CString out;
    for (const CString& id : ids) out.AppendFormat(kPickerItem, EscapeJsonUnicode(id), u"", u"", u"", u"");
    return out;
}

CString MakeOrgMemberList(const std::vector<SelectMemberItem>& members) { return MemberItems(members); }

CString MakeSearchMemberList(const std::vector<CString>& ids) {
    CString out;
    // Six empty values follow the id, one for each remaining placeholder in kSearchMemberItem. The
    // count must follow the pattern, since Format cannot check it.
    for (const CString& id : ids)
        out.AppendFormat(kSearchMemberItem, EscapeJsonUnicode(id), u"", u"", u"", u"", u"", u"");
    return out;
}

CString MakeSearchMemberItem(const SelectMemberItem& m) {
    CString out;
    // The tip fills the title attribute and the position fills the visible text, so the two may
    // differ. The order of the seven values must stay that of kSearchMemberItem.
    out.Format(kSearchMemberItem, EscapeJsonUnicode(m.id), EscapeJsonUnicode(m.mobile), ImageUrl(m.avatar.avatar.path),
               EscapeJsonUnicode(m.name), EscapeJsonUnicode(m.department), EscapeJsonUnicode(m.positionTip),
               EscapeJsonUnicode(m.position));
    // The kind is read from the raw id, not the escaped one. The swap touches this single item, so
    // rows of other kinds keep their position class.
    if (Utility::GetJidKind(m.id) == 9) out.Replace(kPositionClass, kNumberClass);
    return out;
}

// Members come first, then the numbers, whose items use the same pattern with another class.
CString MakeSelectedMemberList(const std::vector<SelectMemberItem>& members, const std::vector<SelectMemberItem>& numbers) {
    CString out;
    for (const SelectMemberItem& m : members) out += MemberItem(kSelectedItem, m);
    for (const SelectMemberItem& m : numbers) {
        CString item = MemberItem(kSelectedItem, m);
        // The class is swapped in the single item before it joins the list. A Replace on the whole
        // of out would also change the members added by the first loop.
        item.Replace(kPositionClass, kNumberClass);
        out += item;
    }
    return out;
}

CString MakeNoResultsText() {
    CString out;
    // The doubled percent sign is for Format, which writes it as one, so the page gets a width of
    // 100%.
    out.Format(u"<div style=\"width:100%%; text-align:center;\">%s</div>", PageText(u"noResults", u"SelectorCtx"));
    return out;
}

// ---- the information page and the conference record

namespace {

// Builds one detail row from its type. The value is what the page shows, while rawValue goes into
// the val attribute for the click handler. The tenement must arrive escaped, as it is placed
// without further treatment.
CString InfoLine(const InfoContactItem& line, const CString& tenement) {
    // Indexed by InfoContactItem::Type, so the order here must follow that enum: text, phone,
    // email, link, department. The first four patterns have three placeholders; the department's
    // has a fourth for the tenement id.
    static constexpr const char16_t* kLines[] = {
        u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">%s</div><div class=\"content\">%s"
        u"</div></div><i class=\"none\" val=\"%s\"></i></div></li>",
        u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">%s</div><div class=\"content\">%s"
        u"</div></div><i class=\"tel\" val=\"%s\" onclick=\"OnBtnPhone(this)\"></i></div></li>",
        u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">%s</div><div class=\"content\">%s"
        u"</div></div><i class=\"email\" val=\"%s\" onclick=\"OnBtnEmail(this)\"></i></div></li>",
        u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">%s</div><div class=\"content\">%s"
        u"</div></div><i class=\"url\" val=\"%s\" onclick=\"OnBtnUrl(this)\"></i></div></li>",
        u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">%s</div><div class=\"content\">%s"
        u"</div></div><i class=\"dept\" val=\"%s\" id=\"%s\" onmouseover=\"ShowFullDept(this)\" "
        u"onmouseout=\"HideFullDept(this)\"></i></div></li>",
    };
    CString out;
    // The range check guards the table index; a type outside 0 to 4 gives an empty text, which
    // adds nothing to the list. The tenement is passed for all types, and the patterns with three
    // placeholders leave it unused.
    if (line.type >= 0 && line.type <= 4)
        out.Format(kLines[line.type], EscapeJsonUnicode(line.label), EscapeJsonUnicode(line.value),
                   EscapeJsonUnicode(line.rawValue), tenement);
    return out;
}

}  // namespace

// Writes the personal lines first, then one block per company. Lines keep the order of the card's
// lists, so sorting has to be done before this call.
CString MakePersonDetailList(const InfoCard& card) {
    CString out;
    // A deleted person's card yields the notice alone; contact lines and companies are not looked
    // at, even if filled.
    if (card.kind == InfoCard::kDeletedPerson) {
        out.Format(u"<div class=\"userDeleted\">%s</div>", PageText(u"addFriendFail", u"InfoViewCtx"));
        return out;
    }
    CString personal;
    for (const InfoContactItem& line : card.person.contactItems)
        if (line.shown && line.type >= 0 && line.type <= 3) personal += InfoLine(line, CString());
    // The list element is written just when it has a line, so a card without personal details does
    // not show an empty block.
    if (!personal.IsEmpty()) out.Format(u"<ul class=\"firstUl\">%s</ul>", personal);
    for (const InfoCompanyBlock& company : card.person.companyBlocks) {
        // Escaped once and used for the avatar id, the tenement id and the rows of InfoLine, which
        // expects it in this form.
        const CString tenement = EscapeJsonUnicode(company.id);
        CString lines;
        for (const InfoContactItem& line : company.items) {
            if (!line.shown) continue;
            // The position flag is tested before the type, so such an item gets its own markup
            // whatever type it holds, followed by an empty row 15 pixels high as a gap.
            if (line.position)
                lines.AppendFormat(u"<li class=\"li_position\"><div class=\"container_position\"><div class=\"title\">"
                                   u"%s</div><div class=\"content_position\">%s</div></div></li><li><div "
                                   u"class=\"container\" style=\"height:15px\"></div></li>",
                                   EscapeJsonUnicode(line.label), EscapeJsonUnicode(line.value));
            else
                lines += InfoLine(line, tenement);
        }
        // Unlike the personal list, a company is written even when none of its lines is shown: its
        // name, logo and menu remain useful without them.
        out.AppendFormat(u"<div class=\"company\"><h3><img src=\"%s\" avatar_id=\"%s\"><div class=\"name\" "
                         u"oncontextmenu=\"ShowCompanyMenu(this)\">%s</div><span onclick=\"OnBtnFunItem(this)\" "
                         u"class=\"companyFunction\"></span><img class=\"mainTenement\" src=\"img/info/icon_major.png\" "
                         u"tene_id=\"%s\" /></h3><ul>%s</ul></div>",
                         ImageUrl(company.avatar.avatar.path), tenement, EscapeJsonUnicode(company.name), tenement, lines);
    }
    return out;
}

CString MakeGroupMemberList(const InfoCard& card) {
    CString out;
    for (const GroupMemberItem& member : card.group.members) out += MakeGroupMemberItem(member);
    // The add button comes last and appears for the group's owner even when add is 0; in a group
    // owned by someone else, add decides.
    if (card.kind == InfoCard::kOwnGroup || card.group.add)
        out += u"<a href=\"javascript:void(0)\" class=\"add\" onclick=\"OnBtnAddGroupMember()\"></a>";
    return out;
}

CString MakeConfRecordMemberList(const std::vector<ConfRecordListItem>& members) {
    CString out;
    for (const ConfRecordListItem& m : members)
        out.AppendFormat(u"<li class=\"%s\"><img class=\"cla_head\" src=\"%s\" onclick=\"OnBtnConfRecordMember(this)\"/>"
                         u"\t\t\t\t\t\t\t\t\t<div class=\"cla_name\">%s</div>\t\t\t\t\t\t\t\t\t<div class=\"cla_type\">%s"
                         u"</div></li>",
                         EscapeJsonUnicode(m.id), ImageUrl(m.avatar.avatar.path), EscapeJsonUnicode(m.name),
                         EscapeJsonUnicode(m.typeText));
    return out;
}

// ---- the dial pad and the call list

namespace {

constexpr const char16_t* kCallCtx = u"CallListWindowCtx";

// The missed-call text is a format holding the ring time.
CString MissedCallText(const CString& duration) {
    // The duration is escaped before it is filled in, because the finished text goes into the
    // markup without another pass.
    return FillText(PageText(u"missedCall", kCallCtx), {EscapeJsonUnicode(duration)});
}

// Gives the icon and wording for one row of the call list. The result is markup with its texts
// already escaped, so MakeCallRecordItem inserts it as it stands. An unknown call type gives an
// empty description, and the row is still written.
CString CallDescription(const CallRecordListItem& r) {
    CString out;
    switch (r.callType) {
        case 0:
            out.Format(u"<em class=\"call_in\"></em>%s %s", PageText(u"duration", kCallCtx), EscapeJsonUnicode(r.duration));
            break;
        case 1: {
            CString count;
            // Repeated missed calls show their number from two upward: a count of 3 adds "(3)",
            // while 1 leaves count empty. The other call types ignore it.
            if (r.count >= 2) count.Format(u"(%d)", r.count);
            out.Format(u"<em class=\"call_in_miss\"></em><span style=\"color:red;\">%s %s</span>", MissedCallText(r.duration),
                       count);
            break;
        }
        case 2:
            out.Format(u"<em class=\"call_out\"></em>%s %s", PageText(u"duration", kCallCtx), EscapeJsonUnicode(r.duration));
            break;
        case 3: out.Format(u"<em class=\"call_out_miss\"></em>%s", PageText(u"canceled", kCallCtx)); break;
        case 4: out.Format(u"<em class=\"call_in\"></em>%s", PageText(u"AnswerInOtherTerminal", kCallCtx)); break;
        case 5: out.Format(u"<em class=\"call_in\"></em>%s", PageText(u"qrn_call_reject", kCallCtx)); break;
        default: break;
    }
    return out;
}

}  // namespace

CString MakeCallRecordItem(const CallRecordListItem& r) {
    CString out;
    out.Format(u"<li class=\"%s\" member_id=\"%s\" call_number=\"%s\" oncontextmenu=\"showCallRecordMenu(this)\" "
               u"ondblclick=\"onDBClickCallRecordList(this)\" onclick=\"onClickCallRecordList(this)\">\t\t\t\t\t\t\t\t\t"
               u"<img src=\"%s\" class=\"headIcon\" onclick=\"onClickRecordHead(this)\">\t\t\t\t\t\t\t\t\t"
               u"<div class=\"name\">%s</div>\t\t\t\t\t\t\t\t\t<div class=\"time\">%s</div>\t\t\t\t\t\t\t\t\t"
               u"<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t\t</li>",
               EscapeJsonUnicode(r.classText), EscapeJsonUnicode(r.memberId), EscapeJsonUnicode(r.number),
               ImageUrl(r.avatarPath), EscapeJsonUnicode(r.name), EscapeJsonUnicode(r.time), CallDescription(r));
    return out;
}

CString MakeCallRecordList(const std::vector<CallRecordDay>& days) {
    // With no days at all the list is a picture. A day that has no records still gets its heading.
    if (days.empty()) return u"<img class=\"call_search_empty\" src=\"img/call/tips_nocall.png\"/>";
    CString out;
    for (const CallRecordDay& day : days) {
        out.AppendFormat(u"<div class=\"list_time\"><div class=\"list_line\"></div><span class=\"list_content\">%s"
                         u"</span></div>",
                         EscapeJsonUnicode(day.title));
        for (const CallRecordListItem& r : day.records) out += MakeCallRecordItem(r);
    }
    return out;
}

// Here the empty result has a text as well as a picture, and the text comes from the dial window's
// page texts, not from kCallCtx.
CString MakeCallSearchList(const std::vector<CallSearchListItem>& results) {
    CString out;
    if (results.empty()) {
        out.Format(u"<div class=\"div_search_empty\">%s</div><img class=\"call_search_empty\" "
                   u"src=\"img/call/tips_nosearch.png\"/>",
                   PageText(u"NoSearchItem", u"DialWindowCtx"));
        return out;
    }
    for (const CallSearchListItem& r : results)
        out.AppendFormat(u"<li class=\"%s\" oncontextmenu=\"showCallSearchMenu(this)\" "
                         u"ondblclick=\"onDBClickCallSearchList(this)\" onclick=\"onClickCallSearchList(this)\">"
                         u"\t\t\t\t\t\t\t\t\t<img src=\"%s\" class=\"headIcon\" onclick=\"onClickSearchHead(this)\">"
                         u"\t\t\t\t\t\t\t\t\t<div class=\"top\">                                    <div class=\"name\">"
                         u"%s</div>\t\t\t\t\t\t\t\t\t<div class=\"type\">&nbsp;%s</div>                                "
                         u"    </div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">%s</div>\t\t\t\t\t\t\t\t\t</li>",
                         EscapeJsonUnicode(r.classText), ImageUrl(r.avatarPath), EscapeJsonUnicode(r.name),
                         EscapeJsonUnicode(r.typeLabel), EscapeJsonUnicode(r.desc));
    return out;
}

// Lists the calls of one record, each with a title, a line of details and the number. Missed calls
// use the plain incoming icon here, where CallDescription uses a separate one, and are marked by
// red text.
CString MakeCallNumberList(const CallNumberRecord& record) {
    CString out;
    for (const CallNumberListItem& call : record.calls) {
        // Without namedTitle the title is the fixed net-call text, whatever name and number hold.
        // Otherwise the name is used, or the number when the name is empty.
        const CString titleText = !call.namedTitle     ? PageText(u"netCall", kCallCtx)
                                  : call.name.IsEmpty() ? EscapeJsonUnicode(call.number)
                                                        : EscapeJsonUnicode(call.name);
        const CString time = EscapeJsonUnicode(call.time);
        CString title, content;
        switch (call.callType) {
            // Types 0 and 2 share their details and differ in the icon chosen below. For type 2 at
            // "10:05" lasting "02:10", the line is the time, the duration label and "02:10", under
            // the outgoing icon.
            case 0:
            case 2:
                content.Format(u"%s %s %s", time, PageText(u"duration", kCallCtx), EscapeJsonUnicode(call.duration));
                break;
            case 1:
                content.Format(u"<span style=\"color:red;\">%s %s</span>", time, MissedCallText(call.duration));
                break;
            case 3: content.Format(u"%s %s", time, PageText(u"canceled", kCallCtx)); break;
            case 4: content = time; break;
            case 5: content.Format(u"%s %s", time, PageText(u"qrn_call_reject", kCallCtx)); break;
            default: break;
        }
        // Types 0, 1, 4 and 5 are incoming, 2 and 3 outgoing. An unknown type matches neither this
        // nor the switch, so its row has an empty title and empty details but keeps the number.
        if (call.callType == 0 || call.callType == 1 || call.callType == 4 || call.callType == 5)
            title.Format(u"<em class=\"call_in\"></em>%s", titleText);
        else if (call.callType == 2 || call.callType == 3)
            title.Format(u"<em class=\"call_out\"></em>%s", titleText);
        const CString number = EscapeJsonUnicode(call.number);
        out.AppendFormat(u"<div class=\"class_list\" number=\"%s\" ondblclick=\"OnBtnCallListNumber(this)\"><div "
                         u"class=\"class_title\">%s</div><div class=\"class_content\">%s</div><div "
                         u"class=\"class_function\" number=\"%s\" onclick=\"OnBtnCallListNumber(this)\"></div><span "
                         u"class=\"class_seperate\"></span></div>",
                         number, title, content, number);
    }
    return out;
}

// ---- the subscription search and the profile

CString MakeSubscribeItem(const SessionItem& account) {
    CString out;
    out.Format(u"<li class=\"%s\" ondblclick=\"OnDbClickSubscribe(this)\">\t\t\t\t\t\t\t\t\t\t<img src=\"%s\" "
               u"class=\"headIcon\">\t\t\t\t\t\t\t\t\t\t<div class=\"name\">%s</div>\t\t\t\t\t\t\t\t\t</li>",
               EscapeJsonUnicode(account.id), ImageUrl(account.avatarPath), EscapeJsonUnicode(account.name));
    return out;
}

CString MakeSubscribeList(const std::vector<SessionItem>& accounts) {
    CString out;
    for (const SessionItem& account : accounts) out += MakeSubscribeItem(account);
    // Every account gives at least its fixed markup, so an empty text here means the list had no
    // accounts.
    if (out.IsEmpty())
        out = u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div class=\"class_content\">" +
              PageText(u"emptyContent", u"SearchSubscribeViewCtx") + u"</div></div>";
    return out;
}

CString MakeGroupMemberItem(const GroupMemberItem& member) {
    CString out;
    out.Format(u"<a href=\"javascript:void(0)\" id=\"%s\" oncontextmenu=\"ShowGroupMemberMenu(this)\"><div "
               u"class=\"headbox\"><img onclick=\"OnClickGroupMember(this)\" src=\"%s\"></div><p class=\"textname\">%s"
               u"</p></a>",
               EscapeJsonUnicode(member.id), ImageUrl(member.avatar.avatar.path), EscapeJsonUnicode(member.name));
    return out;
}

// Builds the edit fields of each company. The tenement id is repeated on every field, next to its
// modifyType, so a single input can be traced to its company without its heading.
CString MakeCompanyItems(const std::vector<CompanyEditInfo>& companies) {
    CString out;
    for (const CompanyEditInfo& company : companies) {
        const CString tenement = EscapeJsonUnicode(company.tenementId);
        CString fields;
        for (const CompanyField& field : company.fields) {
            if (!field.shown) continue;
            fields.AppendFormat(u"<div class=\"class_company_item\" tenementId=\"%s\" modifyType=\"%s\" "
                                u"isRequired=\"%s\"><label>%s</label><input class=\"class_input\" type=\"text\" "
                                u"value=\"%s\"></div>",
                                tenement, EscapeJsonUnicode(field.modifyType), JsString::Bool(field.required),
                                EscapeJsonUnicode(field.label), EscapeJsonUnicode(field.value));
        }
        // The fields are collected before the heading is written, so a company whose fields are
        // all hidden leaves no heading behind.
        if (fields.IsEmpty()) continue;
        out.AppendFormat(u"<div class=\"class_company_title\"><img src=\"%s\"><span>%s</span></div>",
                         ImageUrl(company.logoPath), EscapeJsonUnicode(company.name));
        out += fields;
    }
    return out;
}

// ---- the emoticon manager, the themes and the task-bar list

CString MakeEmoticonTabBar(const std::vector<EmoticonTabItem>& tabs) {
    CString out;
    for (const EmoticonTabItem& tab : tabs) {
        if (FileExists(tab.iconPath))
            out.AppendFormat(u"<li><img src=\"%s\" tabid=\"%s\"></li>", ImageUrl(tab.iconPath),
                             EscapeJsonUnicode(tab.tabId));
        else
            out += u"<li></li>";
    }
    return out;
}

// Builds one tab's panel, which can also be made alone. While the tab is loading, the emoticons
// are not read and a loading box stands in for them; the tab id and the delete flag are written in
// either case.
CString MakeEmoticonPanel(const EmoticonTabItem& tab) {
    CString content;
    if (tab.loading) {
        content = u"<div class=\"class_loading\"></div>";
    } else {
        for (const EmoticonListEntry& e : tab.emoticons) {
            // An emoticon whose file is missing keeps its box, id and handlers at the same size,
            // just without a picture, so the grid does not shift. The file is looked up on disk
            // for each entry every time a panel is built.
            if (FileExists(e.path))
                content.AppendFormat(u"<div imgid=\"%s\" onclick=\"OnClickEmoticonItem(this)\" "
                                     u"oncontextmenu=\"ShowEmoticonMenu(this)\" style=\"width:%dpx;height:%dpx;\"><img "
                                     u"src=\"%s\" style=\"max-width:%dpx;max-height:%dpx;\" title=\"%s\"></div>",
                                     EscapeJsonUnicode(e.id), tab.itemWidth, tab.itemHeight, ImageUrl(e.path),
                                     tab.itemWidth, tab.itemHeight, EscapeJsonUnicode(e.title));
            else
                content.AppendFormat(u"<div imgid=\"%s\" onclick=\"OnClickEmoticonItem(this)\" "
                                     u"oncontextmenu=\"ShowEmoticonMenu(this)\" style=\"width:%dpx;height:%dpx;\"></div>",
                                     EscapeJsonUnicode(e.id), tab.itemWidth, tab.itemHeight);
        }
    }
    CString out;
    out.Format(u"<div class=\"class_tab_item\" enabledelete=\"%s\" tabid=\"%s\">%s</div>",
               JsString::Bool(tab.deletable), EscapeJsonUnicode(tab.tabId), content);
    return out;
}

CString MakeEmoticonPanels(const std::vector<EmoticonTabItem>& tabs) {
    CString out;
    for (const EmoticonTabItem& tab : tabs) out += MakeEmoticonPanel(tab);
    return out;
}

CString MakeThemeList(const std::vector<ThemeImageItem>& themes) {
    CString folder = GetAppPaths().programFolder;
    // The theme paths are relative to the program folder, so a separator is added unless one is
    // there: "C:\App" becomes "C:\App/", and "C:\App\" stays. The test for an empty folder comes
    // first because the index of the last character would otherwise be -1.
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'/' && folder[folder.GetLength() - 1] != u'\\')
        folder += u"/";
    CString out;
    for (const ThemeImageItem& theme : themes)
        out.AppendFormat(u"<img theme_id=\"%s\" src=\"%s\" onclick=\"OnBtnSetImgTheme(this)\" >",
                         EscapeJsonUnicode(theme.themeId), ImageUrl(folder + theme.imagePath));
    // The add tile follows the themes and is present even when there are none.
    return out + u"<img src=\"img/set/theme_add.png\" onclick=\"OnBtnAddImgTheme()\">";
}

CString MakeTaskbarList(const std::vector<TaskbarListItem>& windows) {
    CString out;
    int order = 0;
    for (const TaskbarListItem& w : windows) {
        CString icon;
        if (!w.iconPath.IsEmpty()) icon.Format(u"<img class=\"class_icon\" src=\"%s\">", ImageUrl(w.iconPath));
        // The order attribute is the window's index in the given list, counted from 0, so a click
        // can be matched to its entry for as long as that list keeps its order. The icon is
        // optional markup built above and goes in unescaped; an empty path leaves it out.
        out.AppendFormat(u"<div class=\"class_item\" order=\"%d\" onclick=\"OnClickListItem(this)\">\t\t\t\t\t\t\t\t\t\t"
                         u"<div class=\"class_image\"><img src=\"%s\"></div>\t\t\t\t\t\t\t\t\t\t<div "
                         u"class=\"class_name\">%s</div>%s\t\t\t\t\t\t\t\t\t  </div>",
                         order++, ImageUrl(w.previewPath), EscapeJsonUnicode(w.name), icon);
    }
    return out;
}

}  // namespace HtmlListBuilder
