/*
 * Keeps two tables between virtual-key codes and key names, and a list of hot keys by id. The
 * constructor fills the tables, and the text conversion reads them in both directions.
 * Registration takes only numeric flags and codes, so a caller holding a text converts it first.
 * An entry stays listed even when its registration fails, so a later change still finds its id.
 */
#include "Module/Service/HotKeyManager.h"

#include "platform/win32/hotkey/HotKey.h"

namespace {
HotKeyManager* g_hotKeyManager = nullptr;
constexpr const char16_t* kNone = u"\u65E0";  // "无": no shortcut
}  // namespace

HotKeyManager* HotKeyManager::Instance() {
    if (!g_hotKeyManager) g_hotKeyManager = new HotKeyManager;
    return g_hotKeyManager;
}

void HotKeyManager::DestroyInstance() {
    delete g_hotKeyManager;
    g_hotKeyManager = nullptr;
}

HotKeyManager::HotKeyManager() { InitKeyNames(); }

HotKeyManager::~HotKeyManager() = default;

void HotKeyManager::AddKey(int code, const CString& name) {
    // Both tables are written together so that the lookups mirror each other; a name given to two
    // codes would lead back only to the later one.
    m_keyNames[code] = name;
    m_keyCodes[name] = code;
}

void HotKeyManager::InitKeyNames() {
    const std::pair<int, const char16_t*> named[] = {
        {8, u"Back"},      {9, u"Tab"},        {12, u"Clear"},      {13, u"Enter"},     {20, u"Caps Lock"},
        {27, u"Esc"},      {32, u"Space"},     {33, u"Page Up"},    {34, u"Page Down"}, {35, u"End"},
        {36, u"Home"},     {37, u"Left"},      {38, u"Up"},         {39, u"Right"},     {40, u"Down"},
        {45, u"Insert"},   {46, u"Del"},       {106, u"Num *"},     {107, u"Num +"},    {109, u"Num -"},
        {110, u"Num Del"}, {111, u"Num /"},    {144, u"Num Lock"},  {145, u"Scroll Lock"},
        {186, u";"},       {187, u"+"},        {188, u","},         {189, u"-"},        {190, u"."},
        {191, u"/"},       {192, u"`"},        {219, u"["},         {220, u"\\"},       {221, u"]"},
        {222, u"'"},
    };
    for (const auto& [code, name] : named) AddKey(code, name);
    for (int c = '0'; c <= '9'; ++c) AddKey(c, CString(static_cast<char16_t>(c)));
    for (int c = 'A'; c <= 'Z'; ++c) AddKey(c, CString(static_cast<char16_t>(c)));
    for (int c = 96; c <= 105; ++c) {
        CString name;
        name.Format(u"Num %d", c - 96);
        AddKey(c, name);
    }
    // Codes 112 to 135 become F1 to F24: 112 - 111 = 1.
    for (int c = 112; c <= 135; ++c) {
        CString name;
        name.Format(u"F%d", c - 111);
        AddKey(c, name);
    }
}

CString HotKeyManager::KeyName(int code) const {
    auto it = m_keyNames.find(code);
    return it == m_keyNames.end() ? CString() : it->second;
}

int HotKeyManager::KeyCode(const CString& name) const {
    auto it = m_keyCodes.find(name);
    return it == m_keyCodes.end() ? 0 : it->second;
}

void HotKeyManager::KeyToText(CString& text, int& modifiers, int& key) const {
    // An empty text selects building: modifiers 5 (4 + 1) with key 90 give "Shift+Alt+Z".
    if (text.IsEmpty()) {
        if (modifiers & kCtrl) text += u"Ctrl+";
        if (modifiers & kShift) text += u"Shift+";
        if (modifiers & kAlt) text += u"Alt+";
        text += KeyName(key);
        if (text.IsEmpty()) text = kNone;
        return;
    }
    if (text.Find(u"Ctrl") >= 0) modifiers |= kCtrl;
    if (text.Find(u"Shift") >= 0) modifiers |= kShift;
    if (text.Find(u"Alt") >= 0) modifiers |= kAlt;
    // In "Alt+Z" the plus is at index 3, so "Z" is looked up; a text without a plus is looked up
    // whole.
    const int plus = text.ReverseFind(u'+');
    key = KeyCode(plus < 0 ? text : text.Mid(plus + 1));
}

bool HotKeyManager::IsCompleteText(const CString& text) {
    if (text.IsEmpty()) return false;
    // The plus can be the key itself here, so these texts must skip the trailing-plus test below.
    if (text.Find(u"Num +") >= 0 || text.Find(u"++") >= 0 || text == u"+") return true;
    return text[text.GetLength() - 1] != u'+';
}

BOOL HotKeyManager::Register(HWND window, int id, int modifiers, int key) {
    // A known id keeps its first window; only flags and key change.
    for (const Entry& e : m_entries)
        if (e.id == id) return Modify(id, modifiers, key);
    Entry entry{window, id, modifiers, key, 1};
    if (modifiers != 0 || key != 0)
        entry.registered = RegisterHotKey(window, id, static_cast<UINT>(modifiers), static_cast<UINT>(key));
    m_entries.push_back(entry);
    return entry.registered;
}

BOOL HotKeyManager::Modify(int id, int modifiers, int key) {
    for (Entry& e : m_entries) {
        if (e.id != id) continue;
        e.modifiers = modifiers;
        e.key = key;
        // The old combination is released before the new one is requested; if that request fails,
        // the old one is not restored.
        UnregisterHotKey(e.window, id);
        e.registered = (modifiers != 0 || key != 0)
                           ? RegisterHotKey(e.window, id, static_cast<UINT>(modifiers), static_cast<UINT>(key))
                           : 1;
        return e.registered;
    }
    return 0;
}

void HotKeyManager::UnregisterAll() {
    for (const Entry& e : m_entries) UnregisterHotKey(e.window, e.id);
    // With the list empty, a later Register of the same id appends a new entry.
    m_entries.clear();
}
