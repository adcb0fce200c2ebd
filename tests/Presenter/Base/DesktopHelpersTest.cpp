// The desktop and language helpers: the language setting as index, tag and URL parameter; the display
// scale as a percentage, also as the main presenter creates its window with them; starting with the
// desktop session through the Run key; mail through the desktop's composer or mailto: program, and
// only to one plain address; control characters out of a text.
#include "Presenter/Base/DesktopHelpers.h"

#include <filesystem>
#include <memory>

#include "Module/Service/MyApp.h"
#include "Module/Service/UiLocale.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "platform/win32/DesktopEntry.h"
#include "platform/win32/Display.h"
#include "platform/win32/Process.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Shell.h"
#include "platform/win32/testing/RecordingMail.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitForFile.h"

namespace {

class DesktopHelpersTest : public CommonCallFixture {};

TEST_F(DesktopHelpersTest, TheLanguageSettingGivesIndexTagAndUrlParameter) {
    // The setting is matched exactly, case included: "TW" gives index 1, while "tw" and "En" fall
    // back to index 0 and zh-CN, just as an empty or unknown setting does.
    struct Case {
        const char* setting;  // "" for none
        int index;
        const char16_t* tag;
    } cases[] = {
        {"TW", 1, u"zh-TW"}, {"EN", 2, u"en-US"}, {"CN", 0, u"zh-CN"},
        {"tw", 0, u"zh-CN"}, {"En", 0, u"zh-CN"}, {"", 0, u"zh-CN"}, {"fr", 0, u"zh-CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetLanguage(c.setting);
        EXPECT_EQ(GetLanguageIndex(), c.index);
        EXPECT_EQ(CommonCall::GetLanguageTag(), CString(c.tag));
        // The URL already carries a _lang value, which has to be replaced where it stands, with
        // "&a=1" after it kept.
        CString url = u"https://apps.kx.test/page?_lang=xx&a=1";
        CommonCall::SetUrlLanguage(url);
        EXPECT_EQ(url, u"https://apps.kx.test/page?_lang=" + CString(c.tag) + u"&a=1");
    }
    // Without a query the parameter is added after a "?". The tag is zh-CN because the last case
    // above left the setting at "fr".
    CString plain = u"https://apps.kx.test/page";
    CommonCall::SetUrlLanguage(plain);
    EXPECT_EQ(plain, CString(u"https://apps.kx.test/page?_lang=zh-CN"));
}

TEST_F(DesktopHelpersTest, ScaleFactorsStepDownToFivePercentages) {
    // A factor goes down to the nearest step, so 1.4999 gives 125 and not 150. Outside the steps
    // it is clamped: 2.5 gives 200 and 0.5 gives 100.
    struct Case {
        double factor;
        int percent;
    } cases[] = {{1.0, 100}, {1.2499, 100}, {1.25, 125}, {1.4999, 125}, {1.5, 150},
                 {1.75, 175}, {1.9999, 175}, {2.0, 200}, {2.5, 200}, {0.5, 100}};
    for (const Case& c : cases) EXPECT_EQ(UiLocale::ScalePercentOf(c.factor), c.percent) << c.factor;
    // the screen's density as the application measured it at start-up
    for (auto [dpi, percent] : {std::pair{120, 125}, {168, 175}, {96, 100}}) {
        // The density must be set before Init, which takes the measurement. The factor is the
        // density over 96: 120 / 96 = 1.25 gives 125, 168 / 96 = 1.75 gives 175.
        win32::SetScreenDpi(dpi);
        ModuleSingleton<CMyApp>::Get()->Init(u"");
        EXPECT_EQ(GetDpiScalePercent(), percent) << dpi;
    }
}

TEST_F(DesktopHelpersTest, TheMainPresenterCreatesItsWindowWithLanguageAndScale) {
    RecordingMainView::Register();
    SetLanguage("EN");
    win32::SetScreenDpi(144);
    ModuleSingleton<CMyApp>::Get()->Init(u"");
    // Changed after Init on purpose: the window must still get 150 (144 / 96 = 1.5), the scale
    // measured at start-up. A fresh reading here would give 100.
    win32::SetScreenDpi(96);
    MainPresenter::Create();  // the login ends as cancelled: the presenter is gone again
    ASSERT_NE(RecordingMainView::last, nullptr);
    // The view outlives its presenter so that its recorded calls can be read; from here on the
    // test owns it and deletes it.
    std::unique_ptr<RecordingMainView> view(RecordingMainView::last);
    EXPECT_EQ(MainPresenter::Instance(), nullptr);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"CreateView 2 150", "CloseView"}));
    EXPECT_TRUE(view->released);
    ViewRegistry::Instance().Reset();
}

