#pragma once
// Keeps the main window's place: restores it from "User_Profile.MainWndPosInfo" (fitted into the
// monitors), docks the window at a monitor edge when it is dragged against one, slides a docked window out
// past the edge when it loses the focus or the pointer leaves it and back in when the pointer touches the
// edge, and writes the place 10 s after the last move or size. The window is reached through Window (the
// main window on screen, a recording one in tests); monitors, work areas and the pointer through the
// desktop layer. Slides are handed to the window as a list of steps, which it plays on a timer: nothing
// here sleeps. User-interface thread only.
#include <vector>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class MainWndDocker {
public:
    // Edges.
    enum Edge : int { kNone = 0, kTop = 1, kBottom = 2, kLeft = 3, kRight = 4 };
    static constexpr int kDefaultWidth = 310;
    static constexpr int kDefaultHeight = 710;
    // Window timers the owner routes here.
    static constexpr UINT_PTR kSaveTimer = 21002;
    static constexpr UINT kSaveDelayMs = 10000;
    static constexpr UINT_PTR kHoverTimer = 21003;
    static constexpr UINT kHoverMs = 300;
    static constexpr const char16_t* kSetting = u"User_Profile.MainWndPosInfo";

    class Window {
    public:
        virtual ~Window() = default;
        virtual RECT Rect() = 0;
        virtual bool IsVisible() = 0;
        // Moves and sizes, keeping the z-order and without activating.
        virtual void Place(const RECT& rect) = 0;
        virtual void SetTopMost(bool topMost) = 0;
        // Shows (keeping its place), restores when minimised and activates.
        virtual void ShowAndActivate() = 0;
        virtual void SkipTaskbar() = 0;
        virtual void StartTimer(UINT_PTR id, UINT ms) = 0;
        virtual void StopTimer(UINT_PTR id) = 0;
        // Moves the window's top-left corner through `steps` (kept above the others meanwhile, shown, not
        // activated), the last one being the end; then its own top-most state. `show`: it ends shown.
        virtual void Slide(const std::vector<POINT>& steps, bool show) = 0;
    };

    struct MonitorRects {
        RECT monitor;
        RECT work;
    };

    // Binds the window, reads the monitors and the saved place, fits and places the window, starts the
    // hover check. Again after another sign-in: the place of the user signed in now.
    void Attach(Window* window);
    bool IsAttached() const { return m_attached; }
    // Slides a docked window back in, shows, restores and activates it.
    void Show();
    // A move the user makes: `rect` is the place proposed (screen coordinates); snapped in place when
    // the pointer is at an edge. False when nothing changed it.
    bool OnMoving(RECT& rect);
    // Size type 0 is a plain size change (not minimise or maximise).
    void OnSize(int sizeType, int width, int height);
    void OnDeactivate();
    void OnHoverTimer();
    void SavePosition();
    // True when the timer was one of the docker's.
    bool OnTimer(UINT_PTR id);
    // The monitors changed: reads them again and shows a docked window.
    void OnDisplayChange();
    void SetTopMost(bool topMost);
    // The left button held on the frame or title of a docked window keeps it from sliding out.
    void SetFrameButtonDown(bool down) { m_frameButtonDown = down && m_edge != kNone; }
    // A docked window the program shows stays in until the user clicks elsewhere.
    void MarkShownOnRequest() {
        if (m_edge != kNone) m_shownOnRequest = true;
    }

    int GetEdge() const { return m_edge; }
    bool IsTopMost() const { return m_topMost; }
    RECT GetRect() const { return m_rect; }

    // The rectangle fitted into `bound`: at most the default size where it is as large as the bound, then
    // moved inside it.
    static void FitRectIntoMonitor(RECT& rect, const RECT& bound);

private:
    void ReadMonitors();
    void LoadPosition();
    void CenterOnWorkArea();
    MonitorRects NearestMonitor(POINT pt) const;
    void SnapToEdge(int edge, RECT& rect, const MonitorRects& monitor) const;
    void DetectEdge(const MonitorRects& monitor);
    int SlideStep(bool across) const;
    bool IntersectsAnyMonitor(const RECT& rect) const;
    // One slide: the window's top-left from `start` towards `end` by the step along one axis.
    void SlideTo(POINT start, POINT end, bool vertical, bool show);
    void Hide(int edge);
    void Reveal(int edge);

    std::vector<MonitorRects> m_monitors;
    CString m_settingsPath;  // the user settings the place was read from, and is written to
    MonitorRects m_monitor{};
    Window* m_window = nullptr;
    bool m_attached = false;
    bool m_shownOnRequest = false;
    bool m_frameButtonDown = false;
    RECT m_rect{};
    int m_edge = kNone;
    bool m_topMost = false;
};
