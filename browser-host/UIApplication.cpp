/*
 * Holds the one UI application object and drives the browser engine from its message loop. Init
 * builds the renderer, registers the controls, loads the resources and installs a loop factory
 * whose loops call the engine when idle; Run then enters the library's loop. LoadLanguage and
 * Translate work on the translator manager held by m_app, so before Init they give 0 and an empty
 * text. Uninit has to run before DestroyInstance, as deleting the object alone does not call
 * cef_shutdown.
 */
#include "browser-host/UIApplication.h"

#include <algorithm>

#include "browser-host/SCefWebView.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/UICommon/WindowSetup.h"
#include "base/Logger.h"
#include "platform/cef/Cef.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/ResProvider.h"
#include "platform/soui/Skins.h"
#include "platform/soui/Translator.h"
#include "platform/win32/Process.h"

// Tessiv's own resources (layouts, skins, translations), compiled in from browser-host/res.
extern SOUI::ResourceModule g_browserHostResources;

namespace tessiv {
namespace {

constexpr const char* kUiTag = "TessivUI";
UIApplication* g_application = nullptr;

// Every loop of the UI library lets the engine do one unit of its work at the start of each idle step.
class EngineIdleLoop : public SOUI::SMessageLoop {
protected:
    void OnIdle(int count) override {
        cef_do_message_loop_work();
        SOUI::SMessageLoop::OnIdle(count);
    }
};

class EngineIdleLoopFactory : public SOUI::TObjRefImpl<SOUI::IMsgLoopFactory> {
public:
    SOUI::SMessageLoop* CreateMsgLoop() override { return new EngineIdleLoop; }
    void DestroyMsgLoop(SOUI::SMessageLoop* loop) override { delete loop; }
};

}  // namespace

// The later of the two separators counts: "C:/app/bin/Tessiv.exe" gives "C:/app/bin". A path
// without a separator, or a failed call that leaves the buffer zeroed, gives an empty text.
CString ProgramFolder() {
    char16_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    CString folder(path);
    const int slash = std::max(folder.ReverseFind(u'/'), folder.ReverseFind(u'\\'));
    return slash < 0 ? CString() : folder.Left(slash);
}

UIApplication* UIApplication::GetInstance() {
    if (!g_application) g_application = new UIApplication;
    return g_application;
}

void UIApplication::DestroyInstance() {
    delete g_application;
    g_application = nullptr;
}

void UIApplication::Init() {
    if (m_app) return;
    // The renderer with its image decoder: the system's imaging component, else the GDI+ one.
    SOUI::SAutoRefPtr<SOUI::IImgDecoderFactory> decoder;
    if (!m_loader.CreateInstance(u"imgdecoder-wic.dll", decoder)) m_loader.CreateInstance(u"imgdecoder-gdip.dll", decoder);
    SOUI::SAutoRefPtr<SOUI::IRenderFactory> renderer;
    m_loader.CreateInstance(u"render-gdi.dll", renderer);
    if (renderer) renderer->SetImgDecoderFactory(decoder);
    m_app = std::make_unique<SOUI::SApplication>(renderer, &g_browserHostResources, u"SOUIHOST",
                                                 std::make_unique<SOUI::SObjectDefaultRegister>());
    // The control classes have to be known before a layout that names them is built.
    m_app->RegisterWindowClass<SCefWebView>();
    m_app->RegisterWindowClass<SOUI::SImageView>();
    m_app->RegisterWindowClass<SOUI::SWatermark>();

    // The library's system resources, then the program's own (which define the initial skins).
    if (SOUI::PluginLibrary* sys = SOUI::LoadPluginLibrary(u"soui-sys-resource.dll")) {
        SOUI::SAutoRefPtr<SOUI::IResProvider> provider;
        // Attach takes over the reference the new object starts with; a plain assignment would add
        // a second one that nobody releases.
        provider.Attach(new SOUI::SResProviderPE(SOUI::GetPluginModule(sys)));
        m_app->LoadSystemNamedResource(provider);
    }
    SOUI::SAutoRefPtr<SOUI::IResProvider> program;
    program.Attach(new SOUI::SResProviderPE(&g_browserHostResources));
    m_app->AddResProvider(program, u"uidef:xml_init");

    SOUI::SAutoRefPtr<SOUI::IMsgLoopFactory> loops;
    loops.Attach(new EngineIdleLoopFactory);
    m_app->SetMsgLoopFactory(loops);
    // Comes last because the skin it fills is looked up among the resources loaded above.
    LoadLogo();
}

void UIApplication::LoadLogo() {
    auto* skin = dynamic_cast<SOUI::SSkinImgList*>(m_app->GetSkin(u"skin.comm.logo", 100));
    SOUI::SAutoRefPtr<SOUI::IBitmap> icon = SOUI::LoadIconPicture(ProgramFolder() + u"/../res/icon/Kestrix.ico", 16);
    // A missing icon, or a skin that is absent or of another type, leaves everything as it was
    // loaded.
    if (skin && icon) skin->SetImage(icon);
}

void UIApplication::Uninit() {
    cef_shutdown();
    m_app.reset();
    // The installed translation went with m_app; after a new Init, LoadLanguage must not uninstall
    // the old id from a new manager.
    m_translatorSet = false;
}

void UIApplication::Run() {
    if (SOUI::SMessageLoop* loop = m_app ? m_app->GetMsgLoop() : nullptr) loop->Run();
}

// Gives 0 only without the library or the translator plug-in. A language document that fails to
// load still gives 1, and Translate then returns empty texts, because the previous language has
// already been uninstalled.
int UIApplication::LoadLanguage(int languageIndex) {
    if (!m_app) return 0;
    SOUI::ITranslatorMgr* translator = m_app->GetTranslator();
    if (!translator) {
        SOUI::SAutoRefPtr<SOUI::ITranslatorMgr> manager;
        if (!m_loader.CreateInstance(u"translator.dll", manager)) {
            KLOG_ERROR(kUiTag, u"the translator cannot be loaded");
            return 0;
        }
        m_app->SetTranslator(manager);
        translator = manager;
    }
    const char16_t* name = languageIndex == 1 ? u"tw" : languageIndex == 2 ? u"en" : u"cn";
    if (m_translatorSet) translator->UninstallTranslator(m_translatorId);
    m_translatorSet = false;
    pugi::xml_document doc;
    SOUI::SAutoRefPtr<SOUI::ITranslator> language;
    if (m_app->LoadXmlDocument(doc, name, u"translator") && translator->CreateTranslator(&language) &&
        language->Load(doc.child("language")) && translator->InstallTranslator(language)) {
        m_translatorId = language->GetGuid();
        m_translatorSet = true;
    }
    return 1;
}

CString UIApplication::Translate(const CString& context, const CString& key) {
    SOUI::ITranslatorMgr* translator = m_app ? m_app->GetTranslator() : nullptr;
    if (!translator) return CString();
    // tr takes the key first and the context second, the reverse of this method.
    const SOUI::SStringW text = translator->tr(key, context);
    // A translation spelled exactly like its key therefore also comes back empty.
    return text == key ? CString() : CString(text);  // the manager answers a missing key with the key
}

}  // namespace tessiv
