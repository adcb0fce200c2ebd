#pragma once
// The watermark: the signed-in account, the user's name and the server's date, tiled over the windows
// that show conversations, people or files and over the browser host's windows, while the server switches
// it on. Windows and browser-host links register; every registration and update computes the text afresh.
// User-interface thread; the lists hold borrowed pointers (their presenters own the objects).
#include "base/CString.h"

class IView;
class ISeparateBrowserInterface;

namespace CommonCall {

// "<account typed at sign-in> <own name> yyyy/mm/dd" while signed in with the general configuration
// "watermark.enable" and the system property "custom.desktop.watermark" both exactly "true"; else empty.
CString GetWatermarkText();

// Appends the view (a view may be there twice) and gives it the current text.
void RegisterViewWatermark(IView* view);
// Removes the first entry of the view; an absent one is ignored.
void UnregisterViewWatermark(IView* view);
// The same for the links of the browser presenters, which send the text to the host.
void RegisterBrowserWatermark(ISeparateBrowserInterface* link);
void UnregisterBrowserWatermark(ISeparateBrowserInterface* link);

// Every registered view, then every registered link, in registration order, gets the current text.
void UpdateAllWatermarks();

}  // namespace CommonCall
