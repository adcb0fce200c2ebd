#pragma once
// A rectangle as "left,top,right,bottom", for the video windows' tests.
#include <string>

#include "platform/win32/Win32Types.h"

inline std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}
