#pragma once
// The avatar dialog: a modal page dialog on "headlogoset.html" (with "_tw", "_en") where the user picks a
// picture file and frames the part that becomes the avatar. The page reports the frame in the picture
// scaled so that its larger side is 420 pixels; the dialog takes it back to the picture's pixels, kept
// inside the picture. It ends with kConfirmed once a readable picture and a frame were accepted, with
// kCancelled on cancel, the close button, WM_CLOSE or Esc; a picture the picture layer cannot read is
// refused with a tip and the dialog stays. It only fills the caller's request; cropping, saving and
// uploading are the caller's. User-interface thread only.
#include <vector>

#include "View/PageWindow/PageWindow.h"

namespace SOUI {

// Owned by the caller; outlives the dialog and carries its result.
struct AvatarRequest {
    CString chosenPath;  // on kConfirmed: the picture chosen
    int themeValue = 1;  // the theme kind applied to the dialog
    int x = 0;           // on kConfirmed: the frame, in pixels of the picture
    int y = 0;
    int width = 0;
    int height = 0;
    int languageIndex = 0;
    CString currentAvatarPath;  // shown first; may be empty
};

class CChangeHeadDlg : public PageHost<SHostDialog> {
public:
    static const PageSpec kSpec;
    // The side of the page's picture basis.
    static constexpr double kPageBasis = 420.0;
    enum Timer : UINT_PTR { kConfirmTimer = 1512, kCancelTimer = 1513, kChooserTimer = 1237 };

    CChangeHeadDlg(AvatarRequest& request, int scale);
    ~CChangeHeadDlg() override;

    // Runs the dialog over `owner`: kConfirmed or kCancelled.
    INT_PTR Run(HWND owner);

    // The frame of the page (on the basis) in a picture of width x height: scaled by max(w, h) / 420,
    // truncated, and kept inside the picture.
    static RECT FrameInPicture(int x, int y, int width, int height, int pictureWidth, int pictureHeight);
    const CString& SelectedFile() const { return m_selectedFile; }
    // The dialog shown, or null (tests play the user with it).
    static CChangeHeadDlg* Shown();

protected:
    void OnCloseRequest() override { EndDialog(kCancelled); }
    void RaiseEvent(int, void*) override {}
    void OnInitWindow() override;

private:
    void BuildEvents();
    void ChooseFile();
    // The picture's size; false when the picture layer cannot read it.
    static bool PictureSize(const CString& path, int& width, int& height);
    CString ShownCopy(const CString& path);
    void OnSelected(const PageArgs& args);
    SStringW Tr(const char16_t* key) const;

    AvatarRequest& m_request;
    int m_dialogScale;
    CString m_selectedFile;
    std::vector<CString> m_copies;
};

}  // namespace SOUI
