/*
 * Shows a video's name in one of two panels and turns clicks on its two buttons into records
 * posted to the owner window. The mode and key given at construction travel in each record, so the
 * owner can tell which video is meant. The bar itself closes and separates nothing.
 */
#include "View/Video/VideoToolDlg.h"

#include "View/Video/OwnerMessages.h"
#include "base/Logger.h"

namespace SOUI {

VideoToolDlg::VideoToolDlg(HWND owner, int mode, int key, int scale)
    : FloatingPopup(u"LAYOUT:VideoToolWindow"), m_owner(owner), m_mode(mode), m_key(key) {
    CreatePopup(scale);
}

VideoToolDlg::~VideoToolDlg() {
    if (m_hWnd) DestroyWindow();
}

void VideoToolDlg::SetName(int style, const SStringW& text) {
    SWindow* small = FindChildByName(u"TextVideoNameSmall");
    SWindow* big = FindChildByName(u"TextVideoNameBig");
    // Without both labels nothing changes, the panels included.
    if (!small || !big) return;
    small->SetWindowText(text);
    big->SetWindowText(text);
    if (SWindow* panel = FindChildByName(u"VideoInfoBig")) panel->SetVisible(style == kStyleBig);
    if (SWindow* panel = FindChildByName(u"VideoInfoSmall")) panel->SetVisible(style != kStyleBig);
}

void VideoToolDlg::ShowCloseButton(bool show) {
    // The comparison spares a repeated call with the same state from setting the visibility again.
    if (SWindow* button = FindChildByName(u"BtnClose"); button && button->IsVisible() != show) button->SetVisible(show);
}

void VideoToolDlg::ShowSeparateButton(bool show) {
    if (SWindow* button = FindChildByName(u"Btnseparate"); button && button->IsVisible() != show) button->SetVisible(show);
}

bool VideoToolDlg::_HandleEvent(EventArgs* evt) {
    // False leaves the event unhandled; only commands that have a sender are looked at here.
    if (evt->GetID() != EVT_CMD || !evt->Sender()) return false;
    const SStringW name = evt->Sender()->GetName();
    if (name == u"BtnClose") {
        KLOG_INFO("VideoToolDlg", u"OnBtnClose");
        PostRecord(m_owner, kMsgCloseVideo, VideoToolRequest{m_mode, m_key});
        return true;
    }
    if (name == u"Btnseparate") {
        KLOG_INFO("VideoToolDlg", u"OnBtnseparate");
        PostRecord(m_owner, kMsgSeparateShare, VideoToolRequest{m_mode, m_key});
        return true;
    }
    return false;
}

}  // namespace SOUI
