/*
 * Gives a test its own client installation: the constructor lays out folders under `dir`, points
 * environment variables at them and empties the process-wide module table. The test can then write
 * settings files, register its modules and call LoadModules. The destructor undoes this from the
 * record Set keeps in m_saved, and m_logging tells it whether a logger is still to be stopped.
 */
#include "tests/support/AppEnvironment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Timer.h"
#include "Module/Service/TrdDispatcher.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "base/Logger.h"

AppEnvironment::AppEnvironment() {
    std::filesystem::create_directories(dir / "App/bin");
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "tmp");
    char cwd[4096];
    // If getcwd fails, "/" stands in, so the destructor has a folder to return to.
    m_cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    Set("KESTRIX_HOME", dir / "App/bin");
    Set("HOME", dir / "home");
    Set("TMPDIR", dir / "tmp");
    Set("XDG_DOCUMENTS_DIR", "");
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
}

AppEnvironment::~AppEnvironment() {
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
    // Modules shut down before the logger goes; after LogText the flag is already false and
    // nothing is left to stop here.
    if (m_logging) Logger::Destroy();
    if (::chdir(m_cwd.c_str()) != 0) {
    }
    // Newest entry first: if HOME was /a, then set to /b and /c, m_saved holds /a, /b; undoing /b
    // and then /a ends at the original.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second.first) {
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void AppEnvironment::Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate getenv's pointer; the bool tells
    // an unset variable from an empty one.
    m_saved.emplace_back(name, std::make_pair(old != nullptr, old ? std::string(old) : std::string()));
    if (value.empty()) {
        ::unsetenv(name.c_str());
    } else {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

void AppEnvironment::WriteAppConfig(const std::string& text) {
    std::filesystem::create_directories(dir / "App/config");
    TempDir::Write(dir / "App/config/AppConfig.ini", text);
}

void AppEnvironment::WritePublicConfig(const std::string& text) {
    std::filesystem::create_directories(dir / "home/Documents/Kestrix/accounts");
    TempDir::Write(dir / "home/Documents/Kestrix/accounts/publicConfig.ini", text);
}

void AppEnvironment::LoadModules(Threads threads, const CString& commandLine) {
    if (threads != Threads::None) RegisterModuleOf<ITimer, CTimer>();
    if (threads == Threads::Real) RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();
    if (threads == Threads::Manual) RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
    // Init comes before LoadAll, and Started fires only once every module has loaded.
    ModuleSingleton<CMyApp>::Get()->Init(commandLine);
    ModuleRegistry::Instance().LoadAll();
    GetModule<IApp>()->Started.Emit();
}

ManualDispatcher& AppEnvironment::Dispatcher() {
    ManualDispatcher* dispatcher = ModuleSingleton<ManualDispatcher>::s_instance;
    if (!dispatcher) std::abort();  // LoadModules(Threads::Manual) first
    return *dispatcher;
}

std::string AppEnvironment::StartLog() {
    Logger::Destroy();
    const std::string folder = dir / "log/";
    Logger::Instance()->SetLogFile(folder, "kestrix.log");
    m_logging = true;
    return folder;
}

std::string AppEnvironment::LogText(const std::string& folder) {
    Logger::Destroy();
    m_logging = false;
    std::vector<std::string> files;
    // Throws filesystem_error when the folder does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir / "log/" : folder))
        files.push_back(entry.path().string());
    // directory_iterator gives no particular order.
    std::sort(files.begin(), files.end());  // the names end in their time stamps
    std::string text;
    for (const auto& file : files) text += TempDir::Read(file);
    return text;
}
