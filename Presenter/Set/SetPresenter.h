#pragma once
// The settings window's presenter, one for the process (Show makes it or brings its window forward):
// reads the user's settings from the per-user "config.ini" and "publicConfig.ini" into one SetInfo for
// the page, writes back each change, applies what takes effect at once (top-most main window,
// notification mode, devices, font size, send key, theme, language: a sign-out follows), opens the pages
// reached from the settings, and runs the maintenance jobs: the cache's size, clearing the local records
// or the cache (both end with a sign-out), and the problem check (the logs packed and uploaded).
//
// It goes with its window's close event and with the user's sign-out. Everything runs on the
// user-interface thread except the jobs' file work (logical thread 4, the packing on a temporary thread),
// which reaches the presenter only through reports posted back, each checked against the live-presenter
// set.
#include <cstdint>
#include <functional>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "Presenter/Set/ISetView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_Call;
class ICtrl_ExternalService;
class ICtrl_Notify;
class ICtrl_Update;
class ICtrl_UserSession;
class IConfigCtrl;
class IFileCtrl;
class ITrdDispatch;
class ThemePresenter;
struct CallInfo;
struct FileInfo;
struct FileResult;

class SetPresenter {
public:
    // Settings of the per-user file (the hot keys: HotKeyManager::kSystemHotKeys).
    static constexpr const char16_t* kAutoLogin = u"User_Profile.AutoLogin";
    static constexpr const char16_t* kRememberPsd = u"User_Profile.RememberPsd";
    static constexpr const char16_t* kTopMost = u"User_Profile.TopMost";
    static constexpr const char16_t* kPlayImSound = u"User_Profile.PlayImSound";
    static constexpr const char16_t* kStrokeWord = u"User_Profile.StrokeWord";
    static constexpr const char16_t* kFontSize = u"Font_Style.Size";
    static constexpr const char16_t* kEnterAction = u"User_Profile.EnterAction";
    static constexpr const char16_t* kAlwaysCloseAll = u"User_Profile.AlwaysCloseAll";
    static constexpr const char16_t* kCloseAction = u"User_Profile.CloseAction";
    static constexpr const char16_t* kAutoAwayTime = u"User_Profile.AutoAwayTime";
    static constexpr const char16_t* kSavePath = u"User_Profile.DefaultFileSavePath";
    static constexpr const char16_t* kAudioInput = u"User_Profile.AudioInputDevice";
    static constexpr const char16_t* kAudioOutput = u"User_Profile.AudioOutputDevice";
    static constexpr const char16_t* kVideoDevice = u"User_Profile.VideoDevice";
    // Of "publicConfig.ini".
    static constexpr const char16_t* kLanguage = u"AppInfo.Language";
    static constexpr const char16_t* kCallAssistant = u"AppInfo.CallAssistant";
    // Server properties.
    static constexpr const char16_t* kAboutUsKey = u"client.aboutUs.url";
    static constexpr const char16_t* kIdentifyKey = u"client.oauth.userIdentify";
    static constexpr const char16_t* kLogUrlKey = u"client.log.bakbox.upload.url";
    // The in-client browser pages it opens.
    static constexpr const char16_t* kForgetPasswordPage = u"SET_FORGET_PSW";
    static constexpr const char16_t* kHelpPage = u"SET";
    // The progress a clearing job's file deletion starts at, and the step between two reports.
    static constexpr double kDeleteStart = 0.4;
    static constexpr double kReportStep = 0.05;

    // Brings the open settings forward, or opens them.
    static void Show();
    // The open settings' presenter, or null.
    static SetPresenter* Instance();
    // Deletes the open settings (and their window).
    static void Close();

    // The record the page shows, from the settings files and the controllers.
    static SetInfo ReadSetInfo();

    // ---- the file work of the clearing jobs (any thread; shared with the tests and the benchmark)
    struct DeleteRun {
        int total = 0;        // files of the run
        int counter = 0;      // files deleted so far
        double last = 0.0;    // the progress of the file before; each run starts at 0
        double start = kDeleteStart;
        // Called with each progress that moved on by more than kReportStep.
        std::function<void(double progress)> report;
    };
    // Deletes the folder's files and subfolders, then the folder. Links are removed, never followed;
    // files that cannot be deleted stay.
    static void DeleteFolderWithProgress(const CString& folder, DeleteRun& run);
    // The cached folders the clearing jobs empty, in their order: the image cache, the received files,
    // the voice and the video caches. Only those inside the user's data folder.
    static std::vector<CString> CacheFolders();
    // The files below the folders (links count as files; none followed).
    static int CountFiles(const std::vector<CString>& folders);

    // A job's report on the user-interface thread: clearing (ShowClearProgress) or the problem check.
    static void Report(SetPresenter& presenter, bool clear, int state, double progress);

    ~SetPresenter();
    ISetView* GetView() const { return m_view; }
    // The id of the log archive being uploaded; empty when none.
    const CString& UploadingLog() const { return m_logUploadId; }

private:
    SetPresenter();

    void OnViewReady();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnVersionChanged(const struct VersionInfo* info);
    void OnCallEvent(const CallInfo& call);

    void LoadSettings();
    void ApplySystemSetting(const SystemSetting& setting);
    void ApplyHotKeySetting(const HotKeySetting& setting);
    void ChangeLanguage(const CString& language);
    void OpenResetPasswordPage();
    void RequestTerminateManagerPage();
    void OpenHelpPage();
    void OpenLoginLink();
    void OpenSavePath();
    void ApplyDevices(const MediaDevices* all, const char16_t* key, const CString* value);
    void ApplyTheme(const ThemeChoice& choice);
    void SendThemeList();

    void OnAboutUs(AsyContext* context, void* reply);
    void OnResetPasswordIdentify(AsyContext* context, void* reply);
    void OnTerminateManagerIdentify(AsyContext* context, void* reply);
    void OnHelpLink(AsyContext* context, void* reply);
    void OnLoginLink(AsyContext* context, void* reply);
    void OnUpdateTimer(AsyContext* context, struct TimerTick* tick);
    void OnExitTimer(AsyContext* context, struct TimerTick* tick);

    // ---- the maintenance jobs
    void StartCacheSize();
    void HandleConfirmDeleteRecord();
    void DoneClearUnreadIms(AsyContext* context, struct TimerTick* tick);
    // The stored messages are gone (`owner`: the presenter's live id).
    static void OnClearImMessages(int owner);
    void HandleConfirmClearCache();
    void StartClearCacheFolders();
    void HandleConfirmCheckProblem();
    void OnLogUploadUrl(AsyContext* context, void* reply);
    void OnLogsPacked(const CString& archive);
    void OnUploadProgress(FileInfo* file);
    void OnLogUploaded(AsyContext* context, FileResult* result);
    // The user cancelled the problem check's box: it stops at its next step (the upload is cancelled),
    // reports nothing more, and leaves no archive.
    void CancelCheckProblem();
    // The reports of the jobs (thread 2).
    void ReportClearState(int state, double progress);
    void ReportCheckState(int state, double progress);

    ISetView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Notify* m_notify = nullptr;
    ICtrl_Update* m_update = nullptr;
    ICtrl_ExternalService* m_external = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IConfigCtrl* m_config = nullptr;
    IFileCtrl* m_files = nullptr;
    ICtrl_Call* m_calls = nullptr;
    ThemePresenter* m_theme = nullptr;
    OwnedTimer m_updateTimer;
    OwnedTimer m_exitTimer;
    OwnedTimer m_clearTimer;
    CString m_logUploadId;
    CString m_logUrl;
    CString m_logArchive;
    bool m_checkCancelled = false;
};
