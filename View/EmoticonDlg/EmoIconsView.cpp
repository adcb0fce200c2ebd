/*
 * Shows emoticons as native cells in four tabbed panels and reports clicks and closing as events.
 * Pictures are handed to the image cache first; the Show...Smileys methods later build cells whose
 * skins are looked up by the same signature. New pages go to whichever panel m_current points at,
 * so a group has to be selected before its records are shown. Button state changes switch panels,
 * cell commands become kClicked, and Esc or a lasting loss of focus becomes kClosed, with hiding
 * or destroying the window left to the receiver.
 */
#include "View/EmoticonDlg/EmoIconsView.h"

#include <algorithm>

#include "View/EmoiconView/EmoScrollView.h"
#include "View/EmoticonDlg/EmoticonDlg.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/Main/DialogSupport.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/Attributes.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/STabCtrl.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char* kSmileyTag = "Smiley";
constexpr int kMaxPicture = 180;

// The panels by group and the buttons that choose them.
constexpr const char16_t* kPanelNames[4] = {u"ViewDefIcons", u"ViewBuildinIcons", u"ViewCustomizedIcons", u"ViewPrivateIcons"};
constexpr const char16_t* kButtonNames[4] = {u"BtnShowDefEmoIcons", u"BtnShowBuildInEmoIcons", u"BtnShowLargeEmoIcons",
                                             u"BtnShowFavoriteEmoIcons"};

}  // namespace

EmoIconsView::EmoIconsView() : SHostWnd(kLayout) {}

EmoIconsView::~EmoIconsView() = default;

void EmoIconsView::CreateView(int, int dpiPercent) {
    // Set before the window is created, since OnInitDialog runs during creation and applies this
    // scale.
    m_scale = dpiPercent;
    CreateEx(nullptr, EmoticonDlg::kPickerStyle, EmoticonDlg::kPickerExStyle, 0, 0, 0, 0);  // initialises the window
    if (!m_hWnd) KLOG_ERROR(kSmileyTag, u"the smiley view could not be made");
}

void EmoIconsView::CreateFromLayout(pugi::xml_node soui, int dpiPercent) {
    m_scale = dpiPercent;
    CreateFromXml(soui);
    SetTopMost(true);
}

void EmoIconsView::CloseView() {
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow();
}

// The object owns itself and ends with its window, so it must come from new, and no pointer to it
// may be used after DestroyWindow.
void EmoIconsView::OnFinalMessage(HWND) { delete this; }

void EmoIconsView::OnInitDialog() {
    ApplyScale(*this, m_scale);
    SetSkipTaskbar(true);
    m_tabs = FindChildByName2<STabCtrl>(u"TabEmoIcons");
    for (int group = 0; group < 4; ++group) m_panels[group] = FindChildByName2<EmoScrollView>(kPanelNames[group]);
    // The first panel is current until a button is checked. If the layout lacks it, m_current
    // stays null, GetCurrentGroup gives -1 and ShowSmileys does nothing.
    m_current = m_panels[0];
    // Raised last, so that a handler can already select panels and add pages.
    Event.Emit2(kInitialised, nullptr);
}

