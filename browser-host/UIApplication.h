#pragma once
// Tessiv's door to its user-interface stack: the UI library with its plug-ins, its three controls (the
// web-view control, the image view, the watermark), its resources, the translator on demand and the
// message loop, whose every idle step lets the browser engine do its work. The engine itself is started
// by the program before Init and stopped first by Uninit. User-interface thread only.
#include <memory>

#include "base/CString.h"
#include "platform/soui/Plugins.h"
#include "platform/soui/SApplication.h"

namespace tessiv {

class UIApplication {
public:
    // The process's object, created on first use; DestroyInstance deletes it (after Uninit).
    static UIApplication* GetInstance();
    static void DestroyInstance();

    // The UI library up, with the program's resources; the engine must be started already.
    void Init();
    // Stops the engine, then the UI library.
    void Uninit();
    // The UI library's own loop, until it is quit.
    void Run();
    // Installs the translation of the language (0 Simplified Chinese, 1 Traditional Chinese, 2 English;
    // any other index Simplified Chinese): 1, or 0 when the translator plug-in cannot be loaded.
    int LoadLanguage(int languageIndex);
    // The text of `key` in `context` in the language loaded; empty when there is none.
    CString Translate(const CString& context, const CString& key);

    SOUI::SApplication* GetApp() const { return m_app.get(); }

private:
    UIApplication() = default;
    void LoadLogo();

    SOUI::SComLoader m_loader;
    std::unique_ptr<SOUI::SApplication> m_app;
    SOUI::SGuid m_translatorId;
    bool m_translatorSet = false;
};

// The folder of the running program without a final separator (KESTRIX_HOME stands in for it).
CString ProgramFolder();

}  // namespace tessiv
