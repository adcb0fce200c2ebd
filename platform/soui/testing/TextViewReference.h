#pragma once
// The reference of the rich edit's benchmarks: GTK's own text view (GtkTextView in a scrolled window) in a
// toplevel window of its own, holding the same text in the same font, with child anchors standing for
// embedded objects; and a clock of the frames each toplevel window of this process finished painting.
// Needs the on-screen window system; UI thread only.
#include <memory>

#include "platform/soui/Render.h"

namespace SOUI {

// Steady-clock nanoseconds, the clock of the times below.
long long SteadyNowNs();

class TextViewReference {
public:
    // `anchors` placeholders spread evenly through the text, each an object of the buffer.
    TextViewReference(const RECT& screenRect, const SStringW& title, const SStringW& text, const SStringW& family,
                      int sizePx, int anchors = 0);
    ~TextViewReference();
    TextViewReference(const TextViewReference&) = delete;
    TextViewReference& operator=(const TextViewReference&) = delete;

    bool IsShown() const;
    // The window in front with the keyboard, the view focused, the caret at the end of the text.
    void Focus();
    bool HasFocus() const;
    // Asks for the whole window to be drawn again.
    void Redraw();
    // Scrolls the view by `px` (negative: up) within its range; false when it was at that end already.
    bool ScrollBy(int px);
    // Scrolls the view to its end.
    void ScrollToEnd();
    int CharCount() const;
    // When the buffer last changed.
    long long LastChangeNs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The frames of the toplevel window of this process with a title: how many finished painting, and when
// the last one did (its "after-paint" on the window's frame clock).
class PaintClock {
public:
    explicit PaintClock(const SStringW& title);
    ~PaintClock();
    PaintClock(const PaintClock&) = delete;
    PaintClock& operator=(const PaintClock&) = delete;

    bool Attached() const;
    int Frames() const;
    long long LastFrameNs() const;
    // Whether that window has the keyboard.
    bool HasFocus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace SOUI
