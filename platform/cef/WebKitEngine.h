#pragma once
// The real engine behind Browser.h (WebKitGTK, WebKitEngine.cpp): for Cef.cpp only.
#include <memory>

#include "platform/cef/Browser.h"
#include "platform/cef/Cef.h"

namespace cef::webkit {

bool Start(const CefSettings& settings);
// Closes every browser, ends the engine and waits for its helper processes.
void Stop();
std::unique_ptr<Browser> CreateBrowser(BrowserClient* client, const BrowserParams& params);
void SetSaveDialog(SaveDialog dialog);
void UseMockCaptureDevices(bool on);
// Closed browsers' views not yet let go.
int HeldClosedViews();
// The folder joins those local pages may read, in every web process (CefAllowLocalFolder).
void AllowFolder(const std::u16string& folder);

}  // namespace cef::webkit
