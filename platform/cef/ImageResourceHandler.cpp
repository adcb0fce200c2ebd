#include "platform/cef/ImageResourceHandler.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "base/UrlHelper.h"
#include "platform/win32/Thread.h"
#include "platform/win32/gdi/Gdiplus.h"
#include "platform/win32/gdi/PictureShrink.h"

namespace cef {
namespace {

constexpr const char* kImageResourceHandlerTag = "WebView";
constexpr int kMaxRedirects = 5;
// An image is read whole into memory: the image layer's bound on a picture's bytes.
constexpr std::size_t kMaxImageBytes = Gdiplus::kMaxFileBytes;

// One image load: what the page asked for and, once fetched off the UI thread, what it gets.
struct Fetch {
    WebKitURISchemeRequest* request = nullptr;  // owned
    std::string url;
    std::string cookies;  // a Cookie header, empty for none
    bool sameSite = false;  // the page that shows the picture is of the picture's site
    // the page's headers that the server may answer by (CORS, the referring page, the engine)
    std::vector<std::pair<std::string, std::string>> headers;
    SoupSession* session = nullptr;  // owned; shared with the other fetches of the same trust
    bool verify = true;
    InputLimits limits = GetInputLimits();

    guint status = 0;
    std::string reason, contentType, allowOrigin, allowCredentials;
    std::string body;
    std::string error;  // set: the load fails

    ~Fetch() {
        if (request) g_object_unref(request);
        if (session) g_object_unref(session);
    }
};

bool IsHttp(const char* scheme) { return g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0; }

// The site of an address as cookies count it: the registrable domain of its host ("a.example.com" and
// "b.example.com" share "example.com"), or the host itself where there is none (an IP address,
// "localhost"); empty for an address without a host.
std::string SiteOf(const char* url) {
    GUri* uri = url ? g_uri_parse(url, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string site;
    if (host && *host) {
        gchar* lower = g_ascii_strdown(host, -1);
        const char* base = soup_tld_get_base_domain(lower, nullptr);
        site = base ? base : lower;
        g_free(lower);
    }
    if (uri) g_uri_unref(uri);
    return site;
}

gboolean AcceptAnyCertificate(SoupMessage* message, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
    GUri* uri = soup_message_get_uri(message);
    KLOG_WARN(kImageResourceHandlerTag, u"TLS certificate verification is switched off for %s",
              StringHelper::Utf8ToWide(g_uri_get_host(uri) ? g_uri_get_host(uri) : "").c_str());
    return TRUE;
}

// Reads the body whole, within the size bound and the deadline.
bool ReadBody(GInputStream* in, Fetch& f, std::chrono::steady_clock::time_point deadline) {
    char buffer[64 * 1024];
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            f.error = "the image took too long";
            return false;
        }
        GError* e = nullptr;
        gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &e);
        if (n < 0) {
            f.error = e ? e->message : "read failed";
            g_clear_error(&e);
            return false;
        }
        if (n == 0) return true;
        if (f.body.size() + static_cast<std::size_t>(n) > kMaxImageBytes) {
            f.error = "the image is too large";
            return false;
        }
        f.body.append(buffer, static_cast<std::size_t>(n));
    }
}

// The sessions of the fetches, one per trust setting and deadline, kept with the engine's context so
// that images from one server share its connections. Made and looked up on the UI thread only; the
// fetches send their messages from worker threads, which libsoup allows for a configured session.
struct Sessions {
    std::map<std::tuple<std::string, bool, int>, SoupSession*> byTrust;
    ~Sessions() {
        for (auto& entry : byTrust) g_object_unref(entry.second);
    }
};
constexpr const char* kSessionsKey = "kx-image-sessions";

// A session whose certificates are checked by `trust` (null when its certificate file cannot be read).
SoupSession* SessionFor(WebKitWebContext* context, const TlsTrust& trust, int deadlineMs) {
    auto* sessions = static_cast<Sessions*>(g_object_get_data(G_OBJECT(context), kSessionsKey));
    auto key = std::make_tuple(trust.verify ? trust.caFile : std::string(), trust.verify, deadlineMs);
    auto it = sessions->byTrust.find(key);
    if (it != sessions->byTrust.end()) return it->second;
    guint timeout = static_cast<guint>(std::max(1, deadlineMs / 1000));
    SoupSession* session = soup_session_new_with_options("timeout", timeout, "idle-timeout", timeout,
                                                         "max-conns-per-host", 6, nullptr);
    if (trust.verify) {
        GError* e = nullptr;
        GTlsDatabase* db = g_tls_file_database_new(trust.caFile.c_str(), &e);
        if (!db) {
            KLOG_WARN(kImageResourceHandlerTag, u"no trusted certificates for images: %s",
                      StringHelper::Utf8ToWide(e ? e->message : "").c_str());
            g_clear_error(&e);
            g_object_unref(session);
            return nullptr;
        }
        soup_session_set_tls_database(session, db);
        g_object_unref(db);
    }
    sessions->byTrust.emplace(key, session);
    return session;
}

