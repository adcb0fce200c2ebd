/*
 * Loads the archive engine with dlopen and forwards object requests to its factory function; Load
 * sets the module handle and the entry point together and Free clears both, so either both are
 * null or neither is.
 */
#include "archive/SevenZipLibrary.h"

#include <dlfcn.h>

#include "base/StringHelper.h"

namespace SevenZip {

bool SevenZipLibrary::Load(const CString& libraryPath) {
    Free();
    // RTLD_LOCAL keeps the engine's many exported names out of the program's symbol lookups.
    void* module = ::dlopen(StringHelper::CStringToUtf8(libraryPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    auto entry = reinterpret_cast<CreateObjectFunc>(::dlsym(module, "CreateObject"));
    if (!entry) {
        ::dlclose(module);
        return false;
    }
    m_module = module;
    m_createObject = entry;
    return true;
}

void SevenZipLibrary::Free() {
    if (m_module) ::dlclose(m_module);
    m_module = nullptr;
    m_createObject = nullptr;
}

bool SevenZipLibrary::CreateObject(const GUID& classId, const GUID& interfaceId, void** outObject) const {
    if (!outObject) return false;
    *outObject = nullptr;
    if (!m_createObject) return false;
    // A success code with a null object counts as a refusal too, so true guarantees a usable
    // pointer.
    if (Failed(m_createObject(&classId, &interfaceId, outObject)) || !*outObject) {
        *outObject = nullptr;
        return false;
    }
    return true;
}

}  // namespace SevenZip
