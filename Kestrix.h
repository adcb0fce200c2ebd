#pragma once
// The program's application object: InitInstance runs the client's whole life on the main thread,
// start-up, the user-interface loop (while a main presenter exists) and shutdown, each step in a fixed
// order. Steps are virtual so that their order can be watched.
#include "base/CString.h"

class CKestrixApp {
public:
    // The main presenter (the main window, which runs the login).
    struct MainPresenterHooks {
        void (*create)();
        bool (*exists)();
        void (*destroy)();
    };
    static MainPresenterHooks DefaultMainPresenter();

    CKestrixApp(CString commandLine, MainPresenterHooks mainPresenter = DefaultMainPresenter());
    virtual ~CKestrixApp() = default;

    // Start-up, loop and shutdown; returns 0.
    int InitInstance();
    int ExitInstance();

protected:
    // start-up
    virtual void PassCommandLine();
    virtual void InitCrashHandler();
    virtual void InitializeLogger();
    virtual void InitTls();
    virtual void LoadSevenZip();
    virtual void InitializeInternalModules();
    virtual void InitUserInterface();
    virtual void InitPresenters();
    virtual void EmitStarted();
    virtual void CreateMainPresenter();
    virtual void RunMessageLoop();
    // shutdown
    virtual void DestroyMainPresenter();
    virtual void DestroyEmoticonPresenter();
    virtual void DestroyThemePresenter();
    virtual void UninitUserInterface();
    virtual void ShutdownModules();
    virtual void DestroyAudioPlayer();
    virtual void FreeSevenZip();
    virtual void ReleaseTls();
    virtual void ShutdownLogger();
    virtual void RemoveCrashHandler();

private:
    CString m_commandLine;
    MainPresenterHooks m_mainPresenter;
};
