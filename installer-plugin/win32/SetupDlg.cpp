/*
 * Builds the setup window's child controls from a table of specs, shows and hides them by page and
 * view, and hands clicks to the page logic by control name. Create comes first: it makes fonts,
 * window and controls, then initialises the pages. RunLoop shows the window and pumps messages
 * until EndLoop posts a quit. The page logic works back on the window through the ISetupWindow
 * methods, which look controls up in m_items. The background, title and picture are drawn
 * off-screen in Paint, buttons and arrow in DrawItem. EndInstaller leaves the actual ending to the
 * installer's main window.
 */
#include "installer-plugin/win32/SetupDlg.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "installer-plugin/PluginText.h"
#include "installer-plugin/win32/SystemHelpers.h"

namespace instrel {

namespace {

constexpr wchar_t kWindowClass[] = L"InstrelSetupDlg";
constexpr COLORREF kBlue = RGB(45, 140, 240);
constexpr COLORREF kDarkBlue = RGB(30, 112, 205);
constexpr COLORREF kStroke = RGB(200, 208, 220);
constexpr COLORREF kText = RGB(51, 51, 51);
constexpr COLORREF kGrey = RGB(110, 118, 130);
constexpr COLORREF kRed = RGB(226, 58, 58);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The cast relies on wchar_t being 16 bits, which PluginApi.h asserts. The pointer is valid only
// while the string lives unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A face with Chinese glyphs: the usual ones first, else the first the system lists for GB2312.
int CALLBACK FirstFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
    // Returning 1 asks for the next face; returning 0 ends the enumeration with the name copied.
    // The target must hold LF_FACESIZE characters, as ChineseFace's buffer does.
    if (font->lfFaceName[0] == L'@') return 1;  // vertical variants
    std::wcscpy(reinterpret_cast<wchar_t*>(found), font->lfFaceName);
    return 0;
}
// Being called at all means that a face of the wanted name exists, so the first call settles it
// and stops the enumeration.
int CALLBACK AnyFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}
std::wstring ChineseFace() {
    const HDC dc = GetDC(nullptr);
    std::wstring face;
    for (const wchar_t* name : {L"Microsoft YaHei", L"Noto Sans CJK SC", L"WenQuanYi Micro Hei", L"SimSun"}) {
        LOGFONTW want = {};
        want.lfCharSet = DEFAULT_CHARSET;
        // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, so the name
        // stays terminated.
        std::wcsncpy(want.lfFaceName, name, LF_FACESIZE - 1);
        bool found = false;
        EnumFontFamiliesExW(dc, &want, AnyFace, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            face = name;
            break;
        }
    }
    // None of the named faces is installed. An empty face name with a charset lists the faces that
    // support it; if there are none, first stays empty and the system's dialog face is used.
    if (face.empty()) {
        wchar_t first[LF_FACESIZE] = L"";
        LOGFONTW want = {};
        want.lfCharSet = GB2312_CHARSET;
        EnumFontFamiliesExW(dc, &want, FirstFace, reinterpret_cast<LPARAM>(first), 0);
        face = first[0] ? first : L"MS Shell Dlg 2";
    }
    ReleaseDC(nullptr, dc);
    return face;
}

// The negative height asks for the character height without internal leading, so 14 means 14-pixel
// letters, not 14-pixel lines. The caller owns the font.
HFONT MakeFont(const std::wstring& face, int pixels, int weight) {
    return CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face.c_str());
}

