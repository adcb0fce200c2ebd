#pragma once
// The browser layer's seam: one browser per web-view control, the receiver of its page events, and the
// few records they share. Two backends behind it, chosen when the engine starts (Cef.h): WebKitGTK on
// screen, whose view is a native widget placed inside the host window; and a headless one that keeps a
// scripted page in memory and records every operation (HeadlessBrowser.h). Everything here runs on the
// UI thread, and every callback arrives there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cef {

class Browser;

// Modifier bits of a key event.
enum : int {
    kFlagCapsLockOn = 1,
    kFlagShiftDown = 2,
    kFlagControlDown = 4,
    kFlagAltDown = 8,
    kFlagNumLockOn = 256,
    kFlagIsKeyPad = 512,
    kFlagIsLeft = 1024,
    kFlagIsRight = 2048,
};

struct KeyEvent {
    enum Type { RawKeyDown = 0, KeyUp = 2, Char = 3 };
    Type type = RawKeyDown;
    int modifiers = 0;
    int windowsKeyCode = 0;   // VK_ code
    int nativeKeyCode = 0;
    bool isSystemKey = false;
    // For a raw key-down or key-up the VK_ code again; for a character event the character. Browsers
    // fill it from windowsKeyCode when it is 0, before the client's OnPreKeyEvent.
    char16_t character = 0;
};

struct DownloadItem {
    std::uint32_t id = 0;
    bool inProgress = false;
    bool complete = false;
    bool canceled = false;
    std::u16string fullPath;   // empty until the destination is chosen
    std::int64_t receivedBytes = 0;
    std::int64_t totalBytes = 0;   // 0 while unknown
    std::int32_t currentSpeed = 0;  // bytes per second
};

// How a page asks for a new window: a link (or a form) with a target, or a script (window.open).
enum class WindowDisposition { NewForegroundTab = 3, NewBackgroundTab = 4, NewPopup = 5, NewWindow = 6 };

// A page's request for a new window.
struct PopupRequest {
    std::u16string url;
    WindowDisposition disposition = WindowDisposition::NewPopup;
    // The user's click or key led to it (a script on its own, a timer or a load did not).
    bool userGesture = true;
    // It came from a document of the main frame's origin, as the engine names the requester (its
    // referrer); false for another site's frame, and for a requester that hid where it came from.
    bool fromPageOrigin = true;
};

// What lies under the pointer when a page's context menu is asked for (bits).
enum : int {
    kContextPage = 1,
    kContextFrame = 2,
    kContextLink = 4,
    kContextMedia = 8,
    kContextSelection = 16,
    kContextEditable = 32,
};

// The left button over the page, in view coordinates.
struct PointerEvent {
    enum Type { Press = 0, Move = 1, Release = 2 };
    Type type = Press;
    int x = 0, y = 0;
    int clicks = 1;  // of a press: 2 for a double click
};

// What a browser reports. A browser's receiver stays set until Browser::Close.
class BrowserClient {
public:
    virtual ~BrowserClient() = default;
    // A call of the page's binding: the function's name, its arguments as strings, and the name of the
    // frame that made it (empty for the main frame).
    virtual void OnPageMessage(Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args,
                               const std::u16string& frameName) = 0;
    virtual void OnTitleChange(Browser& browser, const std::u16string& title) = 0;
    // The main frame's load (empty name) or, through OnFrameLoadEnd, a child frame's (its name; its status
    // is 0, unknown).
    virtual void OnLoadEnd(Browser& browser, const std::u16string& frameName, int httpStatus) = 0;
    // `code` in the usual network error numbering (-3 aborted, -6 file not found, -102 connection
    // refused, -105 name not resolved, -202 certificate authority invalid, -302 unknown scheme, ...);
    // `frameUrl` is the frame's current URL.
    virtual void OnLoadError(Browser& browser, const std::u16string& frameName, const std::u16string& frameUrl,
                             int code, const std::u16string& text, const std::u16string& failedUrl) = 0;
    // Where a download the page starts is offered (the save dialog opens there); empty for the
    // engine's default place.
    virtual std::u16string OnBeforeDownload(Browser& browser, const std::u16string& suggestedName) = 0;
    virtual void OnDownloadUpdated(Browser& browser, const DownloadItem& item) = 0;
    // A key on its way to the page; true keeps it from the page.
    virtual bool OnPreKeyEvent(Browser& browser, const KeyEvent& event) = 0;
    // The left button over the page before the page sees it (pointer moves only while it is down); true
    // keeps it from the page.
    virtual bool OnPagePointer(Browser& browser, const PointerEvent& event) {
        (void)browser;
        (void)event;
        return false;
    }
    // A browser a page opened (window.open) came or went; `popup` is owned by the engine.
    virtual void OnPopupCreated(Browser& popup) = 0;
    virtual void OnPopupClosed(Browser& popup) = 0;