TEST_F(DesktopHelpersTest, AutostartRoundTripsThroughTheRunKeyAndStartsAProgramWithBlanksInItsPath) {
    // Sends the autostart entry into the test's own folder, so the configuration of the user
    // running the test stays untouched.
    env.Set("XDG_CONFIG_HOME", env.dir / "config");
    const std::string programFolder = env.dir / "My Programs/Kestrix bin";
    std::filesystem::create_directories(programFolder);
    // Set before the module path is asked for: the test relies on that path lying in this folder,
    // since it then writes a script to whatever file the path names.
    env.Set("KESTRIX_HOME", programFolder);
    char16_t path[4096];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
    const std::string program = U(path);
    // the program, as the desktop session would start it, says so
    TempDir::Write(program, "#!/bin/sh\necho started > '" + (env.dir / "started") + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    EXPECT_FALSE(CommonCall::IsAutoRun());
    EXPECT_TRUE(CommonCall::SetAutoRun(true));
    EXPECT_TRUE(CommonCall::IsAutoRun());
    const std::string entryPath = env.dir / ("config/autostart/" + U(GetAppPaths().autoRunRegKey) + ".desktop");
    win32::DesktopEntry entry;
    ASSERT_TRUE(entry.Load(entryPath));
    std::vector<std::string> argv;
    ASSERT_TRUE(entry.ExecArguments(argv));
    // One argument only: had the blanks in "My Programs/Kestrix bin" not been quoted in the entry,
    // the path would come back in several pieces.
    EXPECT_EQ(argv, std::vector<std::string>{program});
    // the desktop's own launcher reads the entry as we wrote it
    PROCESS_INFORMATION launch;
    ASSERT_TRUE(CreateProcessW(u"gio", {u"launch", W(entryPath).GetString()}, nullptr, &launch));
    // Both handles can go at once, because the test waits for the file the script writes and not
    // for the launcher to end.
    CloseHandle(launch.hThread);
    CloseHandle(launch.hProcess);
    EXPECT_TRUE(WaitForFile(env.dir.path(), "started"));

    EXPECT_TRUE(CommonCall::SetAutoRun(false));
    EXPECT_FALSE(CommonCall::IsAutoRun());
    EXPECT_FALSE(std::filesystem::exists(entryPath));
    EXPECT_TRUE(CommonCall::SetAutoRun(false));  // nothing to remove: still done
}

class MailTest : public DesktopHelpersTest {
protected:
    void SetUp() override {
        DesktopHelpersTest::SetUp();
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            launched.push_back(uri);
            return launchResult;
        });
    }
    // The launcher holds a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override {
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        DesktopHelpersTest::TearDown();
    }
    win32::RecordingMail mail;
    std::vector<std::string> launched;
    // Read like a ShellExecute result, where values above 32 mean success: 42 is a started
    // program, 2 a failed one.
    std::intptr_t launchResult = 42;
};

