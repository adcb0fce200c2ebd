#pragma once
// A hot-key backend the test plays: combinations "another program" holds are refused, the grabs held
// are listed, and Press reports a key press as the X server would.
#include <mutex>
#include <set>
#include <utility>

#include "platform/win32/hotkey/HotKey.h"

namespace win32::testing {

class FakeHotKeys : public IHotKeyBackend {
public:
    using Combination = std::pair<UINT, UINT>;  // modifiers, virtual key

    FakeHotKeys();
    ~FakeHotKeys() override;  // restores the X server's backend

    void HeldElsewhere(UINT modifiers, UINT virtualKey);
    std::set<Combination> Grabbed() const;
    // Reports a press of a grabbed combination; false when it is not grabbed.
    bool Press(UINT modifiers, UINT virtualKey);

    bool Grab(UINT modifiers, UINT virtualKey) override;
    void Ungrab(UINT modifiers, UINT virtualKey) override;

private:
    mutable std::mutex m_mutex;
    std::set<Combination> m_elsewhere;
    std::set<Combination> m_grabbed;
};

}  // namespace win32::testing
