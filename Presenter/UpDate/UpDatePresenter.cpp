/*
 * Runs the update dialog and takes a package from the offer to the started updater. RefreshVersion
 * keeps the offered address and digest, Download fetches into a new private folder, Verify has the
 * file's digest read on another thread, and OnVerified sets m_checkedDigest, without which
 * HandleSetupProgram starts nothing. Closing the window or a logout deletes the presenter, so
 * callbacks that can come late carry m_liveId and look it up again. m_packageFolder,
 * m_transferRunning and m_updaterStarted together decide who removes the package: the presenter,
 * the transfer's completion or the updater.
 */
#include "Presenter/UpDate/UpDatePresenter.h"

#include <unistd.h>

#include <memory>

#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/UpDate/IUpDateView.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/Sha256.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "updater/Updater.h"

namespace {

constexpr const char* kUpdateTag = "Update";
constexpr const char16_t* kIgnoreVersionKey = u"User_Profile.IgnoreVersion";
constexpr const char16_t* kForce = u"force";
// The end of a transfer, and its result when it succeeded.
constexpr int kStageEnded = 8;
constexpr int kResultSucceeded = 1;

UpDatePresenter* g_instance = nullptr;

// The members are empty by default, and an empty one selects the real check or the real process
// start.
UpDatePresenter::Installer& TestInstaller() {
    static UpDatePresenter::Installer installer;
    return installer;
}

bool InstallationWritable(const CString& installation) {
    if (TestInstaller().writable) return TestInstaller().writable(installation);
    return Updater::InstallationWritable(StringHelper::CStringToUtf8(installation));
}

// A started program, looked at from the user-interface thread until it has ended.
struct ProcessWatch : AsyContext {
    // Owned by the watch and closed with it, whether the timer or StartProgram lets the watch go.
    HANDLE process = nullptr;
    UpDatePresenter::Installer::Ended ended;
    ~ProcessWatch() override {
        if (process) CloseHandle(process);
    }
};
constexpr int kWatchIntervalMs = 250;

// Called every 250 ms until the program has ended. An exit code that cannot be read counts as an
// end too and is reported as -1, so the watch does not run on for a lost process.
void LookAtProcess(AsyContext* data, TimerTick* tick) {
    auto* watch = static_cast<ProcessWatch*>(data);
    DWORD code = STILL_ACTIVE;
    const bool read = watch && GetExitCodeProcess(watch->process, &code);
    if (read && code == STILL_ACTIVE) return;
    // Moved out before KillTimer, which releases the watch: calling through it afterwards would
    // touch freed memory.
    UpDatePresenter::Installer::Ended ended = watch ? std::move(watch->ended) : nullptr;
    if (ITimer* timer = GetModule<ITimer>(); timer && tick) timer->KillTimer(tick->timerId);  // the watch goes
    if (ended) ended(read ? static_cast<int>(code) : -1);
}

// A true result says only that the program runs. If no timer can be set, the watch is destroyed
// with its handle and `ended` is not called.
bool StartProgram(const CString& program, const std::vector<std::u16string>& arguments,
                  UpDatePresenter::Installer::Ended ended) {
    if (TestInstaller().start) return TestInstaller().start(program, arguments, std::move(ended));
    PROCESS_INFORMATION info;
    if (!CreateProcessW(program.GetString(), arguments, nullptr, &info)) return false;
    // Only the process handle is needed to see the end; the thread handle would stay open for
    // nothing.
    CloseHandle(info.hThread);
    auto watch = std::make_unique<ProcessWatch>();
    watch->process = info.hProcess;
    watch->ended = std::move(ended);
    ITimer* timer = GetModule<ITimer>();
    if (timer && timer->SetTimer(kWatchIntervalMs, TimerDelegate(&LookAtProcess), ITimer::kForever, watch.get()))
        watch.release();  // the timer's
    else
        KLOG_ERROR(kUpdateTag, u"the end of %s cannot be watched", program);
    return true;
}

// The package's private folder and what a download leaves in it.
void RemoveFolder(const CString& folder, const CString& package) {
    // The files go first, because RemoveDirectoryW removes only an empty folder.
    DeleteFileW(package.GetString());
    DeleteFileW((package + u".tmp").GetString());
    RemoveDirectoryW(folder.GetString());
}

// A download's own folder, handed to its completion.
struct PackageDownload : AsyContext {
    // Identifies the try: each download gets a folder with a new GUID, so the completion can
    // compare it with the presenter's folder and tell the current download from one let go.
    CString folder;
    CString package;
    LivePresenterSet::Id owner = 0;
};

// Whether a package may be fetched from the offer: with a digest (it is checked against the file), or
// without one only over HTTPS from the company's own servers with their certificates checked.
bool MayFetch(const CString& url, const CString& digest, CString& why) {
    if (url.IsEmpty()) {
        why = u"no download address";
        return false;
    }
    if (!digest.IsEmpty()) {
        // A malformed digest is refused and not treated as missing; otherwise a broken value would
        // move the offer to the rule for packages without a digest.
        if (Sha256::IsHexDigest(digest)) return true;
        why = u"the offered digest is no SHA-256";
        return false;
    }
    // The host is judged on the resolved address, but on a copy: the address goes to StartDownload
    // as it was offered.
    CString resolved = url;
    VizHelper::ResolveFileUrl(resolved, CString());
    if (!VizHelper::IsCompanyHttpsUrl(resolved)) {
        why = u"no digest, and not HTTPS from the company's servers";
        return false;
    }
    // HTTPS says nothing about who answers when certificates are not checked, and without a digest
    // nothing else vouches for the file.
    if (!GetTlsTrust().verify) {
        why = u"no digest, and certificates are not checked";
        return false;
    }
    return true;
}

}  // namespace

