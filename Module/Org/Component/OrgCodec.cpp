/*
 * Decodes organisation files into rows and vCards through small readers that give a default for an
 * absent field. Each Parse function first parses the whole text and touches the caller's lists
 * only after that succeeded. Sorting covers only the rows the current file added, which lets one
 * list collect several files.
 */
#include "Module/Org/Component/OrgCodec.h"

#include <algorithm>

#include "base/Json16.h"
#include "base/Logger.h"
#include "common/Constants.h"

namespace OrgCodec {

namespace {

constexpr const char* kOrgCodecTag = "Org";

bool Parse(Json16::Document& doc, const CString& text) {
    if (const int error = Json16::Parse(doc, text)) {
        KLOG_ERROR(kOrgCodecTag, u"json parse fail:\u3000error = %d", error);
        return false;
    }
    return true;
}

// Tests IsObject before the lookup, so a file whose root is an array reads as having no members at
// all.
const Json16::Value* Member(const Json16::Value& object, const char16_t* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

CString String(const Json16::Value& object, const char16_t* name) {
    const Json16::Value* v = Member(object, name);
    return v ? Json16::GetString(*v) : CString();
}

// Only a JSON integer that fits an int is taken: 3 gives 3, while "3", 3.5 and an absent member
// give -1.
int Int(const Json16::Value& object, const char16_t* name) {
    const Json16::Value* v = Member(object, name);
    return v && v->IsInt() ? v->GetInt() : -1;
}

// The objects of an array member; nothing when it is absent or not an array.
template <class Each>
void ForEachObject(const Json16::Value& object, const char16_t* name, Each&& each) {
    const Json16::Value* v = Member(object, name);
    if (!v || !v->IsArray()) return;
    for (const Json16::Value& element : v->GetArray())
        if (element.IsObject()) each(element);
}

CString Jid(const Json16::Value& object, const CString& domain) { return String(object, u"u") + u"@" + domain; }

template <class Row>
void SortByOrder(std::vector<Row>& rows, std::size_t from) {
    // `from` is the list's size before the current file. With order values 5 | 2, -1, 2 and from =
    // 1 the result is 5 | -1, 2, 2, and the two rows of order 2 keep their file order.
    std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end(),
                     [](const Row& a, const Row& b) { return a.OrderId < b.OrderId; });
}

void AddShowMode(VCard& card, const CString& attrKey, const CString& tenementId, CString value) {
    card.Metas().push_back(VCardMeta{VCardField::kShowMode, tenementId, attrKey, std::move(value)});
}

void SetTenementAttr(VCard& card, const CString& key, const CString& tenementId, const CString& value) {
    // The earlier value goes first, so a tenement that occurs twice in a user's list ends with the
    // later entry's value.
    card.RemoveAttr(key, tenementId);
    card.AddAttr(key, tenementId, value);
}

VCard ReadUser(const Json16::Value& user, const CString& domain) {
    using namespace VCardField;
    VCard card;
    card.Id = Jid(user, domain);
    card.SetName(String(user, u"n"));
    card.SetEnglishName(String(user, u"en"));
    card.MainVersion = String(user, u"mV");
    card.SetAvatar(String(user, u"a"));
    card.SetGender(String(user, u"g"));
    card.SetFullPy(String(user, u"f"));
    card.SetShortPy(String(user, u"s"));
    card.SetSipAccount(String(user, u"sip"));
    card.SetMobile(String(user, u"m"));
    // The empty tenement id marks this mode as the user's own, unlike those below, which belong to
    // one tenement.
    AddShowMode(card, kMobile, CString(), String(user, u"mS"));
    card.SetStatus(String(user, u"st"));
    const Json16::Value* enabled = Member(user, u"ce");
    // An absent "ce" means enabled. When it is present, only a JSON true does; false, null and the
    // text "true" all store "false".
    card.SetClientEnabled(!enabled || enabled->IsTrue() ? u"true" : u"false");
    ForEachObject(user, u"t", [&](const Json16::Value& entry) {
        const CString tenementId = String(entry, u"id");
        SetTenementAttr(card, kOrgUnit, tenementId, String(entry, u"ou"));
        SetTenementAttr(card, kPosition, tenementId, String(entry, u"p"));
        AddShowMode(card, kPosition, tenementId, String(entry, u"pS"));
        SetTenementAttr(card, kExtTelephone, tenementId, String(entry, u"et"));
        AddShowMode(card, kExtTelephone, tenementId, String(entry, u"etS"));
    });
    return card;
}

void ReadUsers(const Json16::Value& root, const CString& domain, std::vector<VCard>& vcards) {
    ForEachObject(root, u"users", [&](const Json16::Value& user) { vcards.push_back(ReadUser(user, domain)); });
}

}  // namespace

bool ParseDepartment(const CString& text, std::vector<DepartmentInfo>& departments, std::vector<CString>& tenementIds) {
    Json16::Document doc;
    if (!Parse(doc, text)) return false;
    const CString tenementId = String(doc, u"tenementId");
    const std::size_t first = departments.size();
    ForEachObject(doc, u"departments", [&](const Json16::Value& d) {
        DepartmentInfo info;
        info.Id = String(d, u"id");
        info.ParentId = String(d, u"parentId");
        info.Name = String(d, u"name");
        info.OrderId = Int(d, u"order");
        info.Version = String(d, u"version");
        info.MemberCount = Int(d, u"memberCount");
        info.TenementId = tenementId;
        departments.push_back(std::move(info));
    });
    SortByOrder(departments, first);
    // Added also when the file has no departments, so the caller can still learn that this
    // tenement has none left.
    tenementIds.push_back(tenementId);
    return true;
}

bool ParseMember(const CString& text, const CString& domain, std::vector<MemberInfo>& members,
                 std::vector<CString>& departmentIds) {
    Json16::Document doc;
    if (!Parse(doc, text)) return false;
    const std::size_t first = members.size();
    ForEachObject(doc, u"departments", [&](const Json16::Value& d) {
        const CString departmentId = String(d, u"id");
        // Listed before its members are read, so an empty department is named too; OrgBuilder's
        // member Compare clears the list of each department it is given.
        departmentIds.push_back(departmentId);
        ForEachObject(d, u"members", [&](const Json16::Value& m) {
            members.push_back(MemberInfo{Jid(m, domain), departmentId, Int(m, u"o")});
        });
    });
    // Sorting across departments may mix their rows, yet each department's own members stay in
    // ascending order, which suits OrgBuilder's member Compare, as it appends them in row order.
    SortByOrder(members, first);
    return true;
}

bool ParseMainVCard(const CString& text, const CString& domain, std::vector<VCard>& vcards,
                    std::vector<CString>& departmentIds) {
    Json16::Document doc;
    if (!Parse(doc, text)) return false;
    // The ids are plain values, which ForEachObject would skip, so the array is walked directly.
    if (const Json16::Value* ids = Member(doc, u"departmentIds"); ids && ids->IsArray())
        for (const Json16::Value& id : ids->GetArray()) departmentIds.push_back(Json16::GetString(id));
    ReadUsers(doc, domain, vcards);
    return true;
}

bool ParseChangedVCard(const CString& text, const CString& domain, std::vector<VCard>& vcards) {
    Json16::Document doc;
    if (!Parse(doc, text)) return false;
    ReadUsers(doc, domain, vcards);
    return true;
}

}  // namespace OrgCodec
