#pragma once
// The one reply of an organisation request (Reply) or store request (Stored), moved out for the test, and
// a tree's rows as the store keeps them.
#include <utility>
#include <vector>

#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Org/IOrgProto.h"
#include "Module/Org/IOrgStorage.h"

template <class R>
struct Reply {
    bool done = false;
    R result;
    void On(AsyContext*, void* r) {
        result = std::move(*static_cast<R*>(r));
        done = true;
    }
    IOrgProto::ReplyFn Fn() { return IOrgProto::ReplyFn(this, &Reply::On); }
};

template <class R>
struct Stored {
    bool done = false;
    R result;
    void On(AsyContext*, R* r) {
        result = std::move(*r);
        done = true;
    }
    IOrgStorage::Callback<R> Fn() { return IOrgStorage::Callback<R>(this, &Stored::On); }
};

// The tenement, department and membership rows of a tree (members by their place in the department).
struct TreeRows {
    std::vector<TenementRecord> tenements;
    std::vector<DepartmentInfo> departments;
    std::vector<MemberInfo> members;

    explicit TreeRows(const OrgTree& tree) {
        for (const auto& t : tree) {
            tenements.push_back(*t);
            std::vector<DepartmentNode*> all;
            OrgBuilder::CollectDepartments(*t, all);
            for (DepartmentNode* d : all) {
                departments.push_back(*d);
                for (std::size_t i = 0; i < d->MemberIds.size(); ++i)
                    members.push_back({d->MemberIds[i], d->Id, static_cast<int>(i)});
            }
        }
    }
};
