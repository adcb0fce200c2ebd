#pragma once
// The application around a test or a benchmark: a client installation in a temp folder (KESTRIX_HOME at
// <tmp>/App/bin, so the root folder is <tmp>/App/; HOME at <tmp>/home; TMPDIR at <tmp>/tmp), its
// settings files, the logger, and the module table with the real timer service and a real or manual
// dispatcher. Restores the environment, the current folder and the module table, and stops a logger it
// started, when it goes.
//
//   AppEnvironment env;
//   RegisterModuleOf<IVizClient, GlooxApi>();    // the modules under test, in table order
//   env.LoadModules();                            // + CTimer, CTrdDispatcher; this thread is thread 2
#include <string>
#include <utility>
#include <vector>

#include "base/CString.h"
#include "tests/support/TempDir.h"

class ManualDispatcher;

class AppEnvironment {
public:
    enum class Threads {
        None,    // no timer service, no dispatcher
        Real,    // CTimer and CTrdDispatcher (worker threads, window messages)
        Manual,  // CTimer and ManualDispatcher (queues the test runs)
    };

    AppEnvironment();
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    // An empty value unsets the variable.
    void Set(const std::string& name, const std::string& value);
    // config/AppConfig.ini of the installation and the accounts' publicConfig.ini, as given.
    void WriteAppConfig(const std::string& text);
    void WritePublicConfig(const std::string& text);

    // After the modules the test registered, registers the timer service and the dispatcher `threads`
    // asks for, initialises the application services (IApp) with `commandLine`, loads every module in
    // table order (this thread becomes the user-interface thread) and fires IApp::Started.
    void LoadModules(Threads threads = Threads::Real, const CString& commandLine = CString());
    // The dispatcher of LoadModules(Threads::Manual).
    ManualDispatcher& Dispatcher();

    // A fresh logger writing into <tmp>/log/ from now on; the folder.
    std::string StartLog();
    // Stops the logger (it writes what is queued first) and returns the text of every file in `folder`
    // (by default that of StartLog), oldest file first.
    std::string LogText(const std::string& folder = std::string());

    TempDir dir;

private:
    std::string m_cwd;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
    bool m_logging = false;
};
