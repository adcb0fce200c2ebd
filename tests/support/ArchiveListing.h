#pragma once
// What an archive holds: the names of its files, unpacked with the process's archive engine
// (ArchiveHelper, loaded by the test) into a scratch folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "tests/support/Text.h"

// Sorted; empty when the archive cannot be unpacked.
inline std::vector<std::string> ArchiveFileNames(const std::string& archive, const std::string& scratch) {
    std::vector<std::string> names;
    if (!ArchiveHelper::Extract(W(archive), W(scratch))) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
