/*
 * Exercises turning shortcut texts into modifier flags and key codes, and registering such
 * combinations for a window, against a fake key table instead of the system's. KeyToText converts
 * in either direction, the resulting pair goes to Register or Modify, and the fake shows which
 * combinations are held. A pressed combination comes back as a WM_HOTKEY message at the recording
 * window. The fixture builds the fake, the window and the manager in that order, so the manager is
 * destroyed first.
 */
#include "Module/Service/HotKeyManager.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"
#include "platform/win32/hotkey/HotKey.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "tests/support/RecordingWindow.h"

namespace {

using Combination = win32::testing::FakeHotKeys::Combination;

class HotKeyManagerTest : public ::testing::Test {
protected:
    // The body runs while the fake and the window still exist, so the keys go back to the fake
    // they came from. The shared instance would outlive the test if it were not dropped here.
    ~HotKeyManagerTest() override {
        manager.UnregisterAll();
        HotKeyManager::DestroyInstance();
    }
    // The main window's registration: each system key's text parsed from 0 and registered.
    int RegisterSystemKeys(const std::map<int, CString>& texts = {}) {
        int conflicts = 0;
        for (const auto& key : HotKeyManager::kSystemHotKeys) {
            CString text = texts.count(key.id) ? texts.at(key.id) : CString(key.defaultText);
            // Both start at 0 because parsing ORs the modifier flags into what is already there;
            // flags left from the previous key would be added to this one.
            int modifiers = 0, code = 0;
            manager.KeyToText(text, modifiers, code);
            // Register returns 0 for a combination it could not get, so the sum counts the
            // conflicts.
            conflicts += manager.Register(window.m_hWnd, key.id, modifiers, code) == 0;
        }
        return conflicts;
    }
    win32::testing::FakeHotKeys keys;
    RecordingWindow window{WM_HOTKEY};  // the main window
    HotKeyManager manager;
};

TEST_F(HotKeyManagerTest, ShortcutTextsAndKeysRoundTrip) {
    struct Case {
        int modifiers, key;
        const char16_t* text;
    } cases[] = {
        {6, 65, u"Ctrl+Shift+A"},  {1, 112, u"Alt+F1"},     {7, 46, u"Ctrl+Shift+Alt+Del"},
        {2, 107, u"Ctrl+Num +"},   {0, 20, u"Caps Lock"},   {4, 105, u"Shift+Num 9"},
        {1, 220, u"Alt+\\"},       {2, 135, u"Ctrl+F24"},   {1, 192, u"Alt+`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringHelper::CStringToUtf8(c.text));
        // An empty text makes KeyToText build one from the numbers, a filled one makes it parse.
        // The flags are 1 for Alt, 2 for Ctrl and 4 for Shift, so 6 with key 65 gives
        // Ctrl+Shift+A.
        CString built;
        int modifiers = c.modifiers, key = c.key;
        manager.KeyToText(built, modifiers, key);
        EXPECT_EQ(built, c.text);
        CString text = c.text;
        int parsedModifiers = 0, parsedKey = 0;
        manager.KeyToText(text, parsedModifiers, parsedKey);
        EXPECT_EQ(parsedModifiers, c.modifiers);
        if (c.key != 107) {
            EXPECT_EQ(parsedKey, c.key);
        } else {
            EXPECT_EQ(parsedKey, 0);  // the name after the last "+" is empty
        }
    }
}

TEST_F(HotKeyManagerTest, ParsingOrsFlagsAndUnknownNamesGiveKeyZero) {
    CString text = u"Alt+Q";
    int modifiers = 0, key = 0;
    manager.KeyToText(text, modifiers, key);
    text = u"Alt+Q";
    manager.KeyToText(text, modifiers, key);
    // 1 OR 1 stays 1; adding the flag twice would have given 2, which is Ctrl.
    EXPECT_EQ(modifiers, 1);
    EXPECT_EQ(key, 81);
    text = u"Ctrl+Nothing";
    modifiers = 4;
    manager.KeyToText(text, modifiers, key);
    // The 4 set beforehand and Ctrl's 2 make 6, while the old key 81 is replaced by 0.
    EXPECT_EQ(modifiers, 6);
    EXPECT_EQ(key, 0);
    CString none;
    modifiers = key = 0;
    manager.KeyToText(none, modifiers, key);
    EXPECT_EQ(none, u"\u65E0");
    EXPECT_EQ(manager.KeyName(999), u"");
    EXPECT_EQ(manager.KeyCode(u"a"), 0);  // names compare with case
    EXPECT_EQ(manager.KeyCode(u"Page Down"), 34);
}

TEST_F(HotKeyManagerTest, CompleteTextsEndWithTheirKey) {
    // A final + is a separator in "Ctrl+", but the key itself in "Ctrl++", in "Alt+Num +" and when
    // it stands alone.
    struct Case {
        const char16_t* text;
        bool complete;
    } cases[] = {
        {u"", false},        {u"Ctrl+", false},      {u"Ctrl+Shift+", false}, {u"Ctrl+A", true},
        {u"Ctrl++", true},   {u"+", true},           {u"Alt+Num +", true},    {u"F5", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyManager::IsCompleteText(c.text), c.complete) << StringHelper::CStringToUtf8(c.text);
}

TEST_F(HotKeyManagerTest, TheDefaultsRegisterAndFireOnTheMainWindow) {
    EXPECT_EQ(RegisterSystemKeys(), 0);
    EXPECT_EQ(keys.Grabbed(), (std::set<Combination>{{1, 'Z'}, {1, 'A'}, {1, 'E'}, {1, 'Q'}}));
    ASSERT_TRUE(keys.Press(1, 'E'));
    // wParam is the id; lParam has the key in its high word and the modifiers in its low word, so
    // Alt+E arrives as 0x00450001.
    EXPECT_EQ(window.Take(), (RecordingWindow::Received{{3003, LPARAM(('E' << 16) | 1)}}));
    manager.UnregisterAll();
    EXPECT_TRUE(keys.Grabbed().empty());
    EXPECT_TRUE(manager.Entries().empty());
}

TEST_F(HotKeyManagerTest, AKeyHeldElsewhereIsAConflictUntilChanged) {
    keys.HeldElsewhere(1, 'A');
    EXPECT_EQ(RegisterSystemKeys(), 1);
    ASSERT_EQ(manager.Entries().size(), 4u);
    EXPECT_EQ(manager.Entries()[1].registered, 0);  // kept in the list, retried only by a change
    EXPECT_EQ(manager.Modify(3002, HotKeyManager::kCtrl | HotKeyManager::kAlt, 'A'), 1);
    EXPECT_TRUE(keys.Grabbed().count({3, 'A'}));
    // Two ids cannot share one combination.
    EXPECT_EQ(manager.Modify(3004, 1, 'Z'), 0);
    // The refused change to Alt+Z has already given up Alt+Q, so id 3004 holds no combination now.
    EXPECT_FALSE(keys.Grabbed().count({1, 'Q'}));
    EXPECT_EQ(manager.Modify(4000, 1, 'X'), 0);
}

TEST_F(HotKeyManagerTest, NoKeyRegistersNothingAndSucceeds) {
    EXPECT_EQ(manager.Register(window.m_hWnd, 3001, 0, 0), 1);
    EXPECT_TRUE(keys.Grabbed().empty());
    // The same id again is a change of that entry.
    EXPECT_EQ(manager.Register(window.m_hWnd, 3001, 2, 'M'), 1);
    EXPECT_EQ(manager.Entries().size(), 1u);
    EXPECT_EQ(keys.Grabbed(), (std::set<Combination>{{2, 'M'}}));
    // Key 0 releases the held combination and still counts as success.
    EXPECT_EQ(manager.Modify(3001, 0, 0), 1);
    EXPECT_TRUE(keys.Grabbed().empty());
}

TEST_F(HotKeyManagerTest, TheInstanceCanBeReplacedByAFreshOne) {
    HotKeyManager* first = HotKeyManager::Instance();
    EXPECT_EQ(HotKeyManager::Instance(), first);
    first->Register(window.m_hWnd, 3001, 1, 'Z');
    first->UnregisterAll();
    HotKeyManager::DestroyInstance();
    // The old pointer dangles now and a new object may reuse its address, so the fresh instance is
    // recognised by its empty list, not by comparing pointers.
    EXPECT_TRUE(HotKeyManager::Instance()->Entries().empty());
}

}  // namespace
