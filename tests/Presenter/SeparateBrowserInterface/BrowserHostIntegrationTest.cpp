// The browser-host link end to end: alice signs in to the test company server with both watermark
// switches on, the client starts kx_fake_browser_host in Tessiv's place, and two links are set up as the
// browser presenter does (CreateView, InitBrowserInfo, SetLoginState, RegisterBrowserWatermark): the host
// receives those four messages in that order with alice's watermark; when the server switches the
// watermark off, one update sends an empty text to every link.
#include <gtest/gtest.h>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Org/OrgCtrl.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/WebHandler.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"

namespace {

class BrowserHostIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<IFileCtrl, FileCtrl>();
            RegisterModuleOf<IFileProto, FileProto>();
            RegisterModuleOf<IFileStorage, FileStorage>();
        }));
        server = road.server;
        ClearBrowserHostMaps();
    }
    void TearDown() override { ClearBrowserHostMaps(); }

    // The messages the host received for one serviceId.
    std::vector<Json::Value> For(const std::string& serviceId) {
        std::vector<Json::Value> messages;
        for (const Json::Value& m : driver->Got(0))
            if (m["serviceId"] == serviceId) messages.push_back(m);
        return messages;
    }
    static std::vector<std::string> Types(const std::vector<Json::Value>& messages) {
        std::vector<std::string> types;
        for (const Json::Value& m : messages) types.push_back(m["type"].asString());
        return types;
    }

    OrgRoad road;
    kxtest::TestServer* server = nullptr;
    std::unique_ptr<FakeHostDriver> driver;
};

TEST_F(BrowserHostIntegrationTest, LinksGetAlicesWatermarkAndOneUpdateEmptiesThemWhenTheServerSwitchesItOff) {
    server->SetSystemProperty("custom.desktop.watermark", "true");
    server->Https().SetResult("utils.client.getGeneralConfig",
                              R"({"properties":[{"name":"onlinePreview.enable","value":"false"},)"
                              R"({"name":"watermark.enable","value":"true"}]})");
    ASSERT_TRUE(road.SignIn());
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const CString alice = CurrentUserOrEmpty().bareJid;
    CommonCall::GetUserName(alice);  // asks the directory for alice's card
    ASSERT_TRUE(road.Until([&] { return org->GetVCard(alice, false) != nullptr; })) << "no card of alice";
    const std::string aliceName = server->Org().Snapshot().FindMember("alice")->name;
    ASSERT_FALSE(aliceName.empty());

    driver = std::make_unique<FakeHostDriver>(road.env.dir / "App/bin");
    MainWindowStandIn window(true);
    ASSERT_TRUE(road.Until([&] { return driver->At(0).connected; }, 10000));

    CSeparateBrowserInterface oa, mail;
    const int signedIn = GetModule<ICtrl_UserSession>()->IsLogin();
    for (auto [link, key] : {std::pair{&oa, u"oa-app"}, std::pair{&mail, u"mail-app"}}) {
        link->CreateView(GetLanguageIndex(), key);
        link->InitBrowserInfo(u"审批", u"https://apps.test/oa", 0, 0);
        link->SetLoginState(signedIn);
        CommonCall::RegisterBrowserWatermark(link);
    }
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 4 && For("mail-app").size() == 4; }, 10000));
    const Poco::LocalDateTime today = VizHelper::GetServerTime();
    const std::string expected =
        "alice " + aliceName + " " + U(FormatW(u"%04d/%02d/%02d", today.year(), today.month(), today.day()));
    for (const char* key : {"oa-app", "mail-app"}) {
        SCOPED_TRACE(key);
        const std::vector<Json::Value> got = For(key);
        EXPECT_EQ(Types(got),
                  (std::vector<std::string>{"CreateView", "InitBrowserInfo", "SetLoginState", "SetWatermarkText"}));
        EXPECT_EQ(got[0]["language"], GetLanguageIndex());
        EXPECT_EQ(got[1]["title"].asString(), U(u"审批"));
        EXPECT_EQ(got[2]["state"], 1);
        EXPECT_EQ(got[3]["text"].asString(), expected);
    }
    EXPECT_TRUE(road.Until([&] { return oa.GetWindowHandle() > 1000 && mail.GetWindowHandle() > 1000; }, 10000));

    // the server switches the watermark off; the main window's information part updates once
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    ASSERT_TRUE(server->PushUpdateProperty(U(CurrentUserOrEmpty().fullJid), {{"watermark.enable", "false"}}));
    ASSERT_TRUE(road.Until([&] { return config->GetGeneralConfig(u"watermark.enable") == u"false"; }, 10000));
    CommonCall::UpdateAllWatermarks();
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 5 && For("mail-app").size() == 5; }, 10000));
    for (const char* key : {"oa-app", "mail-app"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(For(key)[4]["type"], "SetWatermarkText");
        EXPECT_EQ(For(key)[4]["text"], "");
    }
    CommonCall::UnregisterBrowserWatermark(&oa);
    CommonCall::UnregisterBrowserWatermark(&mail);
}

