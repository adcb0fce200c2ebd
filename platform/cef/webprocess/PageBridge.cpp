// The page side of the browser's page binding, loaded by WebKit into each of its web processes.
//
// The browser's user script, run in the bridge's own script world as every frame's document starts,
// hands over the page's trust (its binding name, the program's pages and, where the browser asks for it,
// their origins, the frames named for the binding and the origins the program put into them: PageTrust). A frame whose page the trust accepts gets
// `window.<name>.<Function>(args...)` before its own scripts run, which sends one "call" message to the
// view with the function's name, its arguments as strings, and what the web process itself knows of the
// calling frame (main or not, its name, its URL); any other frame gets nothing. Every call is checked
// again against the frame's page and name of the moment, here and in the view; the page cannot forge
// where a call came from, nor reach the bridge's world.
//
// A child frame whose page has loaded (its window's load event, as the browser fires it) sends
// "frame-loaded" with its name and URL; the main frame's load is seen by the view itself.
//
// Every frame sends "tip-owner" when the pointer comes over another control with a tip (or off one): the
// view lets a tip that a press put away show again only then.
//
// Local files: a page reads files of the web folder and of the picture folders (given by the browser when
// it starts the web process: LocalFiles, and those it allows later: "allow-folder") and nothing else of the disk; the document a frame itself goes to is the navigation's affair, decided
// by the browser. Every other file:// request is cancelled.
//
// Images from the network: each image load over http(s) goes to the browser's own image scheme, whose
// handler fetches it and hands it to the page, shrunk when it is very large. A page's own loads of that
// scheme are cancelled.
//
// The view sends back "run-in-frame" (frame name, script) and "run-in-named-frames" (script), which run
// in the main world of the child frames of the current page, and "reload-frames" (address): the frames
// that went to that address, whose certificate the browser has now taken, go there again.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/ImageResourceHandler.h"
#include "platform/cef/PageTrust.h"

namespace {

WebKitWebExtension* g_extension = nullptr;
cef::LocalFiles g_localFiles({});  // the folders whose files pages may read
WebKitScriptWorld* g_ownWorld = nullptr;  // where the frame names are read, out of the pages' reach

// The frames seen per page, in the order their windows first appeared.
std::map<guint64, std::vector<WebKitFrame*>> g_frames;

struct Caller {
    guint64 page;
    WebKitFrame* frame;  // weak: cleared when the frame goes
    bool main;
    std::string name;
    std::shared_ptr<const cef::PageTrust> trust;  // the frame's binding takes calls while it accepts them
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

std::string FrameName(WebKitFrame* frame);

std::u16string U16(const char* utf8) {
    gunichar2* wide = utf8 ? g_utf8_to_utf16(utf8, -1, nullptr, nullptr, nullptr) : nullptr;
    std::u16string out = wide ? std::u16string(reinterpret_cast<const char16_t*>(wide)) : std::u16string();
    g_free(wide);
    return out;
}

// Whether the trust accepts the frame's page now: its URL and name of the moment, and the main page's.
bool Accepted(const cef::PageTrust& trust, WebKitWebPage* page, WebKitFrame* frame, bool main, std::string& name) {
    name = main ? std::string() : FrameName(frame);
    const std::u16string url = U16(webkit_frame_get_uri(frame));
    return trust.Accepts(main, U16(name.c_str()), url, main ? url : U16(webkit_web_page_get_uri(page)));
}

// post(functionName, ...args)
void Post(GPtrArray* args, gpointer data) {
    auto* c = static_cast<Caller*>(data);
    if (!args || args->len == 0 || !c->frame) return;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, c->page);
    if (!page) return;
    // a frame's page may have moved on (a navigation inside the document) or the frame renamed itself
    if (!Accepted(*c->trust, page, c->frame, c->main, c->name)) return;
    std::string fn = AsString(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (guint i = 1; i < args->len; ++i)
        g_variant_builder_add(&list, "s", AsString(static_cast<JSCValue*>(g_ptr_array_index(args, i))).c_str());
    const char* uri = webkit_frame_get_uri(c->frame);
    GVariant* params = g_variant_new("(sbssas)", fn.c_str(), c->main, c->name.c_str(), uri ? uri : "", &list);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("call", params), nullptr, nullptr, nullptr);
}

// Gives the frame's window the binding under `name`, each call posted through `post`.
constexpr const char* kBindingScript = R"JS((function (post, name) {
  function text(v) {
    if (v === undefined || v === null) return "";
    if (typeof v === "object") { try { return JSON.stringify(v); } catch (e) { return String(v); } }
    return String(v);
  }
  var binding = new Proxy(Object.create(null), {
    get: function (target, fn) {
      if (typeof fn !== "string") return undefined;
      return function () { post.apply(null, [fn].concat(Array.prototype.map.call(arguments, text))); };
    },
    set: function () { return false; }
  });
  Object.defineProperty(window, name, { value: binding, writable: false, configurable: false });
}))JS";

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

