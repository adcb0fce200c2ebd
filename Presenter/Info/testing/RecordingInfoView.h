/*
 * Stands in for the real info window, so a test can check what a presenter asked of it. Each
 * overridden operation becomes one line through Record, made of the operation's name and its short
 * arguments. The constructor enters the view in the static list behind Made and the destructor
 * takes it out. That list outlives a single test, so views left undeleted show up in the next one.
 */
#pragma once
// The info window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations recorded
// as lines, the card of InitInfo kept whole.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Info/IInfoView.h"

class RecordingInfoView : public RecordingView<IInfoView> {
public:
    // The views made so far (through the registry: RegisterView<IInfoView, RecordingInfoView>), oldest
    // first. Presenters never delete their views: the test does, with DeleteMade.
    static std::vector<RecordingInfoView*>& Made();
    // Pointers taken from Made earlier dangle after this call, so read their lines and cards
    // first.
    static void DeleteMade();
    RecordingInfoView();
    ~RecordingInfoView() override;

    // One copy per InitInfo call, the latest at the back; the recorded line holds only the kind.
    std::vector<InfoCard> cards;

    void ReloadPage() override { Record("ReloadPage"); }
    void Activate(const int& show) override { Record("Activate " + std::to_string(show)); }
    void InitInfo(const InfoCard& card) override;
    void InitCompanyEditInfo(const std::vector<CompanyEditInfo>& companies) override;
    void UpdatePersonalAvatar(const CString& path) override { Record("UpdatePersonalAvatar " + Text(path)); }
    void UpdateTenementAvatar(const CString& tenementId, const CString& path) override {
        Record("UpdateTenementAvatar " + Text(tenementId) + " " + Text(path));
    }
    // Only the id and flag are recorded: id u1 with flag 1 gives "UpdateGroupMember u1 1".
    void UpdateGroupMember(const GroupMemberItem& member, int ownerFlag) override {
        Record("UpdateGroupMember " + Text(member.id) + " " + std::to_string(ownerFlag));
    }
    void UpdateFullDeptInfo(const CString& tenementId, const CString& text) override {
        Record("UpdateFullDeptInfo " + Text(tenementId) + " " + Text(text));
    }
    void UpdatePublicExtInfoUrl(const CString& url) override { Record("UpdatePublicExtInfoUrl " + Text(url)); }
    void ShowStep1Result(int code, const CString& mobile) override { Record("ShowStep1Result " + std::to_string(code) + " " + Text(mobile)); }
    void ShowStep2Result(int code, const CString& number) override { Record("ShowStep2Result " + std::to_string(code) + " " + Text(number)); }
    void ShowSendCodeResult(int code) override { Record("ShowSendCodeResult " + std::to_string(code)); }
    void ShowResultTips(int code) override { Record("ShowResultTips " + std::to_string(code)); }
    void ShowMemberMenu(const MemberMenuRequest& request) override { Record("ShowMemberMenu " + Text(request.memberKey)); }
    void ShowLoading(bool show) override { Record(std::string("ShowLoading ") + (show ? "1" : "0")); }
};
