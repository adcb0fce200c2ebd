#pragma once
// The main window's two small modal dialogs: the closing prompt (hide to the tray or exit, and "do not
// ask again") and the urgent notice of the organisation (title, two lines, a confirm button; it closes
// by itself after a minute). Both live for one modal run; their requests belong to the caller.
// User-interface thread only.
#include <functional>

#include "platform/soui/SHostDialog.h"

namespace SOUI {

// What the closing prompt is asked and answers.
struct ClosingPromptRequest {
    int currentChoice = 0;  // non-zero: exit is preselected
    int action = 0;         // out: 1 exit chosen at confirmation
    int remember = 0;       // out: 1 "do not ask again" checked at confirmation
    int scale = 100;
};

class MainViewClosingPromptBox : public SHostDialog {
public:
    // DoModal ends with 1 (confirmed: action and remember filled) or 2 (cancelled or closed; the request
    // is untouched).
    explicit MainViewClosingPromptBox(ClosingPromptRequest* request);
    ~MainViewClosingPromptBox() override;
    // The prompt being shown, null when none (tests play the user with it).
    static MainViewClosingPromptBox* Shown();

protected:
    bool _HandleEvent(EventArgs* evt) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Choose(bool exit);

    SWindow* m_radioHide = nullptr;
    SWindow* m_radioExit = nullptr;
    SWindow* m_checkTip = nullptr;
    ClosingPromptRequest* m_request;
};

// An urgent notice as its dialog shows it; `completion` runs once when the dialog has ended, with 0
// when it was confirmed and -1 otherwise.
struct UrgentNoticeRecord {
    SStringW noticeId;
    SStringW title;
    SStringW text1;
    SStringW text2;
    SStringW buttonText;  // empty keeps "OK"
    int scale = 100;
    std::function<void(int result)> completion;
};

class UrgentNoticeDlg : public SHostDialog {
public:
    static constexpr int kTimeoutMs = 60000;

    explicit UrgentNoticeDlg(UrgentNoticeRecord* record);
    ~UrgentNoticeDlg() override;
    // The notice being shown, null when none (tests play the user with it).
    static UrgentNoticeDlg* Shown();
    // Runs the dialog over `owner` and then its completion: the code the dialog ended with (1
    // confirmed, 2 closed by the user, the minute's timer or the owner).
    INT_PTR Run(HWND owner);
    const UrgentNoticeRecord& Record() const { return *m_record; }

protected:
    bool _HandleEvent(EventArgs* evt) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    UrgentNoticeRecord* m_record;
};

}  // namespace SOUI
