#pragma once
// The shared-screen viewer: the screen another party shares, in a window of its own beside its owner
// (the call or the conference window). It adopts the stream window the SIP layer draws the screen into
// below its caption and gives it back, hidden and without parent, when it is deleted. Its close button
// posts kMsgCloseViewer and its combine button (conferences only) kMsgCombineShare to the owner; the
// desktop's close request (Alt+F4) does nothing: the viewer goes only when its owner deletes it.
// UI thread only.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class ScreenVideoDlg : public SHostWnd {
public:
    // Made, placed beside `owner`, shown and filled; `reserved` is not read.
    ScreenVideoDlg(int reserved, int combinable, const CString& name, HWND video, HWND owner);
    ~ScreenVideoDlg() override;

    void SetVideoName(const CString& name);

    // Where the viewer goes beside the owner's rectangle at `size`, on the desktop `desktop`.
    static POINT PlaceBeside(const RECT& owner, SIZE size, const RECT& desktop);
    // The desktop's close requests the viewer ignored (tests).
    int IgnoredCloseRequests() const { return m_ignoredCloses; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;

private:
    void OnInitDialog();
    void FitVideo();

    bool m_combinable;
    CString m_name;
    HWND m_video;
    HWND m_owner;
    bool m_initialised = false;
    int m_ignoredCloses = 0;
};

}  // namespace SOUI
