#pragma once
// The dial pad: the page "callPhone" (callphone.html, _tw, _en) in the web view "WebHistoryMsg" on the
// layout "DialWindowLayout". It implements ICallPhoneView for CallPhonePresenter: the lists go to the
// page as the escaped fragments of the list builders in JsString literals; the page's requests become
// the view's event codes; a right click on a row opens its menu (from a 1 ms timer) and the chosen entry
// goes back as event 6. User-interface thread only; the object goes a moment after its window.
#include "Presenter/CallPhone/ICallPhoneView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CCallPhoneDlg : public PageWindow<ICallPhoneView> {
public:
    static const PageSpec kSpec;
    static constexpr UINT_PTR kMenuTimer = 1570;

    CCallPhoneDlg();
    ~CCallPhoneDlg() override;

    // ICallPhoneView
    void InitCallList(const std::vector<CallRecordDay>& groups) override;
    void UpdateCallRecord(const CString& key, const CallRecordListItem& record) override;
    void InitSearchList(const std::vector<CallRecordItem>& items) override;
    void CloseCallSearch() override;
    void ShowToast(int code) override;
    void Activate() override;

    // The menu of a row: its entries by the target (a person's, or a call record's without one).
    static SStringW MenuXml(const CallMenuTarget& target);
    static CString ToastText(int code);
    // A menu entry as the menu's WM_COMMAND brings it.
    void OnMenuCommand(int command);
    const CallMenuTarget& MenuTarget() const { return m_menuTarget; }

protected:
    void OnCloseRequest() override;
    void OnInitialised() override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    void AskMenu(const CString& userId, const CString& recordKey);

    CallMenuTarget m_menuTarget;
};

}  // namespace SOUI
