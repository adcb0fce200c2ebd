#pragma once
// The client's system-wide shortcuts: turns shortcut texts such as "Alt+Z" into modifier flags and
// virtual-key codes and back, and registers them as hot keys of a window (WM_HOTKEY with the id). A
// process-wide object outside the module registry, used on the user-interface thread only.
#include <map>
#include <vector>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class HotKeyManager {
public:
    // Modifier flags, as hot keys take them.
    static constexpr int kAlt = 1;
    static constexpr int kCtrl = 2;
    static constexpr int kShift = 4;

    // The system's hot keys on the main window: id, per-user setting and its default text.
    struct SystemHotKey {
        int id;
        const char16_t* setting;
        const char16_t* defaultText;
    };
    static constexpr SystemHotKey kSystemHotKeys[] = {
        {3001, u"HotKey.GetMessage", u"Alt+Z"},
        {3002, u"HotKey.ScreenShot", u"Alt+A"},
        {3003, u"HotKey.HangUp", u"Alt+E"},
        {3004, u"HotKey.Answer", u"Alt+Q"},
    };
    // Whether keys that failed to register are reported (default 1).
    static constexpr const char16_t* kConflictTipSetting = u"HotKey.ConflictTip";

    struct Entry {
        HWND window = nullptr;
        int id = 0;
        int modifiers = 0;
        int key = 0;
        BOOL registered = 1;  // the last registration's result; 1 when nothing had to be registered
    };

    // The process-wide manager, created on first use.
    static HotKeyManager* Instance();
    // Destroys it (without unregistering); the next Instance() makes a fresh one.
    static void DestroyInstance();

    HotKeyManager();
    // Frees entries and tables without unregistering.
    ~HotKeyManager();

    // With an empty text: builds it from the flags and the key ("Ctrl+", "Shift+", "Alt+", then the key's
    // name; "无" when that is empty). Otherwise parses it: ORs the flags of "Ctrl", "Shift" and "Alt"
    // found anywhere in it into `modifiers` (not cleared first) and sets `key` to the code of the name
    // after the last "+", 0 when unknown.
    void KeyToText(CString& text, int& modifiers, int& key) const;
    // The name of a virtual-key code, empty when it has none; the code of a name, 0 when none.
    CString KeyName(int code) const;
    int KeyCode(const CString& name) const;
    // False for "" and for texts ending in "+" that lack their key ("Ctrl+"); "+", "Num +" and texts
    // with "++" are complete.
    static bool IsCompleteText(const CString& text);

    // A new id is appended and registered (unless flags and key are both 0: nothing to register, result
    // 1); a known id is modified. The registration's result (0 for a conflict).
    BOOL Register(HWND window, int id, int modifiers, int key);
    // 0 when the id is unknown; else unregisters and registers anew with the new flags and key.
    BOOL Modify(int id, int modifiers, int key);
    // Unregisters every entry (registered or not) and forgets them.
    void UnregisterAll();
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    void InitKeyNames();
    void AddKey(int code, const CString& name);

    std::map<int, CString> m_keyNames;
    std::map<CString, int> m_keyCodes;
    std::vector<Entry> m_entries;
};
