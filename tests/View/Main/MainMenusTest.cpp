// The main window's menus: what each request lists (in English), where the menus open, and, headless,
// a chosen item coming back as a menu command, Delete asked first, and one menu at a time.
#include "View/Main/MainMenus.h"

#include <gtest/gtest.h>

#include "View/Main/XQMessageBox.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// Checks the menus in two ways. The first tests call the MainMenus builders directly: Read
// flattens the XML they return into one line of text that is compared with the expected menu, and
// the opening points are compared as plain coordinates. The last test drives a real headless
// window: it shows a menu, lets a polling callback close it with a chosen id, and compares what
// the fixture recorded in events. That list is shared and only grows, so it is cleared before each
// menu.
class MainMenusTest : public MainViewFixture {
protected:
    // The null window system selects the headless one. The language goes into the configuration
    // before the application initialises, and the English texts expected below depend on it.
    void SetUp() override { StartUi(nullptr, "EN"); }

    static CString Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"MainViewCtx"); }

    // The menu as the user reads it: "id:text" per item, "-" per separator, "[icons…]" for the status line.
    static std::string Read(const CString& xml) {
        pugi::xml_document doc;
        const std::string utf8 = U(xml);
        // Keeps text that does not parse apart from a menu without items, which reads as an empty
        // string.
        if (!doc.load_buffer(utf8.data(), utf8.size())) return "(no xml)";
        std::string out;
        for (pugi::xml_node n : doc.child("menuRoot").children()) {
            if (!out.empty()) out += " | ";
            if (std::string(n.name()) == "sep") {
                out += "-";
                continue;
            }
            out += n.attribute("id").value() + std::string(":");
            // Tests that the attribute exists, not its value, so an icon numbered 0 is still
            // written out.
            if (n.attribute("icon")) out += "(icon" + std::string(n.attribute("icon").value()) + ")";
            if (n.child("img")) {
                out += "[";
                for (pugi::xml_node img : n.children("img")) out += std::string(" ") + img.attribute("skin").value();
                out += " ]";
            } else {
                out += n.text().get();
            }
        }
        return out;
    }
};

// Unknown ids must vanish together with their separator: 999, 1, 0, 81, 201 leaves the single
// entry 1 with no "-" around it.
TEST_F(MainMenusTest, EachMenuListsItsItemsWithTheirSeparators) {
    using namespace MainMenus;
    struct Case {
        CString xml;
        std::string read;
    } cases[] = {
        {ItemMenu({2, 3, 10}, Tr), "2:Phone Call | - | 3:Chat | - | 10:Profile"},
        {ItemMenu({13, 14}, Tr), "13:Delete Group Contact | - | 14:Exit Group"},
        {ItemMenu({999, 1, 0, 81, 201}, Tr), "1:Network Call"},  // no item for the others
        {ItemMenu({999}, Tr), ""},
        {AddMenu(false, false, Tr), "83:Creat a Conference | 84:Create a Group"},
        {AddMenu(true, true, Tr), "81:Add Friends | - | 83:Creat a Conference | 84:Create a Group | 85:Register"},
        {MoreMenu(true, Tr), "241:Theme Change | - | 242:(icon0)Update | 243:Setting"},
        {MoreMenu(false, Tr), "241:Theme Change | - | 242:Update | 243:Setting"},
        {OrgMenu({204, 7, 201, 202, 203}, Tr), "204:Add member. | 201:Update | 202:Exit | 203:Delete"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.xml), c.read);
}

