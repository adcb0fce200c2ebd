// The allocator setting of the program's start: small blocks freed in bulk are merged as they are freed,
// so no later request (on whatever thread) pays for merging them all at once.
#include "platform/win32/ProcessMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <vector>

namespace {

TEST(ProcessMemoryTest, SmallBlocksFreedInBulkDoNotWaitToBeMerged) {
    win32::MergeFreedBlocksAtOnce();
    for (const std::size_t size : {16, 40, 100}) {
        SCOPED_TRACE(size);
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(10000);
        for (int i = 0; i < 10000; ++i) blocks.push_back(std::make_unique<char[]>(size));
        blocks.clear();
        EXPECT_EQ(mallinfo2().fsmblks, 0u) << "bytes of freed blocks waiting in the fast lists";
    }
}

}  // namespace
