// The main window's place and docking on a desktop of the test's making, with a window that records what
// the docker asks of it and plays slides at once.
#include "View/Main/MainWndDocker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Module/Service/Config.h"
#include "base/IniSettings.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

class FakeWindow : public MainWndDocker::Window {
public:
    RECT rect{0, 0, 310, 710};
    bool visible = true, topMost = false;
    std::map<UINT_PTR, UINT> timers;  // running
    int timerStarts = 0;
    std::vector<std::vector<POINT>> slides;
    int activations = 0;

    RECT Rect() override { return rect; }
    bool IsVisible() override { return visible; }
    void Place(const RECT& r) override { rect = r; }
    void SetTopMost(bool t) override { topMost = t; }
    void ShowAndActivate() override {
        visible = true;
        ++activations;
    }
    void SkipTaskbar() override {}
    void StartTimer(UINT_PTR id, UINT ms) override {
        timers[id] = ms;
        ++timerStarts;
    }
    void StopTimer(UINT_PTR id) override { timers.erase(id); }
    void Slide(const std::vector<POINT>& steps, bool show) override {
        slides.push_back(steps);
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        rect = RECT{steps.back().x, steps.back().y, steps.back().x + w, steps.back().y + h};
        visible = visible || show;
    }
};

class MainWndDockerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
    }
    void Store(const char16_t* text) { GetUserConfig()->SetString(MainWndDocker::kSetting, text); }
    std::string Stored() { return U(GetUserConfig()->GetString(MainWndDocker::kSetting, CString())); }
    void Monitor(RECT monitor, RECT work, bool primary = false) {
        win32::MonitorFacts m;
        m.monitor = monitor;
        m.work = work;
        m.primary = primary;
        desktop.monitors.push_back(m);
    }
    // A drag that ends with the pointer at `cursor`, the window proposed at `at`.
    RECT Drag(POINT cursor, RECT at) {
        desktop.cursor = cursor;
        docker.OnMoving(at);
        window.rect = at;
        return at;
    }

    AppEnvironment env;
    win32::FakeDesktop desktop;
    FakeWindow window;
    MainWndDocker docker;
};

TEST_F(MainWndDockerTest, NothingSavedCentresInTheWorkAreaCountingItsOriginAndWritesAtOnce) {
    // a panel at the left and one at the top
    desktop.monitors[0].work = RECT{64, 32, 1920, 1080};
    window.rect = RECT{0, 0, 300, 600};
    docker.Attach(&window);
    const RECT expected{64 + (1856 - 300) / 2, 32 + (1048 - 600) / 2, 64 + (1856 - 300) / 2 + 300, 32 + (1048 - 600) / 2 + 600};
    EXPECT_EQ(Str(window.rect), Str(expected));
    EXPECT_EQ(Stored(), "842, 256, 1142, 856, 0");
    EXPECT_EQ(window.timers[MainWndDocker::kHoverTimer], 300u);
}

TEST_F(MainWndDockerTest, StoredPlacesAreReadInBothFormsAndFitted) {
    struct Case {
        const char16_t* stored;
        RECT placed;
        int edge;
    } cases[] = {
        {u"0, 0, 5000, 5000, 0", {0, 0, 310, 710}, 0},
        {u"100, 50, 420, 750, 0", {100, 50, 420, 750}, 0},
        // the older form: the fifth value is a window state, an edge only when it names one
        {u"100, 50, 420, 750, 5, 0, 0", {100, 50, 420, 750}, 0},
        {u"100, 50, 420, 750, 3, 7, 9", {0, 0, 320, 1040}, 3},
        // off the monitor: moved inside it
        {u"1800, 900, 2110, 1610, 0", {1610, 370, 1920, 1080}, 0},
        {u"-500, -20, -190, 690, 0", {0, 0, 310, 710}, 0},
        // docked at the right: the work area's full height
        {u"1000, 100, 1310, 810, 4", {1610, 0, 1920, 1040}, 4},
        // read in part: a size is made up, then fitted
        {u"100, 200", {100, 200, 410, 910}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.stored));
        Store(c.stored);
        MainWndDocker d;
        d.Attach(&window);
        EXPECT_EQ(Str(window.rect), Str(c.placed));
        EXPECT_EQ(d.GetEdge(), c.edge);
        // one form is written
        d.SavePosition();
        const std::string written = Stored();
        EXPECT_EQ(std::count(written.begin(), written.end(), ','), 4);
    }
}

