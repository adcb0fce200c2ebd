#pragma once
// The X side of the on-screen windows' foreign children, outline and stacking (GtkWindowSystem's native
// windows call these with their GtkWindow). UI thread only.
#include <cstdint>
#include <vector>

#include "platform/win32/Win32Types.h"

typedef struct _GtkWidget GtkWidget;

namespace SOUI::gtkx {

// The window's X window; 0 before it is realised.
std::uint64_t WindowId(GtkWidget* window);
// Makes `id` a child of the window at `rc` (reparented when it is not one yet) and maps it; false when the
// X window is not there.
bool Adopt(GtkWidget* window, std::uint64_t id, const RECT& rc, bool already);
// Unmaps `id` and gives it to the root window, keeping its place on the screen.
void Release(GtkWidget* window, std::uint64_t id);
void Raise(GtkWidget* window);
bool Composited(GtkWidget* window);
// X SHAPE: the bounding and the input region (null: the whole window).
void Shape(GtkWidget* window, const std::vector<RECT>* shown, const std::vector<RECT>* input);

}  // namespace SOUI::gtkx
