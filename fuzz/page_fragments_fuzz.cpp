// The list fragments and the page's ids: every input is taken as UTF-8 fields separated by NUL bytes (a
// text, an id, a path, a keyword), put into every field of the fragment builders' records, and as an
// element key and an id list that a page sends back. Besides crashes it stops when a fragment holds a
// character that would end the single-quoted string of its page call or the script line (a quote, a
// backslash other than a "\uXXXX" escape's, CR, LF, U+2028, U+2029), when a key made of ids does not read back as those ids, or when a
// split list holds an empty part before its last.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Presenter/Base/MessageFragments.h"
#include "base/StringHelper.h"
#include "common/Utility/PageFragments.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// A backslash only as the start of a "\uXXXX" escape.
void CheckCallSafe(const CString& fragment) {
    const std::u16string_view f = fragment.View();
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char16_t c = f[i];
        Check(c != u'\'' && c != u'\r' && c != u'\n' && c != 0x2028 && c != 0x2029);
        if (c == u'\\') {
            Check(i + 5 < f.size() && f[i + 1] == u'u' && IsHex(f[i + 2]) && IsHex(f[i + 3]) && IsHex(f[i + 4]) &&
                  IsHex(f[i + 5]));
            i += 5;
        }
    }
}

ImItem Item(std::initializer_list<ImItem::Fields::value_type> fields) { return ImItem(fields); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::vector<CString> fields;
    std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        fields.push_back(StringHelper::Utf8ToCString(input.substr(start, end - start).c_str()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    fields.resize(4);
    const CString &t = fields[0], &id = fields[1], &path = fields[2], &keyword = fields[3];

    // the page's ids
    for (int kind = 0; kind <= 3; ++kind) {
        const CString key = HtmlListBuilder::MakeHistoryTabKey(kind, id, t);
        int parsed = -1;
        CString first, second;
        Check(HtmlListBuilder::ParseHistoryTabKey(key, parsed, first, second));
        Check(parsed == kind);
        if (kind != 2) Check(first == id);
        // an image key splits at its first separator: ids holding "---" or ending in "-" are ambiguous
        else if (id.Find(u"---") < 0 && (id.IsEmpty() || id[id.GetLength() - 1] != u'-')) Check(first == id && second == t);
    }
    int kind = 0;
    CString first, second;
    HtmlListBuilder::ParseHistoryTabKey(t, kind, first, second);
    std::vector<CString> parts;
    HtmlListBuilder::SplitString(t, u"*", parts);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) Check(!parts[i].IsEmpty());

    // the fragments
    using namespace HtmlListBuilder;
    TwoStringRecord avatar;
    avatar.avatar.path = path;
    const SelectMemberItem member{id, t, avatar, t, t, t, t};
    CString heads, panes;
    MakeSelectLeftTabs({{0, avatar, id, t, 0, {{id, t, {{id, t, {}}}}}, {member}, {}},
                        {6, avatar, id, t, 0, {}, {member}, {{id, t}}},
                        {5, avatar, id, t, 0, {}, {member}, {}}},
                       heads, panes);
    CheckCallSafe(heads);
    CheckCallSafe(panes);
    CheckCallSafe(MakeSearchMemberItem(member) + MakeSelectedMemberList({member}, {member}));
    auto line = [&](int type, int position) {
        InfoContactItem item;
        item.type = type;
        item.label = item.value = item.rawValue = t;
        item.position = position;
        return item;
    };
    InfoCard info;
    info.person.contactItems = {line(1, 0)};
    info.person.companyBlocks = {{avatar, t, id, {line(0, 1), line(4, 0)}}};
    info.group.members = {{id, avatar, t}};
    info.group.add = 1;
    CheckCallSafe(MakePersonDetailList(info) + MakeGroupMemberList(info) + MakeConfRecordMemberList({{id, avatar, t, t}}));
    ConfViewMember seat{id, id, avatar, t, 2, 1, t, true, true, true, true, true};
    CheckCallSafe(MakeConfMemberList({true, true, true, {seat}}, 1));
    std::vector<CallRecordListItem> calls;
    std::vector<CallNumberListItem> numbers;
    for (int type = 0; type <= 5; ++type) {
        calls.push_back({id, id, path, t, t, t, id, type, 3});
        numbers.push_back({id, t, t, t, type, type % 2});
    }
    CheckCallSafe(MakeCallRecordList({{t, calls}}) + MakeCallSearchList({{id, path, t, t, t}}) +
                  MakeCallNumberList({path, t, numbers}));
    CheckCallSafe(MakeSubscribeList({{id, path, t}}) + MakeCompanyItems({{path, t, id, {{t, t, t, 1, 1}}}}));
    const EmoticonTabItem tab{id, 40, 40, false, true, path, {{id, path, t}}};
    CheckCallSafe(MakeEmoticonTabBar({tab}) + MakeEmoticonPanels({tab}) + MakeThemeList({{id, t, path}}) +
                  MakeTaskbarList({{0, t, path, path}}));

    const std::vector<ImItem> content = {
        Item({{u"Type", u"Text"}, {u"Text", t}}),
        Item({{u"Type", u"Image"}, {u"Path", path}, {u"Id", id}}),
        Item({{u"Type", u"File"}, {u"Icon", t}, {u"Name", t}, {u"Size", t}, {u"ExpireTime", t}, {u"State", t}}),
        Item({{u"Type", u"Voice"}, {u"VoiceLength", t}, {u"State", t}}),
        Item({{u"Type", u"Smiley"}, {u"Path", path}, {u"Id", id}}),
        Item({{u"Type", u"Tips"}, {u"Text", t}}),
        Item({{u"Type", u"News"}, {u"Title", t}}),
        Item({{u"Type", u"Function"}, {u"Name", t}, {u"Title", t}}),
        Item({{u"Type", u"shortvideo"}, {u"previewpath", path}}),
        Item({{u"Type", u"Emoticon"}, {u"Path", path}}),
    };
    const HistoryItem message{id, t, 0, t, t, {}, content, 1};
    const HistoryFileItem file{id, id, t, t, 5000000000LL, 0, 2, t, {content[2]}};
    const HistoryLists lists =
        MakeHistoryLists({{}, {message}, {1, {{t, {{id, id, path}}}}}, {1, {file}}});
    CheckCallSafe(lists.messages + lists.images + lists.files + MakeHistorySearchList({keyword, {message}}));
    const ManagerItem managed{id, 0, avatar, t, t, content};
    CheckCallSafe(MakeImMgrList({keyword, {managed}}) + MakeMultiSelectList({1, 1, {{id, 1, avatar, t, content}}}));
    return 0;
}
