// The page side of the browser's page binding, loaded by WebKit into each of its web processes.
//
// Every frame's page gets, before its own scripts run, a one-shot hook `__kxTakeBinding(name)`: the
// user script that the browser adds for a view with a page name calls it first thing, and from then on
// `window.<name>.<Function>(args...)` sends one "call" message to the view with the function's name,
// its arguments as strings, and what the web process itself knows of the calling frame (main or not,
// its name when its page started, its URL). The view decides which calls it takes; the page cannot
// forge where a call came from.
//
// A child frame whose page has loaded (its window's load event, as the browser fires it) sends
// "frame-loaded" with its name and URL; the main frame's load is seen by the view itself.
//
// Local files: a page reads files of the web folder (given by the browser when it starts the web process)
// and nothing else of the disk; the document a frame itself goes to is the navigation's affair, decided
// by the browser. Every other file:// request is cancelled.
//
// Images from the network: each image load over http(s) goes to the browser's own image scheme, whose
// handler fetches it and hands it to the page, shrunk when it is very large. A page's own loads of that
// scheme are cancelled.
//
// The view sends back "run-in-frame" (frame name, script) and "run-in-named-frames" (script), which run
// in the main world of the child frames of the current page.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/ImageResourceHandler.h"

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_webFolder;  // a file URL ending in "/", empty for none
WebKitScriptWorld* g_ownWorld = nullptr;  // where the frame names are read, out of the pages' reach

// The frames seen per page, in the order their windows first appeared.
std::map<guint64, std::vector<WebKitFrame*>> g_frames;

struct Caller {
    guint64 page;
    WebKitFrame* frame;  // weak: cleared when the frame goes
    bool main;
    std::string name;
};

void ForgetFrame(gpointer data, GObject* gone) {
    (void)data;
    for (auto& entry : g_frames) {
        auto& v = entry.second;
        v.erase(std::remove(v.begin(), v.end(), reinterpret_cast<WebKitFrame*>(gone)), v.end());
    }
}

void FreeCaller(gpointer data) {
    auto* c = static_cast<Caller*>(data);
    if (c->frame) g_object_remove_weak_pointer(G_OBJECT(c->frame), reinterpret_cast<gpointer*>(&c->frame));
    delete c;
}

std::string AsString(JSCValue* v) {
    if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) return std::string();
    gchar* s = jsc_value_is_object(v) && !jsc_value_is_function(v) ? jsc_value_to_json(v, 0) : jsc_value_to_string(v);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// post(functionName, ...args)
void Post(GPtrArray* args, gpointer data) {
    auto* c = static_cast<Caller*>(data);
    if (!args || args->len == 0 || !c->frame) return;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, c->page);
    if (!page) return;
    std::string fn = AsString(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (guint i = 1; i < args->len; ++i)
        g_variant_builder_add(&list, "s", AsString(static_cast<JSCValue*>(g_ptr_array_index(args, i))).c_str());
    const char* uri = webkit_frame_get_uri(c->frame);
    GVariant* params = g_variant_new("(sbssas)", fn.c_str(), c->main, c->name.c_str(), uri ? uri : "", &list);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("call", params), nullptr, nullptr, nullptr);
}

constexpr const char* kHookScript = R"JS((function (post) {
  function text(v) {
    if (v === undefined || v === null) return "";
    if (typeof v === "object") { try { return JSON.stringify(v); } catch (e) { return String(v); } }
    return String(v);
  }
  Object.defineProperty(window, "__kxTakeBinding", { configurable: true, value: function (name) {
    delete window.__kxTakeBinding;
    var binding = new Proxy(Object.create(null), {
      get: function (target, fn) {
        if (typeof fn !== "string") return undefined;
        return function () { post.apply(null, [fn].concat(Array.prototype.map.call(arguments, text))); };
      },
      set: function () { return false; }
    });
    Object.defineProperty(window, name, { value: binding, writable: false, configurable: false });
  }});
}))JS";

std::string FrameName(WebKitFrame* frame);

// Called from the bridge's own world when a child frame's window has loaded.
void FrameLoaded(gpointer data) {
    auto* c = static_cast<Caller*>(data);
    if (!c->frame) return;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, c->page);
    if (!page) return;
    const char* uri = webkit_frame_get_uri(c->frame);
    GVariant* params = g_variant_new("(ss)", FrameName(c->frame).c_str(), uri ? uri : "");
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("frame-loaded", params), nullptr, nullptr, nullptr);
}

// In the bridge's world, which the page cannot reach: only the browser's own load event counts.
constexpr const char* kLoadHookScript =
    R"JS((function (done) { window.addEventListener("load", function (e) { if (e.isTrusted) done(); }); }))JS";

