#pragma once
// The offer to call a number the user selected on the desktop with Alt held (IStrokeCallWnd): a small
// green "Call" button, top-most, 10 px under the pointer, shown without taking the focus. A press on it
// hands the number over once (NumberPicked) and hides it; a press anywhere else (the desktop's pointer
// watch, open while it shows) and the next selection hide it too. Only a text made of digits and the
// separators "+ - ( )", blank, tab and line breaks, at most 30 digits, is a number. Layout
// "strokeCallLayout". User-interface thread only.
#include "Presenter/Main/IStrokeCallWnd.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class CStrokeCallWnd : public SHostWnd, public IStrokeCallWnd {
public:
    static constexpr int kMaxDigits = 30;
    static constexpr int kBelowPointer = 10;
    // The pointer watch's message while the offer shows.
    static constexpr UINT kPointerMessage = WM_USER + 1546;

    CStrokeCallWnd();
    ~CStrokeCallWnd() override;

    // The digits of a number written with those separators, without them; empty for anything else.
    static CString ExtractNumber(const CString& text);

    // IStrokeCallWnd
    void OfferText(const CString& text, POINT at) override;
    void Hide() override;
    void Release() override;

    const CString& Number() const { return m_number; }
    // A press on the offer picks its number.
    void OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Pick();

    CString m_number;
    bool m_watching = false;
};

}  // namespace SOUI
