#pragma once
// Bounds on what one extraction may write, so that an archive from outside (a zip bomb) cannot fill
// the disk or the memory. An extraction that would pass them stops and leaves no partial file.
#include <algorithm>
#include <cstdint>

#include "base/InputLimits.h"

namespace SevenZip {

struct ExtractLimits {
    // Everything one extraction writes, all items together; 0 for no bound. By default the process-wide
    // setting (base/InputLimits.h).
    std::uint64_t maxTotalBytes = GetInputLimits().archiveMaxTotalBytes;
    // Bytes written per byte of the archive file; 0 for no bound.
    std::uint32_t maxRatio = GetInputLimits().archiveMaxRatio;
    // The ratio counts only beyond this much output, so that small archives of very compressible
    // data (a page of blanks) still extract.
    std::uint64_t ratioFloor = std::uint64_t{1} << 20;

    // The most the extraction of an archive of `archiveSize` bytes may write.
    std::uint64_t Allowance(std::uint64_t archiveSize) const {
        constexpr std::uint64_t kNoBound = ~std::uint64_t{0};
        std::uint64_t allowed = kNoBound;
        if (maxRatio != 0)
            allowed = std::max(ratioFloor, archiveSize > kNoBound / maxRatio ? kNoBound : archiveSize * maxRatio);
        if (maxTotalBytes != 0) allowed = std::min(allowed, maxTotalBytes);
        return allowed;
    }
};

}  // namespace SevenZip
