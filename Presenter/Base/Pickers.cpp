#include "Presenter/Base/Pickers.h"

#include <algorithm>

#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Select/SelectPresenter.h"
#include "common/Utility/VizHelper.h"

namespace CommonCall {

namespace {
constexpr int kMaxFriendRequests = 50;
constexpr int kConferenceMaxMembers = 60;
}  // namespace

void OpenConferencePicker() {
    SelectMemberParam picker;
    picker.mode = 2;
    picker.pageOption = 0;
    picker.includeUsers = 1;
    picker.includeGroups = picker.includePublicAccounts = picker.includeVisitors = 0;
    picker.includeLocalContacts = 1;
    picker.useNodeTree = 0;
    picker.maxCount = kConferenceMaxMembers;
    const CString me = GetCurrentUserId();
    picker.ids = {me};
    picker.fixedIds = {me};
    picker.subject = GetMyName();
    SelectPresenter::ShowModal(nullptr, picker);
}

CString GetServerTimeStamp() {
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    CString stamp;
    stamp.Format(u"%04hd%02hd%02hd%02hd%02hd%02hd", static_cast<short>(now.year()), static_cast<short>(now.month()),
                 static_cast<short>(now.day()), static_cast<short>(0), static_cast<short>(now.hour()),
                 static_cast<short>(now.minute()));
    return stamp;
}

bool IsFriend(const CString& userId) {
    ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>();
    return friends && friends->IsFriend(userId);
}

void GetFriendApplyItems(std::vector<FriendApplyItem>& items) {
    ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>();
    std::vector<BFrdRecord> records;
    if (friends) friends->GetApplyRecords(0, kMaxFriendRequests, records);
    if (records.size() > static_cast<std::size_t>(kMaxFriendRequests)) records.resize(kMaxFriendRequests);
    for (const BFrdRecord& record : records) {
        FriendApplyItem item;
        item.id = record.Id;
        item.kind = 1;
        item.state = record.State;
        item.time = record.Time;
        item.flag = 1;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const FriendApplyItem& a, const FriendApplyItem& b) { return a.time > b.time; });
}

}  // namespace CommonCall
