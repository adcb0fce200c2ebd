/*
 * Keeps one text and one picture that all watermark controls share. SetText redraws the picture
 * and invalidates the registered controls; painting a control then only copies the part of the
 * picture under its own rectangle. The constructor and destructor keep the set of controls
 * current, so SetText reaches just those that exist.
 */
#include "View/ExtendedControls/SWatermark.h"

#include <set>

namespace SOUI {
namespace {

struct WatermarkState {
    SStringW text;
    std::unique_ptr<SRenderTarget> picture;
    int version = 0;
    std::set<SWND> controls;  // the live watermark controls
};

// User-interface thread only.
WatermarkState& State() {
    // Never deleted, so a control destroyed while the program exits can still take itself out of
    // the set.
    static auto* state = new WatermarkState;
    return *state;
}

// The face that stands for the Windows UI font of Chinese text.
constexpr char16_t kFace[] = u"Noto Sans CJK SC";
constexpr int kFontPixels = 16;  // 12 points at 96 dots per inch
constexpr BYTE kAlpha = 0x14;

void DrawPicture(WatermarkState& state) {
    if (!state.picture) state.picture = std::make_unique<SRenderTarget>(SWatermark::kPictureSize, SWatermark::kPictureSize);
    SRenderTarget& rt = *state.picture;
    rt.Clear(kColorNone, MakeRect(0, 0, SWatermark::kPictureSize, SWatermark::kPictureSize));
    SStringW line;
    for (int i = 0; i < 20; ++i) line += state.text + u"    ";
    SFontDesc font;
    font.face = kFace;
    font.size = kFontPixels;
    int x = 0;
    for (int i = 0; i < 50; ++i) {
        const int y = 40 * (i + 1);
        // Staggers the lines: x runs 0, 40, 80 and starts over at each third line, while y goes
        // from 40 to 2000.
        x = i % 3 == 0 ? 0 : x + 40;
        const SColor color = i % 2 == 0 ? RGBA(255, 255, 255, kAlpha) : RGBA(0, 0, 0, kAlpha);
        rt.DrawTextRotated(line, font, color, -45, POINT{x, y}, DT_CENTER);
    }
    ++state.version;
}

}  // namespace

SWatermark::SWatermark() {
    m_msgTransparent = true;  // clicks reach the content below
    State().controls.insert(GetSwnd());
}

SWatermark::~SWatermark() { State().controls.erase(GetSwnd()); }

void SWatermark::SetText(const SStringW& text) {
    WatermarkState& state = State();
    if (text == state.text) return;
    state.text = text;
    // An empty text leaves the old picture and version as they are; OnPaint tests the text first,
    // so the old picture is not shown.
    if (!text.IsEmpty()) DrawPicture(state);
    for (SWND id : state.controls)
        if (SWindow* w = FromSwnd(id)) w->Invalidate();
}

SStringW SWatermark::GetText() { return State().text; }

int SWatermark::GetPictureVersion() { return State().version; }

SRenderTarget* SWatermark::GetPicture() { return State().picture.get(); }

void SWatermark::OnPaint(SRenderTarget* rt) {
    SWindow::OnPaint(rt);
    WatermarkState& state = State();
    if (state.text.IsEmpty() || !state.picture) return;
    // the picture lies over the host window from its top-left corner
    RECT area = IntersectRects(m_rcWindow, MakeRect(0, 0, kPictureSize, kPictureSize));
    if (!RectEmpty(area)) rt->BitBlt(area, state.picture.get());
}

}  // namespace SOUI
