// The corporate-code lookup over HTTPS against the test company server's lookup service, with the
// lookup's host, port and key taken from the application settings.
#include <Poco/Net/NetSSL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Config.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Proto_/ConfigProto.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "tests/server/CorpLookupServer.h"
#include "tests/server/FreePort.h"
#include "tests/server/TestCertificate.h"
#include "tests/server/TestServer.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using kxtest::CorpLookupServer;

// Records each completion with its context and counts the contexts deleted.
struct Replies {
    // Points back to its Replies, so On can check that it got its own context back and the
    // deletion can be counted there.
    struct Ctx : AsyContext {
        explicit Ctx(Replies* owner) : owner(owner) {}
        ~Ctx() override { ++owner->deleted; }
        Replies* owner;
    };
    std::vector<CorpDomainInfo> got;
    int deleted = 0;
    // Stays -1 until the first completion. After that it holds how many contexts were gone when
    // the latest completion ran: one less than the completions so far, if each context outlives
    // its own call.
    int deletedAtCompletion = -1;
    void On(AsyContext* c, void* r) {
        EXPECT_EQ(static_cast<Ctx*>(c)->owner, this);
        deletedAtCompletion = deleted;
        // The result arrives as an untyped pointer, so it must really be a CorpDomainInfo; the
        // copy keeps it for checks after the call.
        got.push_back(*static_cast<CorpDomainInfo*>(r));
    }
};

class ConfigProtoIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::Net::initializeSSL();
        std::filesystem::create_directories(env.dir / "server");
        std::filesystem::create_directories(env.dir / "other");
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "server", "localhost", cert, &error)) << error;
        // Port 0 lets the system choose a free one, which lookup.Port() reports afterwards.
        ASSERT_TRUE(lookup.Start(cert.certFile, cert.keyFile, 0, &error)) << error;
        // HTTPS_PORT is filled into the fixture's text, and the tests expect this 4443 back as the
        // company's inner and outer port.
        ASSERT_TRUE(lookup.LoadFixtures(kxtest::TestServer::FixtureDir() + "/corp.json", {{"HTTPS_PORT", "4443"}}, &error))
            << error;
        // The server's certificate comes from the test's own authority, so the client must check
        // against that authority's file or each connection would be refused.
        SetTlsTrust(TlsTrust{cert.caFile, true});
    }
    void TearDown() override {
        // The modules go first, while the server and the SSL library they use are still there; the
        // library is closed last.
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        lookup.Stop();
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }
    // The client with these lines in the [BasicInfo] section of its application settings.
    void StartClient(const std::string& basicInfo) {
        // Written before Init, which reads the settings. The modules must be registered before
        // LoadAll, since it loads what the table holds.
        env.WriteAppConfig("[BasicInfo]\n" + basicInfo);
        RegisterModuleOf<IConfigProto, ConfigProto>();
        RegisterModuleOf<IConfig, CConfig>();
        ModuleSingleton<CMyApp>::Get()->Init(u"");
        ModuleRegistry::Instance().LoadAll();
        proto = GetModule<IConfigProto>();
    }
    std::string PointedAtLookup(int port = 0) {
        // A port of 0 means the running lookup service's own port; a test passes another one to
        // point the client elsewhere.
        return "CorpLookupHost=127.0.0.1\nCorpLookupPort=" + std::to_string(port ? port : lookup.Port()) + "\n";
    }
    CorpDomainInfo Lookup(const CString& code, const CString& encryptType) {
        // The completion has to run before this call returns, as nothing here waits for it. The
        // check below then finds one deleted context for each completion, including this one.
        proto->GetDomainByCorpCode({code, encryptType}, IConfigProto::ReplyFn(&replies, &Replies::On),
                                   new Replies::Ctx(&replies));
        EXPECT_EQ(replies.deleted, static_cast<int>(replies.got.size()));
        return replies.got.empty() ? CorpDomainInfo() : replies.got.back();
    }

    AppEnvironment env;
    kxtest::TestCertificate cert;
    CorpLookupServer lookup;
    IConfigProto* proto = nullptr;
    Replies replies;
};

