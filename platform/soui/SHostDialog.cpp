/*
 * Runs a host window modally on a nested message loop. DoModal disables the owner, runs the loop,
 * then enables the owner again and destroys the dialog. m_loop is non-null only around that run
 * and so marks the dialog as modal. EndDialog, WM_CLOSE, Esc, WM_DESTROY and the destructor all
 * end it by quitting that loop, and m_code carries the result back to DoModal.
 */
#include "platform/soui/SHostDialog.h"

#include <memory>

#include "platform/soui/MessageLoop.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

SHostWnd* HostOf(HWND hwnd) {
    if (!hwnd) return nullptr;
    return dynamic_cast<SHostWnd*>(reinterpret_cast<win32::WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
}

}  // namespace

SHostDialog::~SHostDialog() {
    if (m_loop) m_loop->Quit(static_cast<int>(IDCANCEL));
}

INT_PTR SHostDialog::DoModal(HWND owner) {
    if (m_loop) return -1;  // already running
    if (!m_hWnd && !Create(owner)) return -1;
    SHostWnd* ownerHost = HostOf(owner);
    if (ownerHost && ownerHost->GetNative()) ownerHost->GetNative()->SetEnabled(false);
    if (GetNative()) GetNative()->SetModal(true);
    ShowWindow(SW_SHOW);

    SApplication* app = SApplication::getSingletonPtr();
    IMsgLoopFactory* factory = app ? app->GetMsgLoopFactory() : nullptr;
    SMessageLoop* loop = factory ? factory->CreateMsgLoop() : new SMessageLoop;
    // IDCANCEL stands unless EndDialog stores another code, so a loop ended in some other way
    // reads as cancelled.
    m_code = IDCANCEL;
    m_loop = loop;
    loop->Run();
    m_loop = nullptr;
    if (factory) factory->DestroyMsgLoop(loop);
    else delete loop;

    // the owner may have gone while the dialog ran
    if (HostOf(owner) == ownerHost && ownerHost && ownerHost->GetNative()) {
        ownerHost->GetNative()->SetEnabled(true);
        ownerHost->GetNative()->Activate();
    }
    if (m_hWnd) DestroyWindow();
    return m_code;
}

void SHostDialog::EndDialog(INT_PTR code) {
    m_code = code;
    if (m_loop) m_loop->Quit(static_cast<int>(code));
}

bool SHostDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // While the loop runs, WM_CLOSE is consumed here, so the window lives on until DoModal
    // destroys it.
    if (msg == WM_CLOSE && m_loop) {
        EndDialog(IDCANCEL);
        result = 0;
        return true;
    }
    if (msg == WM_DESTROY && m_loop) m_loop->Quit(static_cast<int>(m_code));
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool SHostDialog::OnUnhandledKey(UINT vk, UINT flags) {
    if (vk == VK_ESCAPE && m_loop) {
        EndDialog(IDCANCEL);
        return true;
    }
    return SHostWnd::OnUnhandledKey(vk, flags);
}

}  // namespace SOUI
