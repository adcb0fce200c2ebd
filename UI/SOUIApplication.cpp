#include "UI/SOUIApplication.h"

#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UiLocale.h"
#include "UI/SRoundedWindow.h"
#include "UI/SSkinVScrollbar.h"
#include "View/Browser/CefStartup.h"
#include "View/Browser/SCefWebView.h"
#include "View/EmoiconView/EmoScrollView.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SButtonEx.h"
#include "View/ExtendedControls/SCaptionEx.h"
#include "View/ExtendedControls/SCheckBoxEx.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SProgressEx.h"
#include "View/ExtendedControls/SSplitBar.h"
#include "View/ExtendedControls/STabView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/ExtendedControls/SWindowEx.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/cef/Cef.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/ResProvider.h"
#include "platform/win32/gdi/Icon.h"

// The program's own resources (layouts, skins, translations), compiled in from UI/res.
extern SOUI::ResourceModule g_programResources;

namespace {
UIApplication* g_application = nullptr;

CString ReadSetting(IniSettings* (IConfig::*file)(), const CString& key, const CString& defaultValue) {
    IConfig* config = GetModule<IConfig>();
    IniSettings* ini = config ? (config->*file)() : nullptr;
    return ini ? ini->GetString(key, defaultValue) : defaultValue;
}

// Whether the system offers an imaging component for the preferred decoder. Images are decoded by
// the image library the program links, so it is always there.
bool ImagingComponentAvailable() { return true; }

// Every loop of the UI library lets the browser engine work whenever it is idle, so pages keep
// running inside modal loops.
class CefIdleLoop : public SOUI::SMessageLoop {
protected:
    void OnIdle(int count) override {
        cef_do_message_loop_work();
        SOUI::SMessageLoop::OnIdle(count);
    }
};

class CefIdleLoopFactory : public SOUI::TObjRefImpl<SOUI::IMsgLoopFactory> {
public:
    SOUI::SMessageLoop* CreateMsgLoop() override { return new CefIdleLoop; }
    void DestroyMsgLoop(SOUI::SMessageLoop* loop) override { delete loop; }
};
}  // namespace

UIApplication* UIApplication::GetInstance() {
    if (!g_application) g_application = new SOUI::SOUIApplication;
    return g_application;
}

void UIApplication::DestroyInstance() {
    delete g_application;
    g_application = nullptr;
}

bool UIApplication::Exists() { return g_application != nullptr; }

CString UIApplication::TranslateOrKey(const CString& key, const CString& context) {
    return g_application ? g_application->Translate(key, context) : key;
}

