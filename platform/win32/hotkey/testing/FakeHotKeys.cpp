/*
 * Stands in for the real backend from construction to destruction, keeping two sets under one
 * mutex: combinations refused to Grab and combinations now grabbed. Press goes through
 * HotKeyPressed, so a test covers the real lookup and posting.
 */
#include "platform/win32/hotkey/testing/FakeHotKeys.h"

namespace win32::testing {

FakeHotKeys::FakeHotKeys() { SetHotKeyBackendForTesting(this); }
FakeHotKeys::~FakeHotKeys() { SetHotKeyBackendForTesting(nullptr); }

void FakeHotKeys::HeldElsewhere(UINT modifiers, UINT virtualKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elsewhere.insert({modifiers, virtualKey});
}

std::set<FakeHotKeys::Combination> FakeHotKeys::Grabbed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grabbed;
}

bool FakeHotKeys::Press(UINT modifiers, UINT virtualKey) {
    {
        // The lock ends before HotKeyPressed, which takes the registration mutex that
        // RegisterHotKey holds while calling Grab.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_grabbed.count({modifiers, virtualKey})) return false;
    }
    HotKeyPressed(modifiers, virtualKey);
    return true;
}

bool FakeHotKeys::Grab(UINT modifiers, UINT virtualKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_elsewhere.count({modifiers, virtualKey})) return false;
    // A combination already grabbed is refused too.
    return m_grabbed.insert({modifiers, virtualKey}).second;
}

void FakeHotKeys::Ungrab(UINT modifiers, UINT virtualKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_grabbed.erase({modifiers, virtualKey});
}

}  // namespace win32::testing
