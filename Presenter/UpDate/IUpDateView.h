#pragma once
// The update window as its presenter sees it: a modal page dialog over the page "update"
// (View/UpDate/UpDateDlg). CreateView only keeps the language and the scale; DoModal makes the dialog and
// returns when it has ended. The page's events come as EventSignal codes (UpDateEvent) without argument;
// ReadySignal and SecondSignal as IPageView describes.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

namespace UpDateEvent {
constexpr int kPageLoaded = 0;  // "OnPageLoaded"
constexpr int kClose = 1;       // "OnBtnClose", WM_CLOSE, Esc
constexpr int kUpdate = 3;      // "OnBtnUpdate": download
constexpr int kSetup = 4;       // "OnBtnSetup": install
}  // namespace UpDateEvent

// What the page shows of the versions.
struct UpdateViewInfo {
    static constexpr int kStatusNewer = 1;
    static constexpr int kStatusLatest = 2;

    int status = kStatusLatest;
    int force = 0;
    int hasNew = 0;
    CString currentVersion;
    CString newVersion;
    CString reserved1;
    CString reserved2;
    std::vector<CString> versionLog;  // only with a newer version
};

class IUpDateView : public IPageView {
public:
    // The versions and the change log: "InitUpdateInfo(hasNew, current, new or the up-to-date text, log)".
    virtual void InitUpdateInfo(const UpdateViewInfo& info) = 0;
    // The download's end: failed non-zero shows the "downloadFailed" text.
    virtual void UpdateDownloadResult(int failed) = 0;
    virtual void UpdateDownloadProgress(int percent) = 0;
    // The installation cannot be written by the user (a system package): the window says so.
    virtual void ShowInstallReadOnly() = 0;
    // The updater could not be started, or ended without updating: the "installFailed" text, and the
    // download may be tried again.
    virtual void ShowInstallFailed() = 0;
    // Restored when minimised, shown and brought to the front.
    virtual void Activate() = 0;
    // Makes the dialog over `parent` and runs it modally; returns when it has ended.
    virtual void DoModal(HWND parent) = 0;

    virtual ~IUpDateView() = default;
};
