#pragma once
// The screen held still for the user to drag out an area of it, over GTK: what a capture without a desktop
// tool of its own uses.
#include <functional>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkPixbuf GdkPixbuf;

namespace SOUI {

// Shows the whole screen, as it is a moment after the call, under a dimmed veil, grabs the pointer and
// the keyboard, and lets the user drag out a rectangle, which shows bright with its size. Releasing the
// button over an area of at least 2 × 2 pixels takes it; Escape, a right click or a smaller area cancels.
// `done` runs once on the UI thread with a new pixbuf of the area (the callee owns it) or null, also when
// the screen cannot be read or the grab fails. False, `done` never run, without a screen.
bool PickGtkScreenArea(GdkDisplay* display, std::function<void(GdkPixbuf*)> done);

}  // namespace SOUI
