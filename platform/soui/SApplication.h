#pragma once
// The UI library's application object: class factories for controls and skins, resource providers,
// the translator, the skin pool and the message loop factory. One per process, on the UI thread.
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/MessageLoop.h"
#include "platform/soui/Render.h"
#include "platform/soui/ResProvider.h"
#include "platform/soui/SWindow.h"
#include "platform/soui/Translator.h"

namespace SOUI {

// Registers the library's own system objects (base controls and skins) with a new application.
class ISystemObjectRegister {
public:
    virtual ~ISystemObjectRegister() = default;
    virtual void RegisterWindows(class SApplication* app) = 0;
    virtual void RegisterSkins(class SApplication* app) = 0;
};

class SObjectDefaultRegister : public ISystemObjectRegister {
public:
    void RegisterWindows(SApplication* app) override;
    void RegisterSkins(SApplication* app) override;
};

class SApplication {
public:
    SApplication(IRenderFactory* renderer, HINSTANCE module, const char16_t* hostName,
                 std::unique_ptr<ISystemObjectRegister> systemObjects);
    ~SApplication();
    SApplication(const SApplication&) = delete;
    SApplication& operator=(const SApplication&) = delete;

    static SApplication* getSingletonPtr();

    // Factories by XML class name; an existing class is kept unless `replace`.
    template <class T>
    bool RegisterWindowClass(bool replace = false) {
        return RegisterFactory(m_windowFactories, T::GetClassName(), [] { return std::unique_ptr<SObject>(new T); },
                               replace);
    }
    template <class T>
    bool RegisterSkinClass(bool replace = false) {
        return RegisterFactory(m_skinFactories, T::GetClassName(), [] { return std::unique_ptr<SObject>(new T); },
                               replace);
    }
    std::unique_ptr<SWindow> CreateWindowByName(const char16_t* className) const;
    std::unique_ptr<ISkinObj> CreateSkinByName(const char16_t* className) const;
    bool IsWindowClassRegistered(const char16_t* className) const;
    bool IsSkinClassRegistered(const char16_t* className) const;

    // Providers are searched newest first. A provider added under "uidef:xml_init" also defines the
    // initial skins (its "init" document of type "uidef").
    void AddResProvider(IResProvider* provider, const char16_t* uidef = nullptr);
    bool LoadSystemNamedResource(IResProvider* provider);
    bool LoadXmlDocument(pugi::xml_document& doc, const char16_t* name, const char16_t* type) const;

    void SetTranslator(ITranslatorMgr* translator);
    ITranslatorMgr* GetTranslator() const { return m_translator; }

    void SetMsgLoopFactory(IMsgLoopFactory* factory);
    IMsgLoopFactory* GetMsgLoopFactory() const { return m_loopFactory; }
    // The main loop, made by the factory on first use.
    SMessageLoop* GetMsgLoop();

    // The skin pool. `scale` in percent; a skin defined at 100 serves every scale here. A name the named
    // skins do not hold is looked up in the built-in pool (without a change of its scale).
    ISkinObj* GetSkin(const char16_t* name, int scale) const;
    void AddSkin(std::unique_ptr<ISkinObj> skin);
    // Skins registered at run time by (name, scale).
    SSkinPool* GetBuiltinSkinPool() { return &m_builtinSkins; }

    // A picture named "type:name" (a resource of the providers) or "file:path"; one reference, or null.
    IBitmap* LoadImage(const SStringW& src) const;
    // The bytes of such a name; false when there is none.
    bool LoadRawResource(const SStringW& src, std::vector<unsigned char>& bytes) const;
    // Named styles ("class" attributes of windows) and strings ("@string/name" values) of the init
    // document.
    pugi::xml_node GetStyle(const SStringW& name) const;
    SStringW ResolveString(const SStringW& value) const;

    IRenderFactory* GetRenderFactory() const { return m_renderer; }
    HINSTANCE GetModule() const { return m_module; }
    SStringW GetHostName() const { return m_hostName; }

private:
    using Factory = std::function<std::unique_ptr<SObject>()>;
    static bool RegisterFactory(std::map<SStringW, Factory>& table, const char16_t* name, Factory f, bool replace);
    void LoadSkins(const pugi::xml_node& skins);
    void LoadInit(const pugi::xml_node& uidef);

    IRenderFactory* m_renderer;
    HINSTANCE m_module;
    SStringW m_hostName;
    std::map<SStringW, Factory> m_windowFactories;
    std::map<SStringW, Factory> m_skinFactories;
    std::vector<IResProvider*> m_providers;
    ITranslatorMgr* m_translator = nullptr;
    IMsgLoopFactory* m_loopFactory = nullptr;
    SMessageLoop* m_mainLoop = nullptr;
    std::map<SStringW, SAutoRefPtr<ISkinObj>> m_skins;
    SSkinPool m_builtinSkins;
    pugi::xml_document m_styles;
    std::map<SStringW, SStringW> m_strings;
};

}  // namespace SOUI
