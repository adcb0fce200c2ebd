/*
 * Serves plug-in objects from a table built into the program, behind an interface shaped like
 * loading a DLL. A file name is looked up in the table, which gives a factory function, a resource
 * module or both fields to ask for, and the factory makes the object. SComLoader drives these
 * steps and remembers the factory in a slot, so that later requests for the same name skip the
 * lookup. The set of hidden names is shared by the whole process and guarded by a mutex.
 */
#include "platform/soui/Plugins.h"

#include <mutex>
#include <set>

#include "platform/soui/Render.h"
#include "platform/soui/ResProvider.h"
#include "platform/soui/Translator.h"

namespace SOUI {
namespace {

class SImgDecoderFactory : public TObjRefImpl<IImgDecoderFactory> {
public:
    explicit SImgDecoderFactory(const char16_t* name) : m_name(name) {}
    SStringW GetDescription() const override { return m_name; }

private:
    SStringW m_name;
};

class SRenderFactory : public TObjRefImpl<IRenderFactory> {
public:
    ~SRenderFactory() override {
        if (m_decoder) m_decoder->Release();
    }
    // Takes the new reference before dropping the old one, so that setting the decoder already
    // held cannot destroy it in between. Null clears the decoder. The getter below adds no
    // reference of its own.
    void SetImgDecoderFactory(IImgDecoderFactory* decoder) override {
        if (decoder) decoder->AddRef();
        if (m_decoder) m_decoder->Release();
        m_decoder = decoder;
    }
    IImgDecoderFactory* GetImgDecoderFactory() override { return m_decoder; }
    SRenderTarget* CreateRenderTarget(int width, int height) override { return new SRenderTarget(width, height); }

private:
    IImgDecoderFactory* m_decoder = nullptr;
};

bool CreateWicDecoder(IObjRef** out) {
    *out = new SImgDecoderFactory(u"imgdecoder-wic");
    return true;
}
bool CreateGdipDecoder(IObjRef** out) {
    *out = new SImgDecoderFactory(u"imgdecoder-gdip");
    return true;
}
bool CreateRenderer(IObjRef** out) {
    *out = new SRenderFactory;
    return true;
}
bool CreateTranslatorMgr(IObjRef** out) {
    *out = new STranslatorMgr;
    return true;
}

// The library's own system resources: the base skins every host window may name (a progress bar's
// ground and bar, lying and standing, among them).
const char kSysSkin[] =
    "<skin><imglist name=\"_skin.sys.btn.normal\" states=\"4\"/>"
    "<colorrect name=\"_skin.sys.prog.bkgnd\" normal=\"#E6E6E6\" radius=\"3\"/>"
    "<colorrect name=\"_skin.sys.prog.bar\" normal=\"#3C78D8\" radius=\"3\"/>"
    "<colorrect name=\"_skin.sys.vert.prog.bkgnd\" normal=\"#E6E6E6\" radius=\"3\"/>"
    "<colorrect name=\"_skin.sys.vert.prog.bar\" normal=\"#3C78D8\" radius=\"3\"/></skin>";
// The size leaves out the string's closing zero, which is not part of the XML.
const EmbeddedResource kSysResources[] = {
    {u"uidef", u"sys_xml_skin", reinterpret_cast<const unsigned char*>(kSysSkin), sizeof kSysSkin - 1},
};
const ResourceModule kSysModule = {kSysResources, 1};

}  // namespace

struct PluginLibrary {
    const char16_t* name;
    PluginFactory factory;        // null for a resource-only library
    const ResourceModule* module;  // its resources, if any
};

namespace {
const PluginLibrary kLibraries[] = {
    {u"imgdecoder-wic.dll", &CreateWicDecoder, nullptr},
    {u"imgdecoder-gdip.dll", &CreateGdipDecoder, nullptr},
    {u"render-gdi.dll", &CreateRenderer, nullptr},
    {u"translator.dll", &CreateTranslatorMgr, nullptr},
    {u"soui-sys-resource.dll", nullptr, &kSysModule},
};

std::mutex g_hiddenMutex;
std::set<std::u16string> g_hidden;
}  // namespace

// Returns a pointer into the constant table, so nothing is allocated and FreePluginLibrary has
// nothing to do. Case is ignored both in the table and in the hidden set, whose keys are kept in
// lower case. Null, hidden and unknown names give null.
PluginLibrary* LoadPluginLibrary(const char16_t* fileName) {
    if (!fileName) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_hiddenMutex);
        if (g_hidden.count(CString(fileName).MakeLower().Str())) return nullptr;
    }
    for (const PluginLibrary& lib : kLibraries)
        if (CString(lib.name).CompareNoCase(fileName) == 0) return const_cast<PluginLibrary*>(&lib);
    return nullptr;
}

// A resource-only library has a null factory in the table, so it gives null here even for the
// right export name.
PluginFactory GetPluginFactory(PluginLibrary* library, const char* exportName) {
    if (!library || !exportName || std::string(exportName) != "SCreateInstance") return nullptr;
    return library->factory;
}

void FreePluginLibrary(PluginLibrary*) {}

HINSTANCE GetPluginModule(PluginLibrary* library) {
    return library && library->module ? const_cast<ResourceModule*>(library->module) : nullptr;
}

// Affects later loads alone: an SComLoader that already holds the library in a slot keeps creating
// objects from it.
void SetPluginAvailable(const char16_t* fileName, bool available) {
    std::lock_guard<std::mutex> lock(g_hiddenMutex);
    std::u16string key = CString(fileName).MakeLower().Str();
    if (available) g_hidden.erase(key);
    else g_hidden.insert(key);
}

SComLoader::~SComLoader() {
    for (Slot& s : m_slots)
        if (s.library) FreePluginLibrary(s.library);
}

// Looks for a slot already holding this name, then for a free one to load into. When all seven
// slots hold other names, the call fails.
bool SComLoader::CreateInstance(const char16_t* fileName, IObjRef** object) {
    if (!fileName || !object) return false;
    Slot* slot = nullptr;
    for (Slot& s : m_slots)
        if (s.library && s.name == fileName) slot = &s;
    if (!slot) {
        for (Slot& s : m_slots)
            if (!s.library) {
                slot = &s;
                break;
            }
        if (!slot) return false;
        PluginLibrary* lib = LoadPluginLibrary(fileName);
        if (!lib) return false;
        PluginFactory f = GetPluginFactory(lib, "SCreateInstance");
        if (!f) {
            FreePluginLibrary(lib);
            return false;
        }
        // The slot is filled only now that both library and factory are known; a failed load
        // leaves it free for another name.
        slot->library = lib;
        slot->factory = f;
        slot->name = fileName;
    }
    return slot->factory(object);
}

}  // namespace SOUI
