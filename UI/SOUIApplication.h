#pragma once
#include <memory>

#include "UI/UIApplication.h"
#include "platform/soui/Plugins.h"
#include "platform/soui/SApplication.h"

namespace SOUI {

class ImageCache;

// Registers the program's own controls and skins with the UI library's application object.
void RegisterProgramClasses(SApplication& app);

class SOUIApplication : public UIApplication {
public:
    SOUIApplication() = default;
    ~SOUIApplication() override;

    void Init() override;
    void Uninit() override;
    void Run() override;
    int LoadLanguage() override;
    int GetLanguageIndex() override { return m_languageIndex; }
    CString Translate(const CString& key, const CString& context) override;

    // The UI library's application object; null outside Init..Uninit.
    SApplication* GetApp() const { return m_app.get(); }

    // The image decoder plug-in chosen at start-up ("imgdecoder-wic" or "imgdecoder-gdip").
    const SStringW& GetDecoderName() const { return m_decoderName; }

private:
    void LoadLogo();

    SGuid m_translatorId;
    SComLoader m_loader;
    SStringW m_decoderName = u"imgdecoder-wic";
    std::unique_ptr<SApplication> m_app;
    std::unique_ptr<ImageCache> m_imageCache;
    int m_languageIndex = 0;
};

}  // namespace SOUI