TEST_F(MailTest, OneAddressReachesOneComposerOrElseTheMailtoProgram) {
    // The composer comes first, and when it takes the mail no mailto: URI is launched. Without it
    // the default program gets the URI, and its launch result decides what SendMailTo returns.
    struct Case {
        bool composer;
        const char16_t* program;  // "" none
        std::intptr_t launch;
        bool sent;
        std::vector<std::u16string> composed;
        std::vector<std::string> launched;
    } cases[] = {
        {true, u"Thunderbird", 42, true, {u"bob.li@kx.example"}, {}},
        {false, u"Thunderbird", 42, true, {}, {"mailto:bob.li@kx.example"}},
        {false, u"Thunderbird", 2, false, {}, {"mailto:bob.li@kx.example"}},  // the program did not start
        {false, u"", 42, false, {}, {}},                                        // no composer, no program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.program) + (c.composer ? " composer" : ""));
        mail.composerInstalled = c.composer;
        mail.mailProgram = c.program;
        // The cases share one fixture, so what the previous case recorded must go first.
        mail.composed.clear();
        launched.clear();
        launchResult = c.launch;
        EXPECT_EQ(CommonCall::SendMailTo(u"bob.li@kx.example"), c.sent);
        EXPECT_EQ(mail.composed, c.composed);
        EXPECT_EQ(launched, c.launched);
        CString name;
        // Whether there is a mail client depends on the program's name alone: the second case has
        // no composer and still reports one.
        EXPECT_EQ(CommonCall::HasMailClient(name), *c.program != 0);
        EXPECT_EQ(name, CString(c.program));
    }
}

TEST_F(MailTest, AnythingButOnePlainAddressIsRefusedAndLogged) {
    mail.mailProgram = u"Thunderbird";
    // Each entry could mean more than one recipient: "?" and "&" add mailto fields, line breaks
    // add headers, a leading "-" reads as an option, "," and ";" separate addresses, and "%0A"
    // decodes to a line feed.
    for (const char16_t* address :
         {u"bob@kx.example?cc=eve@evil.example", u"bob@kx.example&attach=/etc/passwd", u"bob@kx.example\nBcc: eve@x",
          u"bob@kx.example\r", u"-oProxyCommand=x@y", u"--attach=x@y", u"mailto:bob@kx.example",
          u"bob@kx.example,eve@evil.example", u"bob@kx.example;eve@evil.example", u"bob @kx.example",
          u"bob%0A@kx.example", u"@kx.example", u"bob@", u"bob", u"", u"bob@kx@example", u"<bob@kx.example>",
          u"bob@kx.example\u2028", u"\"bob\"@kx.example"}) {
        SCOPED_TRACE(U(address));
        EXPECT_FALSE(CommonCall::SendMailTo(address));
        // Asked directly as well, since the composer route has to refuse by itself and not rely on
        // SendMailTo.
        EXPECT_FALSE(CommonCall::SendMailByMapi(address));
    }
    // 250 letters and the 11 characters of "@kx.example" make 261.
    EXPECT_FALSE(CommonCall::SendMailTo(CString(u'a', 250) + u"@kx.example"));  // longer than a mail path
    EXPECT_TRUE(mail.composed.empty());
    EXPECT_TRUE(launched.empty());
    // plain addresses of other scripts pass
    EXPECT_TRUE(CommonCall::SendMailTo(u"李雷+news@例子.公司"));
    // Exactly one entry, which also shows that none of the refused addresses got through before
    // it.
    EXPECT_EQ(mail.composed, (std::vector<std::u16string>{u"李雷+news@例子.公司"}));

    LogCapture log;
    CommonCall::SendMailTo(u"a@b?subject=x");
    EXPECT_NE(log.Text().find("refused a mail address"), std::string::npos);
}

TEST(RemoveControlCharsTest, KeepsTabLineFeedAndCarriageReturn) {
    CString every;
    // Holds U+0001 to U+007F, 127 characters. Of these 98 stay: the three kept controls and the 95
    // from U+0020 to U+007E. U+007F itself is removed.
    for (char16_t c = 1; c < 0x80; ++c) every += c;
    CString text = every;
    EXPECT_TRUE(CommonCall::RemoveControlChars(text));
    CString expected = u"\t\n\r";
    for (char16_t c = 0x20; c < 0x7F; ++c) expected += c;
    EXPECT_EQ(text, expected);

    CString sample = u"a\tb\nc\u000Bd\u001Fe\u0085f";
    CommonCall::RemoveControlChars(sample);
    EXPECT_EQ(sample, CString(u"a\tb\ncde\u0085f"));  // beyond U+007F nothing is removed
}

}  // namespace
