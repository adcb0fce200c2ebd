#pragma once
// The organisation directory's road against the test company server, for the updaters' and the
// controller's integration tests: the session's modules, the databases manager, Org.db, the organisation
// protocol, the older file stack's token service and transfer engine, and the archive engine. alice signs
// in through the session controller and the stores open with the server's key. Also the organisation
// benchmark's road.
//
//   OrgRoad road;
//   ASSERT_TRUE(road.Start([] { RegisterModuleOf<IOrgCtrl, OrgCtrl>(); }));   // modules of the test
//   ASSERT_TRUE(road.SignIn());
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/FileTransfer/FileTokenService.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/Org/OrgProto.h"
#include "Module/Org/OrgStorage.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/IApp.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

class OrgRoad {
public:
    static constexpr DWORD kWaitMs = 60000;

    ~OrgRoad() {
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, 5000);
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }

    // Starts the server and registers the modules (`more` adds the test's own) and loads them.
    bool Start(const std::function<void()>& more = {}) {
        env.StartLog();
        if (!ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) {
            std::fprintf(stderr, "p7zip-full is not installed\n");
            return false;
        }
        std::string error;
        if (!road.Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        server = road.server.get();
        RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();
        RegisterModuleOf<IFileTransfer, FileTransfer>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<IOrgProto, OrgProto>();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IOrgStorage, OrgStorage>();
        if (more) more();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        store = GetModule<IOrgStorage>();
        proto = GetModule<IOrgProto>();
        GetModule<IDbManager>()->Opened.Connect(this, &OrgRoad::OnOpened);
        session->LoginFailed.Connect(this, &OrgRoad::OnLoginFailed);
        session->LogoutSignal.Connect(this, &OrgRoad::OnLogout);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        return true;
    }

    // alice signs in; true once the stores are open. A sign-in that fails or is logged out ends the wait
    // at once, and what went wrong is printed with the log.
    bool SignIn() {
        const int failuresBefore = failures, logoutsBefore = logouts;
        session->Login(u"alice", u"alice-secret");
        if (win32::RunLoopUntil([&] { return opened > 0 || failures > failuresBefore || logouts > logoutsBefore; },
                                kWaitMs) &&
            opened > 0)
            return true;
        std::string log;  // the login moves the log into the program folder
        for (const std::string& folder : {std::string(env.dir / "log/"), U(GetAppPaths().programFolder) + "log/"})
            if (std::filesystem::is_directory(folder)) log += env.LogText(folder);
        std::fprintf(stderr, "the sign-in ended without the stores: login failure %d, logout %d\n%s\n", lastFailure,
                     lastLogout, log.c_str());
        return false;
    }

    template <class Done>
    bool Until(Done&& done, DWORD ms = kWaitMs) {
        return win32::RunLoopUntil(std::forward<Done>(done), ms);
    }

    // Requests of an operation of the organisation service so far.
    int OrgRequests(const std::string& op) const {
        int n = 0;
        for (const auto& r : server->Components().Received()) n += r.service == "xqorganization" && r.op == op;
        return n;
    }
    int OrgRequests() const {
        int n = 0;
        for (const auto& r : server->Components().Received()) n += r.service == "xqorganization";
        return n;
    }
    std::vector<std::string> OrgStanzas(const std::string& op) const {
        std::vector<std::string> stanzas;
        for (const auto& r : server->Components().Received())
            if (r.service == "xqorganization" && r.op == op) stanzas.push_back(r.stanza);
        return stanzas;
    }

    // The packages, and what was unpacked from them, left in the client's temporary folder: archives
    // "<GUID>.tar.gz" (and their ".tmp"), folders "<GUID>" and "<GUID>tar".
    std::vector<std::string> TempLeft() const {
        std::vector<std::string> left;
        const std::string temp = StringHelper::CStringToUtf8(FileHelper::GetTempDir());
        for (const auto& e : std::filesystem::directory_iterator(temp)) {
            const std::string name = e.path().filename();
            if (name.size() >= 36 && name[8] == '-' && name[13] == '-' && name[23] == '-') left.push_back(name);
        }
        return left;
    }

    AppEnvironment env;
    TestServerSession road{env};
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    IOrgStorage* store = nullptr;
    IOrgProto* proto = nullptr;
    int opened = 0;
    int failures = 0, lastFailure = -1;
    int logouts = 0, lastLogout = -1;

private:
    void OnOpened() { ++opened; }
    void OnLoginFailed(int code) { ++failures, lastFailure = code; }
    void OnLogout(int reason) { ++logouts, lastLogout = reason; }
};
