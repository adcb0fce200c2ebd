#pragma once
// The display scale step the windows draw at.

// 100, 125, 150, 175 or 200 for a scale factor (1.0 = 96 dots per inch): below 1.25, below 1.5, below
// 1.75, below 2, else.
int DpiScalePercentOf(float factor);
// The step of the application's display scale (IApp::GetAppPaths), 100 without the module.
int GetDpiScalePercent();
