/*
 * Keeps the registries a UI is built from: factories for windows and skins by class name, resource
 * providers, named skins, styles and strings. The constructor fills the factories before a
 * provider can be added, because loading an init document makes its skins through them. Documents
 * and raw resources are sought in the providers from the newest to the oldest. The renderer,
 * providers, translator and loop factory are held by reference count and released in the
 * destructor.
 */
#include "platform/soui/SApplication.h"

#include <fstream>
#include <iterator>

#include "base/StringHelper.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/SListView.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/SRichEdit.h"
#include "platform/soui/SScrollView.h"
#include "platform/soui/STabCtrl.h"

namespace SOUI {
namespace {
// Points to the application constructed last; the destructor clears it only if it still points to
// the object being destroyed.
SApplication* g_app = nullptr;
}

// `replace` stays false here, so a class already registered under one of these names is kept.
void SObjectDefaultRegister::RegisterWindows(SApplication* app) {
    app->RegisterWindowClass<SWindow>();
    app->RegisterWindowClass<SStatic>();
    app->RegisterWindowClass<SLink>();
    app->RegisterWindowClass<SButton>();
    app->RegisterWindowClass<SImageButton>();
    app->RegisterWindowClass<SCheckBox>();
    app->RegisterWindowClass<SRadioBox>();
    app->RegisterWindowClass<SCaption>();
    app->RegisterWindowClass<SProgress>();
    app->RegisterWindowClass<SImageWnd>();
    app->RegisterWindowClass<SEdit>();
    app->RegisterWindowClass<SRichEdit>();
    app->RegisterWindowClass<SScrollView>();
    app->RegisterWindowClass<STabCtrl>();
    app->RegisterWindowClass<STabPage>();
    app->RegisterWindowClass<SListView>();
    app->RegisterWindowClass<SMenuExItem>();
    app->RegisterWindowClass<SMenuExSep>();
}

void SObjectDefaultRegister::RegisterSkins(SApplication* app) {
    app->RegisterSkinClass<SSkinImgList>();
    app->RegisterSkinClass<SSkinImgFrame>();
    app->RegisterSkinClass<SSkinGradation>();
    app->RegisterSkinClass<SSkinColorRect>();
    app->RegisterSkinClass<SSkinScrollbar>();
}

SApplication::SApplication(IRenderFactory* renderer, HINSTANCE module, const char16_t* hostName,
                           std::unique_ptr<ISystemObjectRegister> systemObjects)
    : m_renderer(renderer), m_module(module), m_hostName(hostName) {
    if (m_renderer) m_renderer->AddRef();
    // The registrar is used only during construction and is destroyed with the parameter. Without
    // one the tables start empty, and creation by name gives null until the caller registers
    // classes. It has to work through the pointer it is given, since g_app is set only afterwards.
    if (systemObjects) {
        systemObjects->RegisterWindows(this);
        systemObjects->RegisterSkins(this);
    }
    g_app = this;
}

SApplication::~SApplication() {
    // The loop is destroyed through the factory, so this must come before the factory's reference
    // is dropped.
    if (m_mainLoop && m_loopFactory) m_loopFactory->DestroyMsgLoop(m_mainLoop);
    if (m_loopFactory) m_loopFactory->Release();
    if (m_translator) m_translator->Release();
    for (IResProvider* p : m_providers) p->Release();
    if (m_renderer) m_renderer->Release();
    if (g_app == this) g_app = nullptr;
}

SApplication* SApplication::getSingletonPtr() { return g_app; }

bool SApplication::RegisterFactory(std::map<SStringW, Factory>& table, const char16_t* name, Factory f, bool replace) {
    auto it = table.find(name);
    if (it != table.end() && !replace) return false;
    table[name] = std::move(f);
    return true;
}

std::unique_ptr<SWindow> SApplication::CreateWindowByName(const char16_t* className) const {
    auto it = m_windowFactories.find(className);
    if (it == m_windowFactories.end()) return nullptr;
    // The cast is unchecked, so a class registered through RegisterWindowClass must derive from
    // SWindow. Releasing and wrapping again passes ownership to the caller without a copy.
    return std::unique_ptr<SWindow>(static_cast<SWindow*>(it->second().release()));
}

std::unique_ptr<ISkinObj> SApplication::CreateSkinByName(const char16_t* className) const {
    auto it = m_skinFactories.find(className);
    if (it == m_skinFactories.end()) return nullptr;
    return std::unique_ptr<ISkinObj>(static_cast<ISkinObj*>(it->second().release()));
}

bool SApplication::IsWindowClassRegistered(const char16_t* className) const {
    return m_windowFactories.count(className) != 0;
}

bool SApplication::IsSkinClassRegistered(const char16_t* className) const {
    return m_skinFactories.count(className) != 0;
}

void SApplication::AddResProvider(IResProvider* provider, const char16_t* uidef) {
    if (!provider) return;
    provider->AddRef();
    // The provider joins the list before the init document is sought, so that the search can find
    // the document in it, and finds it there first.
    m_providers.push_back(provider);
    if (uidef && CString(uidef) == u"uidef:xml_init") {
        pugi::xml_document doc;
        if (LoadXmlDocument(doc, u"init", u"uidef")) LoadInit(doc.child("uidef"));
    }
}

// Reads skins straight from the given provider, which is neither added to the list nor retained.
// True means that the document was found and parsed, even if it holds no skins.
bool SApplication::LoadSystemNamedResource(IResProvider* provider) {
    if (!provider) return false;
    std::vector<unsigned char> bytes;
    if (!provider->GetRawBuffer(u"sys_xml_skin", u"uidef", bytes)) return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size())) return false;
    LoadSkins(doc.child("skin"));
    return true;
}

