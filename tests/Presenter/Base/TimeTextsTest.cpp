// Times written relative to today, against a manual calendar in a zone of UTC+8: each day class by
// detail in Chinese and English, call and conference records, the turn of the year, and "now" moved
// by the server clock offset.
#include "Presenter/Base/TimeTexts.h"

#include <Poco/DateTime.h>

#include <ctime>

#include "Module/Service/IData_UserSession.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Microseconds since 1970 of a local time in UTC+8.
std::int64_t Local(int year, int month, int day, int hour, int minute, int second = 0) {
    return Poco::DateTime(year, month, day, hour, minute, second).timestamp().epochMicroseconds() -
           8LL * 3600 * 1000000;
}

Poco::LocalDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    return Poco::LocalDateTime(8 * 3600, year, month, day, hour, minute, second, 0, 0);
}

class TimeTextsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        env.Set("TZ", "CST-8");
        ::tzset();
        CommonCallFixture::SetUp();
    }
    void TearDown() override {
        CommonCallFixture::TearDown();
        clock.reset();
    }
    // "Now" is this local time.
    void Now(int year, int month, int day, int hour, int minute) {
        clock.reset();
        clock = std::make_unique<win32::ManualWallClock>(Local(year, month, day, hour, minute));
    }
    win32::ManualTickSource ticks;
    std::unique_ptr<win32::ManualWallClock> clock;
};

TEST_F(TimeTextsTest, MessageTimesByDayClassAndDetail) {
    StartUi("CN");
    Now(2024, 3, 15, 10, 0);
    const Poco::LocalDateTime today = At(2024, 3, 15, 9, 5, 7), yesterday = At(2024, 3, 14, 22, 30, 15),
                              thisYear = At(2024, 1, 2, 8, 0, 9), tomorrow = At(2024, 3, 16, 7, 0, 0),
                              older = At(2023, 12, 31, 23, 59, 59);
    struct Case {
        Poco::LocalDateTime time;
        int detail;
        const char16_t* text;
    } cases[] = {
        {today, 0, u"今天 09:05:07"},      {today, 1, u"今天 09:05"},          {today, 2, u"今天 09:05"},
        {today, 3, u"今天"},               {today, -1, u"今天"},
        {yesterday, 0, u"昨天 22:30:15"},  {yesterday, 1, u"昨天 22:30"},      {yesterday, 2, u"昨天"},
        {yesterday, 9, u"昨天"},
        {thisYear, 0, u"01-02 08:00:09"},  {thisYear, 1, u"01-02 08:00"},      {thisYear, 2, u"01-02"},
        {thisYear, 3, u""},                {tomorrow, 1, u"03-16 07:00"},
        {older, 0, u"2023-12-31 23:59:59"}, {older, 1, u"2023-12-31 23:59"},    {older, 2, u"2023-12-31"},
        {older, 3, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        EXPECT_EQ(CommonCall::FormatImTime(c.time, c.detail), CString(c.text));
    }
    EXPECT_TRUE(CommonCall::IsYesterday(yesterday));
    EXPECT_FALSE(CommonCall::IsYesterday(today));

    StartUi("EN");
    EXPECT_EQ(CommonCall::FormatImTime(today, 1), CString(u"Today 09:05"));
    EXPECT_EQ(CommonCall::FormatImTime(yesterday, 0), CString(u"Yesterday 22:30:15"));
    StartUi("TW");
    EXPECT_EQ(CommonCall::FormatImTime(yesterday, 2), CString(u"昨天"));
}

TEST_F(TimeTextsTest, CallAndConferenceRecords) {
    Now(2024, 3, 15, 10, 0);
    struct Case {
        Poco::LocalDateTime time;
        const char16_t* call;
        const char16_t* conference;
    } cases[] = {
        {At(2024, 3, 15, 9, 5), u"09:05", u"03-15 09:05"},
        {At(2024, 3, 14, 22, 30), u"03-14 22:30", u"03-14 22:30"},
        {At(2024, 1, 2, 8, 0), u"01-02 08:00", u"01-02 08:00"},
        {At(2023, 3, 15, 9, 5), u"2023-03-15 09:05", u"2023-03-15 09:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.call));
        EXPECT_EQ(CommonCall::FormatCallTime(c.time), CString(c.call));
        EXPECT_EQ(CommonCall::FormatConfTime(c.time), CString(c.conference));
    }
}

TEST_F(TimeTextsTest, NewYearsEveIsNotYesterdayAndNowIsTheServersClock) {
    Now(2025, 1, 1, 8, 0);
    const Poco::LocalDateTime eve = At(2024, 12, 31, 20, 0);
    EXPECT_FALSE(CommonCall::IsYesterday(eve));
    EXPECT_EQ(CommonCall::FormatImTime(eve, 2), CString(u"2024-12-31"));
    EXPECT_EQ(CommonCall::FormatCallTime(eve), CString(u"2024-12-31 20:00"));

    // the local clock says 23:59 on the 15th; the server's is two minutes ahead, on the 16th
    Now(2024, 3, 15, 23, 59);
    EXPECT_EQ(CommonCall::FormatImTime(At(2024, 3, 15, 12, 0), 1), CString(u"Today 12:00"));  // no translator
    GetAccountInfo().serverClockOffset = Poco::Timespan(120, 0);
    EXPECT_EQ(CommonCall::FormatImTime(At(2024, 3, 15, 12, 0), 1), CString(u"Yesterday 12:00"));
    EXPECT_EQ(CommonCall::FormatCallTime(At(2024, 3, 16, 0, 0)), CString(u"00:00"));
}

}  // namespace