// Fetches f.url: certificates checked by the client's trust setting, redirects followed only to http(s)
// and never from https down to http, the body and the time bounded.
void Download(Fetch& f) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.limits.httpDeadlineMs);
    SoupSession* session = f.session;
    std::string url = f.url;
    for (int hop = 0; f.error.empty(); ++hop) {
        if (std::chrono::steady_clock::now() > deadline) {
            f.error = "the image took too long";
            break;
        }
        SoupMessage* message = soup_message_new("GET", url.c_str());
        if (!message) {
            f.error = "not a valid URL";
            break;
        }
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        if (!f.verify) g_signal_connect(message, "accept-certificate", G_CALLBACK(AcceptAnyCertificate), nullptr);
        SoupMessageHeaders* out = soup_message_get_request_headers(message);
        for (const auto& [name, value] : f.headers) soup_message_headers_replace(out, name.c_str(), value.c_str());
        // the page's cookies belong to the URL it asked for, not to where that sends it
        if (hop == 0 && !f.cookies.empty()) soup_message_headers_replace(out, "Cookie", f.cookies.c_str());
        GError* e = nullptr;
        GInputStream* in = soup_session_send(session, message, nullptr, &e);
        if (!in) {
            f.error = e ? e->message : "the request failed";
            g_clear_error(&e);
            g_object_unref(message);
            break;
        }
        guint status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        const char* location = soup_message_headers_get_one(headers, "Location");
        if (SOUP_STATUS_IS_REDIRECTION(status) && status != SOUP_STATUS_NOT_MODIFIED && location) {
            url = UrlHelper::NextRedirectUrl(url, location);
            if (url.empty())
                f.error = "a redirect that is not taken";
            else if (hop >= kMaxRedirects)
                f.error = "too many redirects";
            g_input_stream_close(in, nullptr, nullptr);
            g_object_unref(in);
            g_object_unref(message);
            continue;
        }
        f.status = status;
        f.reason = soup_message_get_reason_phrase(message) ? soup_message_get_reason_phrase(message) : "";
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        f.contentType = type ? type : "";
        const char* allow = soup_message_headers_get_one(headers, "Access-Control-Allow-Origin");
        f.allowOrigin = allow ? allow : "";
        allow = soup_message_headers_get_one(headers, "Access-Control-Allow-Credentials");
        f.allowCredentials = allow ? allow : "";
        ReadBody(in, f, deadline);
        g_input_stream_close(in, nullptr, nullptr);
        g_object_unref(in);
        g_object_unref(message);
        break;
    }
}

void RunFetch(GTask* task, gpointer, gpointer data, GCancellable*) {
    RunThreadStartHook();  // the thread is GLib's
    auto* f = static_cast<Fetch*>(data);
    Download(*f);
    if (f->error.empty() && SOUP_STATUS_IS_SUCCESSFUL(f->status)) {
        // one picture at a time: a shrink holds a picture's bytes and the PNG it makes
        static std::mutex shrinking;
        std::lock_guard<std::mutex> lock(shrinking);
        std::string png;
        switch (ImageResourceHandler::ShrinkImage(f->body, png)) {
            case ImageResourceHandler::Shrink::Unchanged: break;
            case ImageResourceHandler::Shrink::Shrunk:
                f->body.swap(png);
                f->contentType = "image/png";
                break;
            case ImageResourceHandler::Shrink::Refused:
                f->body.clear();
                f->error = "a picture that cannot be shrunk to be shown";
                break;
        }
    }
    g_task_return_boolean(task, TRUE);
}

void Fail(WebKitURISchemeRequest* request, const char* why) {
    GError* e = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, why);
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

