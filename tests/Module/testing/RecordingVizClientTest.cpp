// The recording client as protocol-module tests use it: the test sends through it, answers by id and
// checks what went out.
#include "Module/testing/RecordingVizClient.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Text.h"

namespace {

// A protocol module in miniature: asks the server's time and hands its caller the text of the answer.
class TimeProto {
public:
    // Keeps a reference, so the client must outlive this object; the tests declare the client
    // first for that reason.
    explicit TimeProto(IVizClient& viz) : m_viz(viz) {}
    // Returns once the request is sent. The answer arrives later through OnReply, and no context
    // is passed along.
    void GetTime() {
        m_viz.SendIq(VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"kx.test", VizDefine::kNsUtils,
                                         u"<getTime/>"),
                     IVizClient::ReplyFn(this, &TimeProto::OnReply), nullptr);
    }
    std::vector<std::string> answers;

private:
    void OnReply(AsyContext*, void* argument) {
        // The reply comes as an untyped pointer. The cast is right only because SendIq replies
        // carry an IqResult.
        auto* r = static_cast<IqResult*>(argument);
        int code = -1;
        // Looks up the UTC element by its path in the reply. A null result means that there is no
        // time to report, and the reason is recorded instead.
        TiXmlElement* utc = VizHelper::GetIqResult(*r, "/getTime/UTC", code);
        answers.push_back(utc ? utc->GetText() : "failed, reason " + std::to_string(r->reason));
    }
    IVizClient& m_viz;
};

TEST(RecordingVizClientTest, SendAnswerByIdAndCheckTheSentText) {
    RecordingVizClient viz;
    TimeProto proto(viz);
    proto.GetTime();

    const auto& iq = viz.LastIq();
    // The expected text comes from a second FormatIq call, so the two can match only while nothing
    // in the text changes from call to call.
    EXPECT_EQ(iq.text, U(VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"kx.test", VizDefine::kNsUtils,
                                               u"<getTime/>")));
    EXPECT_EQ(iq.timeoutMs, IVizClient::kDefaultTimeoutMs);
    EXPECT_EQ(iq.sends, IVizClient::kDefaultSends);
    // Answering runs OnReply before it returns, which is why the answers can be checked on the
    // next line.
    EXPECT_TRUE(viz.AnswerResult(iq.id, "<getTime><UTC>2030-01-02T03:04:05.678Z</UTC></getTime>"));
    EXPECT_EQ(proto.answers, std::vector<std::string>{"2030-01-02T03:04:05.678Z"});
    // The first answer ended the request, so its id is no longer pending: the call returns false
    // and OnReply does not run again.
    EXPECT_FALSE(viz.AnswerResult(iq.id, "<getTime/>")) << "answered once";
    EXPECT_EQ(proto.answers.size(), 1u);
}

TEST(RecordingVizClientTest, RequestsEndByErrorTimeOutOrDisconnectionLowestIdFirst) {
    RecordingVizClient viz;
    TimeProto proto(viz);
    std::vector<std::string> events;
    // Holds a pointer to the vector because a local struct cannot use the local variables of the
    // function around it.
    struct Listener {
        std::vector<std::string>* events;
        void OnDisconnected(int reason) { events->push_back("disconnected " + std::to_string(reason)); }
    } listener{&events};
    viz.Disconnected.Connect(&listener, &Listener::OnDisconnected);
    viz.Connect();
    // Four requests cover the three endings: one error, one time-out, and two left open for the
    // disconnection.
    for (int i = 0; i < 4; ++i) proto.GetTime();
    std::vector<int> ids = viz.PendingIds();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[1], ids[0] + 1) << "ids come from RequestCounter";

    EXPECT_TRUE(viz.AnswerError(ids[0], "<error type='cancel'><item-not-found/></error>"));
    EXPECT_TRUE(viz.TimeOut(ids[1]));
    viz.Disconnect(7);
    // The reasons tell the endings apart: 2 for an error reply, 0 for a time-out, 1 for a
    // disconnection. Disconnect ends both remaining requests but raises its own event once.
    EXPECT_EQ(proto.answers, (std::vector<std::string>{"failed, reason 2", "failed, reason 0", "failed, reason 1",
                                                       "failed, reason 1"}));
    EXPECT_EQ(events, std::vector<std::string>{"disconnected 7"});
    EXPECT_EQ(viz.IsConnected(), 0);
    EXPECT_TRUE(viz.PendingIds().empty());
}

TEST(RecordingVizClientTest, PushesAndRequestsOfOtherClientsArriveParsed) {
    RecordingVizClient viz;
    struct Listener {
        StanzaHead head;
        CString op;
        // Copies the head, because the checks read it after the injecting call has returned.
        void OnMessage(StanzaHead* h, TiXmlElement*, const CString&) { head = *h; }
        // A listener claims a request by setting handled, and InjectIqRequest hands that value
        // back to the test.
        void OnRequest(IqRequest* request, const std::string&, int* handled) {
            op = request->op;
            *handled = request->ns == VizDefine::kNsRemoteAssist;
        }
    } listener;
    viz.MessageReceived.Connect(&listener, &Listener::OnMessage);
    viz.IqRequestReceived.Connect(&listener, &Listener::OnRequest);

    EXPECT_TRUE(viz.InjectMessage("<message from='xqutils.kx.test' id='p1'><xqEvent xmlns='ns:utils'>"
                                  "<uploadBlackBox/></xqEvent></message>"));
    EXPECT_EQ(listener.head.eventNs, u"ns:utils");
    EXPECT_EQ(listener.head.id, u"p1");
    // XML that does not parse is refused, and the false result tells the test so.
    EXPECT_FALSE(viz.InjectMessage("<message"));

    // The namespace inside the text is just x. The listener sees the one given as the first
    // argument, so the same text is handled in the first call and not in the second.
    const std::string request = "<iq type='get' id='r1' from='bob@kx.test/kx'><xqExtension xmlns='x'>"
                                "<reqRemoteAssist/></xqExtension></iq>";
    EXPECT_EQ(viz.InjectIqRequest(VizDefine::kNsRemoteAssist, request), 1);
    // The operation is the name of the element inside xqExtension.
    EXPECT_EQ(listener.op, u"reqRemoteAssist");
    EXPECT_EQ(viz.InjectIqRequest(VizDefine::kNsOnlineFile, request), 0);

    viz.SendXml(u"<iq type='result' id='r1'/>");
    viz.SendPresence(u"<presence/>");
    // The table lists what was sent, in order; the injected message and requests are not in it.
    EXPECT_EQ(viz.SentTable(),
              (std::vector<RecordingVizClient::Sent>{{.kind = RecordingVizClient::Kind::Xml, .text = "<iq type='result' id='r1'/>"},
                                                     {.kind = RecordingVizClient::Kind::Presence, .text = "<presence/>"}}));
}

}  // namespace