TEST_F(MainMenusTest, ThePresenceMenuShowsTheStatusIconsAndTheServiceItems) {
    struct Case {
        // Filled by position with seven bools, so reordering the fields would silently change the
        // cases. The sixth, for example, is true in the first and third rows, which have a service
        // icon, and false in the second, which has two icons.
        PresenceMenuRequest r;
        std::string read;
    } cases[] = {
        {{true, false, false, false, false, true, false},
         "79:[ skin.menu.computer.online skin.menu.mobile.offline skin.menu.service.offline ] | 71:Online | 72:Away | "
         "73:Offline | - | 77:Service Online | - | 69:Logout | 70:Exit"},
        {{true, true, true, true, true, false, true},
         "79:[ skin.menu.computer.away skin.menu.mobile.online ] | 71:Online | 72:Away | 73:Offline | - | "
         "76:Service Offline | - | 69:Logout | 70:Exit"},
        {{false, true, false, true, false, true, true},
         "79:[ skin.menu.computer.offline skin.menu.mobile.offline skin.menu.service.online ] | 71:Online | 72:Away | "
         "73:Offline | - | 75:Service Online | - | 78:Service Offline | - | 69:Logout | 70:Exit"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(MainMenus::PresenceMenu(c.r, Tr)), c.read);
}

// Offsets grow with the scale and lose their fraction: at 125 the 6 pixels from the left edge
// become 7.5, hence 1007.
TEST_F(MainMenusTest, MenusOpenByTheWindowRectangleAndTheScale) {
    const RECT w{1000, 100, 1310, 810};
    struct Case {
        POINT at, expected;
    } cases[] = {
        {MainMenus::AddMenuPoint(w, 100, false, false), {1006, 810 - 112}},
        {MainMenus::AddMenuPoint(w, 150, false, false), {1009, 810 - 168}},
        {MainMenus::AddMenuPoint(w, 100, true, true), {1006, 810 - 183}},
        {MainMenus::AddMenuPoint(w, 125, true, false), {1007, 810 - 191}},  // 125 x 153 / 100, truncated
        {MainMenus::MoreMenuPoint(w, 100), {1160, 132}},
        {MainMenus::OrgMenuPoint(w, 200), {990, 500}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.at.x, c.expected.x);
        EXPECT_EQ(c.at.y, c.expected.y);
    }
}

TEST_F(MainMenusTest, AChosenItemComesBackWithTheItemIdAndDeleteIsAskedFirst) {
    using MainViewEvent::MenuCommand;
    Open();
    window->Show(true);
    struct Case {
        int choose;              // 0: the menu is closed without a choice
        const char16_t* answer;  // the answer to the question, for Delete
        std::vector<Seen> seen;
    } cases[] = {
        {3, nullptr, {{MenuCommand, "3 bob@kx"}}},
        {0, nullptr, {}},
        {6, u"No", {}},
        {6, u"Yes", {{MenuCommand, "6 bob@kx"}}},
    };
    for (const Case& c : cases) {
        events.clear();
        std::string items;
        // Set up before the menu is shown, because items is checked as soon as ShowItemMenu
        // returns; the callback has to run and close the menu during that call.
        RepeatUntil([&] {
            SHostWnd* menu = SMenuEx::GetShownMenuWnd();
            if (!menu) return false;
            // a second request while it is open is dropped
            window->ShowOrgMenu({201});
            // 201 is looked for as well, so a second request that replaced or extended the open
            // menu would show up in items.
            for (int id : {3, 6, 201})
                if (menu->GetRoot()->FindChildByID(id)) items += std::to_string(id) + " ";
            SMenuEx::EndMenu(c.choose);
            return true;
        });
        window->ShowItemMenu(10, 10, u"bob@kx", {3, 6});
        EXPECT_EQ(items, "3 6 ");
        if (c.answer) {
            bool answered = false;
            RepeatUntil([&] {
                XQMessageBox* box = XQMessageBox::Newest();
                // Returning false tries again later, until the box exists and is modal.
                if (!box || !box->IsModal()) return false;
                box->FindChildByName(c.answer)->FireCommand();
                return answered = true;
            });
            // Both conditions are needed: no box is also the state before the question appears.
            EXPECT_TRUE(LoopUntil([&] { return answered && XQMessageBox::Newest() == nullptr; }, 5000));
            // The result is ignored on purpose, since "No" must bring no event; the comparison
            // below decides.
            LoopUntil([&] { return !events.empty(); }, 100);
        } else {
            LoopUntil([&] { return !events.empty(); }, 200);
        }
        EXPECT_EQ(events, c.seen);
    }
    // an organisation menu leaves the item id of the last item menu
    events.clear();
    RepeatUntil([&] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        SMenuEx::EndMenu(202);
        return true;
    });
    window->ShowOrgMenu({202});
    LoopUntil([&] { return !events.empty(); }, 2000);
    EXPECT_EQ(events, (std::vector<Seen>{{MenuCommand, "202 bob@kx"}}));
}

}  // namespace
}  // namespace SOUI
