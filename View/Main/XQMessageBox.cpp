/*
 * Shows a modal message box assembled at run time from layouts: a frame, a row of buttons and a
 * text area. The Show functions fill a box on the stack and block in DoModal; WM_INITDIALOG then
 * inserts the buttons, inserts and measures the text, sizes the box, scales it and places it.
 * Clicking an image button stores that button's name as the result and ends the run. Two file-wide
 * registries, one of opened boxes and one of their places, let a new box avoid covering another
 * exactly; the destructor removes a box from both.
 */
#include "View/Main/XQMessageBox.h"

#include <algorithm>
#include <cstdlib>

#include "View/Main/DialogSupport.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/Controls.h"

namespace SOUI {
namespace {

constexpr const char* kMessageBoxTag = "XQMessageBox";
constexpr int kFanStep = 20;
constexpr int kFanMoves = 10;

// Holds the corner each box was given by Place. It is not updated when the user drags a box, so
// later boxes avoid the original spot.
std::map<const XQMessageBox*, POINT>& Positions() {
    static std::map<const XQMessageBox*, POINT> positions;
    return positions;
}

std::vector<XQMessageBox*>& Opened() {
    static std::vector<XQMessageBox*> opened;
    return opened;
}

// Standard sets and the captions each button shows.
const char16_t* const kStandardSets[] = {u"Yes", u"No", u"YesNo", u"Ok", u"Cancel", u"OkCancel"};

}  // namespace

XQMessageBox::XQMessageBox() : SHostDialog(u"LAYOUT:MessageBoxLayout") { ReadLayoutMetrics(); }

XQMessageBox::~XQMessageBox() {
    Positions().erase(this);
    std::erase(Opened(), this);
}

// A box enters the list when its dialog initialises and leaves it on destruction, so one whose
// modal run has ended still counts until it is destroyed.
XQMessageBox* XQMessageBox::Newest() { return Opened().empty() ? nullptr : Opened().back(); }

// Reads the frame's padding and minimum size straight from the layout's root node, for the size
// calculation in BuildTextAndSize. If the layout cannot be loaded, both members keep the values
// they had.
void XQMessageBox::ReadLayoutMetrics() {
    pugi::xml_document doc;
    if (!LoadLayout(u"LAYOUT:MessageBoxLayout", doc)) return;
    pugi::xml_node soui = doc.child("SOUI");
    StringHelper::ScanCommaInts(StringHelper::Utf8ToCString(soui.attribute("framePadding").value()), m_FramePadding, 4);
    StringHelper::ScanCommaInts(StringHelper::Utf8ToCString(soui.attribute("minSize").value()), m_MinSize, 2);
}

bool XQMessageBox::IsStandardButtons(const SStringW& buttons) {
    // The whole name must match. Any other non-empty name is taken by BuildButtons as the name of
    // a button layout of its own.
    return std::any_of(std::begin(kStandardSets), std::end(kStandardSets),
                       [&](const char16_t* s) { return buttons == s; });
}

std::vector<POINT> XQMessageBox::OpenBoxPositions() {
    std::vector<POINT> out;
    for (const auto& [box, pt] : Positions()) out.push_back(pt);
    return out;
}

SStringW XQMessageBox::Show(HWND parent, int scale, const SStringW& text, const SStringW& buttons,
                            const SStringW& title) {
    return ShowWithCheck(parent, scale, text, buttons, SStringW(), SStringW(), title);
}

// Show is this with both captions empty, which keeps the buttons' own.
SStringW XQMessageBox::ShowWithCheck(HWND parent, int scale, const SStringW& text, const SStringW& buttons,
                                     const SStringW& negativeText, const SStringW& positiveText,
                                     const SStringW& title) {
    XQMessageBox box;
    box.m_Scale = scale;
    box.m_Title = title;
    box.m_Buttons = buttons;
    box.m_Text = text;
    box.m_UseButtonTexts = true;
    box.m_NegativeText = negativeText;
    box.m_PositiveText = positiveText;
    box.DoModal(parent);
    KLOG_INFO(kMessageBoxTag, u"messagebox result:%s, dontPrompt:%d", box.m_Result, box.m_DontPrompt ? 1 : 0);
    return box.m_Result;
}

bool XQMessageBox::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_INITDIALOG) {
        OnInitDialog();
        result = 0;
        return true;
    }
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    // With closing disabled, the box must be answered by a button. That takes three measures:
    // WM_CLOSE is swallowed here, Escape in OnUnhandledKey, and OnInitDialog disables the close
    // button.
    if (msg == WM_CLOSE && !m_CloseEnabled) {
        result = 0;
        return true;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool XQMessageBox::OnUnhandledKey(UINT vk, UINT flags) {
    if (vk == VK_ESCAPE && !m_CloseEnabled) return true;
    return SHostDialog::OnUnhandledKey(vk, flags);
}

void XQMessageBox::OnInitDialog() {
    Opened().push_back(this);
    SetProgramIcons(*this);
    if (auto* title = FindChildByName(u"LblTitle"); title && !m_Title.IsEmpty()) title->SetWindowText(m_Title);
    // The order matters. The buttons go in first because the text step measures the room below the
    // text area; child texts and subscriptions follow because they may name controls that exist
    // only once both layouts are inserted; Place comes last, as it works from the final rectangle.
    BuildButtons();
    BuildTextAndSize();
    for (const auto& [name, text] : m_ChildTexts)
        if (SWindow* child = FindChildByName(name)) child->SetWindowText(text);
    for (Subscription& s : m_Subscriptions)
        if (SWindow* child = FindChildByName(s.child)) child->SubscribeEvent(s.eventId, std::move(s.handler));
    // The handlers were moved out in the loop, so the entries left behind are of no further use.
    m_Subscriptions.clear();
    if (SWindow* close = FindChildByName(u"BtnSysClose")) close->EnableWindow(m_CloseEnabled);
    ApplyScale(*this, m_Scale);
    Place();
}

void XQMessageBox::BuildButtons() {
    SWindow* container = FindChildByName(u"WndButtonsContainer");
    if (!container) return;
    pugi::xml_document doc;
    // The six standard sets share one layout holding all the buttons; the loop below picks the
    // ones to show.
    const SStringW layout = IsStandardButtons(m_Buttons) ? SStringW(u"MessageBoxDefButtons") : m_Buttons;
    if (m_Buttons.IsEmpty() || !LoadLayout(u"LAYOUT:" + layout, doc)) return;
    pugi::xml_node first = doc.child("SOUI").first_child();
    if (!first) return;
    SWindow* row = container->InsertChild(std::make_unique<SWindow>());
    row->InitFromXml(first);
    // Yes, No, Ok, Cancel: each shown when its name is part of the set's name
    for (const char16_t* name : {u"Yes", u"No", u"Ok", u"Cancel"}) {
        SWindow* button = row->FindChildByName(name);
        // A substring test: "YesNo" shows Yes and No, "OkCancel" shows Ok and Cancel. It also runs
        // for custom layouts, whose own name then decides which of these four buttons are switched
        // on.
        if (!button || m_Buttons.Find(name) < 0) continue;
        const bool positive = SStringW(name) == u"Yes" || SStringW(name) == u"Ok";
        const SStringW& caption = positive ? m_PositiveText : m_NegativeText;
        if (m_UseButtonTexts && !caption.IsEmpty()) button->SetWindowText(caption);
        button->SetAttribute(u"display", u"1");
        button->SetVisible(true);
    }
    if (SWindow* check = row->FindChildByName(u"ChkDontPrompt"); check && m_ShowDontPrompt) check->SetVisible(true);
    container->RequestRelayout();
}

void XQMessageBox::BuildTextAndSize() {
    SWindow* container = FindChildByName(u"WndTextContainer");
    if (!container) return;
    pugi::xml_document doc;
    const SStringW layout = m_TextLayout.IsEmpty() ? SStringW(u"MessageBoxDefText") : m_TextLayout;
    if (!LoadLayout(u"LAYOUT:" + layout, doc)) return;
    pugi::xml_node first = doc.child("SOUI").first_child();
    if (!first) return;
    SWindow* content = container->InsertChild(std::make_unique<SWindow>());
    content->InitFromXml(first);
    SWindow* text = FindChildByName(u"WndText");
    if (text) text->SetWindowText(m_Text);
    UpdateLayout();
    const RECT client = container->GetClientRect();
    SIZE desired;
    SLength maxWidth;
    if (text && ParseLength(text->GetAttribute(u"maxWidth"), maxWidth)) {
        // the default text wraps at its maximum width and takes the size its lines need
        const int limit = maxWidth.ToPixels(text->GetScale());
        const SIZE want = text->GetDesiredSize(limit, -1);
        desired.cx = std::min<LONG>(want.cx, limit);
        desired.cy = want.cy;
        // in scale-free units, so that the box's scale takes the text along
        const int scale = std::max(text->GetScale(), 1);
        // Rounds up, so that converting back to pixels never yields less than was measured, which
        // could wrap a line again. At scale 150, 200 pixels become (20000 + 149) / 150 = 134
        // units, or 201 pixels; rounding down would give 133 units and 199.5 pixels.
        text->SetAttribute(u"width", FormatW(u"%ddp", (desired.cx * 100 + scale - 1) / scale));
        text->SetAttribute(u"height", FormatW(u"%ddp", (desired.cy * 100 + scale - 1) / scale));
    } else {
        desired = content->GetDesiredSize(RectWidth(client), RectHeight(client));
    }
    // Laid out again so that the positions read next reflect the size just set on the text.
    UpdateLayout();
    const RECT inBox = content->GetWindowRect();
    // the rows below the text area (the buttons) keep their room
    const RECT root = GetRoot()->GetWindowRect();
    const int below = root.bottom - container->GetWindowRect().bottom;
    // The content's offset from the left, its width and the padding add up, with the layout's
    // minimum as the floor. With an offset of 30, a width of 400, padding of 20 and a minimum of
    // 300 the box is 450 wide; content 100 wide would give 150 and so 300.
    const int width = std::max<int>(m_MinSize[0], m_FramePadding[2] + desired.cx + inBox.left);
    const int height = std::max<int>(m_MinSize[1], m_FramePadding[3] + desired.cy + inBox.top + below);
    const RECT rc = GetWindowRect();
    MoveWindow(rc.left, rc.top, width, height);
    CenterWindow(GetParent(m_hWnd));
}

void XQMessageBox::Place() {
    RECT rc = GetWindowRect();
    POINT pt{rc.left, rc.top};
    // Only an identical corner counts as taken; boxes that merely overlap are accepted.
    auto taken = [&](POINT p) {
        for (const auto& [box, at] : Positions())
            if (box != this && at.x == p.x && at.y == p.y) return true;
        return false;
    };
    // Steps diagonally until a free corner is found. With boxes at (100, 100) and (120, 120), a
    // third one starting at (100, 100) lands at (140, 140). After ten moves the corner is used
    // even if taken, which bounds the drift to 200 pixels.
    for (int moves = 0; moves < kFanMoves && taken(pt); ++moves) {
        pt.x += kFanStep;
        pt.y += kFanStep;
    }
    Positions()[this] = pt;
    MoveWindow(pt.x, pt.y, RectWidth(rc), RectHeight(rc));
}

bool XQMessageBox::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD) return SHostDialog::_HandleEvent(evt);
    SWindow* sender = evt->Sender();
    if (!sender) return true;
    if (sender->GetName() == u"BtnSysClose") {
        EndDialog(IDCANCEL);
        return true;
    }
    // The button's name becomes the string Show returns, and its user data the code DoModal ends
    // with, so renaming a button in a layout changes what callers receive. Commands from other
    // controls are consumed without closing the box.
    if (dynamic_cast<SImageButton*>(sender)) {
        if (auto* check = FindChildByName(u"ChkDontPrompt"); check && m_ShowDontPrompt) m_DontPrompt = check->IsChecked();
        m_Result = sender->GetName();
        EndDialog(static_cast<INT_PTR>(sender->GetUserData()));
    }
    return true;
}

}  // namespace SOUI
