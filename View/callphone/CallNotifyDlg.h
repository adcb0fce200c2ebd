#pragma once
// The incoming-call popup: a plain layout ("CallNotificationWindowLayout", no page) with who calls and
// two buttons, a top-most tool window placed in the bottom right corner of the primary screen's work
// area and shown without taking the keyboard. It implements ICallNotifyView for CallNotifyPresenter: its
// buttons raise accept (0), refuse (1) and close (2, also WM_CLOSE). User-interface thread only; the
// object goes with its window.
#include "Presenter/CallPhone/ICallNotifyView.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class CCallNotifyDlg : public SHostWnd, public ICallNotifyView {
public:
    CCallNotifyDlg();
    ~CCallNotifyDlg() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    // ICallNotifyView
    void InitNotify(const AvatarNameRecord& record) override;
    void ShowAgain() override;

    // Where the popup goes in a work area (screen pixels): its bottom right corner, not above the top.
    static POINT PlaceIn(const RECT& workArea, SIZE size);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void Raise(int code);
    SStringW Tr(const char16_t* key) const;

    int m_scale = 100;
    bool m_closing = false;
};

}  // namespace SOUI
