// The web bridge end to end: alice signs in to the test company server, kx_fake_browser_host plays the
// browser host, and a page's "OnOpenFile" fetches a file of the test file service through the file
// controller into the private download folder and hands it to the (recording) default program, while a
// missing file answers 702; application links go to the test server's pages: "openMode=background" as
// the silent HTTPS request with no window, "#chat_redirect" as a window with the server's identity.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/WebHandler.h"
#include "platform/win32/Shell.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"

namespace {

class WebBridgeIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
            RegisterModuleOf<IFileCtrl, FileCtrl>();
            RegisterModuleOf<IFileProto, FileProto>();
            RegisterModuleOf<IFileStorage, FileStorage>();
            RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
            RegisterModuleOf<IProto_Application, CProto_Application>();
        }));
        server = road.server;
        ClearBrowserHostMaps();
        ASSERT_TRUE(road.SignIn());
        handler = std::make_unique<WebHandler>();
        WebHandler::SetInstanceForTesting(handler.get());
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
        driver = std::make_unique<FakeHostDriver>(road.env.dir / "App/bin");
        window = std::make_unique<MainWindowStandIn>();
        ASSERT_TRUE(road.Until([&] { return driver->At(0).connected; }, 10000));
    }
    void TearDown() override {
        BrowserPresenter::CloseAll();
        window.reset();
        driver.reset();
        win32::SetDefaultProgramLauncherForTesting({});
        WebHandler::SetInstanceForTesting(nullptr);
        ClearBrowserHostMaps();
    }

    // The messages the host received for one serviceId.
    std::vector<Json::Value> For(const std::string& serviceId) {
        std::vector<Json::Value> messages;
        for (const Json::Value& m : driver->Got(0))
            if (m["serviceId"] == serviceId) messages.push_back(m);
        return messages;
    }
    // The replies to the page under `serviceId`, as the page's exeCallback calls.
    std::vector<std::string> Callbacks(const std::string& serviceId) {
        std::vector<std::string> calls;
        for (const Json::Value& m : For(serviceId))
            if (m["type"] == "ExeCallbackList") calls.push_back(m["json"].asString());
        return calls;
    }
    std::string AppsRequests() const {
        std::string targets;
        for (const kxtest::JsonRpcServer::Request& r : server->Https().Requests())
            if (r.path.starts_with("/apps/")) targets += r.target + "\n";
        return targets;
    }

    OrgRoad road;
    kxtest::TestServer* server = nullptr;
    std::unique_ptr<WebHandler> handler;
    std::unique_ptr<FakeHostDriver> driver;
    std::unique_ptr<MainWindowStandIn> window;
    std::vector<std::string> launched;
};

TEST_F(WebBridgeIntegrationTest, OpenFileDownloadsThroughTheFileControllerAndAMissingFileAnswers702) {
    BrowserInfo oa;
    oa.key = u"oa-app";
    oa.url = W(server->AppsUrl() + "/oa");
    BrowserPresenter::OpenBrowserPage(oa);
    ASSERT_TRUE(road.Until([&] { return For("oa-app").size() == 4; }, 10000));
    server->Files().PutFile("report-1", "the quarterly report");
    auto open = [&](const std::string& callbackId, const std::string& url) {
        Json::Value request;
        request["url"] = url;
        Json::Value message;
        message["type"] = "OnOpenFile";
        message["serviceId"] = "oa-app";
        message["callBackId"] = callbackId;
        message["json"] = kxtest::CompactJson(request);
        driver->Send(0, message);
    };
    open("open-1", server->Files().DownloadUrl("report-1") + "&ext=PDF");
    ASSERT_TRUE(road.Until([&] { return Callbacks("oa-app").size() == 1; })) << "no reply to OnOpenFile";
    const std::string reply = Callbacks("oa-app")[0];
    EXPECT_NE(reply.find(R"(\"errCode\":0)"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("', 'open-1')")) << reply;
    ASSERT_EQ(launched.size(), 1u);
    const std::string folder = U(WebHandler::DownloadFolder());
    ASSERT_TRUE(launched[0].find(folder) != std::string::npos && launched[0].ends_with(".pdf")) << launched[0];
    std::ifstream file(launched[0].substr(launched[0].find(folder)));
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "the quarterly report");
    EXPECT_EQ(server->Files().WholeDownloads()["report-1"], 1);

    open("open-2", server->Files().DownloadUrl("no-such-file") + "&ext=pdf");
    ASSERT_TRUE(road.Until([&] { return Callbacks("oa-app").size() == 2; })) << "no reply for the missing file";
    const std::string missing = Callbacks("oa-app")[1];
    EXPECT_NE(missing.find(R"(\"errCode\":702)"), std::string::npos) << missing;
    EXPECT_TRUE(missing.ends_with("', 'open-2')")) << missing;
    EXPECT_EQ(launched.size(), 1u);

    // a Windows program at an address without an extension: the desktop would type it by its bytes and
    // hand it to a program that runs it; refused, and the page is told so
    server->Files().PutFile("tool-1", std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16) + std::string(200, '\0'));
    open("open-3", server->Files().DownloadUrl("tool-1"));
    ASSERT_TRUE(road.Until([&] { return Callbacks("oa-app").size() == 3; })) << "no reply for the program";
    const std::string program = Callbacks("oa-app")[2];
    EXPECT_EQ(program.find(R"(\"errCode\":0)"), std::string::npos) << program;
    EXPECT_TRUE(program.ends_with("', 'open-3')")) << program;
    EXPECT_EQ(launched.size(), 1u);
}

TEST_F(WebBridgeIntegrationTest, BackgroundLinksMakeTheSilentRequestAndRedirectLinksOpenWithTheIdentity) {
    const CString app = u"oa-link";
    CString error;
    CommonApply::OpenAppLink(app, W(server->AppsUrl() + "/silent?openMode=background"), error,
                             ICtrl_Application::SilentFn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return AppsRequests().find("/apps/silent") != std::string::npos; }, 10000));
    EXPECT_EQ(AppsRequests(), server->AppsUrl() + "/silent?openMode=background\n");

    CommonApply::OpenAppLink(app, W(server->AppsUrl() + "/oa?from=chat#chat_redirect"), error,
                             ICtrl_Application::SilentFn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return For("oa-link").size() >= 2; }, 10000)) << "no window for the link";
    EXPECT_TRUE(error.IsEmpty());
    // the background link opened no window: the host saw only this one
    std::size_t created = 0;
    for (const Json::Value& m : driver->Got(0)) created += m["type"] == "CreateView";
    EXPECT_EQ(created, 1u);
    const std::vector<Json::Value> got = For("oa-link");
    EXPECT_EQ(got[0]["type"], "CreateView");
    EXPECT_EQ(got[1]["type"], "InitBrowserInfo");
    // the browser window adds the page language
    EXPECT_EQ(got[1]["defaultUrl"].asString(), server->AppsUrl() + "/oa?from=chat&userIdentify=alice-identity&_lang=zh-CN");
}

}  // namespace
