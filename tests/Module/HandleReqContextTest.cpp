/*
 * Checks that a held request can be answered later from a copy of its data. A HandleReqContext is
 * built from an IqRequest and a client, then answered once, with a result or an error; the reply
 * goes out through SendXml, where a recording client keeps the text for comparison. Answering
 * deletes the context, so each answer needs a new one and the pointer is dead afterwards.
 */
#include "Module/HandleReqContext.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/Utility/VizDefine.h"

namespace {

// Records the stanzas sent with SendXml; everything else is unused here.
class XmlRecordingClient : public IVizClient {
public:
    std::vector<CString> sent;

    int SendXml(const CString& stanza) override {
        sent.push_back(stanza);
        return 1;
    }
    int Login(const CString&, const CString&, const CString&, int) override { return 0; }
    int Logout() override { return 0; }
    int SendPresence(const CString&) override { return 0; }
    void SendMessageSession(const CString&, const CString&, const CString&, const CString&, const CString&) override {}
    void CloseMessageSession(const CString&) override {}
    int CloseAllMessageSession() override { return 0; }
    // The context belongs to the client once passed in, so even this unused stub deletes it.
    int SendIq(const CString&, ReplyFn, AsyContext* context, int, int) override {
        delete context;
        return 0;
    }
    int SendIqPrepared(const CString&, PrepareFn, ReplyFn, AsyContext* context, int, int) override {
        delete context;
        return 0;
    }
    int SendIqNoReply(const CString&, int) override { return 0; }
    int GetStreamError() override { return 0; }
    CString GetStreamErrorText() override { return CString(); }
    CString GetStreamErrorTextEn() override { return CString(); }
    CString GetStreamErrorTextTw() override { return CString(); }
    CString GetStreamErrorAppCondition() override { return CString(); }
    int IsConnected() override { return 1; }
};

TEST(HandleReqContextTest, AnswersTheHeldRequestOnceInThePeerFileNamespace) {
    IqRequest request;
    request.id = u"q1";
    request.from = u"bob@kx.test/kx";
    request.to = u"alice@kx.test/kx";
    request.op = u"pingHttpServer";
    XmlRecordingClient client;

    auto* ok = new HandleReqContext(request, &client);
    EXPECT_EQ(ok->m_ns, VizDefine::kNsOnlineFile);
    EXPECT_EQ(ok->m_request.op, u"pingHttpServer");
    // The copy drops the element pointer, because a context that outlives the emission would
    // otherwise keep a dangling one.
    EXPECT_EQ(ok->m_request.element, nullptr) << "the element dies with the emission";
    ok->ReplyResult(u"<pingHttpServer/>");  // deletes the context

    (new HandleReqContext(request, &client))->ReplyError(u"<error type='cancel'/>");

    ASSERT_EQ(client.sent.size(), 2u);
    // The addresses are swapped: the request came from bob, so the reply goes to him, under the
    // same id q1. The comparison is exact, down to the double blanks and the three tabs. Only the
    // result is wrapped in xqExtension; the error stands directly in the iq.
    EXPECT_EQ(client.sent[0], u"<iq to='bob@kx.test/kx'  from='alice@kx.test/kx'  type='result' id='q1'>\t\t\t"
                              u"<xqExtension xmlns='" + VizDefine::kNsOnlineFile + u"'><pingHttpServer/></xqExtension></iq>");
    EXPECT_EQ(client.sent[1], u"<iq to='bob@kx.test/kx'  from='alice@kx.test/kx'  type='error' id='q1'>"
                              u"<error type='cancel'/></iq>");
}

}  // namespace