TEST_F(ConfigProtoIntegrationTest, PlainAndEncryptedAnswersGiveTheCompanysAddresses) {
    const struct {
        const char* name;
        const char16_t* encryptType;
        bool keyInAnswer;
        bool keySetting;
        const char* query;
    } cases[] = {
        {"plain", u"", true, false, "corpCode=KX-TEST"},
        {"aes, the answer names its key", u"aes", true, false, "corpCode=KX-TEST&encryptType=aes"},
        {"aes, the key of the settings", u"aes", false, true, "corpCode=KX-TEST&encryptType=aes"},
    };
    StartClient(PointedAtLookup() + "CorpLookupAesKey=" + lookup.Key() + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decides whether an encrypted answer names its key; when it does not, the client has to
        // take the key from the settings written above.
        lookup.SetKeyInAnswer(c.keyInAnswer);
        CorpDomainInfo info = Lookup(u"KX-TEST", c.encryptType);
        EXPECT_EQ(info.code, 0);
        EXPECT_EQ(info.respCode, 200);
        EXPECT_TRUE(info.respMsg.IsEmpty());
        EXPECT_EQ(U(info.corpCode), "KX-TEST");
        EXPECT_EQ(U(info.corpName), "Kestrix 测试公司");
        EXPECT_EQ(U(info.innerIp), "localhost");
        EXPECT_EQ(info.innerPort, 4443);
        EXPECT_EQ(U(info.outerIp), "127.0.0.1");
        EXPECT_EQ(info.outerPort, 4443);
        auto requests = lookup.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, CorpLookupServer::kPath);
        // Compares only what follows the question mark. Without one, find gives npos, npos + 1
        // wraps to 0 and the whole target is compared, which fails the check instead of throwing.
        EXPECT_EQ(requests.back().target.substr(requests.back().target.find('?') + 1), c.query);
    }
    EXPECT_EQ(replies.deletedAtCompletion, 2);  // each context goes right after its completion
}

TEST_F(ConfigProtoIntegrationTest, WithoutAKeySettingTheBuiltInKeyDecrypts) {
    StartClient(PointedAtLookup());
    lookup.SetKeyInAnswer(false);
    EXPECT_EQ(Lookup(u"KX-TEST", u"aes").code, -1);  // the service's test key is not the built-in one
    // Now the service encrypts with the client's built-in key, so the same request that just
    // failed gives the company.
    lookup.SetKey(StringHelper::CStringToUtf8(ConfigProto::kDefaultLookupKey));
    CorpDomainInfo info = Lookup(u"KX-TEST", u"aes");
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(U(info.corpName), "Kestrix 测试公司");
}

TEST_F(ConfigProtoIntegrationTest, RefusalsAndFailuresReachTheCompletionAsFailures) {
    StartClient(PointedAtLookup());
    // Claims success with 200 but carries a payload that does not decrypt to company data.
    lookup.SetAnswer("KX-BROKEN", "{\"resp_code\":\"200\",\"encryptType\":\"aes\",\"data\":{\"encrypt\":\"AAAA\"}}");

    CorpDomainInfo unknown = Lookup(u"NO-SUCH", u"");
    // code tells whether the lookup as a whole worked, respCode repeats what the service answered;
    // a refusal gives -1 together with the service's own 404 and message.
    EXPECT_EQ(unknown.code, -1);
    EXPECT_EQ(unknown.respCode, 404);
    EXPECT_EQ(U(unknown.respMsg), "corp code not exist");

    // A code that tries to add a parameter of its own reaches the service as one value.
    EXPECT_EQ(Lookup(u"KX-TEST&encryptType=none", u"").respCode, 404);
    auto requests = lookup.Requests();
    ASSERT_FALSE(requests.empty());
    // In the sent target & has become %26 and = has become %3D, so the service looks for a company
    // with that whole text as its code.
    EXPECT_NE(requests.back().target.find("corpCode=KX-TEST%26encryptType%3Dnone"), std::string::npos);

    CorpDomainInfo broken = Lookup(u"KX-BROKEN", u"aes");
    // The service's 200 is kept although decryption failed, so a caller must judge by code and not
    // by respCode.
    EXPECT_EQ(broken.code, -1);
    EXPECT_EQ(broken.respCode, 200);
    EXPECT_TRUE(broken.corpName.IsEmpty());
    EXPECT_EQ(static_cast<int>(replies.got.size()), replies.deleted);
}

TEST_F(ConfigProtoIntegrationTest, NoServiceOrAnUntrustedOneIsAFailureWithoutAnswer) {
    // A port nobody listens on: the connection fails, and respCode stays 0 because no answer came.
    StartClient(PointedAtLookup(kxtest::FreeLoopbackPort()));
    CorpDomainInfo none = Lookup(u"KX-TEST", u"");
    EXPECT_EQ(none.code, -1);
    EXPECT_EQ(none.respCode, 0);

    // The first client is taken down and its table emptied, so that StartClient can register the
    // modules again and they read the new port.
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
    StartClient(PointedAtLookup());
    kxtest::TestCertificate other;
    std::string error;
    // Made for the same host name but in its own folder, so the server's files stay as they are
    // and only the issuing authority differs.
    ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "other", "localhost", other, &error)) << error;
    // Set after the client has started and still effective, so the trust settings are read at the
    // lookup and not only at loading.
    SetTlsTrust(TlsTrust{other.caFile, true});
    CorpDomainInfo untrusted = Lookup(u"KX-TEST", u"");
    EXPECT_EQ(untrusted.code, -1);
    EXPECT_EQ(untrusted.respCode, 0);
    // The client gave up during the TLS handshake, so no request, and no company code, reached the
    // service.
    EXPECT_TRUE(lookup.Requests().empty());
}

}  // namespace
