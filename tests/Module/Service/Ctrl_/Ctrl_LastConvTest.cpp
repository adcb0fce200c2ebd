// The earlier recent-conversation list and its store: registered like every module and store, opened by
// the databases manager without opening anything, and answering every request as an empty, closed store
// (SessionFixture: the session controller over the recording XMPP client, the manual dispatcher).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_LastConv.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/Storage_/Storage_LastConv.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

using Strings = std::vector<std::string>;

// Builds a message with only its session id set; the other fields keep their defaults.
ImMsg In(const char16_t* session) {
    ImMsg msg;
    msg.SessionId = session;
    return msg;
}

class Ctrl_LastConvTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_LastConv, CCtrl_LastConv>();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IStorage_LastConv, CStorage_LastConv>();
    }
    void SetUp() override {
        // The base setup has to run first, because the module lookup and the manager's s_instance
        // below are used at once.
        SessionFixture::SetUp();
        last = GetModule<ICtrl_LastConv>();
        last->Changed.Connect(this, &Ctrl_LastConvTest::OnChanged);
        ModuleSingleton<DbManager>::s_instance->Opened.Connect(this, &Ctrl_LastConvTest::OnOpened);
    }
    ICtrl_LastConv::Callback Done() { return ICtrl_LastConv::Callback(this, &Ctrl_LastConvTest::OnDone); }
    // Requests only queue work, so a test calls this before it checks answers or changes.
    void Run() { env.Dispatcher().RunUntilIdle(); }
    void OnDone(AsyContext* context, LastConvReply* reply) {
        // The context is compared by address, so "mine" proves that the caller's own pointer came
        // back. "mine 1 0" reads as code 1 with no records.
        answers.push_back((context == &mine ? "mine " : "other ") + std::to_string(reply->code) + " " +
                          std::to_string(reply->records.size()));
    }
    void OnOpened() { ++opened; }
    void OnChanged(const ConversationChange* change) {
        // The kind comes first, then the ids in the order announced: kind 0 for a and b gives "0 a
        // b".
        std::string text = std::to_string(change->Kind);
        for (const CString& id : change->Ids) text += " " + U(id);
        changes.push_back(text);
    }

    ICtrl_LastConv* last = nullptr;
    AsyContext mine;  // the caller's context: handed back, never deleted
    Strings answers;
    Strings changes;
    int opened = 0;
};

TEST_F(Ctrl_LastConvTest, TheStoreRegistersAndOpensWithoutADatabaseAtLogin) {
    auto* manager = ModuleSingleton<DbManager>::s_instance;
    // An assertion that stops the test, since front() on an empty list is undefined.
    ASSERT_EQ(manager->Stores().size(), 1u);
    EXPECT_EQ(U(manager->Stores().front()->GetName()), "CStorage_LastConv");

    SignIn();
    AnswerLevelZero();
    ASSERT_TRUE(AnswerResult("getSystemProperty>",
                             "<getSystemProperty><property key='client.secretKey' value='k'/>"
                             "</getSystemProperty>"));
    Run();  // the stores open on their thread
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "logout 4"), 0);
    const std::string log = env.LogText(U(GetAppPaths().programFolder) + "log/");
    // The log line is the evidence that Open ran, as it leaves no file behind.
    EXPECT_NE(log.find("CStorage_LastConv::Open: DBTime -> start:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(U(GetUserFolders().userFolder) + "Conv.db")) << "no file is opened";
}

TEST_F(Ctrl_LastConvTest, EveryRequestCompletesAsOnAnEmptyClosedStore) {
    last->GetAllRecord(Done(), &mine);
    last->GetRecord(u"bob@kx.test", Done(), &mine);
    last->DelRecord(u"bob@kx.test", Done(), &mine);
    last->DelAllRecords(Done(), &mine);
    EXPECT_TRUE(answers.empty()) << "the store works on its own thread";
    Run();
    // Answers arrive in request order. Only DelAllRecords, the last, replies with code 1.
    EXPECT_EQ(answers, (Strings{"mine 0 0", "mine 0 0", "mine 0 0", "mine 1 0"}));
    EXPECT_TRUE(changes.empty()) << "the closed store deleted nothing";

    NormalRecord record;
    record.Id = u"carol@kx.test";
    last->SetRecordsByMsgs({In(u"a@kx.test"), In(u"b@kx.test"), In(u"a@kx.test")}, 0, Done(), &mine);
    // An empty callback and a null context are accepted, and the change is still announced.
    last->SetRecordByMsg(In(u"c@kx.test"), 0, ICtrl_LastConv::Callback(), nullptr);
    last->SetRecord(record, 0, Done(), &mine);
    last->Add(u"d@kx.test", Done(), &mine);
    last->Del(u"d@kx.test", Done(), &mine);
    Run();
    // Unlike the deletions above, these five requests each announce a change even though the store
    // is closed: kind 0 for the three set calls, 2 for Add and 3 for Del.
    EXPECT_EQ(changes,
              (Strings{"0 a@kx.test b@kx.test", "0 c@kx.test", "0 carol@kx.test", "2 d@kx.test", "3 d@kx.test"}));
    EXPECT_FALSE(last->IsTop(u"d@kx.test"));

    // Starts with two records so that an empty result proves the store cleared the caller's
    // vector, not merely left it untouched.
    std::vector<NormalRecord> records(2);
    GetModule<IStorage_LastConv>()->GetAllRecord(records);
    EXPECT_TRUE(records.empty());
}

}  // namespace