bool SApplication::LoadXmlDocument(pugi::xml_document& doc, const char16_t* name, const char16_t* type) const {
    std::vector<unsigned char> bytes;
    for (auto it = m_providers.rbegin(); it != m_providers.rend(); ++it) {
        // The first provider that has the resource decides: if its bytes do not parse, the result
        // is false and older providers are not tried.
        if ((*it)->GetRawBuffer(name, type, bytes)) return static_cast<bool>(doc.load_buffer(bytes.data(), bytes.size()));
    }
    return false;
}

void SApplication::LoadInit(const pugi::xml_node& uidef) {
    for (pugi::xml_node s : uidef.child("string").children()) {
        // Two forms are accepted: an element with name and value attributes, or one whose own name
        // is the key and whose text is the value. An element called title with the text Hello
        // stores Hello under title. A later string with the same key replaces the earlier one.
        CString value = StringHelper::Utf8ToCString(s.attribute("value").as_string(s.child_value()));
        m_strings[StringHelper::Utf8ToCString(s.attribute("name").as_string(s.name()))] = value;
    }
    // Styles of successive init documents gather under one node. They are copied because the
    // source document is a local of AddResProvider and ends with that call. GetStyle returns the
    // first match, so for styles the earlier definition wins, unlike for strings.
    pugi::xml_node styles = m_styles.child("style");
    if (!styles) styles = m_styles.append_child("style");
    for (pugi::xml_node c : uidef.child("style").children()) styles.append_copy(c);
    // skins last: their pictures may be named through strings
    LoadSkins(uidef.child("skin"));
}

pugi::xml_node SApplication::GetStyle(const SStringW& name) const {
    std::string key = StringHelper::CStringToUtf8(name);
    for (pugi::xml_node c : m_styles.child("style").children())
        if (key == c.attribute("name").value()) return c;
    return pugi::xml_node();
}

// The prefix is 8 characters long, so "@string/ok" looks up "ok". An unknown key gives the value
// back unchanged, and a string that is found is not resolved a second time.
SStringW SApplication::ResolveString(const SStringW& value) const {
    if (value.Left(8) != u"@string/") return value;
    auto it = m_strings.find(value.Mid(8));
    return it == m_strings.end() ? value : it->second;
}

bool SApplication::LoadRawResource(const SStringW& src, std::vector<unsigned char>& bytes) const {
    bytes.clear();
    // Tested before the split at the colon, or "file" would be taken for a resource type.
    if (src.Left(5).CompareNoCase(u"file:") == 0) {
        std::ifstream in(StringHelper::CStringToUtf8(src.Mid(5)), std::ios::binary);
        if (!in) return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    int colon = src.Find(u':');
    // Rejects a name without a colon (-1) as well as one with an empty type (0). "img:logo" splits
    // into type "img" and name "logo"; further colons stay in the name.
    if (colon <= 0) return false;
    CString type = src.Left(colon), name = src.Mid(colon + 1);
    for (auto it = m_providers.rbegin(); it != m_providers.rend(); ++it)
        if ((*it)->GetRawBuffer(name, type, bytes)) return true;
    return false;
}

IBitmap* SApplication::LoadImage(const SStringW& src) const {
    std::vector<unsigned char> bytes;
    // An empty file loads successfully as zero bytes, so emptiness is tested here before decoding.
    if (!LoadRawResource(src, bytes) || bytes.empty()) return nullptr;
    return DecodeBitmap(bytes.data(), bytes.size());
}

void SApplication::LoadSkins(const pugi::xml_node& skins) {
    for (pugi::xml_node n : skins.children()) {
        auto skin = CreateSkinByName(StringHelper::Utf8ToCString(n.name()));
        // An element that names no registered skin class is skipped, and the ones after it still
        // load.
        if (!skin) continue;
        for (pugi::xml_attribute a : n.attributes())
            skin->SetAttribute(StringHelper::Utf8ToCString(a.name()), ResolveString(StringHelper::Utf8ToCString(a.value())));
        // Comes after the attributes because AddSkin reads the skin's name to file it.
        AddSkin(std::move(skin));
    }
}

void SApplication::SetTranslator(ITranslatorMgr* translator) {
    // The new object gains its reference before the old one loses its own, so setting the same
    // translator again cannot destroy it in between.
    if (translator) translator->AddRef();
    if (m_translator) m_translator->Release();
    m_translator = translator;
}

void SApplication::SetMsgLoopFactory(IMsgLoopFactory* factory) {
    if (factory) factory->AddRef();
    if (m_loopFactory) m_loopFactory->Release();
    m_loopFactory = factory;
}

SMessageLoop* SApplication::GetMsgLoop() {
    // Without a factory this returns null and tries again on the next call.
    if (!m_mainLoop && m_loopFactory) m_mainLoop = m_loopFactory->CreateMsgLoop();
    return m_mainLoop;
}

ISkinObj* SApplication::GetSkin(const char16_t* name, int scale) const {
    auto it = m_skins.find(name);
    if (it == m_skins.end()) return m_builtinSkins.GetSkin(name, scale);
    // A name has one shared object, so this scale also applies to pointers handed out earlier. The
    // returned pointer carries no reference of its own.
    it->second->SetScale(scale);
    return it->second.get();
}

void SApplication::AddSkin(std::unique_ptr<ISkinObj> skin) {
    SStringW name = skin->GetName();
    // A skin without a name could not be found again; it is destroyed here by its unique_ptr.
    if (name.IsEmpty()) return;
    SAutoRefPtr<ISkinObj> ref;
    ref.Attach(skin.release());
    // A skin of the same name is replaced, and the pool's reference to the old one is dropped.
    m_skins[name] = std::move(ref);
}

}  // namespace SOUI
