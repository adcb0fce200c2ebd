#pragma once
#include "Module/Service/IApp.h"
#include "Module/Service/IModule.h"

class CMyApp : public IApp, public ModuleImpl<CMyApp> {
public:
    static constexpr const char16_t* kDefaultName = u"Kestrix";
    // [BasicInfo] of AppConfig.ini: the PEM file of the certificates TLS peers are checked against.
    static constexpr const char16_t* kTlsCaFileName = u"TlsCaFile";

    // Once, at start-up, right after creation through ModuleSingleton<CMyApp>: fixes the folders from
    // the program's location (and makes the program folder current), reads [BasicInfo] of
    // "config/AppConfig.ini", creates the accounts and temp folders, registers the built-in exit task
    // and appends the IApp entry to the module registry.
    void Init(const CString& commandLine);
    // The installation's TLS trust: the certificates of "TlsCaFile" in [BasicInfo] of the AppConfig.ini
    // given (absent or empty: the system's), set for every TLS peer of the process.
    static void ApplyTlsTrustSetting(const CString& appConfig);

    void Exit() override;
    int RegExitTask(const std::vector<int>& awaited, DependentTaskList::Callback callback, int argument) override;
    void UnregExitTask(int id) override;
    void EndExitTask(int number) override;
    const AppPaths& GetAppPaths() const override { return m_paths; }
    void ClearCommandLine() override { m_paths.commandLine.Empty(); }

private:
    void OnExitTasksEnded(int argument, int* result);

    AppPaths m_paths;
    DependentTaskList m_exitTasks;
};
