/*
 * Runs two small modal dialogs whose answers travel through a request or record that the caller
 * owns, so that object must outlive the modal run. On WM_INITDIALOG a dialog registers itself in a
 * file-wide pointer, fills its controls from the request and centres over its parent; its
 * destructor takes the registration back. Commands from named controls arrive in _HandleEvent,
 * which ends the run with IDOK or IDCANCEL. The notice adds a timer that cancels it, and its Run
 * passes the outcome on to the record's completion.
 */
#include "View/Main/SmallPrompts.h"

#include "View/Main/DialogSupport.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "platform/soui/Controls.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr UINT_PTR kNoticeTimer = 1555;
constexpr const char* kSmallPromptsTag = "SmallPrompts";
// Set at WM_INITDIALOG, not at construction, so a box that was built but never run does not show
// up here.
MainViewClosingPromptBox* g_shownPrompt = nullptr;
UrgentNoticeDlg* g_shownNotice = nullptr;

// The child of that name when it is of class T; a missing one is logged as the library does.
template <class T>
SWindow* FindChildOf(SHostWnd& host, const char16_t* name) {
    // A miss is only logged. The null goes back to the caller, so every use of the stored controls
    // tests the pointer first.
    T* child = host.FindChildByName2<T>(name);
    if (!child)
        KLOG_WARN(kSmallPromptsTag,
                  u"FindChildByName2 Failed, no window of class [%s] with name of [%s] was found within [%d] levels",
                  T::GetClassName(), name, -1);
    return child;
}

}  // namespace

// ---- the closing prompt

MainViewClosingPromptBox::MainViewClosingPromptBox(ClosingPromptRequest* request)
    : SHostDialog(u"layout:MainViewClosingPromptBox"), m_request(request) {}

MainViewClosingPromptBox::~MainViewClosingPromptBox() {
    // Another prompt may have taken the pointer over since; the test keeps this destructor from
    // clearing that one's entry.
    if (g_shownPrompt == this) g_shownPrompt = nullptr;
}

MainViewClosingPromptBox* MainViewClosingPromptBox::Shown() { return g_shownPrompt; }

bool MainViewClosingPromptBox::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                                    LRESULT& result) {
    result = 0;
    if (msg == WM_INITDIALOG) {
        g_shownPrompt = this;
        ApplyScale(*this, m_request->scale);
        SetProgramIcons(*this);
        m_radioHide = FindChildOf<SRadioBox>(*this, u"radioHide");
        m_radioExit = FindChildOf<SRadioBox>(*this, u"radioEixt");
        m_checkTip = FindChildOf<SCheckBox>(*this, u"checkTip");
        Choose(m_request->currentChoice != 0);
        CenterWindow(GetParent(hwnd));
        return true;
    }
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    if (msg == WM_CLOSE) {
        EndDialog(IDCANCEL);  // the window goes as the modal run ends
        return true;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

// Sets both buttons explicitly, so that they end up opposite whatever they showed before. Either
// may be missing from the layout.
void MainViewClosingPromptBox::Choose(bool exit) {
    if (m_radioExit) m_radioExit->SetCheck(exit);
    if (m_radioHide) m_radioHide->SetCheck(!exit);
}

bool MainViewClosingPromptBox::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD || !evt->Sender()) return SHostDialog::_HandleEvent(evt);
    const SStringW name = evt->Sender()->GetName();
    if (name == u"btnClose") {
        EndDialog(IDCANCEL);
    } else if (name == u"btnOk") {
        // The request is written on this path alone, and before the run ends. A missing radio or
        // check box counts as 0: hide, and ask again next time.
        m_request->action = m_radioExit && m_radioExit->IsChecked() ? 1 : 0;
        m_request->remember = m_checkTip && m_checkTip->IsChecked() ? 1 : 0;
        EndDialog(IDOK);
    } else if (name == u"btnCancel") {
        EndDialog(IDCANCEL);
    } else if (name == u"btnRadioHide" || name == u"radioHide") {
        // Two control names lead to the same choice; when the sender is not the radio itself,
        // Choose is what moves the mark.
        Choose(false);
    } else if (name == u"btnRadioEixt" || name == u"radioEixt") {
        Choose(true);
    } else {
        return SHostDialog::_HandleEvent(evt);
    }
    return true;
}

// ---- the urgent notice

UrgentNoticeDlg::UrgentNoticeDlg(UrgentNoticeRecord* record)
    : SHostDialog(u"layout:UrgentNoticeLayout"), m_record(record) {}

UrgentNoticeDlg::~UrgentNoticeDlg() {
    if (g_shownNotice == this) g_shownNotice = nullptr;
}

UrgentNoticeDlg* UrgentNoticeDlg::Shown() { return g_shownNotice; }

INT_PTR UrgentNoticeDlg::Run(HWND owner) {
    INT_PTR code = DoModal(owner);
    // the dialog is gone: what the completion does (another notice) runs outside its loop
    if (m_record->completion) {
        auto completion = std::move(m_record->completion);
        // The callback leaves the record before it is called, so a nested Run on the same record
        // cannot call it a second time. After the call no member is touched, only the local code.
        m_record->completion = nullptr;
        completion(code == IDOK ? 0 : -1);
    }
    return code;
}

bool UrgentNoticeDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    if (msg == WM_INITDIALOG) {
        g_shownNotice = this;
        ApplyScale(*this, m_record->scale);
        SetProgramIcons(*this);
        if (SWindow* title = FindChildByName(u"LblTitle")) title->SetWindowText(m_record->title);
        if (SWindow* text = FindChildByName(u"WndText")) text->SetWindowText(m_record->text1 + u"\n" + m_record->text2);
        if (SWindow* ok = FindChildByName(u"btnOk"); ok && !m_record->buttonText.IsEmpty())
            ok->SetWindowText(m_record->buttonText);
        SetTimer(hwnd, kNoticeTimer, kTimeoutMs, nullptr);
        CenterWindow(GetParent(hwnd));
        return true;
    }
    if (msg == WM_TIMER && wParam == kNoticeTimer) {
        // A window timer repeats until it is killed, so it is stopped before the run is ended.
        KillTimer(hwnd, kNoticeTimer);
        EndDialog(IDCANCEL);
        return true;
    }
    if (msg == WM_CLOSE) {
        EndDialog(IDCANCEL);
        return true;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool UrgentNoticeDlg::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() == EVT_CMD && evt->Sender() && evt->Sender()->GetName() == u"btnOk") {
        EndDialog(IDOK);
        return true;
    }
    return SHostDialog::_HandleEvent(evt);
}

}  // namespace SOUI
