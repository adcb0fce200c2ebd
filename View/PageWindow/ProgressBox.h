#pragma once
// A progress box of a window: the client's message box with a text, a progress bar and a Cancel button,
// opened, moved on and closed by the window's owner of the work (an export, a synchronisation). Each step
// is posted to the window and run from its message map, so the box never opens inside the caller's own
// handling: the window's message map hands its messages to HandleMessage. One box at a time; a step of
// another code than the shown box's is dropped. When the user cancels (Cancel, the close button), the
// window hears it through `cancelled` with the box's code and id; a box ended by Close reports nothing.
// A box opened as not cancellable (a job that cannot stop halfway) has neither Cancel nor a close, and
// Esc does not end it: it goes when its job closes it.
// User-interface thread only.
#include <functional>

#include "base/CString.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class XQMessageBox;

class ProgressBox {
public:
    enum Step { kOpen, kUpdate, kClose };
    // The window messages of the three steps (lParam: the posted record, freed by HandleMessage).
    static constexpr UINT kOpenMessage = WM_USER + 242;
    static constexpr UINT kUpdateMessage = WM_USER + 243;
    static constexpr UINT kCloseMessage = WM_USER + 244;

    using CancelFn = std::function<void(int code, const CString& id)>;
    ProgressBox(SHostWnd& owner, CancelFn cancelled) : m_owner(owner), m_cancelled(std::move(cancelled)) {}

    // `percent` 0 to 100; `text` the box's text (translated by the caller); `cancellable` counts when
    // the box opens.
    void Report(Step step, int code, const CString& id, int percent, const CString& text, bool cancellable = true);
    // True for the three messages (the record freed).
    bool HandleMessage(UINT msg, LPARAM lParam);
    // The box shown, or null (tests play the user with it).
    XQMessageBox* Box() const { return m_box; }
    // The display scale of the boxes opened from now on.
    void SetScale(int scale) { m_scale = scale; }

private:
    struct Record;
    void OnOpen(Record& record);
    void OnUpdate(const Record& record, bool close);

    SHostWnd& m_owner;
    CancelFn m_cancelled;
    XQMessageBox* m_box = nullptr;
    int m_code = 0;
    int m_scale = 100;
};

}  // namespace SOUI
