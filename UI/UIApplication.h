#pragma once
// The program's door to its user-interface stack: the browser engine, the UI library with its
// plug-ins, the program's controls, the translator and the message loop. User-interface thread only.
#include "base/CString.h"

class UIApplication {
public:
    // The singleton (a SOUI::SOUIApplication), created on first use.
    static UIApplication* GetInstance();
    // Destroys the singleton (after Uninit); its plug-in libraries are freed.
    static void DestroyInstance();
    static bool Exists();
    // Translate through the singleton when there is one, never creating it; the key itself otherwise.
    static CString TranslateOrKey(const CString& key, const CString& context);

    virtual void Init() = 0;
    virtual void Uninit() = 0;
    // The browser engine's message loop; returns when it is quit.
    virtual void Run() = 0;
    // (Re)installs the translator of "AppInfo.Language"; 0 when the library has no translator manager.
    virtual int LoadLanguage() = 0;
    // 0 Simplified Chinese, 1 Traditional Chinese, 2 English.
    virtual int GetLanguageIndex() = 0;
    // The text of key in context; the key itself when it has no translation or there is no translator.
    virtual CString Translate(const CString& key, const CString& context) = 0;

protected:
    virtual ~UIApplication() = default;
};
