#pragma once
// The loaded archive engine: the shared library and its "CreateObject" entry point.
#include "archive/SevenZipInterfaces.h"
#include "base/CString.h"

namespace SevenZip {

class SevenZipLibrary {
public:
    SevenZipLibrary() = default;
    ~SevenZipLibrary() { Free(); }
    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

    // Frees a loaded engine first. False when the file cannot be loaded or lacks "CreateObject".
    bool Load(const CString& libraryPath);
    void Free();
    bool IsLoaded() const { return m_createObject != nullptr; }

    // A new engine object with the asked interface (one reference, owned by the caller).
    // False when not loaded or the engine refuses.
    bool CreateObject(const GUID& classId, const GUID& interfaceId, void** outObject) const;

private:
    void* m_module = nullptr;
    CreateObjectFunc m_createObject = nullptr;
};

}  // namespace SevenZip