// Runs `script` (a script giving a function) in `ctx` and calls that function with `args`; takes the context
// and the arguments.
void CallScript(JSCContext* ctx, const char* script, std::vector<JSCValue*> args) {
    JSCValue* function = jsc_context_evaluate(ctx, script, -1);
    if (function && jsc_value_is_function(function)) {
        JSCValue* r = jsc_value_function_callv(function, static_cast<guint>(args.size()), args.data());
        if (r) g_object_unref(r);
    }
    if (function) g_object_unref(function);
    for (JSCValue* a : args) g_object_unref(a);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
}

// The texts of an array of the trust object; empty for anything else.
std::vector<std::u16string> Texts(JSCValue* object, const char* property) {
    std::vector<std::u16string> out;
    JSCValue* array = jsc_value_object_get_property(object, property);
    if (array && jsc_value_is_array(array)) {
        JSCValue* length = jsc_value_object_get_property(array, "length");
        const gint32 n = length ? jsc_value_to_int32(length) : 0;
        if (length) g_object_unref(length);
        for (gint32 i = 0; i >= 0 && i < n && i < 4096; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
            if (item && jsc_value_is_string(item)) {
                gchar* text = jsc_value_to_string(item);
                out.push_back(U16(text));
                g_free(text);
            }
            if (item) g_object_unref(item);
        }
    }
    if (array) g_object_unref(array);
    return out;
}

std::string Text(JSCValue* object, const char* property) {
    JSCValue* v = jsc_value_object_get_property(object, property);
    std::string out = v && jsc_value_is_string(v) ? AsString(v) : std::string();
    if (v) g_object_unref(v);
    return out;
}

// __kxTrust(trust), called by the browser's user script in the bridge's world as the frame's document
// starts: the binding for a frame whose page the trust accepts.
void TakeTrust(JSCValue* object, gpointer data) {
    auto* c = static_cast<Caller*>(data);
    WebKitWebPage* page = c->frame ? webkit_web_extension_get_page(g_extension, c->page) : nullptr;
    if (!page || !object || !jsc_value_is_object(object)) return;
    const std::string name = Text(object, "name");
    if (name.empty()) return;
    auto trust = std::make_shared<cef::PageTrust>(U16(Text(object, "web").c_str()), Texts(object, "frames"));
    for (const std::u16string& url : Texts(object, "loaded")) trust->AddLoaded(url);
    for (const std::u16string& origin : Texts(object, "loadedOrigins")) trust->AddLoadedOrigin(origin);
    JSCValue* origins = jsc_value_object_get_property(object, "origins");
    if (origins && jsc_value_is_object(origins)) {
        gchar** frames = jsc_value_object_enumerate_properties(origins);
        for (gchar** f = frames; f && *f; ++f)
            for (const std::u16string& origin : Texts(origins, *f)) trust->AddFrameUrl(U16(*f), origin);
        g_strfreev(frames);
    }
    if (origins) g_object_unref(origins);
    std::string frameName;
    if (!Accepted(*trust, page, c->frame, c->main, frameName)) return;  // no binding for this page
    auto* caller = new Caller{c->page, c->frame, c->main, frameName, std::move(trust)};
    g_object_add_weak_pointer(G_OBJECT(caller->frame), reinterpret_cast<gpointer*>(&caller->frame));
    JSCContext* ctx = webkit_frame_get_js_context(c->frame);
    CallScript(ctx, kBindingScript,
               {jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(Post), caller, FreeCaller, G_TYPE_NONE),
                jsc_value_new_string(ctx, name.c_str())});
}

// The bridge's world of a frame's new document: where the browser's user script hands over the trust.
void OnOwnWorldCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    auto* caller = new Caller{webkit_web_page_get_id(page), frame, webkit_frame_is_main_frame(frame) != FALSE,
                              std::string(), nullptr};
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&caller->frame));
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    JSCValue* take = jsc_value_new_function(ctx, nullptr, G_CALLBACK(TakeTrust), caller, FreeCaller, G_TYPE_NONE, 1,
                                            JSC_TYPE_VALUE);
    jsc_context_set_value(ctx, "__kxTrust", take);
    g_object_unref(take);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
}

