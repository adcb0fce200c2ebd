// The transfer engine's readers of the file service's answers, with what a hostile or broken service
// may send.
#include <gtest/gtest.h>

#include <string>

#include "Module/File/Component/FileTransferNew.h"
#include "tests/support/Text.h"

namespace {

// A body counts as an answer once it parses as a JSON object. A field that is absent or not a
// string then reads as empty without failing the call, so {"id":5,"downloadURL":["x"]} gives true
// and two empty strings.
TEST(FileTransferNewReadersTest, UploadAnswerGivesIdAndAddressOrNothing) {
    // The long id row holds kMaxAnswerBytes letters plus 9 bytes of JSON around them, so the body
    // is over the limit although its syntax is valid.
    const struct {
        std::string body;
        bool ok;
        const char* id;
        const char* url;
    } cases[] = {
        {R"({"id":"f1","downloadURL":"https://h/d?id=f1"})", true, "f1", "https://h/d?id=f1"},
        {R"({"id":"文件","other":1})", true, "文件", ""},
        {R"({"id":5,"downloadURL":["x"]})", true, "", ""},
        {"not json", false, "", ""},
        {"[\"f1\"]", false, "", ""},
        {"", false, "", ""},
        {"{\"id\":\"" + std::string(FileTransferNew::kMaxAnswerBytes, 'a') + "\"}", false, "", ""},
        {std::string(300, '[') + std::string(300, ']'), false, "", ""},
    };
    for (const auto& c : cases) {
        // The cut keeps the oversized row from flooding a failure message.
        SCOPED_TRACE(c.body.substr(0, 60));
        // Both outputs start non-empty, so a reader that returns early without clearing them fails
        // the comparisons below, on refused bodies too.
        CString id = u"old", url = u"old";
        EXPECT_EQ(FileTransferNew::ReadUploadAnswer(c.body, id, url), c.ok);
        EXPECT_EQ(U(id), c.id);
        EXPECT_EQ(U(url), c.url);
    }
}

TEST(FileTransferNewReadersTest, UploadedBytesIsAWholeNumberOfSixtyFourBits) {
    // 5000000000 does not fit in 32 bits, and 18446744073709551616 is 2^64, one more than the type
    // can hold, so it must be refused rather than wrap to 0.
    const struct {
        const char* body;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {R"({"uploadedBytes":0})", true, 0},
        {R"({"uploadedBytes":1048576})", true, 1048576},
        {R"({"uploadedBytes":5000000000})", true, 5000000000},
        {R"({"uploadedBytes":-1})", false, 0},
        {R"({"uploadedBytes":1.5})", false, 0},
        {R"({"uploadedBytes":"12"})", false, 0},
        {R"({"uploadedBytes":18446744073709551616})", false, 0},
        {R"({"uploaded":12})", false, 0},
        {"12", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::uint64_t bytes = 0;
        EXPECT_EQ(FileTransferNew::ReadUploadedBytes(c.body, bytes), c.ok);
        // The output is compared only on success; what a refused body leaves in it is not pinned
        // here.
        if (c.ok) EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(FileTransferNewReadersTest, ContentRangeGivesItsBytesAndTotal) {
    using Range = FileTransferNew::ContentRange;
    // 4294967396 is 2^32 + 100, so a position cut to 32 bits would read as 100. Positions are
    // inclusive: with a total of 200 the last valid byte is 199.
    const struct {
        const char* header;
        bool ok;
        Range range;  // satisfied, first, last, totalKnown, total
    } cases[] = {
        {"bytes 100-199/200", true, {true, 100, 199, true, 200}},
        {"bytes 4294967396-4295229439/4295229440", true, {true, 4294967396, 4295229439, true, 4295229440}},
        {"bytes 0-0/*", true, {true, 0, 0, false, 0}},
        {"bytes */200", true, {false, 0, 0, true, 200}},
        {"bytes */0", true, {false, 0, 0, true, 0}},
        {"bytes */*", false, {}},
        {"bytes 100-199/199", false, {}},  // ends past the total
        {"bytes 200-100/300", false, {}},  // ends before it starts
        {"bytes 100-199", false, {}},
        {"bytes 100-/200", false, {}},
        {"bytes -5-9/10", false, {}},
        {"bytes 1-2/3 ", false, {}},
        {"bytes 12", false, {}},
        {"bytes 99999999999999999999-1/2", false, {}},
        {"bytes 1-2/99999999999999999999", false, {}},
        {"items 1-2/3", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Every field starts at a value no row expects in full, so one left unreset by a refusal
        // shows up.
        Range range{true, 7, 7, true, 7};
        EXPECT_EQ(FileTransferNew::ReadContentRange(c.header, range), c.ok);
        const Range& want = c.range;  // a refused header leaves the empty range
        EXPECT_EQ(range.satisfied, want.satisfied);
        EXPECT_EQ(range.first, want.first);
        EXPECT_EQ(range.last, want.last);
        EXPECT_EQ(range.totalKnown, want.totalKnown);
        EXPECT_EQ(range.total, want.total);
    }
}

}  // namespace
