#pragma once
// The laser pointer: a small translucent dot centred on the desktop's pointer, drawn pressed while the left
// button is down. It never takes the pointer nor the keyboard (what lies under it stays usable). Made
// visible; the drawing overlay moves it. UI thread only.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class VideoCursorDlg : public SHostWnd {
public:
    explicit VideoCursorDlg(int scale);
    ~VideoCursorDlg() override;

    // Centred on the pointer's place now, above every other window.
    void FollowPointer();
    void SetPressed(bool pressed);
    bool IsPressed() const { return m_pressed; }

private:
    bool m_pressed = false;
};

}  // namespace SOUI
