#pragma once
// The settings window: the page "set" (set.html, set_tw.html, set_en.html) in the web view
// "WebHistoryMsg" on the layout "SysSettingWindowLayout". It implements ISetView for the settings
// presenter: InitSetInfo becomes one JSON object (a JSON writer's) in a JsString literal, and the page's
// events become the codes of ISetView. The window itself edits the global hot keys (HotKeyManager, the
// main window's registrations) and marks a conflict on the page, asks the confirmations, the language
// question and the folder and picture choosers from a 1 ms timer after the page's event, and shows the
// jobs' progress box. The frame "terminate_iframe" (the terminal manager, a server page) is trusted for
// its origin and may ask for the environment, and raise nothing else. User-interface thread only; the
// object goes a moment after its window.
#include "Presenter/Set/ISetView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CSetDlg : public PageWindow<ISetView> {
public:
    static const PageSpec kSpec;
    static constexpr const char16_t* kTerminateFrame = u"terminate_iframe";
    // Timers of what opens after a page event.
    enum Timer : UINT_PTR {
        kLanguageTimer = 1511,
        kSavePathTimer = 1532,
        kCloseTimer = 1566,
        kPictureTimer = 1567,
        kConfirmTimer = 1568,
    };
    // Codes of the progress box (its own, not the window's events): clearing, which cannot be stopped
    // halfway and has no Cancel; the problem check, whose Cancel raises kCheckProblemCancelled.
    static constexpr int kClearBox = 1;
    static constexpr int kCheckBox = 2;

    CSetDlg();
    ~CSetDlg() override;

    // ISetView
    void InitSetInfo(SetInfo info) override;
    void ShowSetTips(int code) override;
    void ActiveWindow() override;
    void InitAboutUs(const CString& url) override;
    void ShowCallTips(int code) override;
    void ShowClearProgress(int state, double progress) override;
    void ShowCheckProgress(int state, double progress) override;
    void ShowSetMessageBox(const SetMessageBox& box) override;
    HWND GetHwnd() override { return m_hWnd; }
    void UpdateTerminateManager(const CString& url) override;
    void CloseVideo() override;
    void InitThemeList(const std::vector<ThemeImage>& themes) override;
    void InitCacheSize(std::uint64_t size) override;

    // A hot key of the four (3001 to 3004) changed to `text` on the page: registered anew for the main
    // window, its conflict marked, the text handed on (event 3). An incomplete text means none.
    void ModifyHotKey(int id, const CString& text);
    // The four defaults, shown, registered and handed on; Enter sends again.
    void RestoreHotKeys();
    // The language chosen on the page and not yet confirmed.
    const CString& ChosenLanguage() const { return m_chosenLanguage; }

protected:
    void OnCloseRequest() override { RaiseEvent(kClose, nullptr); }
    void OnProgressCancelled(int code, const CString& id) override;

private:
    void BuildEvents();
    void AskLanguage();
    void AnswerEnvironment(const SStringW& callbackId);
    void ShowProgress(int code, const char16_t* textKey, int state, double progress, bool cancellable);
    SStringW Tr(const char16_t* key) const;

    CString m_language;
    CString m_version;
    CString m_chosenLanguage;
};

}  // namespace SOUI