TEST_F(MainWndDockerTest, DraggingDocksWithinTenPixelsOfAFreeEdgeOnly) {
    struct Case {
        RECT work;
        POINT cursor;
        int edge;
    } cases[] = {
        {{0, 0, 1920, 1040}, {500, 10}, MainWndDocker::kTop},
        {{0, 0, 1920, 1040}, {500, 11}, MainWndDocker::kNone},
        {{0, 40, 1920, 1080}, {500, 5}, MainWndDocker::kNone},  // the panel at the top
        {{0, 0, 1920, 1040}, {500, 1075}, MainWndDocker::kNone},  // the panel at the bottom
        {{0, 40, 1920, 1080}, {500, 1070}, MainWndDocker::kBottom},
        {{0, 0, 1920, 1040}, {3, 500}, MainWndDocker::kLeft},
        {{0, 0, 1920, 1040}, {1910, 500}, MainWndDocker::kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cursor.x) + "," + std::to_string(c.cursor.y));
        desktop.monitors[0].work = c.work;
        Store(u"500, 300, 810, 1010, 0");
        MainWndDocker d;
        d.Attach(&window);
        RECT at{480, 0, 790, 710};
        desktop.cursor = c.cursor;
        d.OnMoving(at);
        EXPECT_EQ(d.GetEdge(), c.edge);
        if (c.edge == MainWndDocker::kTop) EXPECT_EQ(Str(at), Str((RECT{480, 0, 790, 710})));
        if (c.edge == MainWndDocker::kLeft) EXPECT_EQ(Str(at), Str((RECT{0, 0, 310, c.work.bottom})));
        if (c.edge == MainWndDocker::kRight) EXPECT_EQ(Str(at), Str((RECT{1610, 0, 1920, c.work.bottom})));
        if (c.edge == MainWndDocker::kBottom) EXPECT_EQ(Str(at), Str((RECT{480, 370, 790, 1080})));
    }
}

TEST_F(MainWndDockerTest, TheSharedEdgeOfTwoMonitorsNeverDocks) {
    Monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1080});
    Store(u"1500, 100, 1810, 810, 0");
    docker.Attach(&window);
    Drag({1915, 500}, RECT{1610, 100, 1920, 810});
    EXPECT_EQ(docker.GetEdge(), MainWndDocker::kNone);
    Drag({1925, 500}, RECT{1920, 100, 2230, 810});
    EXPECT_EQ(docker.GetEdge(), MainWndDocker::kNone);
    // the outer edges do
    Drag({3835, 500}, RECT{3530, 100, 3840, 810});
    EXPECT_EQ(docker.GetEdge(), MainWndDocker::kRight);
}

TEST_F(MainWndDockerTest, DockedAtTheBottomItHidesBelowTheEdgeAndComesBackWithinTwoPixels) {
    desktop.monitors[0].work = RECT{0, 40, 1920, 1080};  // the panel at the top
    Store(u"500, 300, 810, 1010, 2");
    docker.Attach(&window);
    EXPECT_EQ(Str(window.rect), Str((RECT{500, 370, 810, 1080})));
    // shown by the program: stays while the pointer is elsewhere
    docker.MarkShownOnRequest();
    desktop.cursor = POINT{100, 100};
    docker.OnHoverTimer();
    EXPECT_TRUE(window.slides.empty());
    // the user clicks elsewhere: out past the bottom, in steps of a thirtieth of the height
    docker.OnDeactivate();
    ASSERT_EQ(window.slides.size(), 1u);
    EXPECT_EQ(Str(window.rect), Str((RECT{500, 1080, 810, 1790})));
    EXPECT_EQ(window.slides[0].front().y, 370 + 24);
    EXPECT_EQ(window.slides[0].size(), 30u);
    // the pointer at the bottom, but outside the window's span: nothing
    desktop.cursor = POINT{900, 1079};
    docker.OnHoverTimer();
    EXPECT_EQ(window.slides.size(), 1u);
    // 3 pixels above the bottom: nothing; 2 pixels: back in
    desktop.cursor = POINT{600, 1076};
    docker.OnHoverTimer();
    EXPECT_EQ(window.slides.size(), 1u);
    desktop.cursor = POINT{600, 1078};
    docker.OnHoverTimer();
    ASSERT_EQ(window.slides.size(), 2u);
    EXPECT_EQ(Str(window.rect), Str((RECT{500, 370, 810, 1080})));
    // the pointer leaves it: out again, unless the title is held
    desktop.cursor = POINT{100, 100};
    docker.SetFrameButtonDown(true);
    docker.OnHoverTimer();
    EXPECT_EQ(window.slides.size(), 2u);
    docker.SetFrameButtonDown(false);
    docker.OnHoverTimer();
    EXPECT_EQ(window.slides.size(), 3u);
    EXPECT_EQ(window.rect.top, 1080);
}