// RoundRect takes the size of the corner ellipse, so a radius of 8 rounds each corner by 4 pixels.
// The old brush and pen go back in before the deletes, as GDI objects must not be deleted while
// selected.
void FillRound(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF edge) {
    const HBRUSH brush = CreateSolidBrush(fill);
    const HPEN pen = CreatePen(PS_SOLID, 1, edge);
    const HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

void FillSolid(HDC dc, const RECT& r, COLORREF colour) {
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Weighted average per channel: bWeight 0 gives a, bWeight equal to `of` gives b. Between 236 and
// 176 with weight 1 of 4 it is (236 * 3 + 176) / 4 = 221. `of` must not be 0.
COLORREF Mix(COLORREF a, COLORREF b, int bWeight, int of) {
    const auto part = [&](int x, int y) { return (x * (of - bWeight) + y * bWeight) / of; };
    return RGB(part(GetRValue(a), GetRValue(b)), part(GetGValue(a), GetGValue(b)), part(GetBValue(a), GetBValue(b)));
}

}  // namespace

// m_disk is declared before m_pages and is therefore already constructed when passed on. There is
// no window until Create.
CSetupDlg::CSetupDlg(HWND mainWindow, ExtraParameters* extra)
    : m_mainWindow(mainWindow), m_extra(extra), m_pages(*this, m_disk) {}

// The window goes first, so that no control still uses the fonts and the brush when they are
// deleted. Messages sent during DestroyWindow still reach this object, whose members are alive
// until the body ends.
CSetupDlg::~CSetupDlg() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(m_font), static_cast<HGDIOBJ>(m_boldFont), static_cast<HGDIOBJ>(m_largeFont),
                      static_cast<HGDIOBJ>(m_white), static_cast<HGDIOBJ>(m_headPicture)})
        if (o) DeleteObject(o);
    for (HICON icon : m_icons)
        if (icon) DestroyIcon(icon);
}

bool CSetupDlg::Create(HWND owner, HINSTANCE module) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when the class is already there

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    m_shadow.SetAttribute(u"rcRound", kFrameRound);
    // Brush and fonts come before the controls: CreateControls hands the fonts out, and
    // WM_CTLCOLORSTATIC returns the brush.
    m_white = CreateSolidBrush(kWhite);
    CreateFonts();

    // The whole primary screen is the starting value, to centre on if the work area cannot be
    // read.
    RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - kDialogWidth) / 2;
    const int y = work.top + (work.bottom - work.top - kDialogHeight) / 2;
    // `this` reaches WindowProc through WM_NCCREATE. WS_CLIPCHILDREN keeps Paint's final copy from
    // covering the controls, and WS_EX_APPWINDOW gives the window a taskbar button although it has
    // an owner.
    m_hwnd = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kWindowClass, Wide(u"安装"),
                             WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, x, y, kDialogWidth,
                             kDialogHeight, owner, nullptr, module, this);
    if (!m_hwnd) return false;
    CreateControls(module);
    UpdateRegion();
    // The system sends WM_INITDIALOG only to real dialogs, so it is sent by hand, and only now,
    // when the page logic can find its controls.
    SendMessageW(m_hwnd, WM_INITDIALOG, 0, 0);
    return true;
}

void CSetupDlg::CreateFonts() {
    const std::wstring face = ChineseFace();
    m_font = MakeFont(face, 14, FW_NORMAL);
    m_boldFont = MakeFont(face, 15, FW_BOLD);
    m_largeFont = MakeFont(face, 18, FW_BOLD);
}

// Makes one Item per spec in table order. Views get an Item without a window, so that ViewShown
// can find their flag. m_items grows only here, so pointers returned by Find stay valid
// afterwards.
void CSetupDlg::CreateControls(HINSTANCE module) {
    for (const ControlSpec& spec : layout::kControls) {
        Item item{&spec, ControlId(spec), nullptr, spec.visible};
        DWORD style = WS_CHILD;
        const wchar_t* cls = L"STATIC";
        const DWORD align = spec.align == 'c' ? SS_CENTER : spec.align == 'r' ? SS_RIGHT : SS_LEFT;
        switch (spec.kind) {
            case ControlKind::View: break;
            case ControlKind::Label:
            case ControlKind::ErrorLabel: style |= align | SS_NOPREFIX | SS_CENTERIMAGE; break;
            // Without SS_NOTIFY a static control sends no click to its parent and the link would
            // be dead. SS_CENTERIMAGE centres the line vertically, and SS_NOPREFIX shows an
            // ampersand as it is.
            case ControlKind::Link: style |= align | SS_NOPREFIX | SS_NOTIFY | SS_CENTERIMAGE; break;
            case ControlKind::Button:
            case ControlKind::CloseButton:
                cls = L"BUTTON";
                style |= BS_OWNERDRAW | WS_TABSTOP;
                break;
            case ControlKind::Edit:
                cls = L"EDIT";
                style |= WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP;
                break;
            case ControlKind::CheckBox:
                cls = L"BUTTON";
                // An automatic check box toggles itself before it reports the click, so Checked
                // already gives the new state while the click is handled.
                style |= BS_AUTOCHECKBOX | WS_TABSTOP;
                break;
            case ControlKind::ProgressBar:
                cls = PROGRESS_CLASSW;
                style |= PBS_SMOOTH;
                break;
            case ControlKind::Arrow: style |= SS_OWNERDRAW; break;
        }
        if (spec.kind != ControlKind::View) {
            // For a child window the menu argument carries the control id, which comes back in
            // WM_COMMAND and WM_DRAWITEM and leads to the Item through FindById.
            item.hwnd = CreateWindowExW(0, cls, Wide(spec.text), style, spec.x, spec.y, spec.width, spec.height, m_hwnd,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), module, nullptr);
            const HFONT font = spec.kind == ControlKind::Label && spec.align == 'c' ? m_largeFont : m_font;
            SendMessageW(item.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (spec.kind == ControlKind::ProgressBar) {
                // This range is what lets SetBar pass a percentage straight through.
                SendMessageW(item.hwnd, PBM_SETRANGE32, 0, 100);
                SendMessageW(item.hwnd, PBM_SETBARCOLOR, 0, kBlue);
                SendMessageW(item.hwnd, PBM_SETBKCOLOR, 0, RGB(228, 233, 240));
            }
        }
        m_items.push_back(item);
    }
    ApplyVisibility();
}