// A page of the host asks alice's client: an inner URL opens a second window under the empty key, bob's
// card goes to the information window, a number to the call; a language request and a dialog for nobody
// sent at once come back as the language under its own callback id and a failure toast with no callback.
TEST_F(BrowserHostIntegrationTest, APagesRequestsReachTheirSeamsAndRepliesTheirOwnCallbacks) {
    ASSERT_TRUE(road.SignIn());
    WebHandler handler;
    WebHandler::SetInstanceForTesting(&handler);
    std::vector<std::pair<CString, int>> shown;
    InfoPresenter::SetShowInfoForTesting([&](const CString& address, int kind) { shown.emplace_back(address, kind); });
    std::vector<CString> called;
    MainPresenter::SetCallForTesting([&](const CString&, const CString& number) { called.push_back(number); });
    driver = std::make_unique<FakeHostDriver>(road.env.dir / "App/bin");
    MainWindowStandIn window;
    ASSERT_TRUE(road.Until([&] { return driver->At(0).connected; }, 10000));

    BrowserInfo oa;
    oa.key = u"oa-app";
    oa.title = u"审批";
    oa.url = u"https://apps.test/oa";
    BrowserPresenter::OpenBrowserPage(oa);
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 4; }, 10000));
    auto send = [&](const char* type, const char* member, const std::string& value) {
        Json::Value message;
        message["type"] = type;
        message["serviceId"] = "oa-app";
        message[member] = value;
        driver->Send(0, message);
    };
    send("OnOpenUrl", "json", R"({"url":"https://apps.test/inner","showMode":"inner"})");
    send("OnOpenContactItem", "userId", "bob");
    send("OnMakeCallToNumber", "callNumber", "+86 (10) 8888-1234");
    send("OnGetLanguage", "callBackId", "lang-41");
    send("OnOpenDialog", "id", "nobody-here");
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 6 && For("").size() == 4; }, 10000));
    EXPECT_EQ(Types(For("")), (std::vector<std::string>{"CreateView", "InitBrowserInfo", "SetLoginState", "SetWatermarkText"}));
    EXPECT_EQ(For("")[1]["defaultUrl"].asString().rfind("https://apps.test/inner", 0), 0u);
    const CString bob = u"bob@" + VizHelper::JidDomain(CurrentUserOrEmpty().bareJid);
    EXPECT_EQ(shown, (std::vector<std::pair<CString, int>>{{bob, 0}}));
    EXPECT_EQ(called, std::vector<CString>{u"+86 (10) 8888-1234"});
    const std::vector<Json::Value> replies = For("oa-app");
    EXPECT_EQ(Types(replies), (std::vector<std::string>{"CreateView", "InitBrowserInfo", "SetLoginState", "SetWatermarkText",
                                                        "ExeCallbackList", "ShowTotastTips"}));
    const std::string callback = replies[4]["json"].asString();
    EXPECT_NE(callback.find(R"(\"language\":\"zh-CN\")"), std::string::npos) << callback;
    EXPECT_TRUE(callback.ends_with("', 'lang-41')")) << callback;
    EXPECT_EQ(replies[5]["code"], 1);

    BrowserPresenter::CloseAll();
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 7 && For("").size() == 5; }, 10000));
    InfoPresenter::SetShowInfoForTesting({});
    MainPresenter::SetCallForTesting({});
    WebHandler::SetInstanceForTesting(nullptr);
}

}  // namespace
