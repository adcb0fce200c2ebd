/*
 * Shows a WebKitGTK view in its own window and measures whether page script and native code can
 * exchange messages. Loading and messaging both start asynchronous work, then run the default GLib
 * main loop until a signal handler sets a flag in the shared state or the wait gives up. A page
 * normally has to be loaded before a round trip, since the script runs in whatever page the view
 * holds.
 */
#include "platform/cef/testing/BareWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace cef {

// Signal handlers get this object's raw address, so it lives on the heap and must outlast their
// connections.
struct BareWebView::State {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false, pong = false;
    std::string answer;
};

namespace {

// The flag is a reference because handlers dispatched by the loop change it during the wait.
bool Spin(const bool& flag, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!flag && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return flag;
}

// WebKit also reports a finished load after a failed one, so this flag means ended, not succeeded.
void OnLoad(WebKitWebView*, WebKitLoadEvent e, gpointer data) {
    if (e == WEBKIT_LOAD_FINISHED) static_cast<BareWebView::State*>(data)->loaded = true;
}

}  // namespace

// "Ping" runs the stored answer in the page and leaves the wait going; only "Pong" ends it.
static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
    auto* s = static_cast<BareWebView::State*>(data);
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
    std::string name = text ? text : "";
    g_free(text);
    if (name == "Ping")
        webkit_web_view_evaluate_javascript(s->view, s->answer.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    else if (name == "Pong")
        s->pong = true;
}

BareWebView::BareWebView(int width, int height) : m_state(std::make_unique<State>()) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "kx");
    // The signal detail after "::" must match the registered handler name, or no message arrives.
    g_signal_connect(ucm, "script-message-received::kx", G_CALLBACK(OnMessage), m_state.get());
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    m_state->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", ucm, nullptr));
    // The view keeps its own references to both objects.
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(m_state->view, "load-changed", G_CALLBACK(OnLoad), m_state.get());
    m_state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_state->window), width, height);
    gtk_container_add(GTK_CONTAINER(m_state->window), GTK_WIDGET(m_state->view));
    gtk_widget_show_all(m_state->window);
}

BareWebView::~BareWebView() {
    g_signal_handlers_disconnect_by_data(m_state->view, m_state.get());
    gtk_widget_destroy(m_state->window);
}

// Returns false if the file yields no certificate; otherwise the exception covers this host only,
// in the view's context.
bool BareWebView::AllowCertificate(const std::string& certFile, const std::string& host) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(certFile.c_str(), &error);
    if (!certificate) {
        g_clear_error(&error);
        return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(m_state->view), certificate,
                                                      host.c_str());
    g_object_unref(certificate);
    return true;
}

bool BareWebView::Load(const std::string& url, int timeoutMs) {
    m_state->loaded = false;
    webkit_web_view_load_uri(m_state->view, url.c_str());
    return Spin(m_state->loaded, timeoutMs);
}

// Both fields are set before the script starts, so an early "Ping" finds this call's answer and an
// old "Pong" can't count.
bool BareWebView::RoundTrip(const std::string& script, const std::string& answer, int timeoutMs) {
    m_state->pong = false;
    m_state->answer = answer;
    webkit_web_view_evaluate_javascript(m_state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return Spin(m_state->pong, timeoutMs);
}

}  // namespace cef
