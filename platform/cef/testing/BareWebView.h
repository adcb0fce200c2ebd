#pragma once
// The reference of the web view's benchmark: a bare WebKitWebView in a GTK window of its own, with a
// script message handler "kx" in place of the page binding and nothing of the client around it.
#include <memory>
#include <string>

namespace cef {

class BareWebView {
public:
    BareWebView(int width, int height);
    ~BareWebView();
    BareWebView(const BareWebView&) = delete;
    BareWebView& operator=(const BareWebView&) = delete;

    // Accepts the server certificate of the PEM file for `host` (a test server of the test's own CA);
    // false when the file cannot be read.
    bool AllowCertificate(const std::string& certFile, const std::string& host);
    // Loads the URL and runs GLib's loop until the load finished; false after `timeoutMs`.
    bool Load(const std::string& url, int timeoutMs);
    // Runs `script`, which makes the page post "Ping"; answers with `answer` once it arrives, and
    // returns when the page posts "Pong"; false after `timeoutMs`.
    bool RoundTrip(const std::string& script, const std::string& answer, int timeoutMs);

    struct State;  // what the engine's callbacks see

private:
    std::unique_ptr<State> m_state;
};

}  // namespace cef
