/*
 * Checks the JSON form of a message record: ImJsonSerializer writes it and ImJsonParser reads it
 * back. The exact text is fixed first, including member order and escaping, then a round trip
 * shows which fields survive. Reading is lenient about members, so a member of the wrong type is
 * passed over and the rest is still used. It is strict about the text as a whole, and a text that
 * is not one complete object leaves the record unchanged.
 */
#include <gtest/gtest.h>

#include "Module/Component/ImJsonParser.h"
#include "Module/Component/ImJsonSerializer.h"
#include "base/TimeHelper.h"
#include "tests/Module/Component/ImTestSupport.h"

namespace {

using namespace std::string_literals;

constexpr std::int64_t kStamp = 1714552200123456;  // 2024-05-01T08:30:00.123456Z

// All six number fields differ from their defaults, so a value that is lost in a round trip cannot
// pass unnoticed. The fixed time makes two calls give equal records.
ImMsg Rich() {
    ImMsg msg;
    msg.Id = u"m1";
    msg.From = u"me@kx.test";
    msg.FromAs = u"r@xqconference.kx.test";
    msg.FromRs = u"kx";
    msg.fromOri = u"o@x";
    msg.To = u"b@kx.test";
    msg.ToAs = u"p@dururodi.kx.test";
    msg.ToRs = u"m";
    msg.SessionId = u"r@xqconference.kx.test";
    msg.MsgType = 3;
    msg.NeedAck = 0;
    msg.SetRead = 0;
    msg.SystemNotify = 1;
    msg.ShowInRecent = 0;
    msg.Resend = 1;
    msg.DateTime = TimeHelper::ToTime(kStamp);
    // The text mixes characters that need escaping with some that do not, such as the slash and a
    // character outside the 16-bit range. The s literal keeps the NUL and what follows it. The
    // empty second item must be written as {} and not dropped.
    msg.CItems = {ImItem{{u"Type", u"Text"}, {u"Text", CString(u"q\"b\\s/\n\t\0z\U0001F600\u5f20"s)}, {u"Id", u"0"}},
                  ImItem{}};
    msg.SItems = {ImItem{{u"Type", u"Font"}, {u"FontSize", u"10pt"}}};
    msg.NewsItems = {ImNews{u"1", u"News", {ImItem{{u"Title", u"A"}}, ImItem{{u"Title", u"B"}}}},
                     ImNews{u"2", u"Other", {ImItem{{u"Url", u"u"}}}}};
    return msg;
}

TEST(ImJsonTest, WrittenCompactInTableOrder) {
    ImMsg msg;
    // A new record takes the current time, so a fixed one is needed to compare the text.
    msg.DateTime = TimeHelper::ToTime(kStamp);
    CString out;
    EXPECT_EQ(ImJsonSerializer().Serialize(msg, out), 1);
    EXPECT_EQ(out,
              u"{\"Id\":\"\",\"From\":\"\",\"FromAs\":\"\",\"FromRs\":\"\",\"fromOri\":\"\",\"To\":\"\",\"ToAs\":\"\","
              u"\"ToRs\":\"\",\"SessionId\":\"\",\"MsgType\":0,\"NeedAck\":1,\"SetRead\":1,"
              u"\"DateTime\":1714552200123456,\"CItems\":[],\"SItems\":[],\"RjNewsItems\":[]}");

    // The same output string is used again, so Serialize has to replace its contents. Item fields
    // come out sorted by name (Id, Text, Type) whatever order they were given in, and NewsItems is
    // written under the name RjNewsItems.
    ASSERT_EQ(ImJsonSerializer().Serialize(Rich(), out), 1);
    EXPECT_EQ(out,
              CString(u"{\"Id\":\"m1\",\"From\":\"me@kx.test\",\"FromAs\":\"r@xqconference.kx.test\",\"FromRs\":\"kx\","
                      u"\"fromOri\":\"o@x\",\"To\":\"b@kx.test\",\"ToAs\":\"p@dururodi.kx.test\",\"ToRs\":\"m\","
                      u"\"SessionId\":\"r@xqconference.kx.test\",\"MsgType\":3,\"NeedAck\":0,\"SetRead\":0,"
                      u"\"DateTime\":1714552200123456,"
                      u"\"CItems\":[{\"Id\":\"0\",\"Text\":\"q\\\"b\\\\s/\\n\\t\\u0000z\U0001F600\u5f20\",\"Type\":\"Text\"},{}],"
                      u"\"SItems\":[{\"FontSize\":\"10pt\",\"Type\":\"Font\"}],"
                      u"\"RjNewsItems\":[{\"id\":\"1\",\"sType\":\"News\",\"NewsItems\":[{\"Title\":\"A\"},{\"Title\":\"B\"}]},"
                      u"{\"id\":\"2\",\"sType\":\"Other\",\"NewsItems\":[{\"Url\":\"u\"}]}]}"s));
}

TEST(ImJsonTest, RoundTripKeepsEverythingButTheInMemoryFlags) {
    const ImMsg msg = Rich();
    CString json;
    ImJsonSerializer().Serialize(msg, json);
    ImMsg back;
    ASSERT_TRUE(ImJsonParser::Parse(back, json));
    // Pointers to members let one loop compare the nine text fields, and a new text field has to
    // be added to this list by hand.
    for (auto field : {&ImMsg::Id, &ImMsg::From, &ImMsg::FromAs, &ImMsg::FromRs, &ImMsg::fromOri, &ImMsg::To,
                       &ImMsg::ToAs, &ImMsg::ToRs, &ImMsg::SessionId}) {
        EXPECT_EQ(back.*field, msg.*field);
    }
    EXPECT_EQ(back.MsgType, 3);
    EXPECT_EQ(back.NeedAck, 0);
    EXPECT_EQ(back.SetRead, 0);
    EXPECT_EQ(TimeHelper::ToTimestamp(back.DateTime), kStamp);
    EXPECT_EQ(back.CItems, msg.CItems);
    EXPECT_EQ(back.SItems, msg.SItems);
    EXPECT_EQ(back.NewsItems, msg.NewsItems);
    // SystemNotify, ShowInRecent and Resend are not written, so the record read back has their
    // defaults and not the values set in Rich.
    EXPECT_EQ(back.SystemNotify, 0);
    EXPECT_EQ(back.ShowInRecent, 1);
    EXPECT_EQ(back.Resend, 0);
    // Writing the result once more must give the same text, which also covers the form of the
    // fields compared one by one above.
    CString again;
    ImJsonSerializer().Serialize(back, again);
    EXPECT_EQ(again, json);
}

// Members are judged one at a time: what can be read is taken and odd members do not make the
// whole text fail.
TEST(ImJsonTest, ReadingToleratesOlderAndOddTexts) {
    ImMsg msg;
    ASSERT_TRUE(ImJsonParser::Parse(
        msg, u"{\"Id\":\"x\",\"DateTime\":\"1714552200123456 and more\","
             u"\"CItems\":[{\"Text\":\"first\",\"Text\":\"second\",\"n\":5,\"o\":{}},7,[]],"
             u"\"RjNewsItems\":[{\"id\":\"1\",\"sType\":\"News\",\"NewsItems\":[]},{\"id\":\"2\",\"NewsItems\":[{}]},"
             u"{\"id\":\"3\",\"NewsItems\":{}},\"x\",{\"id\":4,\"sType\":\"S\",\"NewsItems\":[{\"T\":\"t\"}]}]}"));
    EXPECT_EQ(msg.Id, u"x");
    EXPECT_EQ(TimeHelper::ToTimestamp(msg.DateTime), kStamp) << "digits of a string";
    ASSERT_EQ(msg.CItems.size(), 1u) << "elements that are not objects are skipped";
    EXPECT_EQ(msg.CItems[0], (ImItem{{u"Text", u"second"}})) << "the later member wins; non-strings are skipped";
    // Of the five elements, group 1 has an empty list, group 3 has an object where the list should
    // be, and "x" is no group. The group with id 2 counts because its list holds one item, even
    // though that item is empty.
    ASSERT_EQ(msg.NewsItems.size(), 2u) << "groups without items are dropped";
    EXPECT_EQ(msg.NewsItems[0].Id, u"2");
    EXPECT_EQ(msg.NewsItems[0].SType, u"");
    EXPECT_EQ(msg.NewsItems[1].Id, u"") << "a number is no id";
    EXPECT_EQ(msg.NewsItems[1].SType, u"S");

    // Integers outside the range are moved to its nearest end. A string without leading digits
    // gives 0, while a number that does not fit a signed 64-bit integer, or a value that is
    // neither number nor string, leaves the time alone.
    const struct {
        const char16_t* json;
        std::int64_t stamp;
    } times[] = {
        {u"{\"DateTime\":99999999999999999}", TimeHelper::kMaxTimestamp},
        {u"{\"DateTime\":-5}", 0},
        {u"{\"DateTime\":\"-5\"}", 0},
        {u"{\"DateTime\":\"abc\"}", 0},
        {u"{\"DateTime\":1.5e300}", kStamp},
        {u"{\"DateTime\":18446744073709551615}", kStamp},
        {u"{\"DateTime\":true}", kStamp},
    };
    for (const auto& t : times) {
        ImMsg timed;
        // Set beforehand so that "left alone" can be told from "set to 0".
        timed.DateTime = TimeHelper::ToTime(kStamp);
        ASSERT_TRUE(ImJsonParser::Parse(timed, t.json)) << U(t.json);
        EXPECT_EQ(TimeHelper::ToTimestamp(timed.DateTime), t.stamp) << U(t.json);
    }

    // Starts from a filled record: a text or number member of the wrong type keeps the old value,
    // such as MsgType staying 3 when given the string "0". The three lists are emptied all the
    // same, even when the JSON value is no list.
    ImMsg typed = Rich();
    ASSERT_TRUE(ImJsonParser::Parse(
        typed, u"{\"Id\":5,\"From\":null,\"MsgType\":\"0\",\"NeedAck\":4294967296,\"SetRead\":1.0,\"CItems\":{},"
               u"\"SItems\":\"x\",\"RjNewsItems\":null}"));
    EXPECT_EQ(typed.Id, u"m1");
    EXPECT_EQ(typed.From, u"me@kx.test");
    EXPECT_EQ(typed.MsgType, 3);
    EXPECT_EQ(typed.NeedAck, 0);
    EXPECT_EQ(typed.SetRead, 0);
    EXPECT_TRUE(typed.CItems.empty() && typed.SItems.empty() && typed.NewsItems.empty()) << "lists are always rebuilt";
}

TEST(ImJsonTest, TextsThatAreNotARecordLeaveItUnchanged) {
    CString json;
    ImJsonSerializer().Serialize(Rich(), json);
    // Starts as a valid record and then nests 300 arrays, so the refusal comes after the parser
    // has begun reading a member.
    CString deep = u"{\"CItems\":";
    for (int i = 0; i < 300; ++i) deep += u"[";
    // The first text lacks just its closing brace, so nearly everything in it is readable and
    // still none of it may reach the record. The NUL after the closing brace counts as trailing
    // text.
    const CString cases[] = {json.Left(json.GetLength() - 1), u"", u"[]", u"\"text\"", u"{\"Id\":\"a\"} {}",
                             CString(u"{\"Id\":\"a\"}\0"s), deep};
    for (const CString& text : cases) {
        ImMsg msg = Rich();
        EXPECT_FALSE(ImJsonParser::Parse(msg, text)) << U(text);
        // The dump compares the whole record at once, and a new Rich() works as the reference
        // because its contents are fixed.
        EXPECT_EQ(DumpRecord(msg), DumpRecord(Rich())) << U(text);
    }
}

}  // namespace
