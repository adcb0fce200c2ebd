/*
 * Records each JSON-RPC call as a row and leaves it waiting until RunReplies looks up the answer
 * by method name and hands it to the reply function. Scripts are read when the replies run, not
 * when the call is made, so a test may script an answer after the call. The three kinds of call
 * have separate script tables: a Post script does not answer a Request of the same method.
 */
#include "Module/testing/ScriptedJsonRpc.h"

#include <json/json.h>

#include <memory>

#include "base/StringHelper.h"

namespace {

// The "method" member of a request text; empty when there is none.
std::string MethodOf(const std::string& json) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The object check guards the lookup below, since asking an array or a number for a named
    // member is an error in JsonCpp. Unreadable text gives an empty method.
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return {};
    const Json::Value& method = root["method"];
    return method.isString() ? method.asString() : std::string();
}

template <class Result>
Result ScriptedOr(const std::map<std::string, Result>& scripts, const std::string& method) {
    auto it = scripts.find(method);
    return it == scripts.end() ? Result() : it->second;
}

}  // namespace

ScriptedJsonRpc::~ScriptedJsonRpc() {
    for (const Waiting& w : m_waiting) delete w.context;
}

void ScriptedJsonRpc::ScriptPost(const std::string& method, int code, const std::string& body) {
    m_posts[method] = PostResult{code, StringHelper::Utf8ToCString(body.c_str())};
}

void ScriptedJsonRpc::ScriptRequest(const std::string& method, RequestResult result) {
    m_requests[method] = std::move(result);
}

void ScriptedJsonRpc::ScriptRaw(const std::string& method, RawResult result) { m_raws[method] = std::move(result); }

void ScriptedJsonRpc::Wait(Call call, ReplyFn reply, AsyContext* context) {
    m_calls.push_back(std::move(call));
    // Keeps an index, not a pointer, since m_calls may reallocate as calls are added.
    m_waiting.push_back(Waiting{m_calls.size() - 1, reply, context});
}

void ScriptedJsonRpc::RequestRaw(const CString& url, const CString& method, const CString& params, ReplyFn reply,
                                 AsyContext* context) {
    Wait(Call{Kind::RequestRaw,
              StringHelper::CStringToUtf8(method),
              StringHelper::CStringToUtf8(url),
              StringHelper::CStringToUtf8(params),
              {}},
         reply, context);
}

void ScriptedJsonRpc::Request(const CString& url, const CString& method, const Params& params, ReplyFn reply,
                              AsyContext* context) {
    Wait(Call{Kind::Request, StringHelper::CStringToUtf8(method), StringHelper::CStringToUtf8(url), {}, params}, reply,
         context);
}

void ScriptedJsonRpc::Post(const CString& json, ReplyFn reply, AsyContext* context) {
    std::string text = StringHelper::CStringToUtf8(json);
    Wait(Call{Kind::Post, MethodOf(text), {}, text, {}}, reply, context);
}

int ScriptedJsonRpc::RunReplies() {
    std::vector<Waiting> now;
    // After the swap m_waiting is empty, so calls made by the reply functions collect there and
    // cannot disturb this loop.
    now.swap(m_waiting);
    for (const Waiting& w : now) {
        const Call call = m_calls[w.call];  // a copy: the reply function may add calls
        PostResult post = ScriptedOr(m_posts, call.method);
        RequestResult request = ScriptedOr(m_requests, call.method);
        RawResult raw = ScriptedOr(m_raws, call.method);
        // The reply function gets an untyped pointer and must cast it to the result type of its
        // call's kind. The object lives only until the end of this pass.
        void* result = call.kind == Kind::Post ? static_cast<void*>(&post)
                       : call.kind == Kind::Request ? static_cast<void*>(&request)
                                                    : static_cast<void*>(&raw);
        if (!w.reply.empty()) w.reply(w.context, result);
        delete w.context;
    }
    return static_cast<int>(now.size());
}
