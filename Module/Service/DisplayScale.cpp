/*
 * Rounds the display's scale factor down to a 25-point step: 1.49 gives 125, 3.0 gives 200.
 */
#include "Module/Service/DisplayScale.h"

#include "Module/Service/IApp.h"

int DpiScalePercentOf(float factor) {
    if (factor < 1.25f) return 100;
    if (factor < 1.5f) return 125;
    if (factor < 1.75f) return 150;
    if (factor < 2.0f) return 175;
    return 200;
}

int GetDpiScalePercent() { return DpiScalePercentOf(GetAppPaths().displayScale); }
