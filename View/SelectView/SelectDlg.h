#pragma once
// The member picker's window: a modal dialog on the layout "SelectorWindowLayout" whose web view
// "WebHistoryMsg" shows the page of its mode ("groupselect", "confselect", "forwardselect",
// "memberselect", else "select", each with "_tw" and "_en"), bound as "select". It implements
// ISelectView for the picker's presenter: the records become the page's calls (lists built by the
// picker fragments, every outside text a JsString literal), and the page's events become the codes of
// ISelectView. It pages department members by 30 and search results by 20 itself and asks for the
// details of each page it sends. Close buttons, WM_CLOSE, Esc and the page's cancel end it with 2;
// CloseView does too, except in AddConferenceMembers. User-interface thread only.
#include <map>
#include <vector>

#include "Presenter/Select/ISelectView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CSelectDlg : public PageDialog<ISelectView> {
public:
    static const PageSpec kSpec;
    static constexpr int kOrgPageSize = 30;
    static constexpr int kSearchPageSize = 20;

    CSelectDlg();
    ~CSelectDlg() override;

    // The page file of a mode, without language and ".html".
    static const char16_t* PageFileOf(SelectMode mode);
    // A conference entry's type text: "0", "1", "2" as they are, anything else 3.
    static int EntryType(const SStringW& text);

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;

    // ISelectView
    void InitPage(const SelectInitData& data) override;
    int RunModal(HWND owner, SelectMode mode, int languageIndex, int dpiPercent) override;
    void Activate() override;
    void EndWithOk() override;
    void UpdateOrgMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override;
    void UpdateOrgMemberList(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override;
    void UpdateConvMembers(const std::vector<SelectMemberItem>& members) override;
    void InitSearchMembers(const std::vector<SelectMemberItem>& members) override;
    void UpdateSearchMembers(const std::vector<SelectMemberItem>& members) override;
    void UpdateMemberInfo(const SelectMemberItem& member) override;
    void UpdateMembersInfo(const std::vector<SelectMemberItem>& members) override;
    void UpdateAppointTime(int year, int month, int day, int hour, int minute, int second) override;
    void UpdateExtDeptMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) override;
    void AddExtItemMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) override;
    void AddTreeItemMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override;
    void ShowErrorToast(int toast) override;
    void ShowLoading(bool show) override;

    SelectMode Mode() const { return m_mode; }

protected:
    void OnCloseRequest() override;
    void OnInitialised() override;

private:
    void BuildEvents();
    // The next department page (the page's list element `list`), or the next search page.
    void OnOrgMemberShowMore(const SStringW& list);
    void OnSearchMemberScroll();
    // Runs `script`, the page call showing `ids`, after raising 12 or 16 with them (when there are any):
    // the details the presenter sends meanwhile join the call, so that the page takes the members and
    // their details in one evaluation and draws them once.
    void ShowPage(const CString& script, int code, std::vector<CString> ids);
    // A page call of members' details: into the page call being made, else run.
    void SendDetails(const CString& script);
    // {id, entry type} pairs of the page's two "*" lists; false when their counts differ or there is none.
    static bool ConfEntries(const SStringW& ids, const SStringW& types, std::vector<SelectConfEntry>& entries);
    SStringW Tr(const char16_t* key) const;

    SelectMode m_mode = SelectMode::CreateGroup;
    std::map<int, std::vector<CString>> m_orgPages;
    int m_orgPage = 0;
    std::map<int, std::vector<CString>> m_searchPages;
    int m_searchPage = 0;
    CString* m_details = nullptr;  // while ShowPage raises its event
};

}  // namespace SOUI
