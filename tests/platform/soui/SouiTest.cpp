/*
 * Exercises the UI library layer by layer: string translation, plugin loading, the application
 * object's class and resource registries, and message loops that share a thread with browser work.
 * The language document serves the translator test directly and, as an embedded resource, the
 * provider test. Tests that need an SApplication build their own, so the singleton pointer refers
 * to an object on that test's stack. The loop tests initialise CEF, post their tasks, run a loop
 * that has to be quit from inside a task, and shut CEF down again so that the next one can start
 * afresh.
 */
#include <gtest/gtest.h>

#include "platform/cef/Cef.h"
#include "platform/soui/Plugins.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

const char kLanguage[] = R"(<language name="cn" guid="{11111111-2222-3333-4444-555555555555}">
  <context name="MainWindowCtx"><string src="hotkeyInvalid">热键无效</string></context>
</language>)";

TEST(TranslatorTest, TranslatesByKeyAndContextAndFallsBackToTheKey) {
    SAutoRefPtr<ITranslatorMgr> mgr;
    // Attach adopts the reference that the new object starts with instead of adding one, so the
    // smart pointer's release is enough to free it.
    mgr.Attach(new STranslatorMgr);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kLanguage));
    SAutoRefPtr<ITranslator> t;
    ASSERT_TRUE(mgr->CreateTranslator(&t));
    ASSERT_TRUE(t->Load(doc.child("language")));
    EXPECT_FALSE(t->GetGuid().IsNull());
    ASSERT_TRUE(mgr->InstallTranslator(t));
    EXPECT_FALSE(mgr->InstallTranslator(t));  // same id twice
    EXPECT_EQ(mgr->tr(u"hotkeyInvalid", u"MainWindowCtx"), CString(u"热键无效"));
    // The string is defined under MainWindowCtx alone, so another context does not find it and tr
    // gives the key back.
    EXPECT_EQ(mgr->tr(u"hotkeyInvalid", u"OtherCtx"), CString(u"hotkeyInvalid"));
    EXPECT_EQ(mgr->tr(u"missing", u"MainWindowCtx"), CString(u"missing"));
    EXPECT_TRUE(mgr->UninstallTranslator(t->GetGuid()));
    // t holds its own reference, so its id can still be read after the manager has let go of it;
    // the second removal finds nothing under that id.
    EXPECT_FALSE(mgr->UninstallTranslator(t->GetGuid()));
    EXPECT_EQ(mgr->tr(u"hotkeyInvalid", u"MainWindowCtx"), CString(u"hotkeyInvalid"));
}

TEST(PluginTest, SlotsLoadByNameAndMissingLibrariesLeaveThemEmpty) {
    SComLoader loader;
    SAutoRefPtr<IObjRef> renderer;
    EXPECT_TRUE(loader.CreateInstance(u"render-gdi.dll", &renderer));
    EXPECT_NE(renderer.get(), nullptr);
    SAutoRefPtr<IObjRef> none;
    EXPECT_FALSE(loader.CreateInstance(u"no-such-plugin.dll", &none));
    // The switch works by library name and affects a loader that already exists, so it is shared
    // state: it has to be turned on again before the test ends, or later loads of this library
    // would fail too.
    SetPluginAvailable(u"translator.dll", false);
    SAutoRefPtr<IObjRef> translator;
    EXPECT_FALSE(loader.CreateInstance(u"translator.dll", &translator));
    SetPluginAvailable(u"translator.dll", true);
    EXPECT_TRUE(loader.CreateInstance(u"translator.dll", &translator));
    // a resource library has resources but no factory
    PluginLibrary* res = LoadPluginLibrary(u"soui-sys-resource.dll");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(GetPluginFactory(res, "SCreateInstance"), nullptr);
    // Such a module is what SResProviderPE reads its resources from in the provider test below.
    EXPECT_NE(GetPluginModule(res), nullptr);
}

// Claims the class name "window", which the default register already provides, so that registering
// it collides.
class Custom : public SWindow {
    SOUI_CLASS_NAME(Custom, u"window")
};

TEST(SApplicationTest, FactoriesByClassNameKeepTheFirstRegistration) {
    SApplication app(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
    EXPECT_EQ(SApplication::getSingletonPtr(), &app);
    EXPECT_FALSE(app.RegisterWindowClass<Custom>());  // "window" exists already
    auto w = app.CreateWindowByName(u"window");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CString(w->GetObjectClass()), CString(u"window"));
    EXPECT_EQ(app.CreateWindowByName(u"nope"), nullptr);
    EXPECT_NE(app.CreateSkinByName(u"imglist"), nullptr);
}

// Resources of a made-up program module: an init document defining one skin.
const char kInit[] = R"(<uidef><skin><imglist name="skin.comm.logo" states="1"/></skin></uidef>)";
// Each row gives type, name, bytes and size. The sizes leave out the literal's terminating zero,
// so a reader gets the XML text alone.
const EmbeddedResource kProgramResources[] = {
    {u"uidef", u"init", reinterpret_cast<const unsigned char*>(kInit), sizeof kInit - 1},
    {u"translator", u"cn", reinterpret_cast<const unsigned char*>(kLanguage), sizeof kLanguage - 1},
};
// The count has to follow the table: a third row needs a 3 here to be seen.
ResourceModule kProgram = {kProgramResources, 2};

