#pragma once
// Resource providers: named resources by (type, name), such as layouts, skins and translator documents.
// The program's own resources are compiled into it as a table (see EmbeddedResource).
#include <cstddef>
#include <string>
#include <vector>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

// One resource compiled into a module. Type and name compare without regard to case.
struct EmbeddedResource {
    const char16_t* type;
    const char16_t* name;
    const unsigned char* data;
    std::size_t size;
};

// What a module handle stands for here: its table of resources.
struct ResourceModule {
    const EmbeddedResource* resources;
    std::size_t count;
};

class IResProvider : public IObjRef {
public:
    virtual bool HasResource(const char16_t* name, const char16_t* type) const = 0;
    virtual bool GetRawBuffer(const char16_t* name, const char16_t* type, std::vector<unsigned char>& out) const = 0;
};

// A provider over a module's resources (the program's own, or a resource library).
class SResProviderPE : public TObjRefImpl<IResProvider> {
public:
    explicit SResProviderPE(HINSTANCE module) : m_module(static_cast<const ResourceModule*>(module)) {}
    bool HasResource(const char16_t* name, const char16_t* type) const override;
    bool GetRawBuffer(const char16_t* name, const char16_t* type, std::vector<unsigned char>& out) const override;

private:
    const EmbeddedResource* Find(const char16_t* name, const char16_t* type) const;
    const ResourceModule* m_module;
};

}  // namespace SOUI
