#pragma once
// Where the client lives, and its exit: IApp::Exit asks the QueryExit listeners, then runs the exit
// tasks that other modules finish asynchronously; IApp::ExitReady follows once exit numbers 10 (the
// session's logout) and 11 (the calls' end) have been reported. User-interface thread only; the
// paths are written once by CMyApp::Init and may be read from any thread afterwards.
#include <vector>

#include "base/CString.h"
#include "base/DependentTaskList.h"
#include "base/Signal.h"

// Folders end with "/".
struct AppPaths {
    CString rootFolder;      // the folder above the program folder
    CString programFolder;   // the folder of the running program
    CString dataFolder;      // Documents + AppDataDirName + "/"
    CString accountsFolder;  // data folder + "accounts/"
    CString languageFolder;  // root + "language/"
    CString smileyFolder;    // root + "res/smiley/"
    CString autoRunRegKey;   // [BasicInfo] AutoRunRegKey: the autostart name
    CString mutexName;       // [BasicInfo] MutexName: the process-wide mutex
    CString tempFolder;      // system temp folder + AutoRunRegKey + "/"
    CString webFolder;       // root + "res/web/"
    float displayScale = 1.0f;  // horizontal pixels per logical inch / 96
    CString commandLine;
};

class IApp {
public:
    // The exit work each listener of ExitSignal reports with EndExitTask.
    static constexpr int kExitNumberSession = 10;  // the logout with reason 3 has completed
    static constexpr int kExitNumberCall = 11;     // 100 ms after the calls were stopped

    Signal<> Started;
    // The listener that sets *veto to non-zero cancels the exit.
    Signal<int*> QueryExit;
    Signal<> ExitSignal;
    Signal<> ExitReady;

    virtual void Exit() = 0;
    // Ids count 1, 2, 3, ... in registration order (the built-in task holds 1).
    virtual int RegExitTask(const std::vector<int>& awaited, DependentTaskList::Callback callback, int argument) = 0;
    virtual void UnregExitTask(int id) = 0;
    virtual void EndExitTask(int number) = 0;
    virtual const AppPaths& GetAppPaths() const = 0;
    // Forgets the command line (a single-sign-on ticket on it is used once).
    virtual void ClearCommandLine() = 0;

protected:
    virtual ~IApp() = default;
};

// The application paths of the IApp module (empty paths when there is none).
const AppPaths& GetAppPaths();