namespace SOUI {

void RegisterProgramClasses(SApplication& app) {
    app.RegisterWindowClass<SProgressEx>();
    app.RegisterWindowClass<SCaptionEx>();
    app.RegisterWindowClass<STabView>();
    app.RegisterWindowClass<STabViewPage>();
    app.RegisterWindowClass<SButtonEx>();
    app.RegisterWindowClass<SWindowEx>();
    app.RegisterWindowClass<SImRichEdit>();
    app.RegisterWindowClass<SImageView>();
    app.RegisterWindowClass<SSplitBar>();
    app.RegisterWindowClass<SCefWebView>();
    app.RegisterWindowClass<SCheckBoxEx>();
    app.RegisterWindowClass<EmoScrollView>();
    app.RegisterWindowClass<SRoundedWindow>();
    app.RegisterWindowClass<SWatermark>();
    app.RegisterSkinClass<SAntialiasSkin>();
    app.RegisterSkinClass<SSkinVScrollbar>();
}

SOUIApplication::~SOUIApplication() = default;  // the loader frees the plug-in libraries

void SOUIApplication::Init() {
    // The windows' backend is chosen now, on the UI thread: the screen when there is a display (and
    // KX_UI_HEADLESS is not 1), else memory alone.
    if (WindowSystem().IsOnScreen())
        KLOG_INFO("UI", u"windows on screen (GTK), desktop scale %d%%", WindowSystem().GetScreenScale());
    InitializeCef(ReadSetting(&IConfig::GetStringResource, u"Version", u""));
    // The frames of the pages may show the web folder's own pages by their file URLs.
    if (IApp* app = GetModule<IApp>()) HtmlListBuilder::SetWebFolderUrl(FilePathToUrl(app->GetAppPaths().webFolder));

    // Renderer with its image decoder.
    if (!ImagingComponentAvailable()) m_decoderName = u"imgdecoder-gdip";
    SAutoRefPtr<IImgDecoderFactory> decoder;
    m_loader.CreateInstance(CString(m_decoderName + u".dll"), decoder);
    SAutoRefPtr<IRenderFactory> renderer;
    m_loader.CreateInstance(u"render-gdi.dll", renderer);
    if (renderer) renderer->SetImgDecoderFactory(decoder);

    m_app = std::make_unique<SApplication>(renderer, &g_programResources, u"SOUIHOST",
                                           std::make_unique<SObjectDefaultRegister>());

    RegisterProgramClasses(*m_app);

    // System resources, then the program's own (which define the initial skins).
    if (PluginLibrary* sys = LoadPluginLibrary(u"soui-sys-resource.dll")) {
        SAutoRefPtr<IResProvider> provider;
        provider.Attach(new SResProviderPE(GetPluginModule(sys)));
        m_app->LoadSystemNamedResource(provider);
    }
    SAutoRefPtr<IResProvider> program;
    program.Attach(new SResProviderPE(&g_programResources));
    m_app->AddResProvider(program, u"uidef:xml_init");

    SAutoRefPtr<ITranslatorMgr> translator;
    if (m_loader.CreateInstance(u"translator.dll", translator)) {
        m_app->SetTranslator(translator);
        LoadLanguage();
    }

    SAutoRefPtr<IMsgLoopFactory> loops;
    loops.Attach(new CefIdleLoopFactory);
    m_app->SetMsgLoopFactory(loops);

    // The shared pictures, decoded off this thread; the built-in ones are kept for the run.
    m_imageCache = std::make_unique<ImageCache>(GetModule<ITrdDispatch>());
    const CString images = GetAppPaths().rootFolder + u"res/image/";
    for (auto [id, file] : {std::pair{u"image.loading", u"loading.gif"}, {u"image.error", u"imageError.png"},
                            {u"image.re.loading", u"loading_16x16.gif"}, {u"image.default.user.avatar", u"head_default.png"}})
        m_imageCache->AddTask1(ImageAttr::Permanent(id, images + file));

    LoadLogo();
}

void SOUIApplication::LoadLogo() {
    IApp* app = GetModule<IApp>();
    int scale = app ? static_cast<int>(app->GetAppPaths().displayScale * 100 + 0.5f) : 100;
    auto* skin = dynamic_cast<SSkinImgList*>(m_app->GetSkin(u"skin.comm.logo", scale));
    if (!skin || !app) return;
    CString path = app->GetAppPaths().rootFolder + u"res/icon/Kestrix.ico";
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    if (!icon) return;
    win32::IconPixels pixels;
    if (win32::GetIconPixels(icon, pixels)) {
        SAutoRefPtr<IBitmap> bitmap;
        bitmap.Attach(new SBitmap(pixels.width, pixels.height));
        std::copy(pixels.bgra.begin(), pixels.bgra.end(), bitmap->Pixels());
        skin->SetImage(bitmap);
    }
    DestroyIcon(icon);
}

void SOUIApplication::Uninit() {
    m_imageCache.reset();
    m_app.reset();
    cef_shutdown();
}

// The UI thread's loop is the library's own: GLib's main loop on screen (the desktop's events beside the
// thread's messages and timers), the queue alone when headless; the engine works at every idle moment.
// It ends with cef_quit_message_loop (a quit request on the thread).
void SOUIApplication::Run() {
    if (SMessageLoop* loop = m_app ? m_app->GetMsgLoop() : nullptr) loop->Run();
    else cef_run_message_loop();
}

int SOUIApplication::LoadLanguage() {
    ITranslatorMgr* translator = m_app ? m_app->GetTranslator() : nullptr;
    if (!translator) return 0;
    m_languageIndex = UiLocale::LanguageIndex();
    const char16_t* name = m_languageIndex == UiLocale::kEnglish             ? u"en"
                           : m_languageIndex == UiLocale::kTraditionalChinese ? u"tw"
                                                                              : u"cn";
    SetDesktopLanguage(m_languageIndex == UiLocale::kEnglish             ? "en"
                       : m_languageIndex == UiLocale::kTraditionalChinese ? "zh_TW"
                                                                          : "zh_CN");
    translator->UninstallTranslator(m_translatorId);
    pugi::xml_document doc;
    if (m_app->LoadXmlDocument(doc, name, u"translator")) {
        SAutoRefPtr<ITranslator> lang;
        if (translator->CreateTranslator(&lang) && lang->Load(doc.child("language"))) {
            translator->InstallTranslator(lang);
            m_translatorId = lang->GetGuid();
        }
    }
    return 1;
}

CString SOUIApplication::Translate(const CString& key, const CString& context) {
    ITranslatorMgr* translator = m_app ? m_app->GetTranslator() : nullptr;
    if (!translator) return key;
    return FormatW(u"%s", translator->tr(key, context));
}

}  // namespace SOUI