bool EmoIconsView::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (msg == WM_INITDIALOG) OnInitDialog();
    // A Windows timer repeats until it is killed, so it is stopped at the first tick to make the
    // check run once for each loss of focus.
    if (msg == WM_TIMER && wParam == kFocusTimer) {
        ::KillTimer(hwnd, kFocusTimer);
        // only a shown view that still lacks the focus closes: a focus that came back at once stays
        if (IsWindowVisible() && !EmoticonDlg::HoldsFocus(*this, m_focused)) Event.Emit2(kClosed, nullptr);
        return true;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void EmoIconsView::OnNativeFocus(bool focused) {
    SHostWnd::OnNativeFocus(focused);
    m_focused = focused;
    // The decision is put off to a later message because the focus may only be on its way to
    // another place that still counts as held. Several losses in a row restart the same timer id
    // instead of piling up.
    if (!focused && m_hWnd) ::SetTimer(m_hWnd, kFocusTimer, 0, nullptr);
}

bool EmoIconsView::OnUnhandledKey(UINT vk, UINT flags) {
    if (vk != VK_ESCAPE) return SHostWnd::OnUnhandledKey(vk, flags);
    Event.Emit2(kClosed, nullptr);
    return true;
}

bool EmoIconsView::_HandleEvent(EventArgs* evt) {
    SWindow* sender = evt->Sender();
    if (evt->GetID() == EVT_STATECHANGED && sender) {
        const auto* change = static_cast<EventSwndStateChanged*>(evt);
        // Only the step from unchecked to checked counts; hovering, pressing or the unchecking of
        // the previous button also change the state but must not switch the panel.
        const bool checkedNow = (change->dwNewState & WndState_Check) && !(change->dwOldState & WndState_Check);
        for (int group = 0; group < 4; ++group)
            if (checkedNow && sender->GetName() == kButtonNames[group]) {
                SelectPanel(group);
                return true;
            }
    }
    // Cells are known by the kCellData value that MakeViewXml writes into their data attribute,
    // and their window name is the record's signature. The click record is a local, so a receiver
    // must copy what it wants to keep.
    if (evt->GetID() == EVT_CMD && sender && sender->GetUserData() == kCellData) {
        SMILEY::SmileyClick click{GetCurrentGroup(), sender->GetName()};
        Event.Emit2(kClicked, &click);
        return true;
    }
    return SHostWnd::_HandleEvent(evt);
}

int EmoIconsView::GetCurrentGroup() const {
    // The test of m_current matters: without it a panel missing from the layout, also null, would
    // match a null current panel.
    for (int group = 0; group < 4; ++group)
        if (m_current && m_panels[group] == m_current) return group;
    return -1;
}

void EmoIconsView::SelectPanel(int group) {
    if (!m_panels[group]) return;
    m_current = m_panels[group];
    if (!m_tabs) return;
    // the tab page that holds the panel
    for (int i = 0; i < m_tabs->GetItemCount(); ++i) {
        STabPage* page = m_tabs->GetItem(i);
        // The panel may sit at any depth inside its tab page, so its chain of parents is climbed
        // until one of them is the page itself.
        for (SWindow* w = m_current; w; w = w->GetParent())
            if (w == page) {
                m_tabs->SetCurSel(i);
                return;
            }
    }
}

// ---- pictures and pages

void EmoIconsView::AsyncLoadSmileys(const std::vector<SMILEY::SmileyRecord>& records) {
    ImageAttrList images;
    for (const SMILEY::SmileyRecord& r : records) {
        // The signature names the image and is later the key for finding the cell's skin, so a
        // record without one could never be shown.
        if (r.signature.IsEmpty()) {
            KLOG_ERROR(kSmileyTag, u"sinature is empty, file:%s", r.file);
            continue;
        }
        auto image = std::make_unique<ImageAttr>(r.signature, r.file);
        image->maxWidth = image->maxHeight = kMaxPicture;
        images.push_back(std::move(image));
    }
    if (ImageCache* cache = ImageCache::GetInstance(); cache && !images.empty()) cache->AddTask(std::move(images));
}

SStringW EmoIconsView::MakeViewXml(int page, int rows, int columns, const std::vector<SMILEY::SmileyRecord>& records,
                                   int width, int height) const {
    // Index of the page's first record: page 2 of a 3 by 6 grid starts at 36. A page past the end
    // gives an empty text.
    const std::size_t first = static_cast<std::size_t>(page) * rows * columns;
    if (first >= records.size()) return SStringW();
    const STabCtrl* container = m_current ? m_current->GetContainer() : nullptr;
    const RECT client = container ? container->GetClientRect() : RECT{};
    // The room left over is shared equally among the gaps, one more than there are cells so that
    // both edges get one. A client width of 440 with 10 cells of 38 leaves 60, which over 11 gaps
    // makes 5.
    const int gx = (RectWidth(client) - width * columns) / (columns + 1);
    const int gy = (RectHeight(client) - height * rows) / (rows + 1);
    SApplication* app = SApplication::getSingletonPtr();
    SStringW xml = u"<page>";
    std::size_t index = first;
    for (int r = 0; r < rows && index < records.size(); ++r) {
        for (int c = 0; c < columns && index < records.size(); ++c, ++index) {
            const SMILEY::SmileyRecord& record = records[index];
            auto* skin = app ? dynamic_cast<SAntialiasSkin*>(app->GetSkin(record.signature.GetString(), 100)) : nullptr;
            // A record without a skin gets no cell but still uses up its index, so the other pages
            // keep their own ranges of records.
            if (!skin) {
                KLOG_ERROR(kSmileyTag, u"can not find skin:%s, file:%s", record.signature, record.file);
                continue;
            }
            const SIZE picture = skin->GetSkinSize();
            // fitted, never enlarged
            const SIZE fitted = FitPictureSize(picture.cx, picture.cy, width - 2, height - 2);
            const SStringW name = XmlHelper::EscapeXml(record.signature);
            SStringW cell;
            // The first cell of a row is placed from the left edge, the others from the cell
            // before them. The top is counted from the container: height 38 and gap 5 put row 2 at
            // 43 * 2 + 5 = 91. The picture is centred by its offset of minus half its size, and
            // msgTransparent lets the mouse through to the outer window, which carries the name
            // and data that _HandleEvent reads.
            cell.Format(u"<window name=\"%s\" data=\"%d\" skin=\"skin.eiv.btn.emo\" pos=\"%c%d,%d,@%d,@%d\">"
                        u"<imgbtn skin=\"%s\" pos=\"|0,|0,@%d,@%d\" offset=\"-0.5,-0.5\" msgTransparent=\"1\"/></window>",
                        name, kCellData, c == 0 ? u' ' : u'[', gx, (height + gy) * r + gy, width, height, name,
                        static_cast<int>(fitted.cx), static_cast<int>(fitted.cy));
            xml += cell;
        }
    }
    return xml + u"</page>";
}

void EmoIconsView::ShowSmileys(const std::vector<SMILEY::SmileyRecord>& records, int rows, int columns, int width, int height) {
    if (!m_current) return;
    STabCtrl* container = m_current->GetContainer();
    if (!container) return;
    width = ScaleValue(width, m_scale);
    height = ScaleValue(height, m_scale);
    const int perPage = rows * columns;
    // Rounds up, so 41 records at 40 to a page need 2 pages and no records need none. Rows and
    // columns must not be zero.
    const int pages = static_cast<int>((records.size() + perPage - 1) / perPage);
    // the empty pages first: the panel's bar, when the pages need one, narrows the container the cells
    // are placed in
    std::vector<STabPage*> added;
    for (int page = 0; page < pages; ++page) added.push_back(container->InsertItem(u"<page></page>"));
    m_current->UpdatePages();
    for (int page = 0; page < pages; ++page) {
        const SStringW xml = MakeViewXml(page, rows, columns, records, width, height);
        // the cells inside "<page>" and "</page>"
        if (added[page] && xml.GetLength() > 13) added[page]->CreateChildren(xml.Mid(6, xml.GetLength() - 13));
    }
    // Lays the panel out again, now that the pages have their cells.
    m_current->UpdatePages();
}

// The four differ only in grid and unscaled cell size, giving 40, 78, 18 and 18 cells to a page.
// None of them selects a panel: the caller does that first through SelectPanel.
void EmoIconsView::ShowBuildinSmileys(const std::vector<SMILEY::SmileyRecord>& records) { ShowSmileys(records, 4, 10, 38, 38); }
void EmoIconsView::ShowEmojiSmileys(const std::vector<SMILEY::SmileyRecord>& records) { ShowSmileys(records, 6, 13, 32, 32); }
void EmoIconsView::ShowCustomizedSmileys(const std::vector<SMILEY::SmileyRecord>& records) { ShowSmileys(records, 3, 6, 62, 62); }
void EmoIconsView::ShowFavoriteSmileys(const std::vector<SMILEY::SmileyRecord>& records) { ShowSmileys(records, 3, 6, 62, 62); }

// ---- showing: as the page picker

void EmoIconsView::ShowEmoticons(int x, int y) {
    // The size set by the layout is kept; only the position is worked out, from the given point
    // and the work area.
    const SIZE size = GetClientSize();
    const POINT at = EmoticonDlg::Placement(x, y, size, WindowSystem().GetWorkArea());
    MoveWindow(at.x, at.y, size.cx, size.cy);
    SetTopMost(true);
    ShowWindow(SW_SHOW);
    if (GetNative()) GetNative()->Activate();
    UpdateWindow();
}

void EmoIconsView::HideEmoticons() { ShowWindow(SW_HIDE); }

}  // namespace SOUI
