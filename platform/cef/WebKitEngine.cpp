#include "platform/cef/WebKitEngine.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "platform/cef/ImageResourceHandler.h"
#include "platform/cef/PageTrust.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

#ifndef KX_WEB_EXTENSION_DIR
#define KX_WEB_EXTENSION_DIR ""
#endif

namespace cef::webkit {
namespace {

// WebKitGTK zooms every page by the desktop's font resolution over 96 by itself (its CSS pixel is 1.5
// pixels of the screen at 144 dots per inch); the pages here take the desktop's scale from their zoom,
// so that factor is divided out of it.
double EngineFontZoom() {
    GdkScreen* screen = gdk_screen_get_default();
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::string U8(const std::u16string& s) { return StringHelper::WideToUtf8(s.c_str()); }
std::u16string U16(const char* s) { return s ? StringHelper::Utf8ToWide(s) : std::u16string(); }

class WebKitBrowser;

struct Engine {
    WebKitWebContext* context = nullptr;
    WebKitWebsiteDataManager* data = nullptr;
    CefSettings settings;
    std::map<WebKitWebView*, WebKitBrowser*> browsers;
    int nextId = 1;
    // Views of closed browsers, let go one a turn of the loop after the turn that closed them (a view's
    // release is a long piece of work of its own), the rest when the engine stops.
    std::vector<WebKitWebView*> released;
    guint releaseSource = 0;
};
Engine* g_engine = nullptr;
bool g_mockCapture = false;  // UseMockCaptureDevices

gboolean ReleaseNextView(gpointer) {
    Engine& e = *g_engine;
    WebKitWebView* view = e.released.front();
    e.released.erase(e.released.begin());
    const bool more = !e.released.empty();
    if (!more) e.releaseSource = 0;
    g_object_unref(view);
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The engine's last reference to a closed browser's view (taken out of its window, its signals
// disconnected), dropped at a later turn while the engine runs.
void ReleaseLater(WebKitWebView* view) {
    if (!g_engine) {
        g_object_unref(view);
        return;
    }
    g_engine->released.push_back(view);
    if (!g_engine->releaseSource) g_engine->releaseSource = g_idle_add(ReleaseNextView, nullptr);
}

void ReleaseViewsNow(Engine& e) {
    if (e.releaseSource) g_source_remove(e.releaseSource);
    e.releaseSource = 0;
    std::vector<WebKitWebView*> views;
    views.swap(e.released);
    for (WebKitWebView* view : views) g_object_unref(view);
}
SaveDialog g_saveDialog;  // a test's stand-in for the save dialog

// Network error numbers as the browser layer reports them.
int ErrorCode(const GError* e) {
    if (!e) return -2;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        switch (e->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return -3;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return -6;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return -302;
            default: return -2;
        }
    }
    if (e->domain == WEBKIT_POLICY_ERROR) {
        if (e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return -3;
        if (e->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return -302;
        return -27;  // blocked by client
    }
    if (e->domain == G_RESOLVER_ERROR) return -105;
    if (e->domain == G_IO_ERROR) {
        switch (e->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return -102;
            case G_IO_ERROR_TIMED_OUT: return -7;
            case G_IO_ERROR_HOST_UNREACHABLE: return -109;
            case G_IO_ERROR_NETWORK_UNREACHABLE: return -109;
            case G_IO_ERROR_NOT_FOUND: return -6;
            case G_IO_ERROR_CANCELLED: return -3;
            default: return -2;
        }
    }
    if (e->domain == G_TLS_ERROR) return -200;
    return -2;
}

int CertificateCode(GTlsCertificateFlags flags) {
    if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return -202;
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return -200;
    if (flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return -201;
    if (flags & G_TLS_CERTIFICATE_REVOKED) return -206;
    return -207;  // certificate invalid
}

constexpr const char* kWebKitEngineTag = "WebView";
// How long the engine's processes are given to end by themselves, then after each signal.
constexpr guint kStopGraceMs = 400;
// How long a helper process still being launched is waited for before it is signalled anyway.
constexpr guint kLaunchWaitMs = 10000;

// The host of a URL ("" when it has none).
std::string HostOf(const char* uri) {
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    return host;
}

// What the client's own trust setting (the one its other TLS connections use) finds wrong with a
// certificate that the engine's check refused: its chain up to the trusted certificates and the server's
// name. None when the client takes it.
GTlsCertificateFlags ClientCheck(GTlsCertificate* certificate, const char* uri) {
    TlsTrust trust = GetTlsTrust();
    std::string host = HostOf(uri);
    if (!certificate || host.empty()) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    if (!trust.verify) {
        KLOG_WARN(kWebKitEngineTag, u"TLS certificate verification is switched off for %s",
                  StringHelper::Utf8ToWide(host.c_str()));
        return static_cast<GTlsCertificateFlags>(0);
    }
    GTlsDatabase* db = g_tls_file_database_new(trust.caFile.c_str(), nullptr);
    GSocketConnectable* identity = g_network_address_parse_uri(uri, 443, nullptr);
    if (!db || !identity) {
        if (db) g_object_unref(db);
        if (identity) g_object_unref(identity);
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    }
    auto flags = static_cast<unsigned>(g_tls_database_verify_chain(
        db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr));
    // the name as well, where the database leaves it out
    flags |= g_tls_certificate_verify(certificate, identity, nullptr) & G_TLS_CERTIFICATE_BAD_IDENTITY;
    g_object_unref(identity);
    g_object_unref(db);
    return static_cast<GTlsCertificateFlags>(flags);
}

// The virtual-key code of a key symbol, and back, for the keys pages get from the program.
struct KeyPair {
    guint keyval;
    int vk;
};
const KeyPair kKeys[] = {
    {GDK_KEY_BackSpace, 8}, {GDK_KEY_Tab, 9},     {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_Return, 13},
    {GDK_KEY_KP_Enter, 13}, {GDK_KEY_Shift_L, 16}, {GDK_KEY_Shift_R, 16},     {GDK_KEY_Control_L, 17},
    {GDK_KEY_Control_R, 17}, {GDK_KEY_Alt_L, 18},  {GDK_KEY_Alt_R, 18},       {GDK_KEY_Escape, 27},
    {GDK_KEY_space, 32},    {GDK_KEY_Page_Up, 33}, {GDK_KEY_Page_Down, 34},   {GDK_KEY_End, 35},
    {GDK_KEY_Home, 36},     {GDK_KEY_Left, 37},    {GDK_KEY_Up, 38},          {GDK_KEY_Right, 39},
    {GDK_KEY_Down, 40},     {GDK_KEY_Insert, 45},  {GDK_KEY_Delete, 46},
};

int VirtualKey(guint keyval) {
    for (const auto& k : kKeys)
        if (k.keyval == keyval) return k.vk;
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>('0' + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return static_cast<int>(112 + (keyval - GDK_KEY_F1));
    return 0;
}

// The keypad's and the right-hand keys' own symbols, by the key's flags.
struct FlaggedKey {
    int vk;
    int flag;
    guint keyval;
};
const FlaggedKey kFlaggedKeys[] = {
    {13, kFlagIsKeyPad, GDK_KEY_KP_Enter},  {33, kFlagIsKeyPad, GDK_KEY_KP_Page_Up},  {34, kFlagIsKeyPad, GDK_KEY_KP_Page_Down},
    {35, kFlagIsKeyPad, GDK_KEY_KP_End},    {36, kFlagIsKeyPad, GDK_KEY_KP_Home},     {37, kFlagIsKeyPad, GDK_KEY_KP_Left},
    {38, kFlagIsKeyPad, GDK_KEY_KP_Up},     {39, kFlagIsKeyPad, GDK_KEY_KP_Right},    {40, kFlagIsKeyPad, GDK_KEY_KP_Down},
    {45, kFlagIsKeyPad, GDK_KEY_KP_Insert}, {46, kFlagIsKeyPad, GDK_KEY_KP_Delete},   {12, kFlagIsKeyPad, GDK_KEY_KP_Begin},
    {106, kFlagIsKeyPad, GDK_KEY_KP_Multiply}, {107, kFlagIsKeyPad, GDK_KEY_KP_Add},  {109, kFlagIsKeyPad, GDK_KEY_KP_Subtract},
    {110, kFlagIsKeyPad, GDK_KEY_KP_Decimal}, {111, kFlagIsKeyPad, GDK_KEY_KP_Divide}, {144, kFlagIsKeyPad, GDK_KEY_Num_Lock},
    {16, kFlagIsRight, GDK_KEY_Shift_R},    {17, kFlagIsRight, GDK_KEY_Control_R},    {18, kFlagIsRight, GDK_KEY_Alt_R},
    {91, 0, GDK_KEY_Super_L},               {92, 0, GDK_KEY_Super_R},
};

guint KeyvalOf(const KeyEvent& e) {
    if (e.type == KeyEvent::Char) return gdk_unicode_to_keyval(e.character);
    for (const auto& k : kFlaggedKeys)
        if (k.vk == e.windowsKeyCode && (e.modifiers & k.flag) == k.flag) return k.keyval;
    if (e.windowsKeyCode >= 96 && e.windowsKeyCode <= 105) return GDK_KEY_KP_0 + static_cast<guint>(e.windowsKeyCode - 96);
    for (const auto& k : kKeys)
        if (k.vk == e.windowsKeyCode) return k.keyval;
    int vk = e.windowsKeyCode;
    if (vk >= 'A' && vk <= 'Z')
        return (e.modifiers & kFlagShiftDown) ? GDK_KEY_A + static_cast<guint>(vk - 'A') : GDK_KEY_a + static_cast<guint>(vk - 'A');
    if (vk >= '0' && vk <= '9') return GDK_KEY_0 + static_cast<guint>(vk - '0');
    if (vk >= 112 && vk <= 123) return GDK_KEY_F1 + static_cast<guint>(vk - 112);
    return GDK_KEY_VoidSymbol;
}

KeyEvent FromGdk(const GdkEventKey* e) {
    KeyEvent k;
    k.type = e->type == GDK_KEY_PRESS ? KeyEvent::RawKeyDown : KeyEvent::KeyUp;
    if (e->state & GDK_SHIFT_MASK) k.modifiers |= kFlagShiftDown;
    if (e->state & GDK_CONTROL_MASK) k.modifiers |= kFlagControlDown;
    if (e->state & GDK_MOD1_MASK) k.modifiers |= kFlagAltDown;
    if (e->state & GDK_LOCK_MASK) k.modifiers |= kFlagCapsLockOn;
    k.windowsKeyCode = VirtualKey(e->keyval);
    k.nativeKeyCode = e->hardware_keycode;
    k.isSystemKey = (e->state & GDK_MOD1_MASK) != 0;
    k.character = static_cast<char16_t>(k.windowsKeyCode);
    return k;
}

// Whether a request came from a document of `pageUrl`'s origin: the engine names the requesting document
// in the request's referrer, which a page can only leave out or cut down to its origin, never replace.
bool RequestedFromOrigin(WebKitURIRequest* request, const std::u16string& pageUrl) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const std::u16string origin = PageTrust::Origin(U16(referrer));
    return !origin.empty() && origin == PageTrust::Origin(pageUrl);
}

class WebKitBrowser : public Browser {
public:
    // A popup of `opener`'s, or a view of its own: in the web process of `sharing` when that is given.
    WebKitBrowser(BrowserClient* client, const BrowserParams& params, WebKitWebView* opener,
                  WebKitWebView* sharing = nullptr)
        : m_client(client),
          m_trust(opener ? std::u16string() : g_engine->settings.web_folder, params.bindingFrames),
          m_id(g_engine->nextId++),
          m_popup(opener != nullptr),
          m_sharedProcess(params.sharedProcess),
          m_bindLoadedOrigins(params.bindLoadedOrigins) {
        WebKitWebView* related = opener ? opener : sharing;
        m_content = webkit_user_content_manager_new();
        WebKitSettings* s = webkit_settings_new();
        const CefSettings& cs = g_engine->settings;
        if (!cs.user_agent.empty()) {
            webkit_settings_set_user_agent(s, U8(cs.user_agent).c_str());
        } else if (!cs.user_agent_suffix.empty()) {
            const std::string own = webkit_settings_get_user_agent(s);
            webkit_settings_set_user_agent(s, (own + U8(cs.user_agent_suffix)).c_str());
        }
        webkit_settings_set_enable_developer_extras(s, cs.devtools);
        // local pages may read no other local file, nor reach other origins
        webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
        webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
        if (related)
            m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", s,
                                                  "user-content-manager", m_content, nullptr));
        else
            m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_engine->context, "settings", s,
                                                  "user-content-manager", m_content, nullptr));
        g_object_unref(s);
        g_object_ref_sink(m_view);
        if (params.zoom > 0) webkit_web_view_set_zoom_level(m_view, params.zoom / EngineFontZoom());
        if (params.transparent) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(m_view, &clear);
        }
        g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
        g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
        g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), this);
        g_signal_connect(m_view, "notify::title", G_CALLBACK(OnTitle), this);
        g_signal_connect(m_view, "user-message-received", G_CALLBACK(OnPageMessageReceived), this);
        g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
        g_signal_connect(m_view, "key-press-event", G_CALLBACK(OnKey), this);
        g_signal_connect(m_view, "key-release-event", G_CALLBACK(OnKey), this);
        g_signal_connect(m_view, "button-press-event", G_CALLBACK(OnButton), this);
        g_signal_connect(m_view, "button-release-event", G_CALLBACK(OnButton), this);
        g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(OnMotion), this);
        g_signal_connect(m_view, "scroll-event", G_CALLBACK(OnScroll), this);
        g_signal_connect(m_view, "resource-load-started", G_CALLBACK(OnResourceStarted), this);
        g_signal_connect(m_view, "query-tooltip", G_CALLBACK(OnQueryTip), this);
        g_signal_connect(m_view, "hierarchy-changed", G_CALLBACK(OnHierarchyChanged), this);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
        g_signal_connect(m_view, "drag-data-received", G_CALLBACK(OnDragData), this);
        g_signal_connect(m_view, "create", G_CALLBACK(OnCreatePopup), this);
        g_signal_connect(m_view, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
        g_signal_connect(m_view, "close", G_CALLBACK(OnCloseRequest), this);
        g_signal_connect(m_view, "notify::is-loading", G_CALLBACK(OnNavigationState), this);
        g_signal_connect(m_view, "permission-request", G_CALLBACK(OnPermissionRequest), this);
        g_signal_connect(m_view, "unmap", G_CALLBACK(OnUnmap), this);
        g_signal_connect(webkit_web_view_get_back_forward_list(m_view), "changed", G_CALLBACK(OnHistoryChanged), this);
        g_engine->browsers[m_view] = this;
        if (params.width > 0 && params.height > 0) gtk_widget_set_size_request(GTK_WIDGET(m_view), 1, 1);
        gtk_widget_show(GTK_WIDGET(m_view));
    }

