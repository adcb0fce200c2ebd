#pragma once
// A host window shown as a modal dialog: DoModal runs a nested message loop (the owner's timers and the
// thread's posted work go on inside it) until EndDialog, with the owner's input blocked meanwhile.
// Closing the window or Esc ends it with IDCANCEL.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SMessageLoop;

class SHostDialog : public SHostWnd {
public:
    explicit SHostDialog(const SStringW& layout = SStringW()) : SHostWnd(layout) {}
    ~SHostDialog() override;

    // Creates the window when needed, shows it and returns the EndDialog code (-1 when the window could
    // not be made). The window is destroyed before it returns.
    INT_PTR DoModal(HWND owner = nullptr);
    void EndDialog(INT_PTR code);
    bool IsModal() const { return m_loop != nullptr; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnUnhandledKey(UINT vk, UINT flags) override;

private:
    SMessageLoop* m_loop = nullptr;
    INT_PTR m_code = IDCANCEL;
};

}  // namespace SOUI
