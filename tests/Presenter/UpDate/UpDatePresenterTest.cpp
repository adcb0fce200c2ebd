// The update window's presenter over a recording window, the version check's and the transfer
// controller's doubles and the manual dispatcher: what the page is given, the download into a private
// folder and its checks, the start of the updater, and the presenter's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/FileTransfer/testing/RecordingTransferCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUpdateCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/UpDate/UpDatePresenter.h"
#include "Presenter/UpDate/UpdatePageText.h"
#include "Presenter/UpDate/testing/RecordingUpDateView.h"
#include "base/FileHelper.h"
#include "base/Sha256.h"
#include "base/TlsTrust.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "updater/Updater.h"

namespace {

namespace fs = std::filesystem;

// Same scheme, host and port as fileServiceSafeUrl in SetUp. The cases without a digest expect
// this address to be fetched, so the two have to change together.
constexpr const char16_t* kPackageUrl = u"https://files.kx.test:8443/download?id=client-2.0.0";
// The space after \x04 ends the hex escape; a hex digit in its place would be read as part of it.
// The text must stay longer than 12 bytes, since tests cut it at 5, 10 and 12 to make incomplete
// files.
const std::string kPackage = "PK\x03\x04 the installation of 2.0.0";

// The view factory captures nothing, so the views it makes are recorded here. They are deleted in
// TearDown and not with the presenter, which lets a test read a view's calls after the presenter
// has been freed.
std::vector<RecordingUpDateView*> g_views;

// Drives the presenter from both ends: tests raise page events on the recording view and play the
// server, the transfer and the updater through doubles. Work queued on the manual dispatcher runs
// only when a test asks for it, as EndDownload does.
class UpDatePresenterTest : public ::testing::Test {
protected:
    // The modules are registered before LoadModules. The account's addresses, the view factory and
    // the installer double follow, all in place before a test shows the first window.
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Update, ScriptedUpdateCtrl>();
        RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
        env.WriteAppConfig("[BasicInfo]\r\n");
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        GetAccountInfo().fileServiceSafeUrl = u"https://files.kx.test:8443";
        GetAccountInfo().fileServiceUrl = u"http://files.kx.test:8080";
        GetAccountInfo().serverAddrs = {{u"im.kx.test", 9091}};
        // A void* carries no type, so the pointer is converted to IUpDateView* first: casting back
        // is valid only to the type it was converted from.
        ViewRegistry::Instance().Register(typeid(IUpDateView), []() -> void* {
            g_views.push_back(new RecordingUpDateView);
            return static_cast<IUpDateView*>(g_views.back());
        });
        // The first function answers whether the installation folder can be written, the second
        // stands for starting the updater. Both capture the fixture, so TearDown has to replace
        // them before it is destroyed.
        UpDatePresenter::SetInstallerForTesting(
            {[this](const CString& root) {
                 roots.push_back(U(root));
                 return writable;
             },
             [this](const CString& program, const std::vector<std::u16string>& arguments,
                    UpDatePresenter::Installer::Ended ended) {
                 // One entry holds the program followed by its arguments, so a test can compare
                 // the whole command line at once.
                 std::vector<std::string> line{U(program)};
                 for (const auto& a : arguments) line.push_back(U(CString(a.c_str())));
                 started.push_back(line);
                 // The callback is kept and not called, so the test chooses when the updater ends
                 // and with which status. It is stored even when the start is then reported as
                 // failed.
                 updaters.push_back(std::move(ended));
                 return starts;
             }});
        // Kept because one test switches certificate checking off through SetTlsTrust; TearDown
        // puts this value back.
        trust = GetTlsTrust();
    }
    // The presenter goes first, because freeing it still calls CloseView on its view. Only then
    // may the views be deleted.
    void TearDown() override {
        UpDatePresenter::Free();
        UpDatePresenter::SetInstallerForTesting({});
        SetTlsTrust(trust);
        for (RecordingUpDateView* v : g_views) delete v;
        g_views.clear();
        ViewRegistry::Instance().Reset();
    }

