#include "common/Utility/DbHelper.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(DbHelperTest, EscapeLikeDoublesSlashesAndQuotesThenMarksThePatternCharacters) {
    const struct {
        const char16_t* text;
        const char* escaped;
    } cases[] = {
        {u"plain", "plain"},
        {u"a/b", "a//b"},
        {u"50%_off", "50/%/_off"},
        {u"it's", "it''s"},
        {u"[x](y)&", "/[x/]/(y/)/&"},
        {u"/%", "///%"},  // the slash is doubled once, then the percent sign gets its own slash
        {u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        CString text = c.text;
        DbHelper::EscapeLike(text);
        EXPECT_EQ(StringHelper::CStringToUtf8(text), c.escaped);
    }
}

TEST(DbHelperTest, DumpSqliteErrorLogsCodeNameMessageAndFunctionAsTheyAre) {
    LogCapture log;
    DbHelper::DumpSqliteError(u"CStorage_Im::Open", CppSQLite3Exception(19, u"UNIQUE constraint failed: 100%s"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("SQLite: Sql Error : \n ErrorCode: 19 ErrorCodeStr: SQLITE_CONSTRAINT \n Msg: "
                        "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: 100%s \n ErrorFunction: CStorage_Im::Open"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" | Error | "), std::string::npos) << text;
}

}  // namespace