// ---- the process's one presenter

void UpDatePresenter::Show(HWND parent, bool force) {
    // parent and force count only when the presenter is made. While its window is open, a second
    // call just brings that window to the front.
    if (!g_instance) g_instance = new UpDatePresenter(parent, force ? 1 : 0);
    g_instance->ShowView();  // may have deleted it when it returns
}

UpDatePresenter* UpDatePresenter::Instance() { return g_instance; }

void UpDatePresenter::Free() {
    if (!g_instance) return;
    KLOG_INFO(kUpdateTag, u"on got logout event");
    UpDatePresenter* presenter = g_instance;
    // Cleared before the delete, so that a signal raised during destruction and leading back to
    // Free finds null and does not delete twice.
    g_instance = nullptr;
    delete presenter;
}

void UpDatePresenter::SetInstallerForTesting(Installer installer) { TestInstaller() = std::move(installer); }

UpDatePresenter::UpDatePresenter(HWND parent, int force) : m_force(force), m_parent(parent) {
    m_update = GetModule<ICtrl_Update>();
    m_transfers = GetModule<ICtrl_FileTransfer>();
    m_session = GetModule<ICtrl_UserSession>();
    // The modules are optional: with one missing, its signals are not connected and the methods
    // that need it test for null.
    if (m_update) m_update->VersionChanged.Connect(this, &UpDatePresenter::OnVersionChanged);
    if (m_transfers) {
        m_transfers->StateChanged.Connect(this, &UpDatePresenter::OnDownloadState);
        m_transfers->Progress.Connect(this, &UpDatePresenter::OnDownloadProgress);
    }
    if (m_session) m_session->LogoutSignal.Connect(this, &UpDatePresenter::OnLoggedOut);
    m_liveId = LivePresenterSet::Add(this);
}

UpDatePresenter::~UpDatePresenter() {
    // Done first, so that callbacks raised during the teardown take the presenter for gone. A
    // download completion then removes its folder itself and does not touch the members.
    LivePresenterSet::Remove(this);
    if (g_instance == this) g_instance = nullptr;
    // Kept aside because Disconnect empties m_view, while the window is to be closed only after
    // its signals are cut.
    IUpDateView* view = m_view;
    KLOG_INFO(kUpdateTag, u"releasing update presenter...");
    // the transfer is cancelled while its controller is still connected to
    if (m_transfers && GetExistingModule<ICtrl_FileTransfer>() != m_transfers) m_transferRunning = false;
    // Has to come before Disconnect, which empties m_transfers. If the transfer module is already
    // gone, the cleared flag makes this delete the folder directly and not call Cancel through a
    // dangling pointer.
    RemovePackage();
    Disconnect();
    // ends the modal run; the window goes with it
    if (view) view->CloseView();
}

void UpDatePresenter::Disconnect() {
    // A module may be destroyed before the presenter. Each stored pointer is therefore used only
    // while the registry still holds the same object.
    if (m_update && GetExistingModule<ICtrl_Update>() == m_update)
        m_update->VersionChanged.Disconnect(this, &UpDatePresenter::OnVersionChanged);
    if (m_transfers && GetExistingModule<ICtrl_FileTransfer>() == m_transfers) {
        m_transfers->StateChanged.Disconnect(this, &UpDatePresenter::OnDownloadState);
        m_transfers->Progress.Disconnect(this, &UpDatePresenter::OnDownloadProgress);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &UpDatePresenter::OnLoggedOut);
    m_update = nullptr;
    m_transfers = nullptr;
    m_session = nullptr;
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &UpDatePresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &UpDatePresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &UpDatePresenter::OnViewEvent);
    m_view = nullptr;
}

