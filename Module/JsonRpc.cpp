/*
 * Sends JSON over HTTP in two ways. Request and RequestRaw post to the URL they are given, on a
 * temporary thread, and their replies are found again by call id in m_replies. Post uses one
 * remembered server, m_currentUrl, and when that gives no answer it tries the URLs of m_urls in
 * turn until one does. While such a sweep runs, m_probing sends further posts to m_waiting, which
 * UrlEnded releases. The work steps fill only their context, and the completions alone change the
 * members. SetUrls moves m_generation on, so older posts and sweeps cannot overwrite the newer
 * state.
 */
#include "Module/JsonRpc.h"

#include <json/json.h>

#include <memory>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

constexpr const char* kJsonRpcTag = "JsonRpc";

// A reply is one JSON object within the limits of outside input.
bool ParseJson(const std::string& body, Json::Value& root) {
    // A reply that parses but is an array or a plain value is refused as well, since the readers
    // look members up by name and JsonCpp allows that on objects only.
    std::string error;
    if (!JsonHelper::Parse(body, root, &error)) {
        KLOG_ERROR(kJsonRpcTag, u"reply is no JSON within limits (%d bytes): %S", static_cast<int>(body.size()), error);
        return false;
    }
    return root.isObject();
}

// The value must be a string, which callers check first: JsonCpp raises an error when asCString is
// asked of another type.
CString Text(const Json::Value& v) { return StringHelper::Utf8ToCString(v.asCString()); }

// The stored type is compared because JsonCpp's isInt also accepts a real number without a
// fraction, so 2.0 would pass there but does not here.
bool IsInteger(const Json::Value& v) { return v.type() == Json::intValue || v.type() == Json::uintValue; }

// An integer the replies may carry: one that fits 64 signed bits.
bool IsInRange(const Json::Value& v) { return v.type() != Json::uintValue || v.isInt64(); }

// Arrays become one text with the separator after each string, the last one included: ["a","b"]
// gives a#@!b#@!. Items that are not strings are skipped, and null has nothing to iterate and
// gives an empty text.
CString MemberText(const Json::Value& v) {
    if (v.isString()) return Text(v);
    if (v.isBool()) return v.asBool() ? CString(u"true") : CString(u"false");
    // asInt64 fails on an unsigned value above the signed range, so IsInRange must have passed
    // before this is reached.
    if (IsInteger(v)) return CString(FormatW(u"%I64d", static_cast<std::int64_t>(v.asInt64())).c_str());
    CString joined;
    for (const auto& item : v) {
        if (!item.isString()) continue;
        joined += Text(item);
        joined += u"#@!";
    }
    return joined;
}

// Strings, integers (not real numbers), booleans, arrays and null become members.
bool IsMemberKept(const Json::Value& v) {
    return v.isString() || v.isBool() || IsInteger(v) || v.isArray() || v.isNull();
}

}  // namespace

CJsonRpc::~CJsonRpc() {
    // Queued posts have not handed their caller's context to anyone yet, so the queue still owns
    // it.
    for (auto& w : m_waiting) delete w.context;
}

void CJsonRpc::Load() { m_dispatcher = GetModule<ITrdDispatch>(); }

// ---- texts

