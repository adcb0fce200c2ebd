/*
 * Starts the UI application in a temporary installation and checks what Init sets up: translator,
 * controls, skins, logo, built-in images and the browser engine. Start() lays down the
 * configuration and icon, then loads the modules, then calls Init, so the files are in place when
 * they are read. Tests that go through several languages take down the application and the module
 * registry between rounds, because both are process-wide. Two tests scan the program's own sources
 * and layouts for text keys, so a key added there without a translation fails here.
 */
#include "UI/SOUIApplication.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/ModuleRegistry.h"
#include "View/UICommon/ImageCache.h"
#include "base/StringHelper.h"
#include "platform/cef/Cef.h"
#include "platform/soui/Translator.h"
#include "tests/support/AppEnvironment.h"

namespace {

// The application is a process-wide singleton while the temporary folder belongs to one test, so a
// test that calls Start again has to tear down first and reset the module registry.
class UIApplicationTest : public ::testing::Test {
protected:
    // An installation with the given language setting (none when empty), the modules loaded and the UI up.
    template <AppEnvironment::Threads threads = AppEnvironment::Threads::None>
    SOUI::SOUIApplication* Start(const std::string& language, bool withIcon = true) {
        if (!language.empty()) env.WritePublicConfig("[AppInfo]\r\nLanguage=" + language + "\r\n");
        if (withIcon) {
            std::filesystem::create_directories(env.dir / "App/res/icon");
            // Start may run several times in one folder, where the icon of the round before still
            // lies; without overwriting, copy_file would throw.
            std::filesystem::copy_file(KX_SOURCE_DIR "/res/icon/Kestrix.ico", env.dir / "App/res/icon/Kestrix.ico",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        RegisterModuleOf<IConfig, CConfig>();
        env.LoadModules<threads>();
        auto* ui = static_cast<SOUI::SOUIApplication*>(UIApplication::GetInstance());
        ui->Init();
        return ui;
    }
    // Also called by hand between language rounds, after which gtest calls it once more; the
    // Exists check makes that last call skip the instance already destroyed.
    void TearDown() override {
        if (UIApplication::Exists()) {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
        }
        // The plugin switch outlives the test, so it is put back for the tests that follow.
        SOUI::SetPluginAvailable(u"translator.dll", true);
    }
    AppEnvironment env;
};

struct LanguageCase {
    const char* setting;
    int index;
    const char16_t* text;
};

TEST_F(UIApplicationTest, TranslatesInTheConfiguredLanguage) {
    const LanguageCase cases[] = {
        {"CN", 0, u"有%d个热键与其他软件冲突，请在设置页面修改"},
        {"TW", 1, u"有%d個熱鍵與其他軟件衝突，請在設置頁面修改"},
        {"EN", 2, u"Hotkeys(%d) is conflicted with other softwares, you should modify it in setting page"},
        {"en", 0, u"有%d个热键与其他软件冲突，请在设置页面修改"},  // the setting is compared exactly
        {"", 0, u"有%d个热键与其他软件冲突，请在设置页面修改"},    // absent: Chinese
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        UIApplication* ui = Start(c.setting);
        EXPECT_EQ(ui->GetLanguageIndex(), c.index);
        EXPECT_EQ(ui->Translate(u"hotkeyInvalid", u"MainWindowCtx"), CString(c.text));
        // a key without translation, or in another context, comes back as it is
        EXPECT_EQ(ui->Translate(u"noSuchKey", u"MainWindowCtx"), CString(u"noSuchKey"));
        EXPECT_EQ(ui->Translate(u"hotkeyInvalid", u"SysSettingViewCtx"), CString(u"hotkeyInvalid"));
        TearDown();
        // The next Start registers IConfig and loads the modules anew, so the old ones are shut
        // down and then dropped from the registry, once the application is gone.
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
}

// Every text the page builders look up by a fixed key has its translation in each language: a missing one
// shows the raw key in the page (an empty conversation list once read "emptyMessageList").
TEST_F(UIApplicationTest, EveryKeyThePageBuildersLookUpIsTranslatedInEachLanguage) {
    struct Key {
        std::u16string context, key;
    };
    std::vector<Key> keys;
    // `call` captures the key first and the context second: PageText(u"a", u"b") means key a in
    // context b, so the groups are swapped when stored. The `\s*` also spans a line break between
    // the arguments. A key passed as a variable is not matched and so not checked.
    const std::regex call(R"re(PageText\(u"([^"]+)",\s*u"([^"]+)"\))re"),
        empty(R"re(EmptyBlock\(u"([^"]+)"\))re");
    for (const char* file : {"/common/Utility/HtmlListBuilder.cpp", "/common/Utility/PageFragments.cpp",
                             "/Presenter/Base/MessageFragments.cpp"}) {
        std::ifstream in(std::string(KX_SOURCE_DIR) + file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(text.empty()) << file;
        for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
            keys.push_back({StringHelper::Utf8ToWide((*m)[2]), StringHelper::Utf8ToWide((*m)[1])});
        for (std::sregex_iterator m(text.begin(), text.end(), empty), end; m != end; ++m)
            keys.push_back({u"MainViewCtx", StringHelper::Utf8ToWide((*m)[1])});
    }
    // Guards against patterns that no longer match: with no keys the loops below would pass
    // without checking anything.
    ASSERT_GT(keys.size(), 10u);
    for (const char* language : {"CN", "TW", "EN"}) {
        SCOPED_TRACE(language);
        UIApplication* ui = Start(language);
        // Translate gives back the key itself when it finds nothing, so the text has to differ
        // from the key; a translation spelled like its key would fail here too.
        for (const Key& k : keys)
            EXPECT_NE(ui->Translate(k.key.c_str(), k.context.c_str()), CString(k.key.c_str()))
                << StringHelper::WideToUtf8(k.context.c_str()) << "/" << StringHelper::WideToUtf8(k.key.c_str());
        TearDown();
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
}

// Every tip and edit cue of the layouts is a key of its window's translation context, translated in each
// language: a missing one shows the raw key (the history panel's sync button once read "syncMessages").
TEST(LayoutTextsTest, EveryTipAndCueIsTranslatedInEachLanguage) {
    // layouts without a context of their own, loaded into a window that has one
    const std::map<std::string, std::u16string> loadedInto{
        {"ChatViewBodyLayout", u"ChatViewCtx"},    {"ChatViewHistoryLayout", u"ChatViewCtx"},
        {"GenericChatViewLayout", u"ChatViewCtx"}, {"GroupChatViewLayout", u"ChatViewCtx"},
        {"SingleChatViewLayout", u"ChatViewCtx"},  {"WebInfoChatViewLayout", u"ChatViewCtx"}};
    struct Key {
        std::string layout;
        std::u16string context, key;
    };
    std::vector<Key> keys;
    for (const auto& entry : std::filesystem::directory_iterator(KX_SOURCE_DIR "/UI/res/layout")) {
        if (entry.path().extension() != ".xml") continue;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(entry.path().c_str())) << entry.path();
        const std::string layout = entry.path().stem().string();
        const pugi::xml_node soui = doc.child("SOUI");
        // A missing attribute reads as an empty string in pugixml, and only such a layout takes
        // its context from the table above.
        std::u16string context = StringHelper::Utf8ToWide(soui.attribute("trCtx").value());
        if (auto it = loadedInto.find(layout); context.empty() && it != loadedInto.end()) context = it->second;
        for (const pugi::xpath_node& n : doc.select_nodes("//*[@tip or @cueText]")) {
            for (const char* name : {"tip", "cueText"})
                if (pugi::xml_attribute a = n.node().attribute(name)) {
                    EXPECT_FALSE(context.empty()) << layout << ": a key without a translation context";
                    keys.push_back({layout, context, StringHelper::Utf8ToWide(a.value())});
                }
        }
    }
    ASSERT_GT(keys.size(), 50u);
    // the translators as the program ships them; a translation may read as its key ("save")
    for (const char* language : {"cn", "tw", "en"}) {
        SCOPED_TRACE(language);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((std::string(KX_SOURCE_DIR "/UI/res/translator/") + language + ".xml").c_str()));
        SOUI::STranslator translator;
        ASSERT_TRUE(translator.Load(doc.child("language")));
        for (const Key& k : keys) {
            SOUI::SStringW text;
            EXPECT_TRUE(translator.Translate(k.key.c_str(), k.context.c_str(), text))
                << k.layout << ": " << StringHelper::WideToUtf8(k.context.c_str()) << "/" << StringHelper::WideToUtf8(k.key.c_str());
        }
    }
}

TEST_F(UIApplicationTest, LanguageChangeReplacesTheInstalledTranslator) {
    UIApplication* ui = Start("CN");
    TempDir::Write(env.dir / "home/Documents/Kestrix/accounts/publicConfig.ini", "[AppInfo]\r\nLanguage=EN\r\n");
    // The file was rewritten under the running application, so the new index 2 shows that
    // LoadLanguage reads the setting again. It returns 1 here, with a translator loaded, and 0 in
    // the next test, where the plugin is missing.
    EXPECT_EQ(ui->LoadLanguage(), 1);
    EXPECT_EQ(ui->GetLanguageIndex(), 2);
    EXPECT_EQ(ui->Translate(u"none", u"SysSettingViewCtx"), CString(u"None"));
}

TEST_F(UIApplicationTest, WithoutTheTranslatorPluginKeysComeBackUntranslated) {
    // Has to come before Start, as Init already loads the language.
    SOUI::SetPluginAvailable(u"translator.dll", false);
    UIApplication* ui = Start("EN");
    EXPECT_EQ(ui->LoadLanguage(), 0);
    EXPECT_EQ(ui->Translate(u"hotkeyInvalid", u"MainWindowCtx"), CString(u"hotkeyInvalid"));
}

TEST_F(UIApplicationTest, InitRegistersControlsLoadsTheLogoAndQueuesBuiltInImages) {
    std::filesystem::create_directories(env.dir / "App/res");
    // Copied before Start, so that the image work queued by Init finds the files when it runs.
    std::filesystem::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", std::filesystem::copy_options::recursive);
    // Manual threads leave posted work in the dispatcher until RunUntilIdle, so the four queued
    // pictures can be counted before they are decoded.
    auto* ui = Start<AppEnvironment::Threads::Manual>("CN");
    SOUI::SApplication* app = ui->GetApp();
    ASSERT_NE(app, nullptr);
    for (const char16_t* name : {u"progressex", u"captionex", u"tabview", u"buttonex", u"windowex", u"imrichedit",
                                 u"image", u"splitbar", u"cef", u"checkex", u"emoiconview", u"shadow", u"watermark",
                                 u"tabpage"})
        EXPECT_NE(app->CreateWindowByName(name), nullptr) << CString(name).Str().size();
    EXPECT_NE(app->CreateSkinByName(u"antialias"), nullptr);
    EXPECT_NE(app->CreateSkinByName(u"vscrollbar"), nullptr);
    EXPECT_EQ(ui->GetDecoderName(), CString(u"imgdecoder-wic"));
    EXPECT_EQ(app->GetRenderFactory()->GetImgDecoderFactory()->GetDescription(), CString(u"imgdecoder-wic"));

    auto* logo = dynamic_cast<SOUI::SSkinImgList*>(app->GetSkin(u"skin.comm.logo", 100));
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(logo->GetImage(), nullptr);
    EXPECT_EQ(logo->GetImage()->Width(), 16);

    // the built-in pictures, decoded off the UI thread, registered for the whole run
    SOUI::ImageCache* cache = SOUI::ImageCache::GetInstance();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Settings), 4u);
    env.Dispatcher().RunUntilIdle();
    for (const char16_t* id : {u"image.loading", u"image.error", u"image.re.loading", u"image.default.user.avatar"}) {
        EXPECT_TRUE(cache->IsKept(id)) << CString(id).Str().size();
        SOUI::SAntialiasSkin* skin = cache->GetCachedSkin(id);
        ASSERT_NE(skin, nullptr);
        EXPECT_GT(skin->GetFrameCount(), 0);
    }
    EXPECT_EQ(cache->GetCachedSkin(u"image.re.loading")->GetFrameCount(), 12);  // the spinner's frames
    EXPECT_TRUE(CefIsInitialized());

    // Called while the instance still exists, so that what it took down can be checked; `cache`,
    // `app` and the skins fetched above are not to be used after it. TearDown calls Uninit a
    // second time, which it has to bear.
    ui->Uninit();
    EXPECT_EQ(SOUI::ImageCache::GetInstance(), nullptr);
    EXPECT_FALSE(CefIsInitialized());
    EXPECT_EQ(ui->GetApp(), nullptr);
}

TEST_F(UIApplicationTest, MissingIconLeavesTheLogoSkinAlone) {
    auto* ui = Start("CN", false);
    auto* logo = dynamic_cast<SOUI::SSkinImgList*>(ui->GetApp()->GetSkin(u"skin.comm.logo", 100));
    ASSERT_NE(logo, nullptr);
    // The skin exists without the icon file and only its picture is missing, so code that draws
    // the logo has to expect a null image.
    EXPECT_EQ(logo->GetImage(), nullptr);
}

TEST_F(UIApplicationTest, LoopsOfTheLibraryKeepBrowserWorkGoing) {
    auto* ui = Start("CN");
    SOUI::SMessageLoop* loop = ui->GetApp()->GetMsgLoop();
    ASSERT_NE(loop, nullptr);
    // The task captures these locals by reference, which holds because Run returns before they go
    // out of scope. If the library's loop did not serve browser work, Quit would never be called
    // and the test would hang instead of failing.
    bool ran = false;
    // a page's work arrives while a (modal) loop of the library runs
    CefPostUiTask([&] {
        ran = true;
        loop->Quit();
    });
    loop->Run();
    EXPECT_TRUE(ran);
    // the engine's own loop ends when quit
    CefPostUiTask([] { cef_quit_message_loop(); });
    // Returns because the task queued above quits the loop from inside; without it this call would
    // block.
    ui->Run();
}

}  // namespace