    ~WebKitBrowser() override {
        Close();
        *m_alive = false;
        if (m_view) {
            if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(m_view)))
                gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(m_view));
            ReleaseLater(m_view);
        }
        g_object_unref(m_content);
    }

    WebKitWebView* View() const { return m_view; }
    BrowserClient* Client() const { return m_client; }
    bool SharesProcess() const { return m_sharedProcess && !m_closed; }

    int GetIdentifier() const override { return m_id; }
    bool IsPopup() const override { return m_popup; }

    void LoadUrl(const std::u16string& url) override {
        if (m_closed) return;
        std::u16string full = ToUrl(url);
        m_trust.AddLoaded(full);
        if (m_bindLoadedOrigins) m_trust.AddLoadedOrigin(full);
        HandOverTrust();
        ++m_navigations;
        m_retried.clear();
        m_retries = 0;
        webkit_web_view_load_uri(m_view, U8(full).c_str());
    }
    std::u16string GetUrl() const override { return U16(webkit_web_view_get_uri(m_view)); }
    bool CanGoBack() const override { return webkit_web_view_can_go_back(m_view); }
    bool CanGoForward() const override { return webkit_web_view_can_go_forward(m_view); }
    void GoBack() override {
        if (m_closed) return;
        ++m_navigations;
        webkit_web_view_go_back(m_view);
    }
    void GoForward() override {
        if (m_closed) return;
        ++m_navigations;
        webkit_web_view_go_forward(m_view);
    }
    void Reload() override {
        if (m_closed) return;
        ++m_navigations;
        webkit_web_view_reload(m_view);
    }
    void ExecuteJavaScript(const std::u16string& script) override {
        if (m_closed) return;
        std::string s = U8(script);
        webkit_web_view_evaluate_javascript(m_view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    void ExecuteJavaScriptInFrame(const std::u16string& frameName, const std::u16string& script) override {
        if (m_closed || frameName.empty()) return;
        Send(webkit_user_message_new("run-in-frame",
                                     g_variant_new("(ss)", U8(frameName).c_str(), U8(script).c_str())));
    }
    void ExecuteJavaScriptInNamedFrames(const std::u16string& script) override {
        if (!m_closed) Send(webkit_user_message_new("run-in-named-frames", g_variant_new("(s)", U8(script).c_str())));
    }
    void SetPageName(const std::u16string& name) override {
        if (m_closed || m_popup) return;  // a popup's pages get no binding
        m_pageName = name;
        HandOverTrust();
    }
    void TrustFrameUrl(const std::u16string& frameName, const std::u16string& url) override {
        if (m_closed || m_popup) return;
        m_trust.AddFrameUrl(frameName, url);
        HandOverTrust();
    }

    void AllowCamera(const std::u16string& url) override {
        if (m_closed || m_popup) return;
        m_cameraUrl = url.empty() ? std::u16string() : ToUrl(url);
        WebKitSettings* s = webkit_web_view_get_settings(m_view);
        webkit_settings_set_enable_media_stream(s, !m_cameraUrl.empty());
        if (!m_cameraUrl.empty() && g_mockCapture) webkit_settings_set_enable_mock_capture_devices(s, TRUE);
        if (m_cameraUrl.empty()) webkit_web_view_set_camera_capture_state(m_view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    }

    void SendKeyEvent(const KeyEvent& sent) override {
        if (m_closed) return;
        KeyEvent event = sent;
        if (!event.character) event.character = static_cast<char16_t>(event.windowsKeyCode);
        if (m_client && m_client->OnPreKeyEvent(*this, event)) return;
        GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(m_view));
        guint keyval = KeyvalOf(event);
        if (!win || keyval == GDK_KEY_VoidSymbol) return;
        auto send = [&](GdkEventType type) {
            GdkEvent* e = gdk_event_new(type);
            e->key.window = GDK_WINDOW(g_object_ref(win));
            e->key.send_event = TRUE;
            e->key.time = GDK_CURRENT_TIME;
            e->key.keyval = keyval;
            e->key.state = (event.modifiers & kFlagShiftDown ? GDK_SHIFT_MASK : 0) |
                           (event.modifiers & kFlagControlDown ? GDK_CONTROL_MASK : 0) |
                           (event.modifiers & kFlagAltDown ? GDK_MOD1_MASK : 0) |
                           (event.modifiers & kFlagCapsLockOn ? GDK_LOCK_MASK : 0) |
                           (event.modifiers & kFlagNumLockOn ? GDK_MOD2_MASK : 0);
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(win)), keyval,
                                                  &keys, &n) && n > 0)
                e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            g_free(keys);
            gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(win))));
            m_forwarding = true;
            gtk_widget_event(GTK_WIDGET(m_view), e);
            m_forwarding = false;
            gdk_event_free(e);
        };
        if (event.type == KeyEvent::KeyUp) {
            send(GDK_KEY_RELEASE);
        } else {
            send(GDK_KEY_PRESS);
        }
    }
    void SetFocus(bool focus) override {
        if (m_closed) return;
        if (focus) {
            gtk_widget_grab_focus(GTK_WIDGET(m_view));
        } else if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(m_view)); GTK_IS_WINDOW(top) &&
                   gtk_window_get_focus(GTK_WINDOW(top)) == GTK_WIDGET(m_view)) {
            gtk_window_set_focus(GTK_WINDOW(top), nullptr);
        }
    }
    void SetBounds(int x, int y, int width, int height) override {
        (void)x;
        (void)y;
        if (m_popupWindow) gtk_window_resize(GTK_WINDOW(m_popupWindow), std::max(width, 1), std::max(height, 1));
    }
    void SetVisible(bool visible) override {
        if (!m_closed) gtk_widget_set_visible(GTK_WIDGET(m_view), visible);
    }
    void* NativeView() const override { return m_popup ? nullptr : m_view; }

    void ShowDevTools() override {
        if (!m_closed && g_engine->settings.devtools) webkit_web_inspector_show(webkit_web_view_get_inspector(m_view));
    }
    void ViewSource() override {
        if (m_closed || !g_engine->settings.devtools) return;
        WebKitWebResource* main = webkit_web_view_get_main_resource(m_view);
        if (main) webkit_web_resource_get_data(main, nullptr, OnSourceData, nullptr);
    }

    void Close() override {
        if (m_closed) return;
        m_closed = true;
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(m_view), this);
        WatchKeysOf(nullptr);
        webkit_web_view_stop_loading(m_view);
        g_engine->browsers.erase(m_view);
        BrowserClient* client = m_client;
        m_client = nullptr;
        if (m_popupWindow) {
            GtkWidget* w = m_popupWindow;
            m_popupWindow = nullptr;
            gtk_container_remove(GTK_CONTAINER(w), GTK_WIDGET(m_view));
            gtk_widget_destroy(w);
        }
        if (m_popup && client) client->OnPopupClosed(*this);
        // popups go with their opener
        for (auto& p : m_popups) p->Close();
        // and downloads with their browser: none reports to it again, nothing half-written stays
        std::map<WebKitDownload*, Download> downloads;
        downloads.swap(m_downloads);
        for (auto& [download, state] : downloads) {
            g_signal_handlers_disconnect_by_data(download, this);
            // the one whose place is being chosen is cancelled by its handler, once the dialog is gone
            if (download != m_deciding) webkit_download_cancel(download);
        }
        // a save dialog still open for one of them closes (its handler sees the browser closed)
        if (m_saveDialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(m_saveDialog));
    }

    // Downloads of this view.
    void OnDownload(WebKitDownload* d) {
        g_signal_connect(d, "decide-destination", G_CALLBACK(OnDecideDestination), this);
        g_signal_connect(d, "received-data", G_CALLBACK(OnReceivedData), this);
        g_signal_connect(d, "finished", G_CALLBACK(OnFinished), this);
        g_signal_connect(d, "failed", G_CALLBACK(OnFailed), this);
        Item(d);
    }