void UpDatePresenter::ShowView() {
    if (m_view) {
        m_view->Activate();
        return;
    }
    m_view = NewView<IUpDateView>();
    // The presenter stays without a window, so a later Show tries to make one again.
    if (!m_view) {
        KLOG_ERROR(kUpdateTag, u"no update window");
        return;
    }
    // Connected before the window is created and run, so that its first signals are not missed.
    m_view->ReadySignal.Connect(this, &UpDatePresenter::OnViewReady);
    m_view->SecondSignal.Connect(this, &UpDatePresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &UpDatePresenter::OnViewEvent);
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    IUpDateView* view = m_view;
    const HWND parent = m_parent;
    // the presenter may be gone when the modal run returns: nothing of it is touched after
    view->DoModal(parent);
}

void UpDatePresenter::OnViewReady() { ApplyThemeToView(m_view); }

void UpDatePresenter::OnViewClosed() { Free(); }

void UpDatePresenter::OnLoggedOut(int) { Free(); }

void UpDatePresenter::OnViewEvent(int code, void*) {
    switch (code) {
        case UpDateEvent::kPageLoaded:
            // No reply function is passed: a changed version arrives through VersionChanged.
            // RefreshVersion meanwhile shows what is known already.
            if (m_update) m_update->QueryVersion(ICtrl_Update::ReplyFn(), nullptr);
            RefreshVersion();
            break;
        case UpDateEvent::kClose:
            // Closing counts as declining the server version shown, unless the update is forced.
            // It is stored before Free, while m_update can still be reached.
            if (!m_force && m_update) {
                if (IniSettings* config = GetUserConfig())
                    config->SetString(kIgnoreVersionKey, m_update->GetVersionInfo()->serverVersion);
            }
            // Deletes this object, so nothing of it may be used after the call.
            Free();
            break;
        case UpDateEvent::kUpdate: Download(); break;
        case UpDateEvent::kSetup: HandleSetupProgram(); break;
        default: break;
    }
}

// ---- the versions

void UpDatePresenter::OnVersionChanged(const VersionInfo*) { RefreshVersion(); }

void UpDatePresenter::RefreshVersion() {
    if (!m_view || !m_update) return;
    const VersionInfo info = *m_update->GetVersionInfo();
    KLOG_INFO(kUpdateTag, u"version shown: %s", info.serverVersion);
    UpdateViewInfo record;
    record.force = m_force;
    record.currentVersion = info.localVersion;
    record.newVersion = info.serverVersion;
    if (m_update->HasNewVersion()) {
        // Download and OnVerified work from these two fields. Until a newer version has passed
        // here the address is empty, and MayFetch refuses it.
        m_downloadUrl = info.downloadUrl;
        m_offeredDigest = info.digest;
        record.status = UpdateViewInfo::kStatusNewer;
        record.hasNew = 1;
        record.versionLog = info.versionLog;
    } else {
        record.status = UpdateViewInfo::kStatusLatest;
        record.hasNew = 0;
    }
    m_view->InitUpdateInfo(record);
}

// ---- the download

