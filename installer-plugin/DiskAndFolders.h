#pragma once
// What the install-path checks ask of the disk: the Windows part answers with the system, the tests
// with a fake.
#include <cstdint>
#include <string>

#include "installer-plugin/PluginText.h"

namespace instrel {

class IDiskAndFolders {
public:
    virtual ~IDiskAndFolders() = default;
    virtual bool IsFolder(const std::u16string& path) = 0;
    // The bytes the calling user may still use on the volume of `root` (quotas deducted); false with the
    // system's error code when the volume cannot be asked.
    virtual bool FreeBytes(const std::u16string& root, std::uint64_t& bytes, std::uint32_t& error) = 0;
    virtual bool CreateFolder(const std::u16string& path) = 0;
    virtual void RemoveFolder(const std::u16string& path) = 0;
    // False when no GUID could be made.
    virtual bool NewGuid(Guid& guid) = 0;
};

// The root folder of a path: "C:\" of "C:\Apps\QRN", "\\server\share\" of a UNC path; empty when it
// names no drive.
std::u16string PathRoot(const std::u16string& path);

}  // namespace instrel
