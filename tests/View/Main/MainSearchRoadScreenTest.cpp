// The main window's search end to end: the Kestrix program signed in as alice on the test's own X server,
// the test company server's directory behind it. "zhangs" typed through XTEST lists members a page at a
// time (the next page when the list is scrolled to its end); the same name typed in Chinese through GTK's
// simple input method (Ctrl+Shift+U and the code) finds as many members as its pinyin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
// The search box and the result list in the main window (the page's layout at 100 %).
constexpr int kSearchX = 140, kSearchY = 120;
constexpr int kListX = 150, kListY = 300;

class MainSearchRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        // the client's GTK takes keys through the simple input method
        setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
    }
    // The counts the search part logged, in order: "found" lines and "shown" lines.
    std::vector<int> Logged(const char* what) const {
        std::vector<int> counts;
        const std::string log = client.Log();
        const std::regex line(std::string("MainSearch: (\\d+) ") + what);
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            counts.push_back(std::stoi((*it)[1]));
        return counts;
    }
    // Waits until the part logged one more "found" line than `before`; its count.
    int NextFound(std::size_t before) {
        int count = -1;
        client.WaitUntil([&] {
            const auto found = Logged("found");
            if (found.size() <= before) return false;
            count = found.back();
            return true;
        }, kWaitMs);
        return count;
    }
    // The window's picture as a PNG beside the test (for a person to look at).
    void Keep(Window w, const std::string& name) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.SteadyPicture(w));
        if (!shot) return;
        const std::string ppm = name + ".ppm";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << shot->Width() << " " << shot->Height() << "\n255\n";
        for (int i = 0; i < shot->Width() * shot->Height(); ++i) {
            const std::uint32_t p = shot->Pixels()[i];
            out.put(static_cast<char>((p >> 16) & 0xFF)).put(static_cast<char>((p >> 8) & 0xFF)).put(static_cast<char>(p & 0xFF));
        }
    }
    // Replaces the search text with `text` typed key by key.
    void Retype(Window main, const std::string& text) {
        client.Click(main, kSearchX, kSearchY);
        client.SelectAll();
        client.Type(text);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(MainSearchRoadScreenTest, TypedPinyinListsMembersPageByPageAndChineseFindsTheSame) {
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    Keep(main, "search-0-signed-in");

    // the window just shown may not have the keyboard yet: typed again when nothing was searched
    Retype(main, "zhangs");
    if (!client.WaitUntil([&] { return !Logged("found").empty(); }, 10000 * win32::kTestWaitScale)) Retype(main, "zhangs");
    int found = NextFound(0);
    // asked again while nothing is found: in a slow (sanitizer) build the directory may still be filling
    // the store after the sign-in
    std::size_t shownBefore = 0;
    for (int tries = 0; found == 0 && tries < 10; ++tries) {
        shownBefore = Logged("shown").size();
        Retype(main, "zhangs");
        found = NextFound(Logged("found").size());
    }
    ASSERT_GT(found, 20) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return Logged("shown").size() > shownBefore; }, kWaitMs)) << client.LogTail();
    EXPECT_EQ(Logged("shown")[shownBefore], 20);  // the first page only
    Keep(main, "search-1-zhangs");

    // the list's end asks for the next page, by a scroll reaching it or a wheel turned there; under load a wheel
    // can reach the page before its list does and scroll nothing, so it is turned again while no page came
    const auto nextPage = [&] { return Logged("shown").size() >= shownBefore + 2; };
    for (int tries = 0; tries < 4 && !nextPage(); ++tries) {
        client.Wheel(main, kListX, kListY, 40, /*up=*/false);
        client.WaitUntil(nextPage, kWaitMs / 4);
    }
    EXPECT_TRUE(nextPage()) << client.LogTail();
    Keep(main, "search-2-next-page");

    // the same given name in pinyin and in Chinese, once the directory's cards are all stored: those of the
    // sign-in's load and of the update after it (a slow build searches while they are still coming)
    ASSERT_TRUE(client.WaitUntil([&] { return client.LogCount("finish update vcard by department") >= 2; }, kWaitMs)) << client.LogTail();
    Retype(main, "zhangshuai");
    const int pinyin = NextFound(Logged("found").size());
    ASSERT_GT(pinyin, 0) << client.LogTail();
    const std::size_t before = Logged("found").size();
    int chinese = -1;
    // typed again while the last search is another one: a busy machine can lose a typed character
    client.Again(
        [&] {
            client.Click(main, kSearchX, kSearchY);
            client.SelectAll();
            client.TypeCode("5f20");  // 张
            client.TypeCode("5e05");  // 帅
        },
        [&] {
            const auto all = Logged("found");
            if (all.size() <= before) return false;
            chinese = all.back();
            return chinese == pinyin;  // the last search, once the second character has arrived
        },
        kWaitMs, 10000 * win32::kTestWaitScale);
    Keep(main, "search-3-chinese");
    EXPECT_EQ(chinese, pinyin) << client.LogTail();
}

}  // namespace
