#pragma once
// The video window of a conference (IRemoteVideoView): the stream windows the SIP layer draws into,
// adopted as children and laid out as one big video with a column of up to five small ones (normal mode)
// or as a narrow top-most column of up to six (top-most mode). Each video has a tool bar (VideoToolDlg)
// floating over its edge; a shadow (VideoShadowDlg) rings the window. The window never closes a stream:
// its close button, WM_CLOSE and the tool bars' buttons raise EventSignal for the presenter, which removes
// the entries; the window hides itself once the last one went and closes only through CloseView, which
// gives every stream window back first. UI thread only; the object deletes itself when its window is gone.
#include <memory>
#include <vector>

#include "Presenter/Conf/IRemoteVideoView.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class VideoShadowDlg;
class VideoToolDlg;

class RemoteVideoDlg : public SHostWnd, public IRemoteVideoView {
public:
    static constexpr int kSurplusTimer = 1559;
    static constexpr int kShadowTimer = 1560;
    static constexpr int kMaxShown = 6;
    // hit-test result: no video
    static constexpr int kNone = 7;

    RemoteVideoDlg();
    ~RemoteVideoDlg() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString) override {}

    // IRemoteVideoView
    void ShowMemberVideo(int key, int show, HWND video, int reserved, CString name) override;
    void ShowLocalVideo(int show, HWND video, CString name) override;
    void ShowShareVideo(int key, int show, HWND video, CString name, int kind) override;
    void ShowBeside(const RECT& rect) override;
    bool HasVideo(int key) override;
    void SetVideoName(int key, CString name) override;

    // Where the window goes beside `target` at `size`, on the desktop `desktop` (all screen pixels).
    static POINT PlaceBeside(const RECT& target, SIZE size, const RECT& desktop);

    // For tests: the entries' keys in order, each entry's tool bar, the mode.
    std::vector<int> Keys() const;
    VideoToolDlg* ToolBar(int key) const;
    bool IsTopMostMode() const { return m_topMost; }
    VideoShadowDlg* Shadow() const { return m_shadow.get(); }
    // The video under a point of the window in the current mode: 0 the big one (normal mode), 1 to 6 the
    // small ones / the column's, kNone elsewhere.
    int HitTest(POINT pt) const;

    void OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    struct Entry {
        int kind = 0;
        int key = 0;
        HWND video = nullptr;
        CString name;
        std::unique_ptr<VideoToolDlg> tool;
    };

    void OnInitDialog();
    void AddEntry(int kind, int key, HWND video, const CString& name, int mode);
    void RemoveEntry(int key);
    void Insert(Entry entry);
    void RaiseWindow();
    int SharedIndex() const;
    void Layout();
    void ResizeNormalWnd();
    void ResizeTopMostModeWnd();
    void SwitchVideo(POINT pt);
    void ShowVideoToolBtn();
    void PlaceVideo(const Entry& entry, const RECT& rect);
    void PlaceTool(const Entry& entry, const RECT& rect, int style);
    void PlaceBigTool(const Entry& entry, const RECT& bigVideo);
    void GiveBack(const Entry& entry);
    void HideToolBars();
    void HideSurplus();
    void FollowToolBars();
    void UpdateShadow(bool move);
    void SizeTopMostWindow();
    void EnterTopMost();
    void LeaveTopMost();
    void RequestClose();
    void OnToolRequest(UINT msg, LPARAM lParam);
    void OnSurplusTimer();
    void SetDivider(int x, int y, int width, int height);
    CString DisplayName(const Entry& entry) const;
    int Dp(int value) const { return value * m_scale / 100; }
    int Unit() const { return m_scale / 100; }
    int NormalSmallHeight(int height) const;
    static int NormalSmallWidth(int smallHeight);
    bool IsMaximized() const;

    std::vector<Entry> m_entries;
    int m_scale = 100;
    bool m_topMost = false;
    bool m_mouseOutside = true;
    SWindow* m_btnClose = nullptr;
    SWindow* m_btnMin = nullptr;
    SWindow* m_btnMax = nullptr;
    SWindow* m_btnRestore = nullptr;
    SWindow* m_btnTopMost = nullptr;
    SWindow* m_btnNoTopMost = nullptr;
    SWindow* m_divider = nullptr;
    std::unique_ptr<VideoShadowDlg> m_shadow;
};

}  // namespace SOUI
