#pragma once
// The install-path checks' disk, answered by the system.
#include "installer-plugin/DiskAndFolders.h"

namespace instrel {

class SystemDisk : public IDiskAndFolders {
public:
    bool IsFolder(const std::u16string& path) override;
    bool FreeBytes(const std::u16string& root, std::uint64_t& bytes, std::uint32_t& error) override;
    bool CreateFolder(const std::u16string& path) override;
    void RemoveFolder(const std::u16string& path) override;
    bool NewGuid(Guid& guid) override;
};

}  // namespace instrel
