// An IQ answered through a reply map: the caller's completion runs once with what the reply function
// read, its context and the carrier are freed once, whether the answer comes, the request times out or
// there is no client to send it.
#include "Module/MappedIq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Module/testing/RecordingVizClient.h"

namespace {

struct Counted : AsyContext {
    Counted(int id, int& deleted)
        : AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))), m_deleted(deleted) {}
    ~Counted() override { ++m_deleted; }
    int& m_deleted;
};

struct Answer {
    int code = 99, reason = 99;
};

// A protocol module in miniature: the reply function finds the request id in the carrier.
class MiniProto {
public:
    int Ask(IVizClient* viz, AsyContext* context) {
        return MappedIq::Send(viz, m_replies, CallbackMap::Callback(this, &MiniProto::OnDone), context,
                              u"<iq type='get'/>", IVizClient::ReplyFn(this, &MiniProto::OnReply), 5000, 2,
                              [this](int id) { return new Counted(id, carriersDeleted); });
    }
    bool Waiting(int id) const { return m_replies.Contains(id); }

    std::vector<Answer> answers;
    int carriersDeleted = 0;

private:
    void OnReply(AsyContext* carrier, void* argument) {
        const auto* r = static_cast<IqResult*>(argument);
        Answer answer{r->code, r->reason};
        m_replies.Take(carrier->RequestId(), &answer);
    }
    void OnDone(AsyContext*, void* argument) { answers.push_back(*static_cast<Answer*>(argument)); }
    CallbackMap m_replies;
};

TEST(MappedIqTest, TheCompletionRunsOnceAndEveryContextIsFreedOnce) {
    const struct {
        const char* name;
        bool client;
        std::function<void(RecordingVizClient&, int)> end;  // how the sent IQ ends
        int code, reason;
    } cases[] = {
        {"answered", true, [](RecordingVizClient& viz, int id) { ASSERT_TRUE(viz.AnswerResult(id, "<x/>")); }, 0, 0},
        {"timed out", true, [](RecordingVizClient& viz, int id) { ASSERT_TRUE(viz.TimeOut(id)); }, -1,
         IqResult::kReasonTimeOut},
        {"no client: failed at once as a lost connection", false, nullptr, -1, IqResult::kReasonDisconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingVizClient viz;
        MiniProto proto;
        int contextsDeleted = 0;
        const int id = proto.Ask(c.client ? &viz : nullptr, new Counted(0, contextsDeleted));
        if (c.client) {
            const RecordingVizClient::Sent& iq = viz.LastIq();
            EXPECT_EQ(iq.text, "<iq type='get'/>");
            EXPECT_EQ(iq.timeoutMs, 5000);
            EXPECT_EQ(iq.sends, 2);
            EXPECT_TRUE(proto.Waiting(id));
            EXPECT_TRUE(proto.answers.empty());
            EXPECT_EQ(proto.carriersDeleted, 0);
            c.end(viz, iq.id);
        } else {
            EXPECT_TRUE(viz.SentTable().empty());
        }
        ASSERT_EQ(proto.answers.size(), 1u);
        EXPECT_EQ(proto.answers[0].code, c.code);
        EXPECT_EQ(proto.answers[0].reason, c.reason);
        EXPECT_FALSE(proto.Waiting(id));
        EXPECT_EQ(contextsDeleted, 1);
        EXPECT_EQ(proto.carriersDeleted, 1);
    }
}

}  // namespace