private:
    // The trust as the bridge's user script hands it to every frame's document as it starts (loads from
    // now on): the web process gives the binding only to the frames it accepts, and checks every call.
    void HandOverTrust() {
        webkit_user_content_manager_remove_all_scripts(m_content);
        if (m_pageName.empty()) return;
        // the name as a property name: only its characters reach the page
        std::u16string name;
        for (char16_t c : m_pageName) {
            bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
            if (ok) name += c;
        }
        auto list = [](const auto& texts) {
            std::string out = "[";
            for (const std::u16string& t : texts) out += (out.size() > 1 ? "," : "") + JsString(t);
            return out + "]";
        };
        std::string frames = "{";
        for (const auto& [frame, origins] : m_trust.FrameOrigins())
            frames += (frames.size() > 1 ? "," : "") + JsString(frame) + ":" + list(origins);
        frames += "}";
        std::string js = "window.__kxTrust && window.__kxTrust({name:" + JsString(name) +
                         ",web:" + JsString(m_trust.WebFolderUrl()) + ",frames:" + list(m_trust.BindingFrames()) +
                         ",loaded:" + list(m_trust.Loaded()) + ",loadedOrigins:" + list(m_trust.LoadedOrigins()) +
                         ",origins:" + frames + "});";
        WebKitUserScript* us = webkit_user_script_new_for_world(js.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                                nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, us);
        webkit_user_script_unref(us);
    }
    // A JavaScript string literal of the text: anything but plain printable ASCII escaped.
    static std::string JsString(const std::u16string& text) {
        static const char kHex[] = "0123456789abcdef";
        std::string out = "\"";
        for (char16_t c : text) {
            if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\' && c != u'<' && c != u'>') {
                out += static_cast<char>(c);
            } else {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
            }
        }
        return out + "\"";
    }

    void Send(WebKitUserMessage* message) { webkit_web_view_send_message_to_page(m_view, message, nullptr, nullptr, nullptr); }

    DownloadItem& Item(WebKitDownload* d) {
        auto it = m_downloads.find(d);
        if (it == m_downloads.end()) {
            it = m_downloads.emplace(d, Download{}).first;
            it->second.item.id = static_cast<std::uint32_t>(m_nextDownload++);
            it->second.started = std::chrono::steady_clock::now();
        }
        return it->second.item;
    }
    void ReportDownload(WebKitDownload* d) {
        DownloadItem item = Item(d);
        if (item.complete || item.canceled) m_downloads.erase(d);
        if (m_client) m_client->OnDownloadUpdated(*this, item);
    }

    static void OnSourceData(GObject* resource, GAsyncResult* result, gpointer) {
        gsize size = 0;
        guchar* data = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &size, nullptr);
        if (!data) return;
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(w), "Source");
        gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
        GtkWidget* view = webkit_web_view_new_with_context(g_engine->context);
        std::string text(reinterpret_cast<const char*>(data), size);
        g_free(data);
        webkit_web_view_load_plain_text(WEBKIT_WEB_VIEW(view), text.c_str());
        gtk_container_add(GTK_CONTAINER(w), view);
        gtk_widget_show_all(w);
    }

    // Loads `uri` in `v` on an idle turn, once the load that failed has ended (the view may be gone by then).
    static void LoadLater(WebKitWebView* v, const char* uri) {
        struct Again {
            WebKitWebView* view;
            std::string uri;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) {
                auto* a = static_cast<Again*>(p);
                auto it = g_engine ? g_engine->browsers.find(a->view) : std::map<WebKitWebView*, WebKitBrowser*>::iterator();
                if (!g_engine || it == g_engine->browsers.end()) return G_SOURCE_REMOVE;
                ++it->second->m_navigations;
                webkit_web_view_load_uri(a->view, a->uri.c_str());
                return G_SOURCE_REMOVE;
            },
            new Again{WEBKIT_WEB_VIEW(g_object_ref(v)), uri},
            [](gpointer p) {
                auto* a = static_cast<Again*>(p);
                g_object_unref(a->view);
                delete a;
            });
    }

    static void OnLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (event == WEBKIT_LOAD_STARTED) {
            b->m_failed = false;
            b->m_certificateAsked.clear();
            b->m_loadNavigation = b->m_navigations;
        }
        // the new page is the main frame's from here on: its load has started
        if (event == WEBKIT_LOAD_COMMITTED && b->m_client) b->m_client->OnLoadStart(*b);
        if (event != WEBKIT_LOAD_FINISHED || !b->m_client) return;
        if (b->m_failed) {
            b->m_failed = false;
            return;
        }
        b->m_retried.clear();
        b->m_retries = 0;
        int status = 0;
        if (WebKitWebResource* main = webkit_web_view_get_main_resource(v))
            if (WebKitURIResponse* r = webkit_web_resource_get_response(main))
                status = static_cast<int>(webkit_uri_response_get_status_code(r));
        b->m_client->OnLoadEnd(*b, std::u16string(), status);
    }
    static gboolean OnLoadFailed(WebKitWebView* v, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        b->m_failed = true;
        int code = ErrorCode(error);
        // The engine's own word for a load that another took over is its network error "cancelled". The
        // network layer's (GIO's) "cancelled" comes at times in place of the certificate error of a
        // page whose certificate is refused, after another page was shown (about one such load in six
        // under load, and one retry in ten again, with no certificate signal either time); the load is
        // then made again, up to kLoadRetries times (unless another took over meanwhile), and reported as
        // failed when every one was cancelled.
        if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED && event == WEBKIT_LOAD_STARTED &&
            b->m_navigations == b->m_loadNavigation) {
            if (uri && b->m_retried != uri) {
                b->m_retried = uri;
                b->m_retries = 0;
            }
            if (uri && b->m_retries < kLoadRetries) {
                ++b->m_retries;
                LoadLater(v, uri);
                return TRUE;
            }
            code = -2;
        }
        if (b->m_client)
            b->m_client->OnLoadError(*b, std::u16string(), b->GetUrl(), code, U16(error ? error->message : ""), U16(uri));
        return TRUE;  // no engine error page
    }
    static gboolean OnTlsFailed(WebKitWebView* v, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags flags,
                                gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        b->m_failed = true;
        // the engine checks against the system's certificates; the client's trust setting decides
        GTlsCertificateFlags refused = ClientCheck(certificate, uri);
        if (refused == 0) {
            webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(v), certificate, HostOf(uri).c_str());
            LoadLater(v, uri);  // again once the refused load has ended
            return TRUE;
        }
        flags = refused;
        if (b->m_client)
            b->m_client->OnLoadError(*b, std::u16string(), b->GetUrl(), CertificateCode(flags),
                                     u"The server's certificate is not trusted", U16(uri));
        return TRUE;  // the load stops
    }
    // A frame's page refused for its certificate: the engine ends the frame's load without a response
    // and tells neither why nor which certificate. The certificate is read from the server itself (a
    // server the system's certificates accept, or one that does not answer, gives none) and the client's
    // trust setting decides, as for the main frame's; taken, the frames that went there load again. Once
    // per address and page.
    static void OnResourceStarted(WebKitWebView* v, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
        g_signal_connect_data(resource, "finished", G_CALLBACK(OnResourceFinished), g_object_ref(v),
                              [](gpointer view, GClosure*) { g_object_unref(view); }, GConnectFlags(0));
    }
    static void OnResourceFinished(WebKitWebResource* resource, gpointer view) {
        if (!g_engine) return;  // the engine's end: its last loads finish while it lets its processes go
        auto it = g_engine->browsers.find(WEBKIT_WEB_VIEW(view));
        const char* uri = webkit_web_resource_get_uri(resource);
        if (it == g_engine->browsers.end() || webkit_web_resource_get_response(resource) || !uri ||
            g_ascii_strncasecmp(uri, "https:", 6) != 0)
            return;
        WebKitBrowser* b = it->second;
        if (resource == webkit_web_view_get_main_resource(b->m_view) || b->m_certificateAsked.size() > 16 ||
            !b->m_certificateAsked.insert(uri).second)
            return;
        b->ReadCertificate(uri);
    }
    struct CertificateRead {
        WebKitWebView* view;
        std::string uri;
        GTlsCertificate* certificate = nullptr;
    };
    void ReadCertificate(const std::string& uri) {
        GSocketClient* client = g_socket_client_new();
        g_socket_client_set_tls(client, TRUE);
        g_socket_client_set_timeout(client, 10);
        auto* read = new CertificateRead{WEBKIT_WEB_VIEW(g_object_ref(m_view)), uri};
        g_signal_connect(client, "event", G_CALLBACK(OnSocketEvent), read);
        g_socket_client_connect_to_uri_async(client, uri.c_str(), 443, nullptr, OnCertificateRead, read);
        g_object_unref(client);  // the connection holds it
    }
    static void OnSocketEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                              gpointer data) {
        if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
            g_signal_connect(connection, "accept-certificate", G_CALLBACK(OnPeerCertificate), data);
    }
    // The certificate is kept, the connection refused: it is not used.
    static gboolean OnPeerCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
        auto* read = static_cast<CertificateRead*>(data);
        if (!read->certificate && certificate) read->certificate = G_TLS_CERTIFICATE(g_object_ref(certificate));
        return FALSE;
    }
    static void OnCertificateRead(GObject* client, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CertificateRead> read(static_cast<CertificateRead*>(data));
        GError* error = nullptr;
        if (GSocketConnection* c = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error)) {
            g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
            g_object_unref(c);
        }
        if (error) g_error_free(error);
        auto it = g_engine ? g_engine->browsers.find(read->view) : decltype(g_engine->browsers)::iterator();
        if (g_engine && it != g_engine->browsers.end() && read->certificate) {
            if (ClientCheck(read->certificate, read->uri.c_str()) == 0) {
                webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(read->view), read->certificate,
                                                                  HostOf(read->uri.c_str()).c_str());
                it->second->Send(webkit_user_message_new("reload-frames", g_variant_new("(s)", read->uri.c_str())));
            } else {
                KLOG_WARN(kWebKitEngineTag, u"A frame's certificate is not trusted: %s", StringHelper::Utf8ToWide(read->uri.c_str()));
            }
        }
        if (read->certificate) g_object_unref(read->certificate);
        g_object_unref(read->view);
    }
    static void OnTitle(WebKitWebView* v, GParamSpec*, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (b->m_client) b->m_client->OnTitleChange(*b, U16(webkit_web_view_get_title(v)));
    }
    static gboolean OnPageMessageReceived(WebKitWebView* v, WebKitUserMessage* message, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        GVariant* p = webkit_user_message_get_parameters(message);
        if (g_strcmp0(webkit_user_message_get_name(message), "frame-loaded") == 0) {
            // a child frame's page loaded (the main frame's load is the view's own signal)
            const char *frameName = nullptr, *frameUrl = nullptr;
            if (b->m_client && p && g_variant_is_of_type(p, G_VARIANT_TYPE("(ss)"))) {
                g_variant_get(p, "(&s&s)", &frameName, &frameUrl);
                b->m_client->OnFrameLoadEnd(*b, U16(frameName));
            }
            return TRUE;
        }
        if (g_strcmp0(webkit_user_message_get_name(message), "tip-owner") == 0) {
            b->m_tipAway = false;
            gtk_widget_trigger_tooltip_query(GTK_WIDGET(v));
            return TRUE;
        }
        if (g_strcmp0(webkit_user_message_get_name(message), "call") != 0 || !p ||
            !g_variant_is_of_type(p, G_VARIANT_TYPE("(sbssas)")))
            return TRUE;
        const char *fn = nullptr, *frameName = nullptr, *frameUrl = nullptr;
        gboolean main = FALSE;
        GVariantIter* it = nullptr;
        g_variant_get(p, "(&sb&s&sas)", &fn, &main, &frameName, &frameUrl, &it);
        std::vector<std::u16string> args;
        const char* a = nullptr;
        while (g_variant_iter_next(it, "&s", &a)) args.push_back(U16(a));
        g_variant_iter_free(it);
        std::u16string name = U16(frameName);
        bool taken = b->m_client && !b->m_pageName.empty() && fn && *fn &&
                     b->m_trust.Accepts(main != FALSE, name, U16(frameUrl), U16(webkit_web_view_get_uri(v)));
        if (taken) b->m_client->OnPageMessage(*b, U16(fn), args, main ? std::u16string() : name);
        return TRUE;
    }
    // What the engine cannot show is downloaded.
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            // a link's or a form's: the receiver may take it
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
            const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (requested && b->m_droppedUris.erase(requested)) {
                // what the engine does with a drop the page left alone: the view stays on its page
                KLOG_INFO(kWebKitEngineTag, u"a dropped address is not loaded: %s", U16(requested));
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
            if (b->m_client && !b->m_closed &&
                (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED)) {
                const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (target && b->m_client->OnBeforeLinkNavigation(*b, U16(target))) {
                    webkit_policy_decision_ignore(d);
                    return TRUE;
                }
            }
            ++b->m_navigations;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
        if (webkit_response_policy_decision_is_mime_type_supported(r)) return FALSE;
        webkit_policy_decision_download(d);
        return TRUE;
    }
    // The addresses a drag over the view brings (files from the desktop among them): the page gets the
    // drop, but the view never goes to one of them in its place.
    static void OnDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
        for (gchar** u = uris; u && *u; ++u)
            if (b->m_droppedUris.size() < kDroppedUrisKept) b->m_droppedUris.insert(*u);
        g_strfreev(uris);
    }
    // The receiver decides from what lies under the pointer; without one no menu shows.
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (!b->m_client) return TRUE;
        const guint context = hit ? webkit_hit_test_result_get_context(hit) : 0;
        int flags = 0;
        if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT) flags |= kContextPage;
        if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK) flags |= kContextLink;
        if (context & (WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE | WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA)) flags |= kContextMedia;
        if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION) flags |= kContextSelection;
        if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) flags |= kContextEditable;
        return b->m_client->OnBeforeContextMenu(*b, flags) ? TRUE : FALSE;
    }
    // Loading, going back and going forward, reported when one of them changed.
    void ReportNavigationState() {
        if (!m_client) return;
        const int state = (webkit_web_view_is_loading(m_view) ? 1 : 0) | (webkit_web_view_can_go_back(m_view) ? 2 : 0) |
                          (webkit_web_view_can_go_forward(m_view) ? 4 : 0);
        if (state == m_navigationState) return;
        m_navigationState = state;
        m_client->OnLoadingStateChange(*this, (state & 1) != 0, (state & 2) != 0, (state & 4) != 0);
    }
    // Only the camera, only for the page allowed it, only while it shows; other kinds of request keep
    // the engine's answer (refused).
    static gboolean OnPermissionRequest(WebKitWebView* v, WebKitPermissionRequest* request, gpointer self) {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
        auto* b = static_cast<WebKitBrowser*>(self);
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool cameraAlone = webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
        std::u16string page = U16(webkit_web_view_get_uri(v));
        page = page.substr(0, page.find(u'#'));  // the same page at another place of it
        const bool allowed = cameraAlone && !b->m_closed && !b->m_cameraUrl.empty() && page == b->m_cameraUrl &&
                             gtk_widget_get_mapped(GTK_WIDGET(v));
        if (allowed) webkit_permission_request_allow(request);
        else webkit_permission_request_deny(request);
        return TRUE;
    }
    static void OnUnmap(GtkWidget* w, gpointer) {
        WebKitWebView* v = WEBKIT_WEB_VIEW(w);
        if (webkit_web_view_get_camera_capture_state(v) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
            webkit_web_view_set_camera_capture_state(v, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    }
    static void OnNavigationState(WebKitWebView*, GParamSpec*, gpointer self) {
        static_cast<WebKitBrowser*>(self)->ReportNavigationState();
    }
    static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
        static_cast<WebKitBrowser*>(self)->ReportNavigationState();
    }
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (e->type == GDK_KEY_PRESS) b->PutTipAway();
        if (b->m_forwarding || !b->m_client) return FALSE;
        return b->m_client->OnPreKeyEvent(*b, FromGdk(e)) ? TRUE : FALSE;
    }
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (e->type != GDK_BUTTON_RELEASE) b->PutTipAway();
        if (!b->m_client || e->button != 1) return FALSE;
        PointerEvent p;
        if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) {
            p.type = PointerEvent::Press;
            p.clicks = e->type == GDK_2BUTTON_PRESS ? 2 : 1;
            b->m_leftDown = true;
        } else if (e->type == GDK_BUTTON_RELEASE) {
            p.type = PointerEvent::Release;
            b->m_leftDown = false;
        } else {
            return FALSE;
        }
        p.x = static_cast<int>(e->x);
        p.y = static_cast<int>(e->y);
        return b->m_client->OnPagePointer(*b, p) ? TRUE : FALSE;
    }
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (!b->m_client || !b->m_leftDown) return FALSE;
        PointerEvent p;
        p.type = PointerEvent::Move;
        p.x = static_cast<int>(e->x);
        p.y = static_cast<int>(e->y);
        return b->m_client->OnPagePointer(*b, p) ? TRUE : FALSE;
    }
    static gboolean OnScroll(GtkWidget*, GdkEventScroll*, gpointer self) {
        static_cast<WebKitBrowser*>(self)->PutTipAway();
        return FALSE;
    }
    // A control's tip (a title in the page) goes when the control is pressed, a key typed or the wheel
    // turned, and stays away while the pointer stays over that control: the page tells when the pointer
    // comes over another control with a tip ("tip-owner"). Otherwise the engine's tip would come back
    // at the pointer's next move.
    void PutTipAway() {
        if (m_tipAway) return;
        m_tipAway = true;
        gtk_widget_trigger_tooltip_query(GTK_WIDGET(m_view));  // asked again, refused: it goes now
    }
    static gboolean OnQueryTip(GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer self) {
        if (!static_cast<WebKitBrowser*>(self)->m_tipAway) return FALSE;  // the engine's own answer
        g_signal_stop_emission_by_name(w, "query-tooltip");
        return FALSE;
    }
    // Keys go to the window's focus, which may be outside the view while its tip shows.
    static void OnHierarchyChanged(GtkWidget* w, GtkWidget*, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        GtkWidget* top = gtk_widget_get_toplevel(w);
        b->WatchKeysOf(gtk_widget_is_toplevel(top) ? top : nullptr);
    }
    void WatchKeysOf(GtkWidget* top) {
        if (top == m_keyWindow) return;
        if (m_keyWindow) {
            g_signal_handlers_disconnect_by_func(m_keyWindow, reinterpret_cast<gpointer>(&OnWindowKey), m_view);
            g_object_remove_weak_pointer(G_OBJECT(m_keyWindow), reinterpret_cast<gpointer*>(&m_keyWindow));
        }
        m_keyWindow = top;
        if (!top) return;
        g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&m_keyWindow));
        g_signal_connect_object(top, "key-press-event", G_CALLBACK(OnWindowKey), m_view, G_CONNECT_SWAPPED);
    }
    static gboolean OnWindowKey(GtkWidget* view, GdkEventKey*) {
        if (!g_engine) return FALSE;
        auto it = g_engine->browsers.find(WEBKIT_WEB_VIEW(view));
        if (it != g_engine->browsers.end()) it->second->PutTipAway();
        return FALSE;
    }
    static GtkWidget* OnCreatePopup(WebKitWebView* v, WebKitNavigationAction* action, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (!b->m_client) return nullptr;
        // the receiver may take the request itself: then no window is made
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const std::u16string target = U16(request ? webkit_uri_request_get_uri(request) : nullptr);
        WindowDisposition disposition = WindowDisposition::NewPopup;
        if (action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
            disposition = webkit_navigation_action_get_mouse_button(action) == 2 ||
                                  (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK)
                              ? WindowDisposition::NewBackgroundTab
                              : WindowDisposition::NewForegroundTab;
        PopupRequest popup{target, disposition, action && webkit_navigation_action_is_user_gesture(action) != FALSE,
                           RequestedFromOrigin(request, U16(webkit_web_view_get_uri(v)))};
        if (b->m_client->OnBeforePopup(*b, popup)) return nullptr;
        auto made = std::make_unique<WebKitBrowser>(b->m_client, BrowserParams{}, v);
        WebKitBrowser* p = made.get();
        b->m_popups.push_back(std::move(made));
        return GTK_WIDGET(p->m_view);
    }
    static void OnReadyToShow(WebKitWebView* v, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (!b->m_popup || b->m_popupWindow) return;
        b->m_popupWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        WebKitWindowProperties* props = webkit_web_view_get_window_properties(v);
        GdkRectangle g{0, 0, 0, 0};
        webkit_window_properties_get_geometry(props, &g);
        gtk_window_set_default_size(GTK_WINDOW(b->m_popupWindow), g.width > 0 ? g.width : 800, g.height > 0 ? g.height : 600);
        gtk_container_add(GTK_CONTAINER(b->m_popupWindow), GTK_WIDGET(v));
        g_signal_connect(b->m_popupWindow, "delete-event", G_CALLBACK(OnPopupDelete), b);
        gtk_widget_show_all(b->m_popupWindow);
        if (b->m_client) b->m_client->OnPopupCreated(*b);
        gtk_widget_grab_focus(GTK_WIDGET(v));
    }
    static gboolean OnPopupDelete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<WebKitBrowser*>(self)->Close();
        return TRUE;
    }
    static void OnCloseRequest(WebKitWebView*, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        if (b->m_popup) b->Close();
    }

    static gboolean OnDecideDestination(WebKitDownload* d, gchar* suggested, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        std::u16string name = U16(suggested);
        std::u16string proposed = b->m_client ? b->m_client->OnBeforeDownload(*b, name) : std::u16string();
        if (proposed.empty()) {
            const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
            proposed = U16(docs ? docs : g_get_home_dir()) + u"/" + name;
        }
        // The dialog's own loop runs the program's messages: the browser may be closed, even deleted, by
        // the time it returns.
        const std::shared_ptr<const bool> alive = b->m_alive;
        std::u16string chosen;
        if (g_saveDialog) {
            chosen = g_saveDialog(proposed);
        } else {
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(b->m_view));
            GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
                nullptr, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
            std::string p = U8(proposed);
            gchar* dir = g_path_get_dirname(p.c_str());
            gchar* base = g_path_get_basename(p.c_str());
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), dir);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), base);
            g_free(dir);
            g_free(base);
            b->m_saveDialog = dlg;
            b->m_deciding = d;
            const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
            if (*alive) {
                b->m_saveDialog = nullptr;
                b->m_deciding = nullptr;
            }
            if (response == GTK_RESPONSE_ACCEPT) {
                gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                chosen = U16(f);
                g_free(f);
            }
            g_object_unref(dlg);
        }
        if (!*alive || b->m_closed) {
            // closed meanwhile: it cancelled its downloads, this one too
            webkit_download_cancel(d);
            return TRUE;
        }
        if (chosen.empty()) {
            webkit_download_cancel(d);
            return TRUE;
        }
        gchar* uri = g_filename_to_uri(U8(chosen).c_str(), nullptr, nullptr);
        if (!uri) {
            webkit_download_cancel(d);
            return TRUE;
        }
        webkit_download_set_allow_overwrite(d, TRUE);  // the dialog asked
        webkit_download_set_destination(d, uri);
        g_free(uri);
        DownloadItem& item = b->Item(d);
        item.fullPath = chosen;
        return TRUE;
    }
    static void OnReceivedData(WebKitDownload* d, guint64, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        DownloadItem& item = b->Item(d);
        item.inProgress = true;
        item.receivedBytes = static_cast<std::int64_t>(webkit_download_get_received_data_length(d));
        if (WebKitURIResponse* r = webkit_download_get_response(d))
            item.totalBytes = static_cast<std::int64_t>(webkit_uri_response_get_content_length(r));
        double secs = webkit_download_get_elapsed_time(d);
        item.currentSpeed = secs > 0 ? static_cast<std::int32_t>(std::min(2147483647.0, item.receivedBytes / secs)) : 0;
        b->ReportDownload(d);
    }
    static void OnFinished(WebKitDownload* d, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        g_signal_handlers_disconnect_by_data(d, self);
        auto it = b->m_downloads.find(d);
        if (it == b->m_downloads.end()) return;  // failed before
        DownloadItem& item = it->second.item;
        item.inProgress = false;
        item.complete = true;
        item.receivedBytes = static_cast<std::int64_t>(webkit_download_get_received_data_length(d));
        item.currentSpeed = 0;
        b->ReportDownload(d);
    }
    static void OnFailed(WebKitDownload* d, GError*, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        g_signal_handlers_disconnect_by_data(d, self);
        DownloadItem& item = b->Item(d);
        item.inProgress = false;
        item.canceled = true;
        b->ReportDownload(d);
    }

    struct Download {
        DownloadItem item;
        std::chrono::steady_clock::time_point started;
    };

    BrowserClient* m_client;
    PageTrust m_trust;
    int m_id;
    bool m_popup;
    bool m_sharedProcess;
    bool m_bindLoadedOrigins;
    bool m_closed = false;
    bool m_failed = false;
    int m_navigations = 0;     // loads asked for and navigations of the main frame decided so far
    int m_loadNavigation = 0;  // their number when the current load started
    int m_navigationState = 0;  // loading, back and forward as last reported (bits 1, 2, 4)
    std::string m_retried;     // the address loaded again after the engine cancelled it
    int m_retries = 0;         // how many times so far
    static constexpr int kLoadRetries = 3;
    bool m_forwarding = false;
    bool m_leftDown = false;
    std::set<std::string> m_certificateAsked;  // frames' addresses whose certificate was read (OnResourceFinished)
    bool m_tipAway = false;               // the tip under the pointer was put away (PutTipAway)
    GtkWidget* m_keyWindow = nullptr;     // the window whose keys put it away
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    GtkWidget* m_popupWindow = nullptr;
    std::u16string m_pageName;
    std::u16string m_cameraUrl;  // the page that may show the camera (AllowCamera)
    std::vector<std::unique_ptr<WebKitBrowser>> m_popups;
    std::map<WebKitDownload*, Download> m_downloads;
    int m_nextDownload = 1;
    GtkFileChooserNative* m_saveDialog = nullptr;  // while the save dialog of a download is open
    WebKitDownload* m_deciding = nullptr;          // that download
    // False once the browser is deleted: for what runs on after a nested loop (the save dialog's).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::set<std::string> m_droppedUris;  // addresses dragged over the view, not to be loaded in its place
    static constexpr std::size_t kDroppedUrisKept = 4096;
};

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer) {
    WebKitWebView* v = webkit_download_get_web_view(d);
    auto it = v ? g_engine->browsers.find(v) : g_engine->browsers.end();
    if (it == g_engine->browsers.end()) {
        webkit_download_cancel(d);  // no view of ours asked for it
        return;
    }
    it->second->OnDownload(d);
}

