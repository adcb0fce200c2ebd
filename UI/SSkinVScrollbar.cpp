/*
 * Finds the area of the scroll bar image that belongs to a part, with page parts taken from the
 * lower half.
 */
#include "UI/SSkinVScrollbar.h"

namespace SOUI {

// An image 48 pixels wide with 4 states gives 12.
int SSkinVScrollbar::GetIdealSize() const { return m_image ? m_image->Width() / m_states : 0; }

RECT SSkinVScrollbar::GetPartRect(int part, int, bool vertical) const {
    RECT rc;
    if (!vertical || !m_image || part == kLineUp || part == kLineDown || part == 10 || part == 11) return rc;
    rc.right = m_image->Width() / m_states;
    rc.bottom = m_image->Height() / 2;
    if (part == kPageUp || part == kPageDown) {
        rc.top += m_image->Height() / 2;
        rc.bottom += m_image->Height() / 2;
    }
    return rc;
}

}  // namespace SOUI