LRESULT CALLBACK CSetupDlg::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Some messages, such as WM_GETMINMAXINFO, can come before WM_NCCREATE; they find no object
    // and get the default handling. m_hwnd is set here because handlers already use it before
    // CreateWindowExW returns.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<CSetupDlg*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CSetupDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->ProcessWindowMessage(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CSetupDlg::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            KillBrowserHostProcesses();
            m_pages.Init();
            return 0;
        case WM_COMMAND: {
            // a click: BN_CLICKED and STN_CLICKED are both 0
            if (HIWORD(wParam) != 0) break;
            // Enter and Escape can arrive here from IsDialogMessageW as IDOK and IDCANCEL; without
            // a control of that id they do nothing. Controls without a name are not reported
            // either.
            const Item* item = FindById(LOWORD(wParam));
            if (item && item->spec->name[0]) m_pages.OnCommand(item->spec->name);
            return 0;
        }
        case WM_CLOSE: {
            // as the close button, where it is offered
            const Item* close = Find(names::kClose);
            // The message does not go on to DefWindowProcW, which would destroy the window. While
            // the close button is hidden, Alt+F4 therefore does nothing.
            if (close && IsWindowVisible(close->hwnd)) m_pages.OnCommand(names::kClose);
            return 0;
        }
        // Claims the erasing as done: Paint covers the whole client area, and erasing first would
        // flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(); return 0;
        case WM_SIZE:
            UpdateRegion();
            InvalidateRect(m_hwnd, nullptr, FALSE);
            break;
        case WM_NCHITTEST: {
            // Screen coordinates are signed: on a monitor left of the primary one the low word
            // 0xFFF6 means -10, which the cast to short keeps. HTCAPTION lets the user drag the
            // window by its painted title bar.
            POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(m_hwnd, &p);
            return p.y < kTitleBarHeight ? HTCAPTION : HTCLIENT;
        }
        // Check boxes ask for their colours with this message too, not only statics. The returned
        // brush stays the dialog's, so it is made once and deleted in the destructor.
        case WM_CTLCOLORSTATIC: {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            const Item* item = nullptr;
            for (const Item& i : m_items)
                if (i.hwnd == reinterpret_cast<HWND>(lParam)) item = &i;
            COLORREF colour = kText;
            if (item && item->spec->kind == ControlKind::ErrorLabel)
                colour = kRed;
            else if (item && item->spec->kind == ControlKind::Link)
                colour = kBlue;
            else if (item && item->spec->kind == ControlKind::CheckBox)
                colour = kGrey;
            SetTextColor(dc, colour);
            SetBkColor(dc, kWhite);
            return reinterpret_cast<LRESULT>(m_white);
        }
        // A child's default handling offers the message to its parent first, with the child in
        // wParam. TRUE ends it there, so the child does not set its own cursor over the hand.
        case WM_SETCURSOR: {
            const Item* item = nullptr;
            for (const Item& i : m_items)
                if (i.hwnd == reinterpret_cast<HWND>(wParam)) item = &i;
            if (item && (item->spec->kind == ControlKind::Link || item->spec->kind == ControlKind::Button ||
                         item->spec->kind == ControlKind::CloseButton)) {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
        default: break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// The null window filter also serves the thread's other windows, the installer's included.
// IsDialogMessageW adds Tab movement, which a plain window lacks. WM_QUIT gives 0 and an error -1;
// both end the loop.
void CSetupDlg::RunLoop() {
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    m_looping = true;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(m_hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    m_looping = false;
}

void CSetupDlg::OnInstallerLeavesPage(bool quitting) {
    if (quitting) ShowWindow(m_hwnd, SW_HIDE);
    // only a loop of its own: the installer's loop runs on
    if (m_looping) EndLoop();
}

// WM_SETICON does not pass ownership to the window, so the handles are kept for the destructor to
// destroy.
void CSetupDlg::SetIcons(HICON big, HICON small) {
    m_icons[0] = big;
    m_icons[1] = small;
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

// Deletes the picture it replaces, so the caller must not use a handle after passing it in. A null
// picture brings the built-in mark back.
void CSetupDlg::SetHeadPicture(HBITMAP picture) {
    if (m_headPicture) DeleteObject(m_headPicture);
    m_headPicture = picture;
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

CSetupDlg::Item* CSetupDlg::Find(const std::u16string& name) {
    for (Item& item : m_items)
        if (name == item.spec->name) return &item;
    return nullptr;
}

const CSetupDlg::Item* CSetupDlg::Find(const std::u16string& name) const {
    // The other overload changes nothing, so casting const away lets both share one loop.
    return const_cast<CSetupDlg*>(this)->Find(name);
}

CSetupDlg::Item* CSetupDlg::FindById(int id) {
    for (Item& item : m_items)
        if (item.id == id) return &item;
    return nullptr;
}

// An empty view name, or one not in the table, counts as shown. Only the view's own flag is read,
// not that of a view around it.
bool CSetupDlg::ViewShown(const char16_t* view) const {
    if (!view[0]) return true;
    const Item* item = Find(view);
    return !item || item->shown;
}

// The one place that turns flags into visible windows, to be called after a change to shown or
// m_page. A control with a negative page appears on every page and follows its own flag alone; the
// others also need their page selected and their view shown. With m_page 0, a control of page 1
// stays hidden even when its flag is true.
void CSetupDlg::ApplyVisibility() {
    for (const Item& item : m_items) {
        if (!item.hwnd) continue;
        const int page = item.spec->page;
        const bool visible = item.shown && (page < 0 || page == m_page) && (page < 0 || ViewShown(item.spec->view));
        // Reads the control's own style bit. IsWindowVisible would also be false while the dialog
        // itself is hidden, so controls due for hiding before RunLoop would be skipped and turn up
        // later.
        const bool now = (GetWindowLongPtrW(item.hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
        if (visible != now) ShowWindow(item.hwnd, visible ? SW_SHOWNA : SW_HIDE);
    }
}

bool CSetupDlg::HasControl(const std::u16string& name) const {
    // kTabFace is accepted even without an entry in the table; methods that look up an Item then
    // do nothing for it.
    return name == names::kTabFace || Find(name) != nullptr;
}

void CSetupDlg::Show(const std::u16string& name, bool visible) {
    if (Item* item = Find(name)) {
        // The flag is kept for a control on another page and takes effect once SelectPage brings
        // that page up. For a view it changes the controls that name the view.
        item->shown = visible;
        ApplyVisibility();
    }
}

void CSetupDlg::SetText(const std::u16string& name, const std::u16string& text) {
    if (const Item* item = Find(name); item && item->hwnd) SetWindowTextW(item->hwnd, Wide(text));
}

std::u16string CSetupDlg::Text(const std::u16string& name) const {
    const Item* item = Find(name);
    if (!item || !item->hwnd) return {};
    const int length = GetWindowTextLengthW(item->hwnd);
    // Room for the terminator: a text of 3 characters needs a buffer of 4. The string is then cut
    // to the count really copied, since the reported length may be larger; a failure gives an
    // empty text.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int got = GetWindowTextW(item->hwnd, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

bool CSetupDlg::Checked(const std::u16string& name) const {
    const Item* item = Find(name);
    return item && item->hwnd && SendMessageW(item->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CSetupDlg::SetChecked(const std::u16string& name, bool checked) {
    if (const Item* item = Find(name); item && item->hwnd)
        SendMessageW(item->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CSetupDlg::SetBar(const std::u16string& name, int percent) {
    if (const Item* item = Find(name); item && item->hwnd) SendMessageW(item->hwnd, PBM_SETPOS, percent, 0);
}

void CSetupDlg::SetSkin(const std::u16string& name, const std::u16string& skin) {
    const Item* item = Find(name);
    if (!item || item->spec->kind != ControlKind::Arrow) return;
    // Every skin but kArrowOpen means closed. The state is a single flag, shared by all Arrow
    // controls.
    m_arrowOpen = skin == names::kArrowOpen;
    InvalidateRect(item->hwnd, nullptr, TRUE);
}

void CSetupDlg::SetTitle(const std::u16string& title) {
    SetWindowTextW(m_hwnd, Wide(title));
    // The title bar is painted by Paint from the window text, so changing the text alone would
    // leave the old title on screen.
    RECT bar = {0, 0, kDialogWidth, kTitleBarHeight};
    InvalidateRect(m_hwnd, &bar, FALSE);
}

// Pages share one window and differ only in which controls are visible; their texts, checks and
// shown flags survive a change of page.
void CSetupDlg::SelectPage(int page) {
    m_page = page;
    ApplyVisibility();
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

int CSetupDlg::Height() const {
    RECT r;
    GetWindowRect(m_hwnd, &r);
    return r.bottom - r.top;
}

void CSetupDlg::SetHeight(int height) {
    RECT r;
    GetWindowRect(m_hwnd, &r);
    // A changed size sends WM_SIZE, which refits the rounded region and repaints. The top edge
    // stays where it is, and SWP_SHOWWINDOW also brings up a hidden window.
    SetWindowPos(m_hwnd, nullptr, r.left, r.top, r.right - r.left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

bool CSetupDlg::AskYesNo(const std::u16string& caption, const std::u16string& text) {
    // Only Yes counts as consent; a message box that fails returns 0 and reads as No.
    return MessageBoxW(m_hwnd, Wide(text), Wide(caption), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

namespace {
int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM) {
    if (message == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, 0);
    return 0;
}
}  // namespace

std::optional<std::u16string> CSetupDlg::ChooseFolder(const std::u16string& title) {
    BROWSEINFOW info = {};
    info.hwndOwner = m_hwnd;
    info.lpszTitle = Wide(title);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    info.lpfn = BrowseCallback;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    // Cancelling gives no list. Otherwise the list belongs to this method and is freed before the
    // result is checked, so both outcomes release it. A choice without a file-system path also
    // ends as nullopt.
    if (!list) return std::nullopt;
    wchar_t path[MAX_PATH] = L"";
    const bool got = SHGetPathFromIDListW(list, path) != FALSE;
    CoTaskMemFree(list);
    if (!got) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(path));
}

// Posted, so the caller's code runs on and messages queued before it are handled first. Whichever
// loop pumps the thread receives the quit, hence the m_looping check in OnInstallerLeavesPage.
void CSetupDlg::EndLoop() { PostMessageW(m_hwnd, WM_QUIT, 0, 0); }

void CSetupDlg::ExecuteCodeSegment(int position) {
    if (m_extra && m_extra->ExecuteCodeSegment) m_extra->ExecuteCodeSegment(position, m_mainWindow);
}

// The installer ends the way it ends by itself, never from in here: it runs the script's end callbacks and
// removes its temporary folder, this plug-in with it.
void CSetupDlg::EndInstaller(const std::u16string& program, int exitCode) {
    // Started before the cases part, so the program runs on the silent and cancelled paths too.
    if (!program.empty()) RunAsDesktopUser(Wide(program));
    ExecFlags* flags = m_extra ? m_extra->execFlags : nullptr;
    if (!m_mainWindow || !IsWindow(m_mainWindow)) {
        // a silent run, without a window of the installer's: the script hears it as an error and quits
        if (flags) {
            flags->execError = 1;
            flags->errlvl = exitCode;
        }
        return;
    }
    if (exitCode == SetupPages::kFinished) {
        ShowWindow(m_hwnd, SW_HIDE);
        // past its last page: at once when its work is done, else as soon as it is
        if (flags) flags->autoclose = 1;
        // IDOK acts as the installer's Next button. Posting lets this call return to the page
        // logic before the installer moves on.
        PostMessageW(m_mainWindow, WM_COMMAND, IDOK, 0);
        return;
    }
    // its own cancel: the script's .onUserAbort may keep it going; else it leaves the page, which ends
    // ShowPage's loop (OnInstallerLeavesPage), and then quits with its cancelled status
    PostMessageW(m_mainWindow, WM_COMMAND, IDCANCEL, 0);
}

// The region's right and bottom edges are exclusive, hence the + 1: a window 600 wide passes 601.
// The 14 is the corner ellipse's diameter, so corners are rounded by 7 pixels. The system owns the
// region after SetWindowRgn, so it is not deleted here.
void CSetupDlg::UpdateRegion() {
    RECT r;
    GetWindowRect(m_hwnd, &r);
    // the window's corners follow the frame's
    SetWindowRgn(m_hwnd, CreateRoundRectRgn(0, 0, r.right - r.left + 1, r.bottom - r.top + 1, 14, 14), TRUE);
}

// Composes everything in a 32-bit bitmap and copies it to the screen in one step. The order
// matters: frame, then the shadow's work on the raw pixels, then title and picture on top. The
// bitmap is top-down, so row 0 is the top one, with width * 4 bytes to a row.
void CSetupDlg::Paint() {
    PAINTSTRUCT ps;
    const HDC screen = BeginPaint(m_hwnd, &ps);
    RECT client;
    GetClientRect(m_hwnd, &client);
    const int width = client.right, height = client.bottom;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HBITMAP canvas = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC dc = CreateCompatibleDC(screen);
    const HGDIOBJ old = SelectObject(dc, canvas);
    DrawFrame(dc, client);
    // GDI may still hold drawing calls in a batch; they must land in the bitmap before its bytes
    // are used directly.
    GdiFlush();
    BgraBitmap bitmap{static_cast<std::uint8_t*>(bits), width, height, width * 4};
    const std::string trace = m_shadow.OnEraseBkgnd(bitmap, {0, 0, width, height});
    if (!trace.empty()) OutputDebugStringA((trace + "\n").c_str());

    // The title, and the header picture: the installer's own when it has one.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kWhite);
    const HGDIOBJ oldFont = SelectObject(dc, m_boldFont);
    // A longer title is cut to 63 characters.
    wchar_t title[64] = L"";
    GetWindowTextW(m_hwnd, title, 64);
    RECT titleRect = {20, 6, width - 60, kTitleBarHeight};
    DrawTextW(dc, title, -1, &titleRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    const RECT head = {(width - kHeadPictureSize) / 2, kHeadPictureTop, (width + kHeadPictureSize) / 2,
                       kHeadPictureTop + kHeadPictureSize};
    if (m_headPicture) {
        const HDC pictureDc = CreateCompatibleDC(dc);
        const HGDIOBJ oldPicture = SelectObject(pictureDc, m_headPicture);
        BITMAP b;
        GetObjectW(m_headPicture, sizeof b, &b);
        SetStretchBltMode(dc, HALFTONE);
        // The picture is stretched to a square whatever its proportions; HALFTONE averages pixels
        // instead of dropping them.
        StretchBlt(dc, head.left, head.top, kHeadPictureSize, kHeadPictureSize, pictureDc, 0, 0, b.bmWidth, b.bmHeight,
                   SRCCOPY);
        SelectObject(pictureDc, oldPicture);
        DeleteDC(pictureDc);
    } else {
        // the built-in picture: the client's mark, a white K on a blue rounded square
        const RECT square = {head.left + 8, head.top + 8, head.right - 8, head.bottom - 8};
        FillRound(dc, square, 18, kBlue, kBlue);
        const HFONT mark = MakeFont(L"Arial", 44, FW_BOLD);
        SelectObject(dc, mark);
        RECT text = square;
        // The white colour and transparent background set for the title still apply here.
        DrawTextW(dc, L"K", 1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, m_boldFont);
        DeleteObject(mark);
    }
    SelectObject(dc, oldFont);
    BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // The canvas is taken out of the device context before either is deleted, and only after the
    // copy above has read it.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
    EndPaint(m_hwnd, &ps);
}

void CSetupDlg::DrawFrame(HDC dc, const RECT& client) {
    // A soft edge around the frame ("rcRound"), darker towards it, then the frame: the blue title bar
    // over the white page, inside a thin stroke.
    const Rect round = m_shadow.Round();
    // At least one ring is drawn even without a left margin, so the canvas is always filled once.
    // The ring count follows the left margin alone.
    const int edge = round.left > 0 ? round.left : 1;
    for (int i = 0; i < edge; ++i) {
        RECT ring = {client.left + i, client.top + i, client.right - i, client.bottom - i};
        // Each fill is a pixel smaller on every side and leaves one ring of the fill before. With
        // 4 rings the red part goes from 221 outside to 176 inside.
        FillSolid(dc, ring, Mix(RGB(236, 239, 244), RGB(176, 184, 196), i + 1, edge));
    }
    const RECT frame = {client.left + round.left, client.top + round.top, client.right - round.right,
                        client.bottom - round.bottom};
    // The page is filled one pixel inside this rectangle, and what remains of it is the stroke.
    FillSolid(dc, frame, kStroke);
    const RECT page = {frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
    FillSolid(dc, page, kWhite);
    // The bar ends at kTitleBarHeight counted from the window's top, not the frame's, which
    // matches the drag area in WM_NCHITTEST.
    const RECT bar = {page.left, page.top, page.right, kTitleBarHeight};
    FillSolid(dc, bar, kBlue);
}

// Owner-drawn controls have no background of their own, so each case first fills its whole
// rectangle in the colour behind it.
void CSetupDlg::DrawItem(const DRAWITEMSTRUCT& di) {
    const Item* item = FindById(static_cast<int>(di.CtlID));
    if (!item) return;
    const HDC dc = di.hDC;
    const RECT r = di.rcItem;
    const bool pressed = (di.itemState & ODS_SELECTED) != 0;
    const bool focus = (di.itemState & ODS_FOCUS) != 0;
    switch (item->spec->kind) {
        case ControlKind::CloseButton: {
            FillSolid(dc, r, pressed ? kDarkBlue : kBlue);
            const HPEN pen = CreatePen(PS_SOLID, 2, kWhite);
            const HGDIOBJ old = SelectObject(dc, pen);
            const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2 + 1;
            MoveToEx(dc, cx - 6, cy - 6, nullptr);
            LineTo(dc, cx + 6, cy + 6);
            MoveToEx(dc, cx + 6, cy - 6, nullptr);
            LineTo(dc, cx - 6, cy + 6);
            SelectObject(dc, old);
            DeleteObject(pen);
            break;
        }
        case ControlKind::Button: {
            // the page's main action is blue; the small browse button is outlined
            FillSolid(dc, r, kWhite);
            // Height alone decides the look: 33 pixels or more make a main button, 32 or less an
            // outlined one.
            const bool main = r.bottom - r.top > 32;
            RECT shape = r;
            if (main)
                FillRound(dc, shape, 8, pressed ? kDarkBlue : kBlue, pressed ? kDarkBlue : kBlue);
            else
                FillRound(dc, shape, 6, pressed ? RGB(232, 240, 252) : kWhite, focus ? kBlue : kStroke);
            wchar_t text[64] = L"";
            GetWindowTextW(di.hwndItem, text, 64);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, main ? kWhite : kText);
            const HGDIOBJ old = SelectObject(dc, main ? m_largeFont : m_font);
            DrawTextW(dc, text, -1, &shape, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(dc, old);
            break;
        }
        case ControlKind::Arrow: {
            FillSolid(dc, r, kWhite);
            const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
            const int d = m_arrowOpen ? -1 : 1;
            // y grows downwards. Around (10, 10) the closed arrow has its base at y 8 and its tip
            // at 13, pointing down; open, d = -1 mirrors it to base 12 and tip 7, pointing up.
            POINT points[3] = {{cx - 5, cy - 2 * d}, {cx + 5, cy - 2 * d}, {cx, cy + 3 * d}};
            const HBRUSH brush = CreateSolidBrush(kBlue);
            const HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
            const HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
            Polygon(dc, points, 3);
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(brush);
            DeleteObject(pen);
            break;
        }
        default: break;
    }
}

}  // namespace instrel