    // A child frame's page has loaded (`frameName` empty for a frame without a name). By default the
    // same report as the main frame's, with status 0.
    virtual void OnFrameLoadEnd(Browser& browser, const std::u16string& frameName) { OnLoadEnd(browser, frameName, 0); }
    // The main frame started a load (a page the program loaded, a link, a script, back or forward).
    virtual void OnLoadStart(Browser& browser) { (void)browser; }
    // Whether the main frame loads and can go back or forward, each time one of the three changed.
    virtual void OnLoadingStateChange(Browser& browser, bool isLoading, bool canGoBack, bool canGoForward) {
        (void)browser;
        (void)isLoading;
        (void)canGoBack;
        (void)canGoForward;
    }
    // A page asks for a new window: true when the receiver took the request (no window is made); false
    // lets the engine make the popup (OnPopupCreated follows).
    virtual bool OnBeforePopup(Browser& browser, const PopupRequest& request) {
        (void)browser;
        (void)request;
        return false;
    }
    // A link of the page (a click, or a form sent) is about to take a frame of it, the main one or a
    // child, to `targetUrl`: true when the receiver took the request (the frame stays where it is).
    virtual bool OnBeforeLinkNavigation(Browser& browser, const std::u16string& targetUrl) {
        (void)browser;
        (void)targetUrl;
        return false;
    }
    // The page's context menu is about to open over what the bits (kContext...) say: true shows none.
    virtual bool OnBeforeContextMenu(Browser& browser, int contextFlags) {
        (void)browser;
        (void)contextFlags;
        return true;
    }
};

// What a browser starts with.
struct BrowserParams {
    int width = 0, height = 0;
    // Frames besides the main one whose pages may call the binding (by their names), while they hold a
    // page of the program's own or of an origin the program put into them (Browser::TrustFrameUrl).
    std::vector<std::u16string> bindingFrames;
    // The page's zoom: 1.0 for a CSS pixel per pixel of the screen. The engine's own zoom for the
    // desktop's font resolution is not added to it (the caller's zoom holds the desktop's scale).
    double zoom = 1.0;
    // The view shows pages of the program's own only, in the web process of another such view while one
    // lives: it opens without starting a process of its own (which takes seconds on a busy machine).
    bool sharedProcess = false;
    // Main-frame pages of the origins of the URLs the program loaded get the binding too, not only the
    // very documents it loaded (a web application's own navigations keep it; other sites never get it).
    bool bindLoadedOrigins = false;
    // The view's ground is transparent (a page without a background of its own shows its host window and,
    // in a translucent one, what lies under it) instead of white.
    bool transparent = false;
};

class Browser {
public:
    virtual ~Browser() = default;
    // Unique among the browsers of the process.
    virtual int GetIdentifier() const = 0;
    virtual bool IsPopup() const = 0;

    // A URL, or a plain file path (made a file URL). Only pages loaded this way, and the files of the web
    // folder (CefSettings::web_folder), get the page binding.
    virtual void LoadUrl(const std::u16string& url) = 0;
    // The main frame's URL; empty before the first load.
    virtual std::u16string GetUrl() const = 0;
    virtual bool CanGoBack() const = 0;
    virtual bool CanGoForward() const = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Reload() = 0;
    // Runs a script in the main frame.
    virtual void ExecuteJavaScript(const std::u16string& script) = 0;
    // Runs a script in the child frame of that name; nothing when there is none.
    virtual void ExecuteJavaScriptInFrame(const std::u16string& frameName, const std::u16string& script) = 0;
    // Runs a script in every named child frame.
    virtual void ExecuteJavaScriptInNamedFrames(const std::u16string& script) = 0;
    // The name under which the pages loaded from now on see their binding: each call of a function
    // under it reaches BrowserClient::OnPageMessage.
    virtual void SetPageName(const std::u16string& name) = 0;
    // The program puts `url` into the child frame of that name (one of BrowserParams::bindingFrames)
    // through its page: from then on, pages of the URL's origin in that frame may call the binding.
    virtual void TrustFrameUrl(const std::u16string& frameName, const std::u16string& url) = 0;

    // The page at `url` (a URL or a plain path, as LoadUrl takes it) may show the camera: while it is the
    // main frame's page and the view shows, its requests for the camera alone are granted; every other
    // request for a device (the microphone, the screen, the camera of another page or while hidden) is
    // refused, and a capture stops as the view hides. Child frames of other origins cannot ask (the
    // engine's permissions policy). An empty URL takes it back. Without it no page gets a device.
    virtual void AllowCamera(const std::u16string& url) = 0;

    // A key as if typed into the page (after OnPreKeyEvent had its say).
    virtual void SendKeyEvent(const KeyEvent& event) = 0;
    virtual void SetFocus(bool focus) = 0;
    // The view's place in its host window (window coordinates) and whether it shows.
    virtual void SetBounds(int x, int y, int width, int height) = 0;
    virtual void SetVisible(bool visible) = 0;
    // The native widget to place inside the host window; null when headless.
    virtual void* NativeView() const = 0;

    virtual void ShowDevTools() = 0;
    virtual void ViewSource() = 0;
    // Closes the browser (and stops reporting). Popups close their window.
    virtual void Close() = 0;
};

// A new browser with its receiver (not owned), or null when the engine is not started.
std::unique_ptr<Browser> CreateBrowser(BrowserClient* client, const BrowserParams& params);

// The save dialog of downloads: given the proposed path, the path chosen (empty: the download is
// cancelled). The engine's own dialog unless a test puts another in place (null puts it back).
using SaveDialog = std::function<std::u16string(const std::u16string& proposedPath)>;
void SetSaveDialogForTesting(SaveDialog dialog);

// Views made from now on capture from the engine's stand-in camera and microphone, not the machine's.
void UseMockCaptureDevicesForTesting(bool on);

// Closed browsers' views the engine still holds: it lets go of them at later turns of the loop, and of
// the rest when it stops.
int HeldClosedViewsForTesting();

}  // namespace cef
