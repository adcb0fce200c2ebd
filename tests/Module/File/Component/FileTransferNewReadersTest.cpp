// The transfer engine's readers of the file service's answers, with what a hostile or broken service
// may send.
#include <gtest/gtest.h>

#include <string>

#include "Module/File/Component/FileTransferNew.h"
#include "tests/support/Text.h"

namespace {

TEST(FileTransferNewReadersTest, UploadAnswerGivesIdAndAddressOrNothing) {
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
        SCOPED_TRACE(c.body.substr(0, 60));
        CString id = u"old", url = u"old";
        EXPECT_EQ(FileTransferNew::ReadUploadAnswer(c.body, id, url), c.ok);
        EXPECT_EQ(U(id), c.id);
        EXPECT_EQ(U(url), c.url);
    }
}

TEST(FileTransferNewReadersTest, UploadedBytesIsAWholeNumberOfSixtyFourBits) {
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
        if (c.ok) EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(FileTransferNewReadersTest, ContentRangeGivesItsFirstByte) {
    const struct {
        const char* header;
        bool ok;
        std::uint64_t first;
    } cases[] = {
        {"bytes 100-199/200", true, 100},
        {"bytes 4294967396-4295229439/4295229440", true, 4294967396},
        {"bytes 0-0/*", true, 0},
        {"bytes */200", false, 0},
        {"bytes -5-9/10", false, 0},
        {"bytes 12", false, 0},
        {"bytes 99999999999999999999-1/2", false, 0},
        {"items 1-2/3", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::uint64_t first = 7;
        EXPECT_EQ(FileTransferNew::ReadRangeStart(c.header, first), c.ok);
        if (c.ok) EXPECT_EQ(first, c.first);
    }
}

}  // namespace
