/*
 * Runs the modal dialog in which the user picks a picture and frames the part that becomes the
 * avatar. Run opens the window; when the page reports that it has loaded, it is given the current
 * avatar, and ChooseFile replaces that with a picked file. OnSelected turns the page's frame into
 * picture pixels, fills the caller's AvatarRequest and only then ends the dialog. m_selectedFile
 * ties these steps together: it names the file itself, while the page may be shown a temporary
 * copy of it. Steps that open or end a dialog go through Defer, so that the page's event returns
 * first.
 */
#include "View/InfoView/ChangeHeadDlg.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "UI/UIApplication.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "View/UICommon/UIHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/JsString.h"
#include "platform/soui/FileDialog.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace SOUI {
namespace {

constexpr const char* kAvatarTag = "ChangeHeadDlg";
constexpr const char16_t* kAvatarCtx = u"AvatarSettingViewCtx";
// Set while Run is executing; the destructor clears it too, but only when it still points to the
// object being destroyed.
CChangeHeadDlg* g_shown = nullptr;

// An empty text is a failure and leaves out untouched. Larger numbers are clamped instead of
// wrapping in the cast: "3000000000" gives 2147483647.
bool ReadInt(const SStringW& text, int& out) {
    if (text.IsEmpty()) return false;
    out = static_cast<int>(std::clamp<std::int64_t>(StringHelper::CStringToInt64(text), INT_MIN, INT_MAX));
    return true;
}

}  // namespace

const PageSpec CChangeHeadDlg::kSpec{u"LAYOUT:AvatarSettingWindowLayout", u"headLogoSet", u"headlogoset"};

CChangeHeadDlg::CChangeHeadDlg(AvatarRequest& request, int scale)
    : PageHost<SHostDialog>(kSpec), m_request(request), m_dialogScale(scale) {
    BuildEvents();
}

CChangeHeadDlg::~CChangeHeadDlg() {
    if (g_shown == this) g_shown = nullptr;
    // m_copies lists only files that ShownCopy created, so the user's own pictures are not deleted
    // here.
    for (const CString& copy : m_copies) DeleteFileW(copy);
}

CChangeHeadDlg* CChangeHeadDlg::Shown() { return g_shown; }

SStringW CChangeHeadDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kAvatarCtx); }

INT_PTR CChangeHeadDlg::Run(HWND owner) {
    g_shown = this;
    const INT_PTR result = Open(m_request.languageIndex, m_dialogScale, owner);
    g_shown = nullptr;
    // Every result other than kConfirmed becomes kCancelled, so the caller has just two outcomes
    // to handle and reads the request's frame only after the first.
    return result == kConfirmed ? kConfirmed : kCancelled;
}

void CChangeHeadDlg::OnInitWindow() {
    ThemeMessageHandler(this).SetTheme(ThemeValue(), m_request.themeValue);
}

void CChangeHeadDlg::BuildEvents() {
    Events()
        .On(u"OnUploadHeadLogo", {}, [this](const PageArgs&) { Defer(kChooserTimer, [this] { ChooseFile(); }); })
        .On(u"OnPageLoaded", {}, [this](const PageArgs&) {
            // The current avatar counts as the selected file from the start, so the user can frame
            // it anew without opening the file chooser. When there is none, the path stays empty
            // and OnSelected ignores a frame until a file is picked.
            m_selectedFile = m_request.currentAvatarPath;
            RunScript(JsString::Call(u"InitHeadLogo", {FilePathToUrl(m_selectedFile)}));
        })
        .On(u"OnImgSelected", {1, 2, 3, 4, 5}, [this](const PageArgs& args) { OnSelected(args); })
        .On(u"OnBtnCancel", {}, [this](const PageArgs&) { Defer(kCancelTimer, [this] { EndDialog(kCancelled); }); });
}

// A picture that fails to load ends with a width of 0, so testing both sides for more than 0
// covers load failures and empty pictures alike. The Image is local and is gone, with its hold on
// the file, when the method returns.
bool CChangeHeadDlg::PictureSize(const CString& path, int& width, int& height) {
    Gdiplus::Image picture(path);
    width = picture.GetLastStatus() == Gdiplus::Ok ? static_cast<int>(picture.GetWidth()) : 0;
    height = picture.GetLastStatus() == Gdiplus::Ok ? static_cast<int>(picture.GetHeight()) : 0;
    return width > 0 && height > 0;
}

