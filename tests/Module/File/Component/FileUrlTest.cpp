// The upload offset answer as the file service (or a hostile one) may send it.
#include "Module/File/Component/FileUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The largest accepted value is 2^63 - 1 = 9223372036854775807; one more is refused instead of
// wrapping to a negative offset. Fractions and numbers in quotes are refused rather than
// converted.
TEST(FileUrlTest, OffsetIsAWholeNumberWithinSixtyThreeBitsAndAbsentMeansZero) {
    const struct {
        std::string body;
        bool ok;
        std::int64_t offset;
    } cases[] = {
        {R"({"uploadedBytes":1048576})", true, 1048576},
        {R"({"uploadedBytes":6442450944})", true, 6442450944},  // 6 GiB: beyond 32 bits
        {R"({"uploadedBytes":9223372036854775807})", true, 9223372036854775807},
        {R"({"uploadedBytes":9223372036854775808})", false, 0},
        {R"({"uploadedBytes":-1})", false, 0},
        {R"({"uploadedBytes":1.5})", false, 0},
        {R"({"uploadedBytes":"12"})", false, 0},
        {R"({"other":1})", true, 0},
        {"[1]", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::int64_t offset = 0;
        EXPECT_EQ(FileUrl::ReadOffset(c.body, offset), c.ok);
        // A refused answer says nothing about the offset, so the value is compared only when the
        // answer was accepted.
        if (c.ok) EXPECT_EQ(offset, c.offset);
    }
}

}  // namespace