void UpDatePresenter::Download() {
    if (!m_view) return;
    m_view->UpdateDownloadProgress(0);
    RemovePackage();  // a try before leaves nothing behind
    // Emptied only now, because RemovePackage needs the old id to cancel a transfer that is still
    // running.
    m_downloadId.Empty();
    // Keeps HandleSetupProgram from starting the updater until the new package has passed
    // OnVerified.
    m_checkedDigest.Empty();
    CString why;
    if (!MayFetch(m_downloadUrl, m_offeredDigest, why)) {
        KLOG_ERROR(kUpdateTag, u"update package refused: %s", why);
        m_view->UpdateDownloadResult(1);
        return;
    }
    // a folder of the client's own temporary folder, 0700, under a name nobody can guess
    const CString temp = FileHelper::GetTempDir();
    // The temporary folder has to end with a separator: "/tmp/x/" gives "/tmp/x/update-GUID/", and
    // the file below becomes "/tmp/x/update-GUID/package".
    const CString folder = temp.IsEmpty() ? CString() : temp + u"update-" + Utility::NewGuidString() + u"/";
    if (folder.IsEmpty() || !win32::MakeUserOwnFolder(folder.GetString())) {
        KLOG_ERROR(kUpdateTag, u"no private folder for the update package");
        m_view->UpdateDownloadResult(1);
        return;
    }
    // Set before StartDownload, since the completion may run inside that call and recognises its
    // download by this folder.
    m_packageFolder = folder;
    m_installerPath = folder + u"package";
    // without a digest, every leg of the download stays HTTPS on the company's hosts
    UrlHelper::RedirectRule redirects;
    if (m_offeredDigest.IsEmpty()) redirects.httpsHosts = VizHelper::CompanyHosts();
    CString id;
    if (m_transfers) {
        auto* done = new PackageDownload;
        done->folder = folder;
        done->package = m_installerPath;
        done->owner = m_liveId;
        id = m_transfers->StartDownload(m_installerPath, m_downloadUrl, CString(), redirects,
                                        ICtrl_FileTransfer::ReplyFn(&UpDatePresenter::OnDownloadDone), done);
    }
    // A completion that failed inside StartDownload went through DownloadFailed, which empties
    // m_packageFolder. Going on would report the failure twice or mark an ended transfer as
    // running.
    if (m_packageFolder != folder) return;  // it has ended already, and said so
    if (id.IsEmpty()) {
        DownloadFailed();
        return;
    }
    // Until here the id is empty and the state and progress handlers ignore their signals; from
    // now on they accept those with this id.
    m_downloadId = id;
    m_transferRunning = true;
}

// Call it only with m_transferRunning false: the id is emptied first, and RemovePackage would
// otherwise cancel with an empty id. The empty id also makes later signals of this download drop
// out.
void UpDatePresenter::DownloadFailed() {
    m_downloadId.Empty();
    RemovePackage();
    if (m_view) m_view->UpdateDownloadResult(1);
}

void UpDatePresenter::OnDownloadDone(AsyContext* context, void* result) {
    const auto* done = static_cast<const PackageDownload*>(context);
    if (!done) return;
    // The context carries an id and not a pointer, because the presenter may have been deleted
    // since the download began.
    UpDatePresenter* owner = LivePresenterSet::IsLive(done->owner) ? g_instance : nullptr;
    if (owner && owner->m_packageFolder == done->folder) {
        owner->m_transferRunning = false;
        // a download that ended before it was under way (its state is never reported)
        if (owner->m_downloadId.IsEmpty() && result && *static_cast<const int*>(result) != 0) owner->DownloadFailed();
        // An end that comes once the id is known is judged by OnDownloadState, which reports a
        // failure or starts the check.
        return;
    }
    // let go of (the window closed, another try began): nothing of it stays
    RemoveFolder(done->folder, done->package);
}

void UpDatePresenter::OnDownloadState(const CString* id, int) {
    // Signals of other transfers, and of an earlier try, drop out by their id.
    if (!id || m_downloadId.IsEmpty() || *id != m_downloadId || !m_transfers) return;
    TransferTask task;
    // The signal's second argument is not used; stage and result are asked from the controller.
    if (!m_transfers->GetFileInfo(*id, task) || task.Stage != kStageEnded) return;
    m_transferRunning = false;
    if (task.Result != kResultSucceeded) {
        KLOG_ERROR(kUpdateTag, u"update package download failed: %d", task.Result);
        DownloadFailed();
        return;
    }
    Verify();
}

void UpDatePresenter::OnDownloadProgress(const CString* id, std::uint32_t, double fraction, std::uint64_t) {
    if (!id || m_downloadId.IsEmpty() || *id != m_downloadId || !m_view) return;
    // The cast cuts off the fraction: 0.999 shows 99, and 100 appears only at 1.0.
    m_view->UpdateDownloadProgress(static_cast<std::int16_t>(fraction * 100));
}

// The file's digest, read on a thread of its own (a package is tens of megabytes).
void UpDatePresenter::Verify() {
    struct Check {
        CString path, downloadId, digest;
        LivePresenterSet::Id owner = 0;
        bool read = false;
    };
    auto check = std::make_unique<Check>();
    // Copies for the other thread, since a new download may change the members while the file is
    // read. The id lets OnVerified recognise a result that has become outdated.
    check->path = m_installerPath;
    check->downloadId = m_downloadId;
    check->owner = m_liveId;
    const int task = DispatchTask(
        GetModule<ITrdDispatch>(), LogicalThread::Temporary, std::move(check),
        [](Check& c) { c.read = Sha256::FileHexDigest(c.path, c.digest); }, LogicalThread::UI,
        [](Check& c) {
            if (!LivePresenterSet::IsLive(c.owner) || !g_instance) return;
            g_instance->OnVerified(c.downloadId, c.read, c.digest);
        });
    // Without a task no completion comes, so the try ends here as failed and the unchecked package
    // is removed.
    if (!task) DownloadFailed();
}

