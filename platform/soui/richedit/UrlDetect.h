#pragma once
// Automatic link detection of the rich edit: web and mail addresses only (beginning with "http://",
// "https://", "ftp://", "mailto:" or "www."), never "file:" addresses, paths or other schemes, since a
// link shown in a message opens with one click.
#include <string_view>
#include <utility>
#include <vector>

namespace SOUI {

// The [start, end) ranges of the addresses in `text`, in order.
std::vector<std::pair<int, int>> FindUrls(std::u16string_view text);

}  // namespace SOUI
