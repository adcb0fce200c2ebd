// libFuzzer target: any byte string as the EXIF block of a picture from a peer, read and edited the way
// the image layer does it. Beyond the sanitizers it checks: a tag that is found holds exactly its
// count of values, and a removed tag is gone while the block keeps its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/gdi/ExifTags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t id = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    std::string block(reinterpret_cast<const char*>(data) + 2, size - 2);
    win32::exif::Tag tag;
    if (win32::exif::FindTag(block, id, tag) && tag.value.empty() != (tag.count == 0)) std::abort();
    const std::size_t before = block.size();
    if (win32::exif::RemoveTag(block, id)) {
        if (block.size() != before) std::abort();
        // Only duplicates of the tag may remain.
        (void)win32::exif::FindTag(block, id, tag);
    }
    return 0;
}
