#pragma once
// The update window's presenter: one for the process, made when missing by the login window's update
// check, the main window's update command and a forced update after connecting (Show). It shows the
// versions and the change log, downloads the offered package into a private folder of the client's
// temporary folder, checks it, and starts the client's updater (kx-update, updater/Updater.h) with it.
//
// Nothing downloaded runs unchecked: an offer with a digest (SHA-256) counts only when the file matches
// it; an offer without one only when its address, and every redirect the download follows, is HTTPS to
// the company's own servers with certificates checked. The updater gets the file's digest and checks it
// again before it unpacks. The updater's end is watched: while this client runs, the update failed, and
// the window says so.
//
// It goes (Free) when its window closes (an unforced close first stores the newest version as
// "User_Profile.IgnoreVersion") and at logout; a download still running is cancelled then, and its folder
// goes once the transfer has ended. User-interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "Presenter/Base/LivePresenterSet.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class ICtrl_FileTransfer;
class ICtrl_Update;
class ICtrl_UserSession;
class IUpDateView;
struct VersionInfo;

class UpDatePresenter {
public:
    // The updater program beside the client.
    static constexpr const char16_t* kUpdaterName = u"kx-update";

    // Made when missing, then shown over `parent` (ShowView): returns when a first, modal show has ended.
    static void Show(HWND parent, bool force);
    static UpDatePresenter* Instance();
    // Deletes the presenter (and so its window); nothing when there is none.
    static void Free();

    // How the updater is started, for tests: whether the installation can be written by this user, and
    // the start of a program from an argument vector (true when it started), `ended` to be called once on
    // the user-interface thread with its exit status. Empty members are the client's own.
    struct Installer {
        using Ended = std::function<void(int status)>;
        std::function<bool(const CString& installation)> writable;
        std::function<bool(const CString& program, const std::vector<std::u16string>& arguments, Ended ended)> start;
    };
    static void SetInstallerForTesting(Installer installer);

    UpDatePresenter(HWND parent, int force);
    ~UpDatePresenter();
    UpDatePresenter(const UpDatePresenter&) = delete;
    UpDatePresenter& operator=(const UpDatePresenter&) = delete;

    // With the window open: brings it to the front. Else makes it and runs it modally over the parent.
    void ShowView();
    // Starts the updater with the checked package (the client does not end itself: the updater ends it).
    void HandleSetupProgram();

    IUpDateView* View() const { return m_view; }
    // The package being fetched or fetched (empty before the first download).
    const CString& InstallerPath() const { return m_installerPath; }

private:
    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnVersionChanged(const VersionInfo* info);
    void OnDownloadState(const CString* id, int stage);
    void OnDownloadProgress(const CString* id, std::uint32_t rate, double fraction, std::uint64_t total);
    // The download's completion: after its end, also when the presenter has gone or let go of the folder.
    static void OnDownloadDone(AsyContext* context, void* result);
    void OnUpdaterEnded(int status);
    void OnLoggedOut(int reason);
    void RefreshVersion();
    void Download();
    void DownloadFailed();
    void Verify();
    void OnVerified(const CString& downloadId, bool ok, const CString& digest);
    // Removes the package's private folder, unless the updater has taken the package. A download still
    // writing into it is cancelled, and the folder goes once that transfer has ended.
    void RemovePackage();
    void Disconnect();

    IUpDateView* m_view = nullptr;
    ICtrl_Update* m_update = nullptr;
    ICtrl_FileTransfer* m_transfers = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    CString m_downloadUrl;
    CString m_offeredDigest;   // as offered with the download address; empty when none was
    CString m_packageFolder;   // private, under an unpredictable name; made per download
    CString m_installerPath;
    CString m_downloadId;
    bool m_transferRunning = false;  // the download of m_downloadId has not ended
    CString m_checkedDigest;   // of the package once it passed the checks
    int m_force = 0;
    HWND m_parent = nullptr;
    LivePresenterSet::Id m_liveId = 0;
    bool m_updaterStarted = false;
};
