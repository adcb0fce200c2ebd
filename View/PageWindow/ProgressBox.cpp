/*
 * Posts each progress step to the owner window as a heap record and runs it when the message comes
 * back through HandleMessage. An open step stays inside DoModal while the box shows; the update
 * and close steps arrive in that nested loop and reach the box through m_box.
 */
#include "View/PageWindow/ProgressBox.h"

#include <memory>

#include "View/Main/XQMessageBox.h"
#include "base/Logger.h"
#include "platform/soui/Controls.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {
constexpr const char* kProgressTag = "ProgressBox";
}  // namespace

struct ProgressBox::Record {
    int code = 0;
    CString id;
    int percent = 0;
    CString text;
    bool cancellable = true;
};

void ProgressBox::Report(Step step, int code, const CString& id, int percent, const CString& text, bool cancellable) {
    const HWND hwnd = m_owner.GetHwnd();
    if (!hwnd) return;
    const UINT message = step == kOpen ? kOpenMessage : step == kClose ? kCloseMessage : kUpdateMessage;
    auto* record = new Record{code, id, percent, text, cancellable};
    // The posted record belongs to the message and HandleMessage frees it; when posting fails
    // nobody will receive it, so it is freed here.
    if (!PostMessageW(hwnd, message, 0, reinterpret_cast<LPARAM>(record))) delete record;
}

bool ProgressBox::HandleMessage(UINT msg, LPARAM lParam) {
    if (msg != kOpenMessage && msg != kUpdateMessage && msg != kCloseMessage) return false;
    std::unique_ptr<Record> record(reinterpret_cast<Record*>(lParam));
    if (!record) return true;
    if (msg == kOpenMessage) OnOpen(*record);
    else OnUpdate(*record, msg == kCloseMessage);
    return true;
}

void ProgressBox::OnOpen(Record& record) {
    if (m_box) return;  // one at a time
    XQMessageBox box;
    box.m_Scale = m_scale;
    box.m_Text = record.text;
    box.m_Buttons = record.cancellable ? u"Cancel" : u"";
    box.m_CloseEnabled = record.cancellable;
    box.m_TextLayout = u"MessageBoxProgressContent";
    // The box lives on this stack frame, so m_box may point to it only while DoModal runs.
    m_box = &box;
    m_code = record.code;
    const INT_PTR result = box.DoModal(m_owner.GetHwnd());
    m_box = nullptr;
    KLOG_INFO(kProgressTag, u"progress box %d closed: %d", record.code, static_cast<int>(result));
    if (result == IDOK) return;  // ended by the program
    if (m_cancelled) m_cancelled(record.code, record.id);
}

void ProgressBox::OnUpdate(const Record& record, bool close) {
    if (!m_box || m_code != record.code) return;
    if (auto* progress = m_box->FindChildByName2<SProgress>(u"Progress")) progress->SetValue(record.percent);
    if (SWindow* text = m_box->FindChildByName(u"WndText")) text->SetWindowText(record.text);
    if (!close) return;
    // IDOK is how OnOpen tells this ending from a cancel. m_box is cleared at once so that steps
    // still queued leave the ended box alone.
    m_box->EndDialog(IDOK);
    m_box = nullptr;
}

}  // namespace SOUI