std::string Join(const std::u16string& base, const char* leaf) {
    gchar* p = g_build_filename(U8(base).c_str(), leaf, nullptr);
    std::string out = p;
    g_free(p);
    return out;
}

// Whether the engine is still launching a helper: until the helper has sent its process id over the
// socket named by its last argument, it holds that socket open, and the engine aborts the whole program
// if the helper ends before sending it.
bool StillLaunching(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((proc + "/cmdline").c_str(), &text, &length, nullptr)) return false;
    std::string args(text, length);
    g_free(text);
    while (!args.empty() && args.back() == '\0') args.pop_back();
    const std::size_t end = args.rfind('\0');
    const std::string last = end == std::string::npos ? args : args.substr(end + 1);
    if (last.empty() || last.size() > 6 || !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    char target[64] = {};
    const ssize_t n = ::readlink((proc + "/fd/" + last).c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind("socket:", 0) == 0;
}

// The engine's helper processes (network, web, GPU) as process descriptors and ids: the children of this
// process that run one of the engine's programs.
std::vector<std::pair<int, pid_t>> EngineProcesses() {
    std::vector<std::pair<int, pid_t>> fds;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return fds;
    PROCESSENTRY32W entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || std::u16string(entry.szExeFile).rfind(u"WebKit", 0) != 0)
            continue;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(entry.th32ProcessID), 0));
        if (fd >= 0) fds.emplace_back(fd, static_cast<pid_t>(entry.th32ProcessID));
    }
    CloseHandle(snapshot);
    return fds;
}

