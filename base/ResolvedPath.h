#pragma once
// Paths with their links resolved, for code that must keep what it touches inside a folder: deleting only
// below the user's data folder, never through a link that leads out.
#include <filesystem>
#include <system_error>

#include "base/CString.h"
#include "base/StringHelper.h"

namespace ResolvedPath {

inline std::filesystem::path Native(const CString& path) { return std::filesystem::path(StringHelper::CStringToUtf8(path)); }

// The path with every link resolved (the part that exists), without an empty last element ("a/b/" and
// "a/b" are the same); empty when it cannot be resolved.
inline std::filesystem::path Of(const CString& path) {
    if (path.IsEmpty()) return std::filesystem::path();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(Native(path), error);
    if (error) return std::filesystem::path();
    if (!resolved.has_filename()) resolved = resolved.parent_path();
    return resolved;
}

// `path` is `root` or lies below it (both resolved); false when either is empty.
inline bool Within(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (path.empty() || root.empty()) return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

}  // namespace ResolvedPath
