/*
 * Takes a popup from creation to deletion. Create makes the window and lets the owner fill it,
 * EndDropDown posts the close, and OnFinalMessage hands the object back to the owner or deletes it
 * when the owner has gone.
 */
#include "platform/soui/SDropDownWnd.h"

#include "platform/win32/Window.h"

namespace SOUI {

bool SDropDownWnd::Create(const RECT& screenRect) {
    SWindow* ownerWnd = m_owner ? m_owner->GetDropDownOwner() : nullptr;
    SHostWnd* ownerHost = ownerWnd ? ownerWnd->GetContainer() : nullptr;
    if (ownerHost) SetOwnerNative(ownerHost->GetNative());
    pugi::xml_document doc;
    doc.load_string("<SOUI resizable=\"0\"><root colorBkgnd=\"#FFFFFF\" colorBorder=\"#C8C8C8\" margin=\"1\"/></SOUI>");
    if (!CreateFromXml(doc.child("SOUI"), ownerHost ? ownerHost->m_hWnd : nullptr, screenRect.left, screenRect.top,
                       RectWidth(screenRect), RectHeight(screenRect)))
        return false;
    // Scale and content are set before UpdateLayout, so the first layout already takes them in.
    if (ownerHost) SetScale(ownerHost->GetScale());
    if (m_owner) m_owner->OnCreateDropDown(this);
    UpdateLayout();
    ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->SetCapture(true, false);
    return true;
}

void SDropDownWnd::EndDropDown(UINT code) {
    // Only the first call counts: later ones neither change the exit code nor post a second close.
    if (m_ending || !m_hWnd) return;
    m_ending = true;
    m_code = code;
    if (GetNative()) GetNative()->SetCapture(false, false);
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void SDropDownWnd::ReleaseOwner() {
    m_owner = nullptr;
    // With no window there is no final message to wait for. The caller must not use the object
    // after this call.
    if (!m_hWnd) {
        delete this;
        return;
    }
    EndDropDown(IDCANCEL);
}

void SDropDownWnd::OnFinalMessage(HWND hwnd) {
    SHostWnd::OnFinalMessage(hwnd);
    if (m_owner) m_owner->OnDestroyDropDown(this);  // may delete this
    else delete this;                                // its owner has gone
}

}  // namespace SOUI
