// The theme presenter over the installation's config.xml, the user's config.ini and real windows of
// this process (and one of a second program): the built-in list as the file gives it, the stored theme
// read back by a new presenter, and a new choice written and sent once to each own top-level window.
#include "Presenter/Set/ThemePresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/testing/RecordingView.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/GifBytes.h"
#include "tests/support/Text.h"

namespace {

class IPlainView : public IPageView {
public:
    virtual ~IPlainView() = default;
};
using ThemeView = RecordingView<IPlainView>;

// A window that keeps what the theme broadcast brought it.
class ThemeWindow : public win32::WindowImpl {
public:
    std::vector<std::string> got;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg != kThemeMessage) return false;
        const auto* theme = reinterpret_cast<const ThemeData*>(wParam);
        got.push_back(std::to_string(lParam) + " " +
                      (lParam == kThemeKindColor ? std::to_string(theme->colors.color1) + " " + std::to_string(theme->colors.color2)
                                                 : U(theme->image.imagePath)));
        result = 0;
        return true;
    }
};

constexpr const char* kThemes =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<theme-config>\n"
    "  <theme id=\"sky\" mainfile=\"sky.png\" preview=\"sky_p.png\" aligment=\"center\" bkgstyle=\"stretch\"/>\n"
    "  <theme id=\"dusk\" mainfile=\"dusk.png\" preview=\"dusk_p.png\" aligment=\"rightbottom\" bkgstyle=\"tile\"/>\n"
    "</theme-config>\n";

class ThemePresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        Load();
        std::filesystem::create_directories(env.dir / "home/user");
        GetUserFolders().userFolder = W(env.dir / "home/user/");
        GetUserConfig()->SetPath(W(env.dir / "home/user/config.ini"));
        WriteThemes(kThemes);
    }
    void TearDown() override { ThemePresenter::DestroyInstance(); }
    virtual void Load() { env.LoadModules<AppEnvironment::Threads::None>(); }

    void WriteThemes(const std::string& xml) {
        std::filesystem::create_directories(env.dir / "App/res/theme");
        std::ofstream(env.dir / "App/res/theme/config.xml") << xml;
    }
    // A presenter made afresh (as after a restart), its built-in list read.
    ThemePresenter* Fresh() {
        ThemePresenter::DestroyInstance();
        ThemePresenter* themes = ThemePresenter::GetInstance();
        themes->LoadBuildinThemes();
        return themes;
    }
    // What a view gets from a fresh presenter.
    std::string Applied() {
        ThemeView view;
        Fresh()->ApplyTheme(&view);
        return view.calls.empty() ? std::string() : view.calls.back();
    }
    std::string Theme(const char* file) { return "SetTheme 1 " + env.dir / ("App/res/theme/" + std::string(file)); }
    std::string UserIni() { return TempDir::Read(env.dir / "home/user/config.ini"); }
    std::string Picture(const std::string& name) {
        const std::string path = env.dir / name;
        std::ofstream(path, std::ios::binary) << kxtest::GifBytes(4, 3, {{"red", 0}});
        return path;
    }

    AppEnvironment env;
};