TEST_F(MainWndDockerTest, ShowingADockedWindowThatIsHiddenPutsItInsideTheScreen) {
    Store(u"0, 0, 310, 710, 3");
    docker.Attach(&window);
    docker.OnDeactivate();
    EXPECT_EQ(window.rect.left, -310);
    window.visible = false;  // then hidden from the tray
    docker.Show();
    EXPECT_EQ(Str(window.rect), Str((RECT{0, 0, 310, 1040})));
    EXPECT_TRUE(window.visible);
}

TEST_F(MainWndDockerTest, OneWriteTenSecondsAfterTheLastMoveOrSize) {
    Store(u"100, 100, 410, 810, 0");
    docker.Attach(&window);
    desktop.cursor = POINT{500, 500};
    Drag({500, 500}, RECT{101, 100, 411, 810});
    EXPECT_EQ(window.timers[MainWndDocker::kSaveTimer], 10000u);
    const int starts = window.timerStarts;
    Drag({500, 500}, RECT{150, 120, 460, 830});
    docker.OnSize(0, 310, 700);
    // each restarts the one timer; nothing written yet
    EXPECT_EQ(window.timerStarts, starts + 2);
    EXPECT_EQ(Stored(), "100, 100, 410, 810, 0");
    EXPECT_TRUE(docker.OnTimer(MainWndDocker::kSaveTimer));
    EXPECT_EQ(window.timers.count(MainWndDocker::kSaveTimer), 0u);
    EXPECT_EQ(Stored(), "150, 120, 460, 830, 0");
    // a minimise is no size change
    docker.OnSize(1, 0, 0);
    EXPECT_EQ(window.timerStarts, starts + 2);
}

// After another user signs in the window takes his place, and the first user's move still waiting to be
// written never lands in the second user's settings.
TEST_F(MainWndDockerTest, AnotherUsersSignInTakesHisPlaceAndKeepsTheFirstUsersOutOfHisSettings) {
    Store(u"100, 100, 410, 810, 0");
    docker.Attach(&window);
    desktop.cursor = POINT{500, 500};
    Drag({500, 500}, RECT{150, 120, 460, 830});
    ASSERT_EQ(window.timers.count(MainWndDocker::kSaveTimer), 1u);

    GetUserConfig()->SetPath(W(env.dir / "second.ini"));
    Store(u"600, 200, 910, 910, 0");
    docker.Attach(&window);
    EXPECT_EQ(Str(window.rect), "600,200,910,910");
    EXPECT_EQ(window.timers.count(MainWndDocker::kSaveTimer), 0u);
    docker.OnTimer(MainWndDocker::kSaveTimer);  // a timer the window had already queued
    EXPECT_EQ(Stored(), "600, 200, 910, 910, 0");

    // his own moves are his
    Drag({500, 500}, RECT{610, 200, 920, 910});
    EXPECT_TRUE(docker.OnTimer(MainWndDocker::kSaveTimer));
    EXPECT_EQ(Stored(), "610, 200, 920, 910, 0");
}

}  // namespace
