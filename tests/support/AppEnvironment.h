#pragma once
// A client installation in a temp folder: KESTRIX_HOME at <tmp>/App/bin (so the root folder is
// <tmp>/App/), HOME at <tmp>/home and TMPDIR at <tmp>/tmp. Restores the environment, the current
// folder and the module table when it goes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "tests/support/TempDir.h"

class AppEnvironment {
public:
    AppEnvironment() {
        std::filesystem::create_directories(dir / "App/bin");
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "tmp");
        char cwd[4096];
        m_cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        Set("KESTRIX_HOME", dir / "App/bin");
        Set("HOME", dir / "home");
        Set("TMPDIR", dir / "tmp");
        Set("XDG_DOCUMENTS_DIR", "");
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
    ~AppEnvironment() {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        if (::chdir(m_cwd.c_str()) != 0) {
        }
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            if (it->second.first) ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else ::unsetenv(it->first.c_str());
    }

    // An empty value unsets the variable.
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, std::make_pair(old != nullptr, old ? std::string(old) : std::string()));
        if (value.empty()) ::unsetenv(name.c_str());
        else ::setenv(name.c_str(), value.c_str(), 1);
    }
    void WriteAppConfig(const std::string& text) {
        std::filesystem::create_directories(dir / "App/config");
        TempDir::Write(dir / "App/config/AppConfig.ini", text);
    }

    TempDir dir;

private:
    std::string m_cwd;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};