// Runs `installer` (a script giving a function) in `ctx` with the native function `fn`; takes both.
void Install(JSCContext* ctx, const char* installer, JSCValue* fn) {
    JSCValue* install = jsc_context_evaluate(ctx, installer, -1);
    if (install && jsc_value_is_function(install)) {
        JSCValue* r = jsc_value_function_call(install, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
        if (r) g_object_unref(r);
    }
    if (install) g_object_unref(install);
    g_object_unref(fn);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
}

void HookChildLoad(guint64 pageId, WebKitFrame* frame) {
    auto* caller = new Caller{pageId, frame, false, std::string()};
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&caller->frame));
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    Install(ctx, kLoadHookScript,
            jsc_value_new_function(ctx, nullptr, G_CALLBACK(FrameLoaded), caller, FreeCaller, G_TYPE_NONE, 0));
}

std::string FrameName(WebKitFrame* frame) {
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    JSCValue* v = jsc_context_evaluate(ctx, "window.name", -1);
    std::string name = v ? AsString(v) : std::string();
    if (v) g_object_unref(v);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
    return name;
}

void OnWindowCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    guint64 pageId = webkit_web_page_get_id(page);
    auto& frames = g_frames[pageId];
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) {
        frames.push_back(frame);
        g_object_weak_ref(G_OBJECT(frame), ForgetFrame, nullptr);
    }
    auto* caller = new Caller{pageId, frame, webkit_frame_is_main_frame(frame) != FALSE, FrameName(frame)};
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&caller->frame));

    JSCContext* ctx = webkit_frame_get_js_context(frame);
    Install(ctx, kHookScript, jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(Post), caller, FreeCaller, G_TYPE_NONE));
    if (!webkit_frame_is_main_frame(frame)) HookChildLoad(pageId, frame);
}

void RunIn(WebKitFrame* frame, const char* script) {
    JSCContext* ctx = webkit_frame_get_js_context(frame);
    JSCValue* r = jsc_context_evaluate(ctx, script, -1);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* what = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    std::string wanted;
    const char* script = nullptr;
    bool all = false;
    if (g_strcmp0(what, "run-in-frame") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        const char* name = nullptr;
        g_variant_get(params, "(&s&s)", &name, &script);
        wanted = name;
    } else if (g_strcmp0(what, "run-in-named-frames") == 0 && params &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        g_variant_get(params, "(&s)", &script);
        all = true;
    } else {
        return FALSE;
    }
    // a copy: a script may add or remove frames
    std::vector<WebKitFrame*> frames = g_frames[webkit_web_page_get_id(page)];
    for (WebKitFrame* f : frames) g_object_ref(f);
    for (WebKitFrame* f : frames) {
        if (webkit_frame_is_main_frame(f)) continue;
        std::string name = FrameName(f);
        if (name.empty() || (!all && name != wanted)) continue;
        RunIn(f, script);
        if (!all) break;
    }
    for (WebKitFrame* f : frames) g_object_unref(f);
    return TRUE;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The browser's image scheme: its name and ":", then the image's URL escaped.
const std::string kImageScheme = std::string(cef::ImageResourceHandler::kScheme) + ":";

// An image load (the engine marks it, and no page script can) from the network.
bool IsNetworkImage(WebKitURIRequest* request, const std::string& uri) {
    if (!StartsWith(uri, "http:") && !StartsWith(uri, "https:")) return false;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return g_strcmp0(dest, "image") == 0;
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    std::string u = uri ? uri : "";
    // only the bridge sends loads to the browser's image scheme
    if (g_ascii_strncasecmp(u.c_str(), kImageScheme.c_str(), kImageScheme.size()) == 0) return TRUE;
    if (IsNetworkImage(request, u)) {
        // the browser fetches it and hands it over, shrunk when it is very large
        gchar* escaped = g_uri_escape_string(u.c_str(), nullptr, FALSE);
        std::string rewritten = kImageScheme + escaped;
        g_free(escaped);
        webkit_uri_request_set_uri(request, rewritten.c_str());
        return FALSE;
    }
    if (!StartsWith(u, "file:")) return FALSE;
    // the document of the main frame, which the browser let it go to
    const char* current = webkit_web_page_get_uri(page);
    if (current && u == current) return FALSE;
    bool inside = !g_webFolder.empty() && StartsWith(u, g_webFolder) && u.find("/../") == std::string::npos &&
                  u.find("%2e") == std::string::npos && u.find("%2E") == std::string::npos;
    return inside ? FALSE : TRUE;  // TRUE cancels it
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    g_extension = extension;
    auto* folder = const_cast<GVariant*>(data);
    if (folder && g_variant_is_of_type(folder, G_VARIANT_TYPE_STRING)) g_webFolder = g_variant_get_string(folder, nullptr);
    g_ownWorld = webkit_script_world_new_with_name("kestrix-bridge");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