    // The offer of 2.0.0 (over 1.0.0) with `digest`, as the version check knows it.
    void Offer(const CString& digest, const CString& url = kPackageUrl, const CString& extControl = CString(),
               std::vector<CString> log = {u"Faster"}) {
        VersionInfo info;
        info.localVersion = u"1.0.0";
        info.serverVersion = u"2.0.0";
        info.downloadUrl = url;
        info.digest = digest;
        info.extControl = extControl;
        info.versionLog = std::move(log);
        // Assigned straight into the double, so a page that is already open hears nothing of it.
        // Update().Offer is the call that also tells the page.
        Update().info = info;
        Update().hasNew = 1;
    }
    // The window shown and its page loaded.
    RecordingUpDateView& Open(bool force = false) {
        // Show makes a view only when there is no presenter yet; with one alive, g_views.back()
        // would be the earlier window. Tests that loop therefore end the presenter before the next
        // Open. The recording view's DoModal does not block, so the page events can be raised
        // afterwards.
        UpDatePresenter::Show(nullptr, force);
        RecordingUpDateView& view = *g_views.back();
        view.Raise(UpDateEvent::kPageLoaded);
        return view;
    }
    // The download of transfers[i] ends: `bytes` were written to its file, with `result`; the check runs.
    void EndDownload(std::size_t i, const std::string& bytes, int result = 1) {
        // The file has to be in place before the end is reported, because the check reads it. Ids
        // count from 1 while the vector counts from 0: transfers[0] is "download-1". The check is
        // queued work, so its result reaches the view only after RunUntilIdle.
        TempDir::Write(U(Transfers().transfers.at(i).path), bytes);
        Transfers().End(W("download-" + std::to_string(i + 1)), result);
        env.Dispatcher().RunUntilIdle();
    }
    static std::string Digest(const std::string& bytes) { return U(Sha256::HexDigestOf(bytes.data(), bytes.size())); }
    std::string Last(const RecordingUpDateView& view) const { return view.calls.empty() ? "" : view.calls.back(); }

    // The instance pointers are not tested for null, so these accessors are for use after SetUp.
    ScriptedUpdateCtrl& Update() { return *ModuleSingleton<ScriptedUpdateCtrl>::s_instance; }
    RecordingTransferCtrl& Transfers() { return *ModuleSingleton<RecordingTransferCtrl>::s_instance; }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }

    AppEnvironment env;
    TlsTrust trust;
    bool writable = true;
    bool starts = true;
    // The folder of each writability question; an empty list shows that the presenter never got as
    // far as asking.
    std::vector<std::string> roots;
    // Each attempted start, including those answered with false.
    std::vector<std::vector<std::string>> started;
    std::vector<UpDatePresenter::Installer::Ended> updaters;  // each started updater's end
};

