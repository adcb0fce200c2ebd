#pragma once
// A gzip-compressed tar archive ("tar.gz") made in memory, as the company server packs the files it
// hands out: regular files (a name may hold folders, "pkg/meta.json"), ustar headers, gzip through zlib (Poco).
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// (name, content) per file, in order; names up to 100 bytes.
std::string TarGz(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kxtest