void UpDatePresenter::OnVerified(const CString& downloadId, bool read, const CString& digest) {
    if (downloadId != m_downloadId) return;  // a newer download runs
    // An unreadable file is refused in either case. A digest is compared only when one was
    // offered; without it the file passes on the strength of the address and redirect rules
    // applied in Download.
    if (!read || (!m_offeredDigest.IsEmpty() && !Sha256::SameDigest(digest, m_offeredDigest))) {
        KLOG_ERROR(kUpdateTag, u"update package refused: %s", read ? u"not the offered digest" : u"unreadable");
        DownloadFailed();
        return;
    }
    // The digest read from the file, kept even when none was offered: it unlocks
    // HandleSetupProgram and is handed to the updater.
    m_checkedDigest = digest;
    KLOG_INFO(kUpdateTag, u"update package checked: %s", digest);
    if (m_view) m_view->UpdateDownloadResult(0);
}

void UpDatePresenter::RemovePackage() {
    // While the updater runs, the package is its input and must not be deleted under it.
    if (m_updaterStarted || m_packageFolder.IsEmpty()) return;
    if (m_transferRunning && m_transfers) {
        // the transfer still writes there: its completion removes the folder once it has ended
        KLOG_INFO(kUpdateTag, u"update package download cancelled");
        m_transfers->Cancel(m_downloadId);
    } else {
        RemoveFolder(m_packageFolder, m_installerPath);
    }
    m_transferRunning = false;
    // From here on OnDownloadDone no longer takes a cancelled transfer's folder for the current
    // one, and removes it.
    m_packageFolder.Empty();
}

// ---- the updater

void UpDatePresenter::HandleSetupProgram() {
    // Only OnVerified fills m_checkedDigest, so the page's event alone cannot install an unchecked
    // file. The second test stops a repeated click from starting another updater.
    if (m_checkedDigest.IsEmpty() || m_updaterStarted) {
        KLOG_ERROR(kUpdateTag, u"no checked update package to install");
        return;
    }
    const AppPaths& paths = GetAppPaths();
    // Asked before the start, so that the user is told the real reason and the package stays ready
    // for another try.
    if (!InstallationWritable(paths.rootFolder)) {
        KLOG_ERROR(kUpdateTag, u"the installation %s cannot be written by this user", paths.rootFolder);
        if (m_view) m_view->ShowInstallReadOnly();
        return;
    }
    const CString updater = paths.programFolder + kUpdaterName;
    const std::vector<std::u16string> arguments =
        Updater::Arguments(static_cast<std::uint32_t>(::getpid()), m_installerPath, m_checkedDigest, paths.rootFolder);
    // Serves the log only; the program gets its arguments as separate strings, so this quoting has
    // no effect on them.
    CString text;
    for (const std::u16string& a : arguments) text += CString(u" \"") + CString(a.c_str()) + u"\"";
    KLOG_INFO(kUpdateTag, u"startup: %s%s", updater, text);
    // the updater ends this client when it succeeds: an end seen here is a failure
    auto ended = [owner = m_liveId](int status) {
        KLOG_ERROR(kUpdateTag, u"the updater ended with %d: this client was not updated", status);
        // The callback holds only the id, as a logout may have deleted the presenter while the
        // updater ran.
        if (LivePresenterSet::IsLive(owner) && g_instance) g_instance->OnUpdaterEnded(status);
    };
    if (!StartProgram(updater, arguments, ended)) {
        KLOG_ERROR(kUpdateTag, u"the updater %s could not be started", updater);
        OnUpdaterEnded(-1);
        return;
    }
    // the package is the updater's now; the client runs on until the updater ends it
    m_updaterStarted = true;
}

// m_updaterStarted is cleared first, because RemovePackage does nothing while it is set. With the
// checked digest gone as well, another installation needs a new download.
void UpDatePresenter::OnUpdaterEnded(int status) {
    // the updater removes the package it was given; what is left goes here
    m_updaterStarted = false;
    m_checkedDigest.Empty();
    RemovePackage();
    if (!m_view) return;
    // The updater's exit status is compared with its own outcome code, so a refusal that it finds
    // itself shows the same message as the check made before the start.
    if (status == static_cast<int>(Updater::Outcome::NotWritable))
        m_view->ShowInstallReadOnly();
    else
        m_view->ShowInstallFailed();
}
