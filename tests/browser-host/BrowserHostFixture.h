#pragma once
// Tessiv around a test: an installation in a temp folder (the program in <tmp>/App/bin, the file-type
// pictures and icons of res/ under <tmp>/App/res), its module table (the timer service), its UI
// application object with its own resources, and the engine (headless unless the test gives a window
// system on screen). Web-view events of a view are recorded as "name [arg] [arg]..." lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "browser-host/ModuleList.h"
#include "browser-host/SCefWebView.h"
#include "browser-host/SimpleApp.h"
#include "browser-host/UIApplication.h"
#include "platform/cef/Cef.h"
#include "platform/soui/NativeWindow.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace tessiv {

class BrowserHostFixture : public ::testing::Test {
protected:
    // `system` null: headless.
    void StartHost(SOUI::IWindowSystem* system) {
        SOUI::SetWindowSystemForTesting(system ? system : m_headless.get());
        std::filesystem::create_directories(env.dir / "App/res");
        for (const char* dir : {"icon", "web"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env.dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        env.Set("XDG_DOCUMENTS_DIR", env.dir / "home/Documents");
        RegisterStaticModules();
        ModuleRegistry::Instance().LoadAll();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), SimpleApp::Configure(ProgramFolder(), u"6.3.1"), nullptr));
        UIApplication::GetInstance()->Init();
    }
    void TearDown() override {
        UIApplication::GetInstance()->Uninit();
        UIApplication::DestroyInstance();
        SOUI::SetWindowSystemForTesting(nullptr);
    }

    void Record(SOUI::SWindow* view) {
        view->SubscribeEvent(SOUI::EVT_WEBVIEW_NOTIFY, [this](SOUI::EventArgs* e) {
            auto* n = static_cast<SOUI::EventWebViewNotify*>(e);
            std::string line = U(n->name);
            for (const auto& a : n->args) line += " [" + U(a) + "]";
            events.push_back(line);
            pageMarks.push_back(n->fromPage);
            return handles;
        });
    }
    // The events recorded since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    AppEnvironment env;
    std::vector<std::string> events;
    std::vector<bool> pageMarks;  // whether each event was a page's own call
    bool handles = true;  // what the subscriber answers

private:
    std::unique_ptr<SOUI::IWindowSystem> m_headless = SOUI::CreateHeadlessWindowSystem();
};

}  // namespace tessiv
