#pragma once
// A main window that records what its presenter asks of it, one line per operation ("Show 1",
// "ShowResultTips 6", "ShowUrgentNotice n1", ...), and lets the test play the user through the view's
// signals. Its prompts answer at once: the closing prompt with `promptAnswer`, the urgent notice stays
// open until the test or the presenter ends it. Registered for IMainView by Register().
#include <optional>
#include <string>
#include <vector>

#include "Presenter/Main/IMainView.h"

class RecordingMainView : public IMainView {
public:
    static RecordingMainView* last;  // the newest one made
    // Puts it in the view registry for IMainView.
    static void Register();

    RecordingMainView();
    ~RecordingMainView() override;

    std::vector<std::string> calls;
    // What ShowClosingPrompt answers (emitted as ClosingPromptClosed).
    MainViewEvent::ClosingPromptResult promptAnswer;
    // The notice shown and not yet ended, and every notice shown.
    std::optional<UrgentNoticeView> openNotice;
    std::vector<UrgentNoticeView> notices;
    HotKeySettings hotKeys;
    bool visible = false;
    bool released = false;
    // While true, CreateView raises MainViewInitialized (the login runs inside).
    bool initializeOnCreate = true;
    int strokeWordResult = 1;

    bool Saw(const std::string& call) const;
    // Ends the open notice as the dialog would (0 confirmed, -1 otherwise): UrgentNoticeConfirmed when
    // confirmed, then UrgentNoticeClosed.
    void EndNotice(int result);

    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override;
    void SetTheme(const ThemeImage&, int) override {}
    void ShowMainTab(int tab) override;
    void Show(bool show) override;
    void ToggleShow() override { Show(!visible); }
    void SetLanguage(int languageIndex) override;
    void InitDocking(const MainWindowSettings& settings) override;
    void SetTopMost(bool topMost) override;
    void InitCloudSearch(const CString& url) override;
    void InitMainTabAppUrl(const CString& tabId, const CString& url) override;
    HWND GetHwnd() override { return nullptr; }
    void ShowClosingPrompt(int currentChoice) override;
    void ShowNeedUpdate() override;
    void ShowLoginConflict(int) override;
    void ShowLogoutNotice(const LogoutNotice& notice) override;
    void ShowStrokeCallConflict() override;
    void ShowMessage(const CString& text) override;
    void ShowCacheTooLarge() override;
    void AskLeaveConf(const CString& first, const CString& second) override;
    void ShowToastTips(const CString& text) override;
    void ShowResultTips(int code) override;
    void ShowNetworkBroken() override;
    void ShowUpdatingOrgTip() override;
    void ExeCallback(const CString& callbackId, const CString& result) override;
    void RegisterHotKeys(const HotKeySettings& keys) override;
    int SetStrokeWord(bool enable) override;
    void ScheduleWindowScan() override;
    void UpdateMainTitleInfo() override;
    void ShowUrgentNotice(const UrgentNoticeView& notice) override;
    bool IsUrgentNoticeOpen() override { return openNotice.has_value(); }
    void CloseUrgentNotice(const CString& noticeId) override;
    void EndUrgentNotice() override;

private:
    void Record(std::string line) { calls.push_back(std::move(line)); }
};
