// The token service and the common file service of the older stack: the token asked once for every
// caller through the older file protocol (against the recording XMPP client), and the offset query
// and upload answers read from the file service (against scripted HTTP).
#include "Module/FileTransfer/FileTokenService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/FileTransfer/CmnFieService.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

constexpr const char* kTokenReply = "<applyDownloadToken><token>t-1</token></applyDownloadToken>";

struct TokenCaller {
    std::vector<std::string> answers;
    void On(AsyContext* context, const FileTokenResult* r) {
        answers.push_back(std::to_string(context ? reinterpret_cast<std::intptr_t>(context->m_user) : -1) + ":" +
                          std::to_string(r->code) + " " + U(r->token));
    }
};

class FileTokenServiceTest : public ::testing::Test {
protected:
    FileTokenServiceTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        tokens = GetModule<FTRAN::IFileTokenService>();
    }
    void Get(int id) {
        tokens->GetToken(FTRAN::IFileTokenService::Callback(&caller, &TokenCaller::On),
                         new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))));
    }
    std::size_t Iqs() const { return viz->SentOfKind(RecordingVizClient::Kind::Iq).size(); }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    FTRAN::IFileTokenService* tokens = nullptr;
    TokenCaller caller;
};

TEST_F(FileTokenServiceTest, ThreeCallersShareOneRequestAndAClearDuringItIsIgnored) {
    Get(1);
    Get(2);
    Get(3);
    ASSERT_EQ(Iqs(), 1u);
    EXPECT_EQ(viz->LastIq().text,
              SignedInUser::Iq("zadoz", U(VizDefine::kNsFileSystem), "<applyDownloadToken />"));
    tokens->ClearTokens();  // a request is on its way: ignored
    viz->AnswerResult(viz->LastIq().id, kTokenReply);
    EXPECT_EQ(caller.answers, (std::vector<std::string>{"1:0 t-1", "2:0 t-1", "3:0 t-1"}));
    Get(4);
    EXPECT_EQ(caller.answers.back(), "4:0 t-1");
    EXPECT_EQ(Iqs(), 1u) << "the token is kept";

    tokens->ClearTokens();  // the file service refused it
    Get(5);
    ASSERT_EQ(Iqs(), 2u);
    viz->TimeOut(viz->LastIq().id);
    EXPECT_EQ(caller.answers.back(), "5:-1 ");
    Get(6);
    EXPECT_EQ(Iqs(), 3u) << "a failure keeps no token: the next caller asks again";
    viz->Disconnect(1);
    EXPECT_EQ(caller.answers.back(), "6:-1 ");
}

class CmnFieServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.LoadModules();
        service = std::make_unique<CmnFieService>();
        service->Load();
    }
    void TearDown() override { service.reset(); }
    FileUrl::Result Query(const std::string& url) {
        struct Got {
            std::vector<FileUrl::Result> results;
            void On(AsyContext*, const FileUrl::Result* r) { results.push_back(*r); }
        } got;
        service->QueryUploadedOffset(W(url), FileUrl::Callback(&got, &Got::On), nullptr);
        EXPECT_TRUE(win32::RunLoopUntil([&] { return !got.results.empty(); }, 10000));
        return got.results.empty() ? FileUrl::Result{-2, 0} : got.results.back();
    }

    AppEnvironment env;
    ScriptedHttp http;
    std::unique_ptr<CmnFieService> service;
};

TEST_F(CmnFieServiceTest, OffsetQueryKeepsTheSchemeAndReadsOnlyAGoodAnswer) {
    const struct {
        const char* upload;
        const char* queried;
        ScriptedHttp::Answer answer;
        bool tls;
        int code;
        std::int64_t offset;
    } cases[] = {
        {"HTTPS://f.kx.test/upload?id=1", "HTTPS://f.kx.test/upload?id=1&action=getUploadedBytes",
         {200, R"({"uploadedBytes": 6442450944})"}, true, 0, 6442450944},
        {"http://f.kx.test/upload?id=2", "http://f.kx.test/upload?id=2&action=getUploadedBytes", {200, R"({"uploadedBytes": 7})"},
         false, 0, 7},
        {"https://f.kx.test/upload?id=3", "https://f.kx.test/upload?id=3&action=getUploadedBytes", {200, "uploaded 7"}, true, -1, 0},
        {"https://f.kx.test/upload?id=4", "https://f.kx.test/upload?id=4&action=getUploadedBytes",
         {200, R"({"uploadedBytes": -1})"}, true, -1, 0},
        {"https://f.kx.test/upload?id=5", "https://f.kx.test/upload?id=5&action=getUploadedBytes",
         {404, R"({"uploadedBytes": 7})"}, true, -1, 0},
        {"https://f.kx.test/upload?id=6", "https://f.kx.test/upload?id=6&action=getUploadedBytes", {0, {}, {}, false}, true, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upload);
        http.Script(c.queried, c.answer);
        const FileUrl::Result r = Query(c.upload);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.offset, c.offset);
        const auto requests = http.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().url, c.queried);
        EXPECT_EQ(requests.back().tls, c.tls);
        EXPECT_EQ(requests.back().body, "");
        EXPECT_EQ(requests.back().timeoutMs, FileUrl::kTimeoutMs);
    }
}

TEST_F(CmnFieServiceTest, UploadAnswersAndTheOperationsWithoutTokens) {
    CString id, url = u"unchanged";
    EXPECT_TRUE(service->GetDownloadUrl(R"({"id":"f1","downloadURL":"https://f/d?id=f1"})", id, url));
    EXPECT_EQ(id, u"f1");
    EXPECT_EQ(url, u"https://f/d?id=f1");
    EXPECT_FALSE(service->GetDownloadUrl("<html>", id, url));
    CString address = u"https://f/d?id=f1";
    EXPECT_FALSE(service->AdjDownloadUrl(address, u"t"));
    service->AppendToken(address, u"thumbnail=small");
    EXPECT_EQ(address, u"https://f/d?id=f1");
    for (int status : {0, 1, 2, 4, 404}) EXPECT_EQ(service->ToErrorCode(status), 9);
    EXPECT_FALSE(service->CancelDigest(u"nothing", 1));
}

}  // namespace
