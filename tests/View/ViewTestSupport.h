#pragma once
// The UI library around the tests of the program's controls: the application object with the library's
// and the program's classes, the library's system skins, the program's resources (UI/res: skins, the
// menu template) and the tests' own (res/ beside this file: test skins and the controls' gallery layout).
// Host windows made from inline layouts on the headless window system.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "UI/SOUIApplication.h"
#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/Plugins.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

extern SOUI::ResourceModule g_programResources;
extern SOUI::ResourceModule g_viewTestResources;

namespace viewtest {

inline std::unique_ptr<SOUI::SApplication> MakeApp() {
    using namespace SOUI;
    auto app = std::make_unique<SApplication>(nullptr, &g_programResources, u"SOUIHOST",
                                              std::make_unique<SObjectDefaultRegister>());
    RegisterProgramClasses(*app);
    if (PluginLibrary* sys = LoadPluginLibrary(u"soui-sys-resource.dll")) {
        SAutoRefPtr<IResProvider> provider;
        provider.Attach(new SResProviderPE(GetPluginModule(sys)));
        app->LoadSystemNamedResource(provider);
    }
    for (ResourceModule* module : {&g_programResources, &g_viewTestResources}) {
        SAutoRefPtr<IResProvider> provider;
        provider.Attach(new SResProviderPE(module));
        app->AddResProvider(provider, u"uidef:xml_init");
    }
    return app;
}

// The headless window system and the application, for one test.
class HeadlessUi : public ::testing::Test {
protected:
    void SetUp() override { SOUI::SetWindowSystemForTesting(headless.get()); }
    void TearDown() override { SOUI::SetWindowSystemForTesting(nullptr); }

    // A host window of the layout `root` (the inside of a "root" element) at `scale` percent, made and
    // laid out at width x height.
    template <class H = SOUI::SHostWnd>
    std::unique_ptr<H> Host(const std::string& root, int width = 300, int height = 200, int scale = 100) {
        std::string xml = "<SOUI><root>" + root + "</root></SOUI>";
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        auto host = std::make_unique<H>();
        host->SetScale(scale);
        EXPECT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 0, 0, width, height), nullptr);
        host->UpdateWindow();
        return host;
    }

    std::unique_ptr<SOUI::IWindowSystem> headless = SOUI::CreateHeadlessWindowSystem();
    std::unique_ptr<SOUI::SApplication> app = MakeApp();
};

inline POINT Centre(SOUI::SWindow* w) {
    RECT r = w->GetWindowRect();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace viewtest