TEST(SApplicationTest, ProvidersDefineSkinsAndDocuments) {
    SApplication app(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
    SAutoRefPtr<IResProvider> sys;
    sys.Attach(new SResProviderPE(GetPluginModule(LoadPluginLibrary(u"soui-sys-resource.dll"))));
    EXPECT_TRUE(app.LoadSystemNamedResource(sys));
    EXPECT_NE(app.GetSkin(u"_skin.sys.btn.normal", 100), nullptr);
    SAutoRefPtr<IResProvider> program;
    program.Attach(new SResProviderPE(&kProgram));
    // Naming the init document makes its definitions available at once: the lookup that follows
    // finds skin.comm.logo, which comes from kInit.
    app.AddResProvider(program, u"uidef:xml_init");
    auto* logo = dynamic_cast<SSkinImgList*>(app.GetSkin(u"skin.comm.logo", 150));
    ASSERT_NE(logo, nullptr);
    // The skin carries the scale it was asked for, 150 here against 100 for the system skin above.
    EXPECT_EQ(logo->GetScale(), 150);
    pugi::xml_document doc;
    EXPECT_TRUE(app.LoadXmlDocument(doc, u"CN", u"translator"));  // names compare without case
    EXPECT_STREQ(doc.child("language").attribute("name").value(), "cn");
    // The type exists but has no row named "en", so the load reports failure.
    EXPECT_FALSE(app.LoadXmlDocument(doc, u"en", u"translator"));
}

// A loop that counts its idle calls and does the browser's work there, as the client's loops do.
class CefPumpingLoop : public SMessageLoop {
public:
    int idles = 0;

protected:
    void OnIdle(int count) override {
        ++idles;
        // No CEF loop runs in these tests, so this call is what gives posted browser tasks their
        // turn. A task may itself run another loop, which then calls this again from inside the
        // first call.
        cef_do_message_loop_work();
        SMessageLoop::OnIdle(count);
    }
};

TEST(MessageLoopTest, NestedLoopKeepsBrowserWorkRunningAndQuitEndsOnlyItself) {
    CefSettings settings;
    CefInitialize(CefMainArgs(), settings, nullptr);
    CefPumpingLoop outer;
    bool pageRan = false, innerDone = false;
    // inside the outer loop: open a nested (modal) loop; browser work posted meanwhile must run
    CefPostUiTask([&] {
        // inner lives on this task's stack while another task refers to it. That holds because Run
        // returns only after that other task has quit it.
        CefPumpingLoop inner;
        CefPostUiTask([&] {
            pageRan = true;
            inner.Quit();
        });
        inner.Run();
        innerDone = true;
        EXPECT_GT(inner.idles, 0);
        // Reached once the nested loop has returned; without it outer.Run would go on waiting.
        outer.Quit();
    });
    outer.Run();
    EXPECT_TRUE(pageRan);
    EXPECT_TRUE(innerDone);
    cef_shutdown();
}

TEST(MessageLoopTest, QuitMessageEndsNestedAndOuterLoops) {
    CefSettings settings;
    CefInitialize(CefMainArgs(), settings, nullptr);
    CefPumpingLoop outer, inner;
    int innerCode = -1;
    CefPostUiTask([&] {
        // The quit request is posted before the nested loop starts, so inner meets it first and
        // outer has to see it afterwards.
        PostQuitMessage(5);
        innerCode = inner.Run();
    });
    EXPECT_EQ(outer.Run(), 5);  // the nested loop left the quit request for the enclosing one
    EXPECT_EQ(innerCode, 5);
    // the outermost took it: the thread's next loop runs until its own end
    bool ran = false;
    CefPostUiTask([&] {
        ran = true;
        // 3 differs from the earlier 5, so a quit request left over from the first half would show
        // as the wrong code.
        outer.Quit(3);
    });
    EXPECT_EQ(outer.Run(), 3);
    EXPECT_TRUE(ran);
    cef_shutdown();
}

TEST(CefLoopTest, RunsUntilQuitAndDoesPostedWork) {
    CefSettings settings;
    settings.product_version = u"Kestrix/1.0";
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
    EXPECT_EQ(CefCurrentSettings().product_version, u"Kestrix/1.0");
    int ran = 0;
    CefPostUiTask([&] {
        ++ran;
        cef_quit_message_loop();
    });
    // The task was posted before the loop started and waits for it; the count of 1 shows that it
    // was neither lost nor repeated.
    cef_run_message_loop();
    EXPECT_EQ(ran, 1);
    cef_shutdown();
    EXPECT_FALSE(CefIsInitialized());
}

}  // namespace
}  // namespace SOUI
