#pragma once
// The application around a test or a benchmark: a client installation in a temp folder (KESTRIX_HOME at
// <tmp>/App/bin, so the root folder is <tmp>/App/; HOME at <tmp>/home; TMPDIR at <tmp>/tmp;
// XDG_RUNTIME_DIR at <tmp>/run, so named mutexes are the test's own), its
// settings files, the logger, and the module table with the real timer service and a real or manual
// dispatcher. Restores the environment, the current folder and the module table, and stops a logger it
// started, when it goes.
//
//   AppEnvironment env;
//   RegisterModuleOf<IVizClient, GlooxApi>();    // the modules under test, in table order
//   env.LoadModules();                            // + CTimer, CTrdDispatcher; this thread is thread 2
//
// Header only: its users link kx_service (and kx_service_testing for the manual dispatcher).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Timer.h"
#include "Module/Service/TrdDispatcher.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "base/CString.h"
#include "base/Logger.h"
#include "tests/support/TempDir.h"

class AppEnvironment {
public:
    enum class Threads {
        None,    // no timer service, no dispatcher
        Real,    // CTimer and CTrdDispatcher (worker threads, window messages)
        Manual,  // CTimer and ManualDispatcher (queues the test runs)
    };

    AppEnvironment() {
        std::filesystem::create_directories(dir / "App/bin");
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        char cwd[4096];
        m_cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        Set("KESTRIX_HOME", dir / "App/bin");
        Set("HOME", dir / "home");
        Set("TMPDIR", dir / "tmp");
        Set("XDG_RUNTIME_DIR", dir / "run");
        Set("XDG_DOCUMENTS_DIR", "");
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
    ~AppEnvironment() {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        if (m_logging) Logger::Destroy();
        if (::chdir(m_cwd.c_str()) != 0) {
        }
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second.first) {
                ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    // An empty value unsets the variable.
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, std::make_pair(old != nullptr, old ? std::string(old) : std::string()));
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // config/AppConfig.ini of the installation and the accounts' publicConfig.ini, as given.
    void WriteAppConfig(const std::string& text) {
        std::filesystem::create_directories(dir / "App/config");
        TempDir::Write(dir / "App/config/AppConfig.ini", text);
    }
    void WritePublicConfig(const std::string& text) {
        std::filesystem::create_directories(dir / "home/Documents/Kestrix/accounts");
        TempDir::Write(dir / "home/Documents/Kestrix/accounts/publicConfig.ini", text);
    }

    // After the modules the test registered, registers the timer service and the dispatcher `threads`
    // asks for, initialises the application services (IApp) with `commandLine`, loads every module in
    // table order (this thread becomes the user-interface thread) and fires IApp::Started.
    // (A template, so that only a test asking for the manual dispatcher links kx_service_testing.)
    template <Threads threads = Threads::Real>
    void LoadModules(const CString& commandLine = CString()) {
        if constexpr (threads != Threads::None) RegisterModuleOf<ITimer, CTimer>();
        if constexpr (threads == Threads::Real) RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();
        if constexpr (threads == Threads::Manual) RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        ModuleSingleton<CMyApp>::Get()->Init(commandLine);
        ModuleRegistry::Instance().LoadAll();
        GetModule<IApp>()->Started.Emit();
    }
    // The dispatcher of LoadModules(Threads::Manual).
    ManualDispatcher& Dispatcher() {
        ManualDispatcher* dispatcher = ModuleSingleton<ManualDispatcher>::s_instance;
        if (!dispatcher) std::abort();  // LoadModules(Threads::Manual) first
        return *dispatcher;
    }

    // A fresh logger writing into <tmp>/log/ from now on; the folder.
    std::string StartLog() {
        Logger::Destroy();
        const std::string folder = dir / "log/";
        Logger::Instance()->SetLogFile(folder, "kestrix.log");
        m_logging = true;
        return folder;
    }
    // Stops the logger (it writes what is queued first) and returns the text of every file in `folder`
    // (by default that of StartLog), oldest file first.
    std::string LogText(const std::string& folder = std::string()) {
        Logger::Destroy();
        m_logging = false;
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir / "log/" : folder))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());  // the names end in their time stamps
        std::string text;
        for (const auto& file : files) text += TempDir::Read(file);
        return text;
    }

    TempDir dir;

private:
    std::string m_cwd;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
    bool m_logging = false;
};