CString CChangeHeadDlg::ShownCopy(const CString& path) {
    // the page reads pictures of the client's own folders only: it shows a copy in the user's temporary
    // picture folder, removed with the dialog
    const CString folder = CurrentUserOrEmpty().userFolder;
    const CString name = UIHelper::NewGuidName();
    // Without a user folder or a new name no copy can be made, and the original path is returned.
    if (folder.IsEmpty() || name.IsEmpty()) return path;
    const CString copies = folder + UserFolders::kImageTemp;
    SHCreateDirectoryExW(nullptr, copies, nullptr);
    const int dot = path.ReverseFind(u'.');
    const CString copy = copies + u"avatar-" + name + (dot > path.ReverseFind(u'/') ? path.Mid(dot) : CString());
    // TRUE makes the copy fail rather than overwrite an existing file. The result of creating the
    // folder isn't checked above, because a missing folder shows up here as a failed copy, which
    // again falls back to the original path.
    if (!CopyFileW(path, copy, TRUE)) return path;
    m_copies.push_back(copy);
    return copy;
}

void CChangeHeadDlg::ChooseFile() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::OpenFile;
    request.owner = this;
    request.filters = ParseFilterText(UIApplication::TranslateOrKey(u"image", u"ThemeSettingViewCtx") +
                                      u" (*.jpg;*.jpeg;*.png;*.bmp)|*.jpg;*.jpeg;*.png;*.bmp||");
    std::vector<SStringW> chosen;
    if (!FileDialogs().RunMultiple(request, chosen)) return;
    // Files are taken in the order given, so the last readable one stays selected. An unreadable
    // one is skipped with a tip and leaves the earlier selection in force.
    for (const SStringW& path : chosen) {
        int width = 0, height = 0;
        if (!PictureSize(path, width, height)) {
            KLOG_WARN(kAvatarTag, u"picture not readable: %s", path);
            RunScript(JsString::Call(u"ShowTips", {Tr(u"imageUnreadable")}));
            continue;
        }
        // The original path is kept, not the copy, because the copy is deleted with the dialog
        // while chosenPath must outlive it.
        m_selectedFile = path;
        const CString url = FilePathToUrl(ShownCopy(path));
        if (!url.IsEmpty()) RunScript(JsString::Call(u"InitHeadLogoImage", {url}));
    }
}

RECT CChangeHeadDlg::FrameInPicture(int x, int y, int width, int height, int pictureWidth, int pictureHeight) {
    // A 1680 x 840 picture gives 1680 / 420 = 4, so a frame at (50, 25) of 100 x 100 becomes left
    // 200, top 100, right 600, bottom 500. The basis is a double, which keeps the fraction for
    // pictures whose larger side isn't a multiple of 420.
    const double factor = std::max(pictureWidth, pictureHeight) / kPageBasis;
    auto scaled = [factor](int v) { return static_cast<int>(v * factor); };
    RECT frame;
    frame.left = std::clamp(scaled(x), 0, pictureWidth);
    frame.top = std::clamp(scaled(y), 0, pictureHeight);
    // The size is limited to the room left beside the corner, so the corner has to be clamped
    // first. In the 1680 wide picture, x 400 and width 100 scale to 1600 and 400, and the width is
    // cut to 80.
    frame.right = frame.left + std::clamp(scaled(width), 0, pictureWidth - frame.left);
    frame.bottom = frame.top + std::clamp(scaled(height), 0, pictureHeight - frame.top);
    return frame;
}

void CChangeHeadDlg::OnSelected(const PageArgs& args) {
    int x = 0, y = 0, width = 0, height = 0;
    // The frame is read from arguments 2 to 5. If one of them is empty, or no file is selected,
    // the event is dropped and the dialog stays open.
    if (!ReadInt(PageEvents::Arg(args, 2), x) || !ReadInt(PageEvents::Arg(args, 3), y) ||
        !ReadInt(PageEvents::Arg(args, 4), width) || !ReadInt(PageEvents::Arg(args, 5), height) || m_selectedFile.IsEmpty())
        return;
    int pictureWidth = 0, pictureHeight = 0;
    // a picture that cannot be read gives no avatar: the user is told and may choose another
    if (!PictureSize(m_selectedFile, pictureWidth, pictureHeight)) {
        KLOG_WARN(kAvatarTag, u"picture not readable: %s", m_selectedFile);
        RunScript(JsString::Call(u"ShowTips", {Tr(u"imageUnreadable")}));
        return;
    }
    // The size was read from the file again just above, so the frame is fitted to the picture as
    // it is now and not as it was when it was chosen.
    const RECT frame = FrameInPicture(x, y, width, height, pictureWidth, pictureHeight);
    m_request.chosenPath = m_selectedFile;
    m_request.x = frame.left;
    m_request.y = frame.top;
    m_request.width = frame.right - frame.left;
    m_request.height = frame.bottom - frame.top;
    Defer(kConfirmTimer, [this] { EndDialog(kConfirmed); });
}

}  // namespace SOUI
