#pragma once
// The member picker of a program on screen (ClientOnScreen), as the roads that reach it drive it: its
// window once its page is filled and drawn, a person found by its search and chosen, its buttons.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace kxtest {

struct PickerOnScreen {
    static constexpr const char* kRole = "SelectorWindowLayout";
    // Places in the picker's window at scale 100: the search field, the first result (its picture), and
    // the OK buttons of the member and the conference pickers.
    static constexpr POINT kSearch{220, 65};
    static constexpr POINT kFirstResult{300, 172};
    static constexpr POINT kFirstResultHead{44, 172};
    static constexpr RECT kFirstResultTick{340, 160, 416, 186};  // the first result's right end, with its tick
    static constexpr std::uint32_t kTickBlue = 0x2D7FF9;
    static constexpr POINT kOk{716, 553};
    static constexpr POINT kConfOk{703, 553};

    // The colour of a point of a window as the screen shows it.
    static std::uint32_t Pixel(ClientOnScreen& client, Window w, POINT at) {
        const POINT origin = client.Origin(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> dot;
        dot.Attach(client.ScreenPicture(origin.x + at.x, origin.y + at.y, 1, 1));
        return dot ? dot->Pixels()[0] & 0xFFFFFF : 0;
    }
    // The test company's people have one-colour pictures; the ones the roads look for are lime.
    static bool Lime(std::uint32_t p) { return ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 80; }

    // The picker's window once shown with its page filled and drawn (`filled`: the fills the program logged
    // before it was asked for); 0 after `timeoutMs`.
    static Window Wait(ClientOnScreen& client, int filled, int timeoutMs) {
        Window picker = 0;
        client.WaitUntil([&] { return (picker = client.FindWindowOfRole(kRole)) != 0; }, timeoutMs);
        if (!picker || !client.WaitUntil([&] { return client.LogCount("picker page filled: ") > filled; }, timeoutMs)) return 0;
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(picker));
        return picker;
    }

    // Types `text` into the search in place of what it holds and chooses the first result once the
    // results are drawn (its picture lime; with `anyPicture`, for people with portraits, once the program has
    // found someone and the window has settled).
    static ::testing::AssertionResult ChooseFound(ClientOnScreen& client, Window picker, const std::string& text, int timeoutMs,
                                                  bool anyPicture = false) {
        const int searches = client.LogCount("picker search: ");
        // typed again when the search did not go (the window's first click may only activate it)
        bool searched = false;
        for (int attempt = 0; attempt < 3 && !searched; ++attempt) {
            client.Click(picker, kSearch.x, kSearch.y);
            client.SelectAll();
            client.Type(text);
            searched = client.WaitUntil([&] { return client.LogCount("picker search: ") > searches; }, timeoutMs / 4);
        }
        if (!searched) return ::testing::AssertionFailure() << "no search for " << text << "\n" << client.LogTail();
        const auto someone = [&] {
            if (!anyPicture) return Lime(Pixel(client, picker, kFirstResultHead));
            const std::string tail = client.Log();
            const std::size_t at = tail.rfind("picker search: ");
            return at != std::string::npos && tail.compare(at, 17, "picker search: 0 ") != 0;
        };
        if (!client.WaitUntil(someone, timeoutMs)) return ::testing::AssertionFailure() << "nobody found for " << text;
        SOUI::SAutoRefPtr<SOUI::IBitmap> found;
        found.Attach(client.SteadyPicture(picker));
        // clicked again while its tick stays unmarked: a busy machine may lose the click (a click whose
        // answer is only late would be undone by the next one: each gets a third of the time)
        for (int attempt = 0; attempt < 3 && !FirstResultTicked(client, picker); ++attempt) {
            client.Click(picker, kFirstResult.x, kFirstResult.y);
            if (client.WaitUntil([&] { return FirstResultTicked(client, picker); }, timeoutMs / 3)) break;
        }
        if (!FirstResultTicked(client, picker)) return ::testing::AssertionFailure() << text << " found but not chosen";
        return ::testing::AssertionSuccess();
    }
    // The first result's tick, at its row's right end, drawn in the pages' blue: that person is chosen.
    static bool FirstResultTicked(ClientOnScreen& client, Window picker) {
        const POINT origin = client.Origin(picker);
        const int width = kFirstResultTick.right - kFirstResultTick.left, height = kFirstResultTick.bottom - kFirstResultTick.top;
        SOUI::SAutoRefPtr<SOUI::IBitmap> tick;
        tick.Attach(client.ScreenPicture(origin.x + kFirstResultTick.left, origin.y + kFirstResultTick.top, width, height));
        return souitest::CountColour(tick, RECT{0, 0, width, height}, kTickBlue) > 20;
    }

    // Its OK button (`ok`: kOk or kConfOk) pressed, again while the picker stays: a busy machine may lose a
    // press. True once the picker has gone.
    static bool Confirm(ClientOnScreen& client, Window picker, POINT ok, int timeoutMs) {
        const auto gone = [&] { return client.FindWindowOfRole(kRole) != picker; };
        return client.Again(
            [&] {
                if (!gone()) client.Click(picker, ok.x, ok.y, false);
            },
            gone, timeoutMs);
    }
};

}  // namespace kxtest
