// libFuzzer target: any byte string as one file of an organisation package (UTF-8 JSON), decoded as each
// of the four kinds and merged into a small tree: its departments as the department file of a tenement,
// its members as a member file. Beyond the sanitizers (no leak, no dangling node) it checks that a
// failed parse appends nothing, that rows come sorted by order, and that every department the merge
// reports added or updated is in the tree afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Org/Component/OrgCodec.h"
#include "base/StringHelper.h"

namespace {

const CString kDomain = u"kx.test";

template <class Rows>
void CheckSorted(const Rows& rows) {
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].OrderId > rows[i].OrderId) std::abort();
}

void Merge(const CString& text) {
    OrgTree tree;
    TenementRecord t1, t2;
    t1.Id = u"t1";
    t2.Id = u"t2";
    OrgBuilder::LoadTenements({t1, t2}, tree);
    DepartmentInfo d1{u"d1", u"one", CString(), u"1", u"t1", 0, 0};
    DepartmentInfo d2{u"d2", u"two", u"d1", u"1", u"t1", 0, 0};
    OrgBuilder::Load({d1, d2}, tree);

    std::vector<DepartmentInfo> departments;
    std::vector<CString> tenementIds;
    if (!OrgCodec::ParseDepartment(text, departments, tenementIds)) {
        if (!departments.empty() || !tenementIds.empty()) std::abort();
        return;
    }
    CheckSorted(departments);
    OrgChanges changes;
    OrgBuilder::Compare(changes.Departments, OrgBuilder::FindTenements(tenementIds, tree), departments);
    std::vector<DepartmentNode*> all;
    for (const auto& t : tree) OrgBuilder::CollectDepartments(*t, all);
    const std::unordered_set<DepartmentNode*> live(all.begin(), all.end());
    for (DepartmentNode* d : changes.Departments.Added)
        if (!live.count(d)) std::abort();
    for (DepartmentNode* d : changes.Departments.Updated)
        if (!live.count(d)) std::abort();

    std::vector<MemberInfo> members;
    std::vector<CString> departmentIds;
    if (OrgCodec::ParseMember(text, kDomain, members, departmentIds)) {
        CheckSorted(members);
        OrgBuilder::Compare(OrgBuilder::FindDepartments(departmentIds, tree), members);
    } else if (!members.empty() || !departmentIds.empty()) {
        std::abort();
    }
    OrgTree copy = OrgBuilder::CopyTree(tree);
    std::set<CString> ids;
    OrgBuilder::CollectMemberIds(copy, ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const CString text = StringHelper::Utf8ToCString(bytes.c_str());
    Merge(text);
    std::vector<VCard> cards;
    std::vector<CString> ids;
    if (!OrgCodec::ParseMainVCard(text, kDomain, cards, ids) && (!cards.empty() || !ids.empty())) std::abort();
    cards.clear();
    if (!OrgCodec::ParseChangedVCard(text, kDomain, cards) && !cards.empty()) std::abort();
    return 0;
}