// Back on the UI thread: the page gets the answer.
void Answer(GObject*, GAsyncResult* result, gpointer) {
    auto* f = static_cast<Fetch*>(g_task_get_task_data(G_TASK(result)));
    if (!f->error.empty()) {
        KLOG_INFO(kImageResourceHandlerTag, u"image not loaded: %s",
                  StringHelper::Utf8ToWide(f->error.c_str()).c_str());
        return Fail(f->request, f->error.c_str());
    }
    auto* kept = new std::string(std::move(f->body));
    GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, f->status, f->reason.empty() ? nullptr : f->reason.c_str());
    if (!f->contentType.empty()) webkit_uri_scheme_response_set_content_type(response, f->contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!f->allowOrigin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", f->allowOrigin.c_str());
    if (!f->allowCredentials.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Credentials", f->allowCredentials.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(f->request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void Start(Fetch* f) {
    GTask* task = g_task_new(nullptr, nullptr, Answer, nullptr);
    g_task_set_task_data(task, f, [](gpointer p) { delete static_cast<Fetch*>(p); });
    g_task_run_in_thread(task, RunFetch);
    g_object_unref(task);
}

void OnImageRequest(WebKitURISchemeRequest* request, gpointer context) {
    // a load of a view's page, as the web process rewrote it: "kx-image:" and the escaped URL
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* url = path ? g_uri_unescape_string(path, nullptr) : nullptr;
    GUri* parsed = url ? g_uri_parse(url, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    bool ok = parsed && IsHttp(g_uri_get_scheme(parsed)) && webkit_uri_scheme_request_get_web_view(request);
    if (parsed) g_uri_unref(parsed);
    if (!ok) {
        g_free(url);
        Fail(request, "not an image of a page");
        return;
    }
    auto* f = new Fetch;
    TlsTrust trust = GetTlsTrust();
    f->verify = trust.verify;
    f->session = SessionFor(static_cast<WebKitWebContext*>(context), trust, f->limits.httpDeadlineMs);
    if (!f->session) {
        delete f;
        g_free(url);
        Fail(request, "no trusted certificates");
        return;
    }
    g_object_ref(f->session);
    f->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    f->url = url;
    g_free(url);
    // a picture of another site than the page's gets only the cookies made for other sites' requests
    const std::string site = SiteOf(f->url.c_str());
    f->sameSite = !site.empty() && site == SiteOf(webkit_web_view_get_uri(webkit_uri_scheme_request_get_web_view(request)));
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request))
        for (const char* name : {"Accept", "Accept-Language", "Origin", "Referer", "User-Agent"})
            if (const char* value = soup_message_headers_get_one(in, name)) f->headers.emplace_back(name, value);
    // the cookies the engine keeps for the URL that it would send with this request of the page, then the
    // fetch: from a page of another site, those marked SameSite=None only (not Strict or Lax ones)
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(static_cast<WebKitWebContext*>(context));
    webkit_cookie_manager_get_cookies(
        cookies, f->url.c_str(), nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
            auto* f = static_cast<Fetch*>(data);
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
            for (GList* l = list; l; l = l->next) {
                auto* cookie = static_cast<SoupCookie*>(l->data);
                if (!f->sameSite && soup_cookie_get_same_site_policy(cookie) != SOUP_SAME_SITE_POLICY_NONE) continue;
                gchar* one = soup_cookie_to_cookie_header(cookie);
                if (!f->cookies.empty()) f->cookies += "; ";
                f->cookies += one;
                g_free(one);
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            Start(f);
        },
        f);
}

}  // namespace

bool ImageResourceHandler::ShrunkSize(unsigned width, unsigned height, unsigned& newWidth, unsigned& newHeight) {
    return win32::pictures::LargePictureSize(width, height, newWidth, newHeight);
}

ImageResourceHandler::Shrink ImageResourceHandler::ShrinkImage(const std::string& bytes, std::string& png) {
    png.clear();
    // the kind and size from the picture's headers; it is decoded only to be shrunk
    win32::pictures::Header header;
    if (!win32::pictures::ReadHeader(bytes.data(), bytes.size(), header))
        return header.kind == win32::pictures::Kind::Unknown ? Shrink::Unchanged : Shrink::Refused;
    unsigned width = 0, height = 0;
    if (!ShrunkSize(header.width, header.height, width, height)) return Shrink::Unchanged;
    return win32::pictures::ShrinkToPng(bytes.data(), bytes.size(), header, width, height, png) ? Shrink::Shrunk
                                                                                                : Shrink::Refused;
}

void ImageResourceHandler::Register(_WebKitWebContext* context) {
    g_object_set_data_full(G_OBJECT(context), kSessionsKey, new Sessions, [](gpointer p) { delete static_cast<Sessions*>(p); });
    webkit_web_context_register_uri_scheme(context, kScheme, OnImageRequest, context, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // pages of any origin load images from it, with CORS where they ask for it, https pages too
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

}  // namespace cef
