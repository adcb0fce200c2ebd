/*
 * Checks JsonHelper::Parse from both sides of its limits: texts it must read with their types
 * kept, and texts it must refuse by returning false with an error text and a null root.
 */
#include "common/Utility/JsonHelper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonHelperTest, ReadsValuesWithinTheLimits) {
    Json::Value root;
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, so it has to come back
    // as a UInt64 and does not fit an int.
    ASSERT_TRUE(JsonHelper::Parse("{\"a\":[1,\"x\",{\"b\":null}],\"big\":18446744073709551615}", root));
    EXPECT_EQ(root["a"][1].asString(), "x");
    EXPECT_TRUE(root["big"].isUInt64());
    EXPECT_FALSE(root["big"].isInt());  // callers check the type before converting
    EXPECT_TRUE(JsonHelper::Parse(Nested(JsonHelper::kMaxDepth), root));
}

TEST(JsonHelperTest, RefusesWhatIsNoJsonOrBeyondTheLimitsWithoutThrowing) {
    const std::string cases[] = {
        "",
        "{\"a\":",
        "<html/>",
        Nested(JsonHelper::kMaxDepth + 1),
        Nested(100000),
        "[1e999]",
        "{\"a\":-1e400}",
    };
    for (const auto& text : cases) {
        // Starts as 7 so that the null check below proves a refused text clears the caller's
        // value.
        Json::Value root(7);
        std::string error;
        EXPECT_FALSE(JsonHelper::Parse(text, root, &error)) << text.substr(0, 40);
        EXPECT_FALSE(error.empty()) << text.substr(0, 40);
        EXPECT_TRUE(root.isNull()) << text.substr(0, 40);
    }
}

}  // namespace
