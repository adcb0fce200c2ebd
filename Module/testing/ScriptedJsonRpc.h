#pragma once
// An IJsonRpc whose server is a script: it records every call and answers, when the test says, with the
// answer scripted for the call's method. Answers run on the caller's thread (the test's), each reply
// function exactly once, and the context is deleted right after, as the real client does.
//
//   ScriptedJsonRpc rpc;                     // or RegisterModuleOf<IJsonRpc, ScriptedJsonRpc>()
//   rpc.ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"a":"1"}})");
//   config.Refresh();                        // the module posts through rpc
//   rpc.RunReplies();
//   EXPECT_EQ(rpc.Calls()[0].method, "utils.client.getGeneralConfig");
#include <map>
#include <string>
#include <vector>

#include "Module/IJsonRpc.h"
#include "Module/Service/IModule.h"

class ScriptedJsonRpc : public IJsonRpc, public ModuleImpl<ScriptedJsonRpc> {
public:
    enum class Kind { Post, Request, RequestRaw };
    struct Call {
        Kind kind = Kind::Post;
        std::string method;  // Post: the "method" member of the JSON text
        std::string url;     // Request and RequestRaw (Post goes to the client's current URL)
        std::string text;    // Post: the JSON text; RequestRaw: the params text (UTF-8)
        Params params;       // Request
    };

    ScriptedJsonRpc() = default;
    // Calls still waiting are dropped without a reply, as the real client drops them.
    ~ScriptedJsonRpc() override;

    // The answer to every later call of `method` (until scripted again).
    void ScriptPost(const std::string& method, int code, const std::string& body);
    void ScriptRequest(const std::string& method, RequestResult result);
    void ScriptRaw(const std::string& method, RawResult result);
    // Answers the calls waiting now, oldest first, with their scripted answers, or with a failure (code
    // -1, nothing else) where nothing is scripted. Calls made by the reply functions wait for the next
    // run. How many were answered.
    int RunReplies();

    const std::vector<Call>& Calls() const { return m_calls; }
    std::size_t WaitingCount() const { return m_waiting.size(); }
    const std::vector<CString>& Urls() const { return m_urls; }

    // IJsonRpc
    void RequestRaw(const CString& url, const CString& method, const CString& params, ReplyFn reply,
                    AsyContext* context) override;
    void Request(const CString& url, const CString& method, const Params& params, ReplyFn reply,
                 AsyContext* context) override;
    void SetUrls(const std::vector<CString>& urls) override { m_urls = urls; }
    void Post(const CString& json, ReplyFn reply, AsyContext* context) override;

private:
    struct Waiting {
        std::size_t call;  // index into m_calls
        ReplyFn reply;
        AsyContext* context;
    };
    void Wait(Call call, ReplyFn reply, AsyContext* context);

    std::vector<Call> m_calls;
    std::vector<Waiting> m_waiting;
    std::vector<CString> m_urls;
    std::map<std::string, PostResult> m_posts;
    std::map<std::string, RequestResult> m_requests;
    std::map<std::string, RawResult> m_raws;
};