TEST_F(UpDatePresenterTest, ThePageGetsTheVersionsAndTheEscapedChangeLogOrTheLatestText) {
    struct Case {
        const char* what;
        int hasNew;
        std::vector<CString> log;
        std::string script;
    };
    const Case cases[] = {
        {"up to date", 0, {u"ignored"}, "InitUpdateInfo('false', '1.0.0', 'latestVersion', '')"},
        {"a newer version", 1, {u"更快", u"<b>&"},
         "InitUpdateInfo('true', '1.0.0', '2.0.0', '<li><span>\\u66f4\\u5feb</span></li>"
         "<li><span>\\u0026\\u006c\\u0074\\u003b\\u0062\\u0026\\u0067\\u0074\\u003b\\u0026\\u0061\\u006d\\u0070\\u003b"
         "</span></li>')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Offer(W(Digest(kPackage)), kPackageUrl, CString(), c.log);
        Update().hasNew = c.hasNew;
        // Reset so that the count of 1 below belongs to this page's load alone.
        Update().queries = 0;
        RecordingUpDateView& view = Open();
        EXPECT_EQ(Update().queries, 1) << "the page's load asks the server again";
        EXPECT_EQ(view.CallsOf("InitUpdateInfo"), std::vector<std::string>{c.script});
        EXPECT_EQ(view.calls.front(), "CreateView 0 100");
        EXPECT_EQ(view.calls.at(1), "DoModal");
        EXPECT_EQ(view.calls.at(2), "SetTheme") << "the made window gets the theme";
        // Without this the next round's Open would only activate the existing window and no new
        // view would be made.
        UpDatePresenter::Free();
        EXPECT_EQ(Last(view), "CloseView");
    }

    // A later answer of the server refreshes the open page.
    RecordingUpDateView& view = Open();
    VersionInfo newer = Update().info;
    newer.serverVersion = u"2.1.0";
    newer.versionLog = {u"Fixes"};
    // The page is updated without a second kPageLoaded: the double's notification alone makes the
    // presenter call InitUpdateInfo again.
    Update().Offer(newer, 1);
    EXPECT_EQ(Last(view), "InitUpdateInfo('true', '1.0.0', '2.1.0', '<li><span>\\u0046\\u0069\\u0078\\u0065\\u0073</span></li>')");
}

TEST_F(UpDatePresenterTest, ClosingIgnoresTheNewestVersionUnlessTheUpdateIsForced) {
    for (bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        // A value differing from both versions tells "left alone" from "written": a forced close
        // must leave 0.9, an ordinary one stores the server's 2.0.0.
        GetUserConfig()->SetString(u"User_Profile.IgnoreVersion", u"0.9");
        Offer(W(Digest(kPackage)));
        RecordingUpDateView& view = Open(force);
        view.Raise(UpDateEvent::kClose);
        EXPECT_EQ(UpDatePresenter::Instance(), nullptr) << "closing frees the presenter";
        EXPECT_EQ(Last(view), "CloseView");
        EXPECT_EQ(U(GetUserConfig()->GetString(u"User_Profile.IgnoreVersion")), force ? "0.9" : "2.0.0");
    }
}

TEST_F(UpDatePresenterTest, ASecondShowOnlyActivatesAndTheLogoutFreesThePresenter) {
    Offer(W(Digest(kPackage)));
    RecordingUpDateView& view = Open();
    // The different force value makes no new window either; the running presenter keeps its view
    // and DoModal is not called again.
    UpDatePresenter::Show(nullptr, true);
    EXPECT_EQ(g_views.size(), 1u);
    EXPECT_EQ(Last(view), "Activate");
    EXPECT_EQ(view.CallsOf("DoModal").size(), 1u);

    Session().SignOut();
    EXPECT_EQ(UpDatePresenter::Instance(), nullptr);
    EXPECT_EQ(Last(view), "CloseView");
    EXPECT_EQ(U(GetUserConfig()->GetString(u"User_Profile.IgnoreVersion")), "") << "a logout ignores nothing";
}

// Progress of the download alone, as a truncated percentage; a failed download shows the failure and a
// second try fetches into a new private folder, the first gone.
TEST_F(UpDatePresenterTest, TheDownloadShowsItsOwnProgressAndAFailureAndIsTriedAgainAfresh) {
    Offer(W(Digest(kPackage)));
    RecordingUpDateView& view = Open();
    view.Raise(UpDateEvent::kUpdate);
    ASSERT_EQ(Transfers().transfers.size(), 1u);
    const CString first = Transfers().transfers[0].path;
    EXPECT_EQ(U(Transfers().transfers[0].url), U(kPackageUrl));
    const fs::path folder = fs::path(U(first)).parent_path();
    // parent_path() drops the trailing slash that GetTempDir() has, so it is added back for the
    // comparison.
    EXPECT_EQ(folder.parent_path().string() + "/", U(FileHelper::GetTempDir())) << "in the client's temporary folder";
    // The mask keeps the nine permission bits, so this demands exactly 0700: nothing for group or
    // others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(Last(view), "UpdateDownloadProgress('0')");

    // The signal takes a pointer to the id, hence the named variables.
    const CString id = u"download-1", other = u"download-9";
    Transfers().Progress.Emit(&other, 100, 0.5, 100);
    EXPECT_EQ(Last(view), "UpdateDownloadProgress('0')") << "another transfer's progress is not ours";
    // 0.409 is 40.9 percent; rounding would show 41, so this value proves the cut to 40.
    Transfers().Progress.Emit(&id, 100, 0.409, 100);
    EXPECT_EQ(Last(view), "UpdateDownloadProgress('40')");
    Transfers().End(other, 1);
    EXPECT_EQ(Last(view), "UpdateDownloadProgress('40')");

    // Result 3 stands against the default 1 of a successful end. The transfer has ended here, so
    // the folder can go at once, unlike that of a cancelled one.
    EndDownload(0, kPackage.substr(0, 10), 3);
    EXPECT_EQ(Last(view), "UpdateDownloadResult('false', 'downloadFailed')");
    EXPECT_FALSE(fs::exists(folder)) << "the failed file and its folder are gone";

    view.Raise(UpDateEvent::kUpdate);
    ASSERT_EQ(Transfers().transfers.size(), 2u);
    EXPECT_NE(fs::path(U(Transfers().transfers[1].path)).parent_path(), folder) << "a new name";
    Transfers().refuseDownloads = true;
    // Taken before the next kUpdate, which drops this try, so that its folder can still be checked
    // afterwards.
    const fs::path second = fs::path(U(Transfers().transfers[1].path)).parent_path();
    view.Raise(UpDateEvent::kUpdate);
    EXPECT_EQ(Last(view), "UpdateDownloadResult('false', 'downloadFailed')") << "a download that cannot start";
    EXPECT_EQ(Transfers().cancelled, std::vector<CString>{u"download-2"})
        << "the second try, still running, is cancelled";
    int cancelled = -1;
    // Cancelling alone does not remove the folder; the transfer's completion does.
    Transfers().Complete(1, &cancelled);
    EXPECT_FALSE(fs::exists(second)) << "the second try's folder goes once its transfer has ended";
}

// Closing the window, the logout or a new try end a running download: the transfer is cancelled, and its
// folder goes once the transfer has ended (it may still write there until then). A download that has
// ended leaves nothing when the window closes.
TEST_F(UpDatePresenterTest, ClosingTheWindowCancelsTheDownloadAndNothingOfItStays) {
    Offer(W(Digest(kPackage)));
    const struct {
        const char* what;
        std::function<void(RecordingUpDateView&)> end;
    } cases[] = {
        {"later", [](RecordingUpDateView& view) { view.Raise(UpDateEvent::kClose); }},
        {"the window's close", [](RecordingUpDateView& view) { view.CloseView(); }},
        {"the logout", [this](RecordingUpDateView&) { Session().SignOut(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Transfers().cancelled.clear();
        // The list of transfers is not emptied between cases, so the one about to start gets the
        // present size as its index, and its id goes on counting from there.
        const std::size_t i = Transfers().transfers.size();
        RecordingUpDateView& view = Open();
        view.Raise(UpDateEvent::kUpdate);
        ASSERT_EQ(Transfers().transfers.size(), i + 1);
        const fs::path folder = fs::path(U(Transfers().transfers[i].path)).parent_path();
        // A partial file beside the package's own name shows that the whole folder is removed, not
        // just the expected file.
        TempDir::Write(U(Transfers().transfers[i].path) + ".tmp", kPackage.substr(0, 5));
        c.end(view);
        EXPECT_EQ(UpDatePresenter::Instance(), nullptr);
        ASSERT_EQ(Transfers().cancelled.size(), 1u);
        EXPECT_EQ(Transfers().cancelled[0], W("download-" + std::to_string(i + 1)));
        EXPECT_TRUE(fs::exists(folder)) << "still the transfer's";
        int result = -1;
        Transfers().Complete(i, &result);
        EXPECT_FALSE(fs::exists(folder));
    }

    // ended and checked, then closed: nothing to cancel, nothing left
    Transfers().cancelled.clear();
    RecordingUpDateView& view = Open();
    view.Raise(UpDateEvent::kUpdate);
    const std::size_t last = Transfers().transfers.size() - 1;
    const fs::path folder = fs::path(U(Transfers().transfers[last].path)).parent_path();
    EndDownload(last, kPackage);
    // Here the transfer completes before the window closes, so the close itself must remove the
    // checked package and has nothing to cancel.
    int result = 0;
    Transfers().Complete(last, &result);
    EXPECT_EQ(Last(view), "UpdateDownloadResult('true', '')");
    view.Raise(UpDateEvent::kClose);
    EXPECT_TRUE(Transfers().cancelled.empty());
    EXPECT_FALSE(fs::exists(folder));
}

// What may be fetched and installed: a file matching the offered digest; without a digest, only a file
// from HTTPS addresses of the company's own servers with certificates checked. A refusal starts nothing.
TEST_F(UpDatePresenterTest, OnlyAFileThatPassesItsChecksIsHandedToTheUpdater) {
    const std::string digest = Digest(kPackage);
    struct Case {
        const char* what;
        CString url, digest;
        bool verify;
        std::string bytes;
        bool fetched, accepted;
    };
    // With a digest the host does not matter and hex case is ignored. A malformed digest is
    // refused and not treated as a missing one: the same address without any digest is fetched
    // three cases earlier in spirit, as the file service over HTTPS.
    const Case cases[] = {
        {"the offered digest", kPackageUrl, W(digest), true, kPackage, true, true},
        {"the digest in capitals", kPackageUrl, W(digest).MakeUpper(), true, kPackage, true, true},
        {"another file", kPackageUrl, W(digest), true, kPackage + "!", true, false},
        {"cut short", kPackageUrl, W(digest), true, kPackage.substr(0, 12), true, false},
        {"a digest from another host", u"https://mirror.example/k.zip", W(digest), true, kPackage, true, true},
        {"no digest, the file service over HTTPS", kPackageUrl, u"", true, kPackage, true, true},
        {"no digest, a server address over HTTPS", u"https://im.kx.test:9091/client.zip", u"", true, kPackage, true, true},
        {"no digest, plain HTTP", u"http://files.kx.test:8080/download?id=client-2.0.0", u"", true, kPackage, false, false},
        {"no digest, another host", u"https://mirror.example/k.zip", u"", true, kPackage, false, false},
        {"no digest, certificates unchecked", kPackageUrl, u"", false, kPackage, false, false},
        {"a digest that is none", kPackageUrl, u"sha256:abc", true, kPackage, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the saved settings in every round, so a case that turns verification off
        // does not affect the next.
        TlsTrust t = trust;
        t.verify = c.verify;
        SetTlsTrust(t);
        Offer(c.digest, c.url);
        started.clear();
        const std::size_t before = Transfers().transfers.size();
        RecordingUpDateView& view = Open();
        view.Raise(UpDateEvent::kUpdate);
        ASSERT_EQ(Transfers().transfers.size(), before + (c.fetched ? 1 : 0));
        std::string package;
        if (c.fetched) {
            package = U(Transfers().transfers.back().path);
            // without a digest every redirect of the download stays HTTPS on the company's hosts
            const std::vector<std::string> hosts =
                c.digest.IsEmpty() ? std::vector<std::string>{"files.kx.test", "im.kx.test"} : std::vector<std::string>();
            // With a digest the list is expected to be empty, as the bytes are then judged by the
            // digest and not by where they came from.
            EXPECT_EQ(Transfers().transfers.back().redirects.httpsHosts, hosts);
            EndDownload(before, c.bytes);
        }
        EXPECT_EQ(Last(view), c.accepted ? "UpdateDownloadResult('true', '')" : "UpdateDownloadResult('false', 'downloadFailed')");
        if (c.fetched) EXPECT_EQ(fs::exists(package), c.accepted) << "a refused file is deleted";

        // Raised after refusals too, to show that the setup event cannot start anything without an
        // accepted file.
        view.Raise(UpDateEvent::kSetup);
        if (!c.accepted) {
            EXPECT_TRUE(started.empty());
        } else {
            const AppPaths& paths = GetAppPaths();
            // The updater gets this process's id, the package, its digest and the installation's
            // root. The digest is that of the checked bytes, so it is present even when the offer
            // had none, and in its usual case when the offer wrote it in capitals.
            const std::vector<std::string> expected{U(paths.programFolder) + "kx-update", std::to_string(::getpid()),
                                                    package, Digest(c.bytes), U(paths.rootFolder)};
            EXPECT_EQ(started, std::vector<std::vector<std::string>>{expected});
            view.Raise(UpDateEvent::kSetup);
            EXPECT_EQ(started.size(), 1u) << "started once";
        }
        UpDatePresenter::Free();
        if (c.accepted) EXPECT_TRUE(fs::exists(package)) << "the updater's now: kept when the presenter goes";
    }
}

// The updater ends this client when it succeeds: an end it reports while the client runs is a failure,
// which the window shows (an installation it found read-only with that text), and the package is gone;
// the download may be tried again. An updater that cannot start says so too.
TEST_F(UpDatePresenterTest, AnUpdaterThatEndsWithoutUpdatingIsShownAndLeavesNothing) {
    const struct {
        const char* what;
        bool starts;
        int status;
        std::string shown;
    } cases[] = {
        {"a package it could not unpack", true, static_cast<int>(Updater::Outcome::PackageBroken),
         "UpdateInstallFailed('installFailed')"},
        {"the client it could not end", true, static_cast<int>(Updater::Outcome::ClientStayed),
         "UpdateInstallFailed('installFailed')"},
        {"killed", true, 128 + 9, "UpdateInstallFailed('installFailed')"},
        {"an installation it cannot write", true, static_cast<int>(Updater::Outcome::NotWritable),
         "UpdateInstallRefused('installReadOnly')"},
        {"not started", false, 0, "UpdateInstallFailed('installFailed')"},
    };
    Offer(W(Digest(kPackage)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        starts = c.starts;
        updaters.clear();
        RecordingUpDateView& view = Open();
        view.Raise(UpDateEvent::kUpdate);
        const std::size_t i = Transfers().transfers.size() - 1;
        const fs::path folder = fs::path(U(Transfers().transfers[i].path)).parent_path();
        EndDownload(i, kPackage);
        view.Raise(UpDateEvent::kSetup);
        // Holds for the refused start as well, since the double stores the callback before it
        // answers false.
        ASSERT_EQ(updaters.size(), 1u);
        if (c.starts) {
            EXPECT_EQ(Last(view), "UpdateDownloadResult('true', '')") << "installing until the updater ends";
            EXPECT_TRUE(fs::exists(folder)) << "the updater's";
            updaters[0](c.status);
        }
        EXPECT_EQ(Last(view), c.shown);
        EXPECT_FALSE(fs::exists(folder));
        view.Raise(UpDateEvent::kSetup);
        EXPECT_EQ(updaters.size(), 1u) << "nothing left to install";
        view.Raise(UpDateEvent::kUpdate);
        // i is the first transfer's index, so i + 1 transfers existed before this event and one
        // more makes i + 2.
        EXPECT_EQ(Transfers().transfers.size(), i + 2) << "fetched again";
        UpDatePresenter::Free();
    }
    // the updater's end after the window has gone reaches nobody
    starts = true;
    updaters.clear();
    RecordingUpDateView& view = Open();
    view.Raise(UpDateEvent::kUpdate);
    EndDownload(Transfers().transfers.size() - 1, kPackage);
    view.Raise(UpDateEvent::kSetup);
    UpDatePresenter::Free();
    // Counted after Free, whose CloseView is recorded too; a late status must add no further call.
    // The view can still be read because g_views keeps it.
    const std::size_t calls = view.calls.size();
    updaters.at(0)(static_cast<int>(Updater::Outcome::PackageRefused));
    EXPECT_EQ(view.calls.size(), calls);
}

TEST_F(UpDatePresenterTest, AnInstallationTheUserCannotWriteIsRefusedWithItsText) {
    Offer(W(Digest(kPackage)));
    RecordingUpDateView& view = Open();
    view.Raise(UpDateEvent::kSetup);
    EXPECT_TRUE(roots.empty()) << "nothing downloaded: nothing to install";
    view.Raise(UpDateEvent::kUpdate);
    EndDownload(0, kPackage);
    // Changed only after the download, so the refusal comes from the question asked at setup and
    // not from an earlier step.
    writable = false;
    view.Raise(UpDateEvent::kSetup);
    EXPECT_EQ(roots, std::vector<std::string>{U(GetAppPaths().rootFolder)});
    EXPECT_EQ(Last(view), "UpdateInstallRefused('installReadOnly')");
    EXPECT_TRUE(started.empty());
    const std::string package = U(Transfers().transfers[0].path);
    // Ownership passes to the updater only with a successful start. After a refusal the package is
    // still the presenter's, and its end deletes the file.
    UpDatePresenter::Free();
    EXPECT_FALSE(fs::exists(package)) << "not the updater's: removed with the presenter";
}

}  // namespace