CString CJsonRpc::EscapeValue(const CString& value) {
    std::u16string out;
    for (char16_t c : value.Str()) {
        switch (c) {
            case u'\\': out += u"\\\\"; break;
            case u'"': out += u"\\\""; break;
            case u'/': out += u"\\/"; break;
            case u'\b': out += u"\\b"; break;
            case u'\f': out += u"\\f"; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            default:
                // any other control character would make the text invalid JSON
                if (c < 0x20) {
                    out += FormatW(u"\\u%04x", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return CString(std::move(out));
}

CString CJsonRpc::RequestText(const CString& method, int id, const Params& params) {
    CString list;
    for (const auto& [key, value] : params) {
        // Only the value is escaped. The key goes in as it is and must be text that needs no
        // escaping.
        list += u"\"";
        list += key;
        list += u"\":\"";
        list += EscapeValue(value);
        list += u"\",";
    }
    // Each pair ends with a comma, so the last one is cut: "a":"1","b":"2", loses its final
    // character. Without parameters the list stays empty and the request carries {}.
    if (!list.IsEmpty()) list = list.Left(list.GetLength() - 1);
    return CString(FormatW(u"{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"%s\" ,\t\t\t\"id\":\"%d\",\t\t\t\"params\":{%s}\t\t\t}",
                           method, id, list)
                       .c_str());
}

CString CJsonRpc::RequestRawText(const CString& method, int id, const CString& params) {
    CString tail;
    // The parameters are inserted as they stand, so they must already be valid JSON. Empty ones
    // leave the whole member out instead of sending an empty value.
    if (!params.IsEmpty()) {
        tail = u",\"params\":";
        tail += params;
    }
    return CString(
        FormatW(u"{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"%s\" ,\t\t   \"id\":\"%d\" %s\t\t   }", method, id, tail)
            .c_str());
}

IJsonRpc::RawResult CJsonRpc::ReadRawReply(const std::string& body) {
    RawResult r;
    Json::Value root;
    // A missing or null result leaves the return value as constructed, whereas ReadRequestReply
    // takes the same case as a success without members.
    if (!ParseJson(body, root) || !root.isMember("result") || root["result"].isNull()) return r;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the whole value on one line; the line end is then
    // added by hand.
    writer["indentation"] = "";
    r.code = 0;
    r.result = StringHelper::Utf8ToCString((Json::writeString(writer, root["result"]) + "\n").c_str());
    return r;
}

IJsonRpc::RequestResult CJsonRpc::ReadRequestReply(const std::string& body) {
    RequestResult r;
    Json::Value root;
    if (!ParseJson(body, root)) return r;
    // A non-null error wins over any result sent with it. An error that is no object still fails
    // the call, only without value or message.
    const Json::Value& error = root["error"];
    if (!error.isNull()) {
        if (error.isObject()) {
            if (error["code"].isInt()) r.value = error["code"].asInt();
            if (error["message"].isString()) r.message = Text(error["message"]);
        }
        return r;
    }
    const Json::Value& result = root["result"];
    // A missing result reads as null here and has no member names, so it ends as a success with no
    // members.
    if (result.isNull() || result.isObject()) {
        for (const auto& name : result.getMemberNames()) {
            const Json::Value& v = result[name];
            if (!IsInRange(v)) {
                KLOG_ERROR(kJsonRpcTag, u"reply refused: the integer %s is out of range",
                           StringHelper::Utf8ToCString(name.c_str()));
                // One integer beyond 64 signed bits, such as 9223372036854775808, refuses the
                // whole reply. The members read before it are dropped so that the caller never
                // gets half a reply.
                r.members.clear();
                return r;
            }
            if (IsMemberKept(v)) r.members.emplace_back(StringHelper::Utf8ToCString(name.c_str()), MemberText(v));
        }
        r.code = 0;
    } else if (result.isInt() || result.isBool()) {
        r.code = 0;
        // A plain result travels in value: true gives 1, false 0, and 7 gives 7. A string or an
        // array matches no branch, so code keeps its initial value.
        r.value = result.isBool() ? (result.asBool() ? 1 : 0) : result.asInt();
    }
    return r;
}

// ---- Request and RequestRaw

// The POST on a temporary thread, the reply from the map on thread 2; a call that cannot start fails
// at once.
template <class Context>
void CJsonRpc::StartCall(int id, const CString& method, std::unique_ptr<Context> ctx, void (*work)(Context&)) {
    // The id travels in the context's user word, because the completion has only the context from
    // which to find the reply. The id inside the reply's JSON is not read.
    ctx->m_user = id;
    if (DispatchTask(m_dispatcher, LogicalThread::Temporary, std::move(ctx), work, LogicalThread::UI,
                     [this](Context& c) { m_replies.Take(static_cast<int>(c.m_user), &c.result); })) {
        return;
    }
    KLOG_ERROR(kJsonRpcTag, u"request not started: %s", method);
    // A default result is the failure value, the same one a reply gets when the post brought no
    // answer.
    decltype(Context::result) failed;
    m_replies.Take(id, &failed);
}

void CJsonRpc::RequestRaw(const CString& url, const CString& method, const CString& params, ReplyFn reply,
                          AsyContext* context) {
    int id = m_counter++;
    // The reply is registered before the call starts, since a call that cannot start is answered
    // from within StartCall and needs the entry by then.
    m_replies.Add(id, context, reply);
    auto ctx = std::make_unique<RpcStrContext>();
    ctx->url = url;
    ctx->text = RequestRawText(method, id, params);
    StartCall(id, method, std::move(ctx), &CJsonRpc::RawWork);
}

void CJsonRpc::Request(const CString& url, const CString& method, const Params& params, ReplyFn reply,
                       AsyContext* context) {
    int id = m_counter++;
    m_replies.Add(id, context, reply);
    auto ctx = std::make_unique<RpcContext>();
    ctx->url = url;
    ctx->text = RequestText(method, id, params);
    StartCall(id, method, std::move(ctx), &CJsonRpc::RequestWork);
}

// The POST of one call; false when no answer came back.
static bool PostCall(const CString& url, const CString& text, std::string& utf8Body) {
    CString body;
    Poco::Net::HTTPResponse response;
    // Without an answer utf8Body stays untouched and the work step skips the reader, so the
    // context keeps its default result.
    if (!HttpHelper::SendPosts(url, text, body, response, CJsonRpc::kRequestTimeoutMs)) return false;
    utf8Body = StringHelper::CStringToUtf8(body);
    return true;
}

void CJsonRpc::RawWork(RpcStrContext& c) {
    std::string body;
    if (PostCall(c.url, c.text, body)) c.result = ReadRawReply(body);
}

void CJsonRpc::RequestWork(RpcContext& c) {
    std::string body;
    if (PostCall(c.url, c.text, body)) c.result = ReadRequestReply(body);
}

// ---- Post with fail-over

void CJsonRpc::SetUrls(const std::vector<CString>& urls) {
    // Clearing m_probing lets the next post sweep the new list at once, even while an old sweep is
    // still running. The new generation keeps that old sweep from setting the current URL or the
    // flag. Waiting posts stay queued and are released by whichever sweep ends next.
    m_urls = urls;
    m_currentUrl.Empty();
    m_probing = false;
    ++m_generation;
}

void CJsonRpc::Post(const CString& json, ReplyFn reply, AsyContext* context) {
    // This test comes first: during a sweep the post is queued, as its outcome decides which
    // server to use. Otherwise an empty current URL starts a sweep, and a known one is posted to
    // directly.
    if (m_probing) {
        m_waiting.push_back(Waiting{json, reply, context});
        return;
    }
    if (m_currentUrl.IsEmpty()) {
        StartSweep(json, reply, context);
        return;
    }
    auto ctx = std::make_unique<RequestCurUrlContext>();
    ctx->url = m_currentUrl;
    ctx->json = json;
    ctx->reply = reply;
    ctx->callerContext = context;
    ctx->generation = m_generation;
    int replyThread = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : 0;
    if (!DispatchTaskOrHandBack(m_dispatcher, LogicalThread::Temporary, ctx, &CJsonRpc::CurUrlWork, replyThread,
                                [this](RequestCurUrlContext& c) { CurUrlDone(c); })) {
        // The context is still held here after the failed start. The caller's context is exchanged
        // for null so that the destructor does not delete what CurUrlFailed now owns.
        KLOG_ERROR(kJsonRpcTag, u"post not started");
        // as a post that got no answer
        CurUrlFailed(m_currentUrl, m_generation, json, reply, std::exchange(ctx->callerContext, nullptr));
    }
}

void CJsonRpc::CurUrlWork(RequestCurUrlContext& c) {
    Poco::Net::HTTPResponse response;
    // ok and answered differ: a server may have answered although the post counts as failed.
    // CurUrlDone then delivers code -1 and does not send the request again.
    bool ok = HttpHelper::SendPosts(c.url, c.json, c.result.body, response, kCurrentUrlTimeoutMs, &c.answered);
    c.result.code = ok ? 0 : -1;
}

void CJsonRpc::CurUrlDone(RequestCurUrlContext& c) {
    if (c.answered) {
        // The server has the request; whatever it said, it is not sent anywhere else.
        CompleteRequest(c.reply, std::exchange(c.callerContext, nullptr), &c.result);
        return;
    }
    CurUrlFailed(c.url, c.generation, c.json, c.reply, std::exchange(c.callerContext, nullptr));
}

void CJsonRpc::CurUrlFailed(const CString& url, int generation, const CString& json, ReplyFn reply,
                            AsyContext* context) {
    // Both are compared because a late failure may concern a server already replaced. With two
    // posts under way to A, the first fails and its sweep picks B; the second one's failure must
    // not clear B.
    if (generation == m_generation && m_currentUrl == url) m_currentUrl.Empty();
    if (m_probing) {  // another request is already looking for a server
        m_waiting.push_back(Waiting{json, reply, context});
        return;
    }
    StartSweep(json, reply, context);
}

void CJsonRpc::StartSweep(const CString& json, ReplyFn reply, AsyContext* context) {
    // The flag is set before the first post, because when no task can start, PostNextUrl runs
    // through to UrlEnded before it returns, and that clears the flag.
    m_probing = true;
    auto sweep = std::make_unique<RequestHandleContext>();
    // The sweep works on its own copy, so its index stays valid when SetUrls replaces the list
    // meanwhile.
    sweep->urls = m_urls;
    sweep->json = json;
    sweep->reply = reply;
    sweep->callerContext = context;
    sweep->generation = m_generation;
    sweep->replyThread = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : 0;
    PostNextUrl(std::move(sweep));
}

// One URL at a time: a request that reached a server is not sent to a second one.
void CJsonRpc::PostNextUrl(std::unique_ptr<RequestHandleContext> sweep) {
    auto ctx = std::make_unique<RequestAllUrlContext>();
    // With an empty list the URL stays empty, UrlWork returns unanswered and UrlEnded fails the
    // request, so the caller still gets its reply.
    if (sweep->next < sweep->urls.size()) ctx->url = sweep->urls[sweep->next];
    // Read before the sweep moves into the context, after which the pointer is null.
    const int replyThread = sweep->replyThread;
    ctx->sweep = std::move(sweep);
    if (!DispatchTaskOrHandBack(m_dispatcher, LogicalThread::Temporary, ctx, &CJsonRpc::UrlWork, replyThread,
                                [this](RequestAllUrlContext& c) {
                                    UrlEnded(std::move(c.sweep), c.url, c.answered, c.result);
                                })) {
        KLOG_ERROR(kJsonRpcTag, u"post not started");
        PostResult failed;
        UrlEnded(std::move(ctx->sweep), ctx->url, false, failed);
    }
}

void CJsonRpc::UrlWork(RequestAllUrlContext& c) {
    if (c.url.IsEmpty()) return;  // no URL to try: a failure
    Poco::Net::HTTPResponse response;
    bool ok = HttpHelper::SendPosts(c.url, c.sweep->json, c.result.body, response, kSweepTimeoutMs, &c.answered);
    c.result.code = ok ? 0 : -1;
}

void CJsonRpc::UrlEnded(std::unique_ptr<RequestHandleContext> sweep, const CString& url, bool answered,
                        PostResult& result) {
    // next now points past the URL just tried. With three URLs, silence from the first gives 1 and
    // the second is posted to; if that answers, the third is never contacted.
    ++sweep->next;
    if (!answered && sweep->next < sweep->urls.size()) {
        PostNextUrl(std::move(sweep));
        return;
    }
    bool current = sweep->generation == m_generation;
    if (current) {
        if (answered) m_currentUrl = url;
        // Cleared before any reply runs and before the queue is released: a post made from either
        // would otherwise be queued again with no sweep left to release it.
        m_probing = false;
    } else {
        KLOG_INFO(kJsonRpcTag, u"a post that began before the URLs changed has ended");
    }
    if (answered) {
        CompleteRequest(sweep->reply, std::exchange(sweep->callerContext, nullptr), &result);
    } else {
        // A fresh result is passed, so nothing from the last attempt reaches the caller.
        PostResult failed;
        CompleteRequest(sweep->reply, std::exchange(sweep->callerContext, nullptr), &failed);
    }
    // Waiting requests follow the server that answered; when none did they fail, unless the URLs
    // changed meanwhile, in which case they try the new ones.
    ReleaseWaiting(answered || !current);
}

void CJsonRpc::ReleaseWaiting(bool repost) {
    std::vector<Waiting> waiting;
    // The queue is swapped out first because Post can append to m_waiting again, for instance when
    // a newer sweep is running. Looping over the member itself would then break its iterators.
    waiting.swap(m_waiting);
    for (auto& w : waiting) {
        if (repost) {
            Post(w.json, w.reply, w.context);
        } else {
            PostResult failed;
            CompleteRequest(w.reply, w.context, &failed);
        }
    }
}