void HookChildLoad(guint64 pageId, WebKitFrame* frame) {
    auto* caller = new Caller{pageId, frame, false, std::string(), nullptr};
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&caller->frame));
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    CallScript(ctx, kLoadHookScript,
               {jsc_value_new_function(ctx, nullptr, G_CALLBACK(FrameLoaded), caller, FreeCaller, G_TYPE_NONE, 0)});
}

// In the bridge's world: told when the pointer comes over another control with a tip (the nearest element
// with a title, or none), so that a tip put away by a press stays away only over its own control. Events a
// page makes itself do not count.
constexpr const char* kTipHookScript = R"JS((function (changed) {
  var owner = null;
  function titled(node) {
    for (; node; node = node.parentNode) if (node.nodeType === 1 && node.hasAttribute("title")) return node;
    return null;
  }
  function over(next) {
    if (next === owner) return;
    owner = next;
    changed();
  }
  window.addEventListener("mouseover", function (e) { if (e.isTrusted) over(titled(e.target)); }, true);
  window.addEventListener("mouseout", function (e) { if (e.isTrusted && !e.relatedTarget) over(null); }, true);
}))JS";

// Called from the bridge's world when the pointer came over another control's tip.
void TipOwnerChanged(gpointer data) {
    auto* c = static_cast<Caller*>(data);
    WebKitWebPage* page = c->frame ? webkit_web_extension_get_page(g_extension, c->page) : nullptr;
    if (page) webkit_web_page_send_message_to_view(page, webkit_user_message_new("tip-owner", nullptr), nullptr, nullptr, nullptr);
}

void HookTips(guint64 pageId, WebKitFrame* frame) {
    auto* caller = new Caller{pageId, frame, false, std::string(), nullptr};
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&caller->frame));
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    CallScript(ctx, kTipHookScript,
               {jsc_value_new_function(ctx, nullptr, G_CALLBACK(TipOwnerChanged), caller, FreeCaller, G_TYPE_NONE, 0)});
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
    if (!webkit_frame_is_main_frame(frame)) HookChildLoad(pageId, frame);
    HookTips(pageId, frame);
}

void RunIn(WebKitFrame* frame, const char* script) {
    JSCContext* ctx = webkit_frame_get_js_context(frame);
    JSCValue* r = jsc_context_evaluate(ctx, script, -1);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
}

// In the bridge's world: the frames of the document whose address is `uri` go there again.
constexpr const char* kReloadFramesScript = R"JS((function (uri) {
  var frames = document.getElementsByTagName("iframe");
  for (var i = 0; i < frames.length; ++i)
    if (frames[i].src === uri && frames[i].contentWindow) frames[i].contentWindow.location.replace(uri);
}))JS";

void ReloadFrames(WebKitWebPage* page, const char* uri) {
    std::vector<WebKitFrame*> frames = g_frames[webkit_web_page_get_id(page)];
    for (WebKitFrame* f : frames) g_object_ref(f);
    for (WebKitFrame* f : frames) {
        JSCContext* ctx = webkit_frame_get_js_context_for_script_world(f, g_ownWorld);
        CallScript(ctx, kReloadFramesScript, {jsc_value_new_string(ctx, uri)});
    }
    for (WebKitFrame* f : frames) g_object_unref(f);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* what = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(what, "reload-frames") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const char* uri = nullptr;
        g_variant_get(params, "(&s)", &uri);
        ReloadFrames(page, uri);
        return TRUE;
    }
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
    return g_localFiles.MayRead(u) ? FALSE : TRUE;  // TRUE cancels it
}

// The browser allows one folder more ("allow-folder" with its path).
gboolean OnExtensionMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), "allow-folder") != 0 || !params ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")))
        return FALSE;
    const char* folder = nullptr;
    g_variant_get(params, "(&s)", &folder);
    g_localFiles.Add(folder);
    return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    g_extension = extension;
    auto* folders = const_cast<GVariant*>(data);
    if (folders && g_variant_is_of_type(folders, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** list = g_variant_get_strv(folders, &n);
        g_localFiles = cef::LocalFiles(std::vector<std::string>(list, list + n));
        g_free(list);
    }
    g_ownWorld = webkit_script_world_new_with_name(cef::kBridgeWorld);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowCleared), nullptr);
    g_signal_connect(g_ownWorld, "window-object-cleared", G_CALLBACK(OnOwnWorldCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(OnExtensionMessage), nullptr);
}
