#pragma once
// Plug-in "libraries" by file name. The UI library's plug-ins are built into the program here: each
// name maps to its factory "SCreateInstance". A name that is not in the table does not load.
#include <string>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

using PluginFactory = bool (*)(IObjRef** object);

struct PluginLibrary;  // a loaded plug-in; opaque
PluginLibrary* LoadPluginLibrary(const char16_t* fileName);
// The exported function of that name, or null (only "SCreateInstance" exists).
PluginFactory GetPluginFactory(PluginLibrary* library, const char* exportName);
void FreePluginLibrary(PluginLibrary* library);
// The resources of a resource library, as a module handle for SResProviderPE; null when it has none.
HINSTANCE GetPluginModule(PluginLibrary* library);

// The plug-in libraries of this program: "imgdecoder-wic.dll", "imgdecoder-gdip.dll", "render-gdi.dll",
// "translator.dll" and the resource library "soui-sys-resource.dll".
// Tests may hide one to see how the program copes without it.
void SetPluginAvailable(const char16_t* fileName, bool available);

// One plug-in slot: loads its library once by name, finds the factory, creates objects.
class SComLoader {
public:
    ~SComLoader();
    bool CreateInstance(const char16_t* fileName, IObjRef** object);
    // The same, for a plug-in object of a known interface; false when it is not one.
    template <class T>
    bool CreateInstance(const char16_t* fileName, SAutoRefPtr<T>& out) {
        IObjRef* object = nullptr;
        if (!CreateInstance(fileName, &object) || !object) return false;
        T* typed = dynamic_cast<T*>(object);
        if (!typed) {
            object->Release();
            return false;
        }
        out.Attach(typed);
        return true;
    }

private:
    struct Slot {
        PluginLibrary* library = nullptr;
        PluginFactory factory = nullptr;
        std::u16string name;
    };
    Slot m_slots[7];
};

}  // namespace SOUI