TEST_F(ThemePresenterTest, TheBuiltInListTakesEveryChildOfTheFileInOrder) {
    struct Case {
        const char* xml;
        std::vector<std::string> themes;  // id alignment style image
    } cases[] = {
        {kThemes, {"sky 4 1 sky.png", "dusk 3 2 dusk.png"}},
        // any element name; missing attributes read as empty and 0; names compared exactly
        {"<theme-config><a id=\"x\"/><b mainfile=\"b.png\" aligment=\"CENTER\" bkgstyle=\"Tile\"/></theme-config>",
         {"x 0 0 ", " 0 0 b.png"}},
        {"<theme-config><t aligment=\"leftbottom\"/><t aligment=\"righttop\"/></theme-config>", {" 1 0 ", " 2 0 "}},
        {"<other><t id=\"x\"/></other>", {}},
        {"not xml <", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        WriteThemes(c.xml);
        std::vector<std::string> got;
        for (const ThemeImage& t : Fresh()->GetBuildinThemes()) {
            const std::string image = U(t.imagePath);
            const std::string folder = env.dir / "App/res/theme/";
            EXPECT_EQ(image.rfind(folder, 0), 0u) << image;  // under the installation, wherever the program runs
            got.push_back(U(t.themeId) + " " + std::to_string(t.alignment) + " " + std::to_string(t.bkgStyle) + " " +
                          image.substr(folder.size()));
        }
        EXPECT_EQ(got, c.themes);
    }
    std::filesystem::remove(env.dir / "App/res/theme/config.xml");
    EXPECT_TRUE(Fresh()->GetBuildinThemes().empty());
}

TEST_F(ThemePresenterTest, TheStoredThemeIsWhatTheNextStartApplies) {
    // nothing stored: the first built-in theme
    EXPECT_EQ(Applied(), Theme("sky.png"));
    Fresh()->ApplyBuildinTheme(u"dusk");
    EXPECT_EQ(Applied(), Theme("dusk.png"));
    Fresh()->ApplyColorTheme({0x123456, 0xABCDEF});
    EXPECT_EQ(Applied(), "SetTheme 0 1193046 11259375");
    const std::string picture = Picture("mine.gif");
    ASSERT_TRUE(Fresh()->SelectCustomTheme(W(picture)));
    EXPECT_EQ(Applied(), "SetTheme 1 " + env.dir / "home/user/CustomThemeImage");
    EXPECT_EQ(TempDir::Read(env.dir / "home/user/CustomThemeImage"), TempDir::Read(picture));
    // the custom picture gone: nothing to draw
    std::filesystem::remove(env.dir / "home/user/CustomThemeImage");
    EXPECT_EQ(Applied(), "SetTheme 1 ");
}

TEST_F(ThemePresenterTest, StoredValuesThatNameNothingFallBack) {
    struct Case {
        const char* ini;
        const char* xml;
        std::string applied;
    } cases[] = {
        {"[Theme]\r\ntype=buildin\r\n", kThemes, Theme("sky.png")},                          // no id
        {"[Theme]\r\ntype=buildin\r\nthemeId=gone\r\n", kThemes, Theme("sky.png")},         // an id no longer there
        {"[Theme]\r\ntype=buildin\r\nthemeId=dusk\r\n", "<theme-config/>", "SetTheme 1 "},  // no built-in theme at all
        {"[Theme]\r\ntype=color\r\n", kThemes, "SetTheme 0 -3407872 -3407872"},             // colours missing
        {"[Theme]\r\ntype=other\r\n", kThemes, ""},                                          // nothing applied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        TempDir::Write(env.dir / "home/user/config.ini", c.ini);
        WriteThemes(c.xml);
        EXPECT_EQ(Applied(), c.applied);
    }
}

TEST_F(ThemePresenterTest, AChoiceReachesEachOwnTopLevelWindowOnceAndNoOtherProcess) {
    ThemeWindow first, second, child;
    first.Create(GetDesktopWindow(), u"first", WS_POPUP);
    second.Create(GetDesktopWindow(), u"second", WS_POPUP);
    child.Create(first.m_hWnd, u"inner", WS_CHILD);
    // a second program's window that this process can reach
    PROCESS_INFORMATION peer{};
    ASSERT_TRUE(CreateProcessW(u"" KX_THEME_PEER, {u"kx-theme-peer"}, nullptr, &peer));
    ASSERT_TRUE(win32::RunLoopUntil([] { return FindWindowW(nullptr, u"kx-theme-peer") != nullptr; }));

    ThemePresenter* themes = Fresh();
    themes->ApplyColorTheme({1, 2});
    themes->ApplyBuildinTheme(u"dusk");
    const std::vector<std::string> expected{"0 1 2", "1 " + env.dir / "App/res/theme/dusk.png"};
    EXPECT_EQ(first.got, expected);
    EXPECT_EQ(second.got, expected);
    EXPECT_TRUE(child.got.empty());

    // the peer counts what reached it of the program's messages: none
    const std::u16string count = u"count";
    COPYDATASTRUCT data;
    data.cbData = static_cast<DWORD>(count.size() * sizeof(char16_t));
    data.lpData = count.data();
    const HWND remote = FindWindowW(nullptr, u"kx-theme-peer");
    EXPECT_EQ(SendMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
    const std::u16string quit = u"quit";
    data.cbData = static_cast<DWORD>(quit.size() * sizeof(char16_t));
    data.lpData = quit.data();
    SendMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    DWORD code = STILL_ACTIVE;
    if (!win32::RunLoopUntil([&] { return GetExitCodeProcess(peer.hProcess, &code) && code != STILL_ACTIVE; }))
        TerminateProcess(peer.hProcess, 1);
    CloseHandle(peer.hProcess);
    CloseHandle(peer.hThread);
}

TEST_F(ThemePresenterTest, RefusedChoicesWriteAndSendNothing) {
    ThemeWindow window;
    window.Create(GetDesktopWindow(), u"w", WS_POPUP);
    ThemePresenter* themes = Fresh();
    themes->ApplyBuildinTheme(u"sky");
    const std::string stored = UserIni();
    window.got.clear();

    themes->ApplyBuildinTheme(u"SKY");  // ids are compared exactly
    EXPECT_EQ(UserIni(), stored);
    const std::string notPicture = env.dir / "notes.gif";
    std::ofstream(notPicture) << "GIF89a but not a picture";
    EXPECT_FALSE(themes->SelectCustomTheme(W(notPicture)));
    EXPECT_FALSE(themes->SelectCustomTheme(W(env.dir / "missing.gif")));
    // a readable picture that cannot be copied: the user's folder is a file
    std::filesystem::remove_all(env.dir / "home/user");
    std::ofstream(env.dir / "home/user") << "in the way";
    EXPECT_FALSE(themes->SelectCustomTheme(W(Picture("mine.gif"))));

    EXPECT_TRUE(window.got.empty());
    EXPECT_EQ(TempDir::Read(env.dir / "home/user"), "in the way");
    EXPECT_EQ(themes->CurrentType(), CString(u"buildin"));
    EXPECT_EQ(U(themes->CurrentImage().imagePath), env.dir / "App/res/theme/sky.png");
}

TEST_F(ThemePresenterTest, ChoosingTheSameCustomPictureAgainOverwritesAndSendsAgain) {
    ThemeWindow window;
    window.Create(GetDesktopWindow(), u"w", WS_POPUP);
    ThemePresenter* themes = Fresh();
    const std::string picture = Picture("mine.gif");
    ASSERT_TRUE(themes->SelectCustomTheme(W(picture)));
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(8, 8, {{"blue", 0}});
    ASSERT_TRUE(themes->SelectCustomTheme(W(picture)));
    EXPECT_EQ(window.got.size(), 2u);
    EXPECT_EQ(TempDir::Read(env.dir / "home/user/CustomThemeImage"), TempDir::Read(picture));
    EXPECT_NE(UserIni().find("imageName=CustomThemeImage"), std::string::npos);
}

// With the image thread: a picture is read there before the windows get it, and a choice made while it
// is read wins over it.
class ThemePresenterThreadsTest : public ThemePresenterTest {
protected:
    void Load() override { env.LoadModules<AppEnvironment::Threads::Manual>(); }
};

TEST_F(ThemePresenterThreadsTest, APictureIsSentOnceReadAndALaterChoiceWins) {
    ThemeWindow window;
    window.Create(GetDesktopWindow(), u"w", WS_POPUP);
    ManualDispatcher& dispatcher = env.Dispatcher();
    ThemePresenter* themes = Fresh();
    const std::string dusk = "1 " + env.dir / "App/res/theme/dusk.png";

    themes->ApplyBuildinTheme(u"dusk");
    EXPECT_TRUE(window.got.empty());
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Settings), 1u);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(window.got, std::vector<std::string>{dusk});

    // sky still being read when the colours come: the colours at once, sky never
    themes->ApplyBuildinTheme(u"sky");
    themes->ApplyColorTheme({1, 2});
    EXPECT_EQ(window.got, (std::vector<std::string>{dusk, "0 1 2"}));
    dispatcher.RunUntilIdle();
    EXPECT_EQ(window.got, (std::vector<std::string>{dusk, "0 1 2"}));
    EXPECT_NE(UserIni().find("type=color"), std::string::npos);

    // the presenter gone while a picture is read: nothing is sent
    themes->ApplyBuildinTheme(u"dusk");
    ThemePresenter::DestroyInstance();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(window.got.size(), 2u);
}

}  // namespace