// What each web process is told when it starts: the folders its pages may read.
void SetReadableFolders(Engine& engine) {
    std::vector<std::string> folders;
    for (const auto& f : engine.settings.picture_folders)
        if (!f.empty()) folders.push_back(U8(f));
    if (!engine.settings.web_folder.empty()) folders.push_back(U8(engine.settings.web_folder));
    std::vector<const gchar*> list;
    for (const auto& f : folders) list.push_back(f.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        engine.context, g_variant_new_strv(list.data(), static_cast<gssize>(list.size())));
}

}  // namespace

void AllowFolder(const std::u16string& folder) {
    if (!g_engine) return;
    g_engine->settings.picture_folders.push_back(folder);
    SetReadableFolders(*g_engine);
    // the running web processes learn it before any later load of theirs (one channel, in order)
    webkit_web_context_send_message_to_all_extensions(
        g_engine->context, webkit_user_message_new("allow-folder", g_variant_new("(s)", U8(folder).c_str())));
}

bool Start(const CefSettings& settings) {
    if (g_engine) return true;
    if (!gtk_init_check(nullptr, nullptr)) return false;
    auto engine = std::make_unique<Engine>();
    engine->settings = settings;
    if (settings.devtools && settings.remote_debugging_port > 0) {
        std::string addr = "127.0.0.1:" + std::to_string(settings.remote_debugging_port);
        g_setenv("WEBKIT_INSPECTOR_SERVER", addr.c_str(), TRUE);
    }
    if (settings.data_path.empty()) {
        engine->data = webkit_website_data_manager_new_ephemeral();
    } else {
        std::string data = Join(settings.data_path, "webkit"), cache = Join(settings.data_path, "webkit-cache");
        engine->data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                               data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    }
    // certificates are checked, never waved through
    webkit_website_data_manager_set_tls_errors_policy(engine->data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    engine->context = webkit_web_context_new_with_website_data_manager(engine->data);
    if (!settings.data_path.empty()) {
        std::string cookies = Join(settings.data_path, "cookies.sqlite");
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(engine->context),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    const char* dir = g_getenv("KX_WEB_EXTENSION_DIR");
    webkit_web_context_set_web_extensions_directory(engine->context, dir && *dir ? dir : KX_WEB_EXTENSION_DIR);
    // the folders whose files local pages may read (the web process refuses every other local file)
    SetReadableFolders(*engine);
    if (!settings.locale.empty()) {
        std::string lang = U8(settings.locale);
        const gchar* langs[] = {lang.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(engine->context, langs);
    }
    g_signal_connect(engine->context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
    // images from the network, which the web process hands to the browser to fetch
    ImageResourceHandler::Register(engine->context);
    g_engine = engine.release();
    return true;
}

void Stop() {
    if (!g_engine) return;
    Engine* e = g_engine;
    // browsers still open stop reporting; their owners release them
    auto open = e->browsers;
    for (auto& [view, browser] : open) browser->Close();
    ReleaseViewsNow(*e);
    g_signal_handlers_disconnect_by_data(e->context, nullptr);
    // Its processes end once the engine has let them go, which takes turns of the main loop (the pages'
    // windows are gone by now); until then they may still write the profile folder (cache, storage),
    // which its owner may remove next. The engine keeps some alive past its end (its network process, a
    // spare web process): after a short grace they are asked to end, then made to, so that quitting
    // takes a moment, not the engine's pleasure.
    const auto processes = EngineProcesses();
    g_object_unref(e->context);
    g_object_unref(e->data);
    g_engine = nullptr;
    delete e;
    struct Waiting {
        std::map<int, guint> running;  // descriptor, its source
        std::map<int, pid_t> ids;      // descriptor, its process
        bool late = false;
    } waiting;
    for (auto [fd, pid] : processes) {
        waiting.ids[fd] = pid;
        waiting.running[fd] = g_unix_fd_add(fd, G_IO_IN, [](int fd, GIOCondition, gpointer p) {
            auto* w = static_cast<Waiting*>(p);
            w->running.erase(fd);
            ::close(fd);
            return G_SOURCE_REMOVE;
        }, &waiting);
    }
    auto waitFor = [&waiting](guint ms) {
        waiting.late = false;
        const guint timer = g_timeout_add(ms, [](gpointer p) {
            static_cast<Waiting*>(p)->late = true;
            return G_SOURCE_REMOVE;
        }, &waiting);
        while (!waiting.running.empty() && !waiting.late) g_main_context_iteration(nullptr, TRUE);
        if (!waiting.late) g_source_remove(timer);
    };
    auto launching = [&waiting] {
        return std::any_of(waiting.running.begin(), waiting.running.end(),
                           [&waiting](const auto& running) { return StillLaunching(waiting.ids[running.first]); });
    };
    auto signalAll = [&waiting](int signal) {
        for (const auto& [fd, source] : waiting.running) ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    };
    waitFor(kStopGraceMs);
    // a helper is signalled only once launched (bounded: one that never gets there is signalled anyway)
    for (guint waited = 0; waited < kLaunchWaitMs && !waiting.running.empty() && launching(); waited += 50) waitFor(50);
    if (!waiting.running.empty()) {
        KLOG_INFO(kWebKitEngineTag, u"asking %d engine processes to end", static_cast<int>(waiting.running.size()));
        signalAll(SIGTERM);
        waitFor(kStopGraceMs);
    }
    if (!waiting.running.empty()) {
        KLOG_WARN(kWebKitEngineTag, u"killing %d engine processes that did not end", static_cast<int>(waiting.running.size()));
        signalAll(SIGKILL);
        waitFor(kStopGraceMs);
    }
    for (auto [fd, source] : waiting.running) {
        KLOG_WARN(kWebKitEngineTag, u"an engine process still runs after it was killed");
        g_source_remove(source);
        ::close(fd);
    }
}

std::unique_ptr<Browser> CreateBrowser(BrowserClient* client, const BrowserParams& params) {
    if (!g_engine) return nullptr;
    WebKitWebView* sharing = nullptr;
    if (params.sharedProcess)
        for (const auto& [view, browser] : g_engine->browsers)
            if (browser->SharesProcess()) {
                sharing = view;
                break;
            }
    return std::make_unique<WebKitBrowser>(client, params, nullptr, sharing);
}

void SetSaveDialog(SaveDialog dialog) { g_saveDialog = std::move(dialog); }

void UseMockCaptureDevices(bool on) { g_mockCapture = on; }

int HeldClosedViews() { return g_engine ? static_cast<int>(g_engine->released.size()) : 0; }

}  // namespace cef::webkit
