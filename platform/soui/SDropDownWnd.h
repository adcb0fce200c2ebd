#pragma once
// A drop-down window: a popup below (or over) a control of its owner, filled by the owner when it is
// made, and closed by a press outside it, by Esc or by EndDropDown. The owner keeps the keyboard.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SDropDownWnd;

class ISDropDownOwner {
public:
    virtual ~ISDropDownOwner() = default;
    // The control the drop-down belongs to (its host owns the popup).
    virtual SWindow* GetDropDownOwner() = 0;
    // The drop-down's window exists: fill its root.
    virtual void OnCreateDropDown(SDropDownWnd* dropDown) = 0;
    // Its window is gone (after EndDropDown or a press outside); the owner may delete it now.
    virtual void OnDestroyDropDown(SDropDownWnd* dropDown) = 0;
};

class SDropDownWnd : public SHostWnd {
public:
    explicit SDropDownWnd(ISDropDownOwner* owner) : m_owner(owner) { SetPopupStyle(true); }

    // Shows it at `screenRect`; false when it could not be made.
    bool Create(const RECT& screenRect);
    // Closes it soon (posted, so that it may be called from the drop-down's own handlers).
    void EndDropDown(UINT code = IDCANCEL);
    UINT GetExitCode() const { return m_code; }
    ISDropDownOwner* GetOwner() const { return m_owner; }
    // For an owner that goes before the window: the window is ended, never calls the owner again and
    // deletes itself once it is gone (at once when it has no window).
    void ReleaseOwner();

protected:
    bool IsPopup() const override { return true; }
    void OnPopupDismissed() override { EndDropDown(IDCANCEL); }
    void OnFinalMessage(HWND hwnd) override;

private:
    ISDropDownOwner* m_owner;
    UINT m_code = IDCANCEL;
    bool m_ending = false;
};

}  // namespace SOUI
