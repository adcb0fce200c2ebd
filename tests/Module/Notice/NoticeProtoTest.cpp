// The urgent notices' protocol module: its readers of the service's answers.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "Module/Notice/NoticeProto.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Notice/NoticeStanzas.h"
#include "tests/support/Text.h"

namespace {

using namespace noticetest;

// Checks how the protocol module's readers turn an answer of the service into a list of notices or
// a confirmation code, with no session involved. A stanza's text is parsed by
// VizHelper::ReadIqReply into a result, which the tests hand to ReadNotices or ReadCheck. The
// document belongs to the caller, so the parsed tree is still there after this helper returns.
IqResult ResultOf(const std::string& stanza, TiXmlDocument& doc) {
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    return result;
}

TEST(NoticeProtoTest, ANoticeIsReadWithItsActionNamesByLanguage) {
    TiXmlDocument doc;
    // The fr-FR name stands between the others, and none of the three names checked below may pick
    // up its text.
    const IqResult result = ResultOf(
        "<iq type='result' id='1'><xqExtension xmlns='xq:x:notice'>" +
            Reply(Notice("item", "n1", "2030-01-02T03:04:05.678Z",
                         "<fromId>hr@kx.test</fromId><fromType>user</fromType><fromName>HR</fromName>"
                         "<alert>Fire drill</alert><sound>urgentNotice</sound>"
                         "<actionName lang='zh-CN'>\u786e\u8ba4</actionName><actionName lang='fr-FR'>Voir</actionName>"
                         "<actionName lang='en-US'>Look</actionName><actionName lang='en-US'>Open</actionName>"
                         "<actionUrl>https://kx.test/n1?a=1&amp;b=2</actionUrl>") +
                  Item("n2", "")) +
            "</xqExtension></iq>",
        doc);
    const UrgentNoticeList list = NoticeProto::ReadNotices(result);
    ASSERT_EQ(list.Code, 0);
    ASSERT_EQ(list.Notices.size(), 2u);
    const UrgentNotice& n = list.Notices[0];
    EXPECT_EQ(U(n.NoticeId), "n1");
    EXPECT_EQ(U(n.FromId), "hr@kx.test");
    EXPECT_EQ(U(n.FromType), "user");
    EXPECT_EQ(U(n.FromName), "HR");
    EXPECT_EQ(U(n.Title), "title n1");
    EXPECT_EQ(U(n.Alert), "Fire drill");
    EXPECT_EQ(U(n.Sound), "urgentNotice");
    // Comparing the time as text after a round trip shows that the milliseconds survive: .678 goes
    // in and .678 comes out.
    EXPECT_EQ(U(VizHelper::ServerTimeToString(n.CreateTime)), "2030-01-02T03:04:05.678Z");
    EXPECT_EQ(U(n.ActionNameCn), "\u786e\u8ba4");
    EXPECT_EQ(U(n.ActionNameTw), "") << "no zh-TW element";
    EXPECT_EQ(U(n.ActionNameEn), "Open") << "a later element of one language wins";
    EXPECT_EQ(U(n.ActionUrl), "https://kx.test/n1?a=1&b=2");
    EXPECT_FALSE(list.Notices[1].HasTime()) << "no createTime: the null time";
}

TEST(NoticeProtoTest, FailedAnswersGiveNoNoticesAndAConfirmationCountsOnlyAResult) {
    // The two numbers are the codes expected from ReadNotices and ReadCheck. A result without the
    // list element is a failed read, -1, but still a good confirmation, 0, because a confirmation
    // needs no content.
    const struct {
        const char* stanza;
        int notices;
        int check;
    } cases[] = {
        {"<iq type='error' id='1'><error type='cancel'><item-not-found/></error></iq>", -1, -1},
        {"<iq type='result' id='1'><xqExtension xmlns='xq:x:notice'><other/></xqExtension></iq>", -1, 0},
        {"<iq type='result' id='1'/>", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stanza);
        // Each case gets a new document, so no tree of an earlier stanza can be read by mistake.
        TiXmlDocument doc;
        const IqResult result = ResultOf(c.stanza, doc);
        const UrgentNoticeList list = NoticeProto::ReadNotices(result);
        EXPECT_EQ(list.Code, c.notices);
        EXPECT_TRUE(list.Notices.empty());
        EXPECT_EQ(NoticeProto::ReadCheck(result), c.check);
    }
    // Only the code is set here, with no text parsed; neither reader may take the missing content
    // for success.
    IqResult timedOut;
    timedOut.code = -1;
    EXPECT_EQ(NoticeProto::ReadCheck(timedOut), -1);
    EXPECT_EQ(NoticeProto::ReadNotices(timedOut).Code, -1);
}

}  // namespace
