// The cards of scripts/run's demo as a person reaches them (the DemoRun fixture: the script under the
// test's own X server, alice signed in by XTEST, bob and carol written): the user card shows over the
// head's picture, stays while the pointer walks over to it, and its profile link opens her own card; it
// goes once the pointer is elsewhere. The demo room's title opens its agent page, loaded (its heading
// drawn). Screenshots of each step go to the test output folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/View/Main/DemoRun.h"

namespace {

// Places at scale 100, from the main window's origin: the head's picture, a point of the user card's
// lower band (the card stands left of the main window, at its top), the card's profile link, the demo
// room's row in the conversation list; the title of a conversation, in the chat window; the card's ground in
// the narrow frame left of its page.
constexpr POINT kHeadPicture{36, 64}, kCardBand{-150, 150}, kProfileLink{-68, 138}, kRoomRow{150, 286};
constexpr POINT kCardGround{-301, 60};
constexpr POINT kChatTitle{330, 28};
constexpr const char* kInfoRole = "InfoWindowLayout";
constexpr const char* kRoomTitle = "Kestrix \xE5\x85\xA8\xE5\x91\x98\xE7\xBE\xA4";  // "Kestrix 全员群", room0001

class DemoCardsRoadScreenTest : public kxtest::DemoRun {
protected:
    // The screen into the test's output folder, to be looked at.
    void Keep(const std::string& name) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.ScreenPicture(0, 0, 1280, 1024));
        if (shot) SOUI::SaveBitmapPng(shot, souitest::OutputPath("demo-cards-" + name + ".png"));
    }
    void Pause(int ms) {
        client.WaitUntil([] { return false; }, ms);
    }
    // Something drawn at that point of the screen (the screen has no wallpaper: black).
    bool Drawn(POINT at) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.ScreenPicture(at.x, at.y, 1, 1));
        return p && (p->Pixels()[0] & 0xFFFFFF) != 0;
    }
    // A light colour at that point of the screen, as the card's own grey ground (no theme's picture).
    bool Light(POINT at) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.ScreenPicture(at.x, at.y, 1, 1));
        if (!p) return false;
        const std::uint32_t c = p->Pixels()[0];
        return ((c >> 16) & 0xFF) >= 0xE0 && ((c >> 8) & 0xFF) >= 0xE0 && (c & 0xFF) >= 0xE0;
    }
    // Dark text in the window's rectangle (x0, y0)-(x1, y1).
    bool HasDarkText(Window w, int x0, int y0, int x1, int y1) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.WindowShot(w));
        if (!p) return false;
        for (int y = y0; y < y1 && y < p->Height(); ++y)
            for (int x = x0; x < x1 && x < p->Width(); ++x) {
                const std::uint32_t c = p->Pixels()[static_cast<std::size_t>(y) * p->Width() + x];
                if (((c >> 16) & 0xFF) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40) return true;
            }
        return false;
    }
};

TEST_F(DemoCardsRoadScreenTest, TheUserCardIsReachedAndTheRoomsTitleOpensItsLoadedPage) {
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    ASSERT_TRUE(WaitForPeers()) << Facts();
    const POINT at = client.Origin(main);
    const POINT band{at.x + kCardBand.x, at.y + kCardBand.y};
    ASSERT_FALSE(Drawn(band));

    // over the head's picture: the card
    client.MoveTo(at.x + kHeadPicture.x, at.y + kHeadPicture.y);
    ASSERT_TRUE(client.WaitUntil([&] { return Drawn(band); }, kWaitMs)) << Facts();
    // a hand's walk over the main window to it, and a rest there
    for (int x = at.x + kHeadPicture.x; x > band.x; x -= 15) {
        client.MoveTo(x, at.y + kHeadPicture.y);
        Pause(40);
    }
    client.MoveTo(band.x, band.y);
    Pause(1500);
    Keep("card");
    EXPECT_TRUE(Drawn(band)) << "the card went while the pointer went to it";
    EXPECT_TRUE(Light({at.x + kCardGround.x, at.y + kCardGround.y})) << "the card's ground took the theme";
    // its profile link: her own card (clicked again while none shows: a busy machine may lose a click)
    Window info = 0;
    EXPECT_TRUE(client.Again(
        [&] {
            if (!client.FindWindowOfRole(kInfoRole)) client.ClickAt(at.x + kProfileLink.x, at.y + kProfileLink.y);
        },
        [&] { return (info = client.FindWindowOfRole(kInfoRole)) != 0; }, kWaitMs))
        << Facts();
    if (info) client.Click(info, client.Width(info) - 16, 12);  // closed again
    // the pointer elsewhere: the card goes
    client.MoveTo(at.x + 700, at.y + 500);
    EXPECT_TRUE(client.WaitUntil([&] { return !Drawn(band); }, kWaitMs)) << "the card stays";

    // the demo room's chat, and its title: the agent page, loaded
    client.Raise(main);
    client.DoubleClick(main, kRoomRow.x, kRoomRow.y);
    Window chat = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, kWaitMs)) << Facts();
    Window page = 0;
    ASSERT_TRUE(client.Again(
        [&] { client.Click(chat, kChatTitle.x, kChatTitle.y); },
        [&] {
            return (page = client.FindTopLevel([&](Window w, pid_t) {
                        return client.Title(w) == kRoomTitle && client.Role(w) != kxtest::ClientOnScreen::kChatRole;
                    })) != 0;
        },
        kWaitMs, 3000)) << Facts();
    // its heading ("群助手", dark on white) below the browser's tool bar
    EXPECT_TRUE(client.WaitUntil([&] { return HasDarkText(page, 10, 70, 200, 160); }, kWaitMs)) << Facts();
    Keep("room-page");
}

}  // namespace
