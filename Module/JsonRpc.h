#pragma once
// The JSON-RPC client module. Its state (URL list, current URL, probing flag, waiting list, reply map)
// is used on the callers' thread only; the temporary threads touch nothing but their request's context.
#include <memory>
#include <vector>

#include "Module/IJsonRpc.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"

class CJsonRpc : public IJsonRpc, public ModuleImpl<CJsonRpc> {
public:
    static constexpr int kCurrentUrlTimeoutMs = 3000;
    static constexpr int kSweepTimeoutMs = 5000;
    static constexpr int kRequestTimeoutMs = 5000;

    // One post to the current URL. The caller's context is handed on to the reply or a sweep, or deleted
    // with this when the post never ran.
    class RequestCurUrlContext : public AsyContext {
    public:
        ~RequestCurUrlContext() override { delete callerContext; }
        CString url, json;
        ReplyFn reply;
        AsyContext* callerContext = nullptr;
        int generation = 0;
        PostResult result;
        bool answered = false;
    };
    // One fail-over sweep: the URLs it tries, one after the other, and where it is. Owned by the post of
    // its current URL; the caller's context as above.
    class RequestHandleContext : public AsyContext {
    public:
        ~RequestHandleContext() override { delete callerContext; }
        std::vector<CString> urls;
        std::size_t next = 0;
        CString json;
        ReplyFn reply;
        AsyContext* callerContext = nullptr;
        int generation = 0;
        int replyThread = 0;
    };
    // One URL of a sweep.
    class RequestAllUrlContext : public AsyContext {
    public:
        std::unique_ptr<RequestHandleContext> sweep;
        CString url;
        PostResult result;
        bool answered = false;
    };
    // RequestRaw and Request: the id is the user word.
    class RpcStrContext : public AsyContext {
    public:
        CString url, text;
        RawResult result;
    };
    class RpcContext : public AsyContext {
    public:
        CString url, text;
        RequestResult result;
    };

    // IJsonRpc
    void RequestRaw(const CString& url, const CString& method, const CString& params, ReplyFn reply,
                    AsyContext* context) override;
    void Request(const CString& url, const CString& method, const Params& params, ReplyFn reply,
                 AsyContext* context) override;
    void SetUrls(const std::vector<CString>& urls) override;
    void Post(const CString& json, ReplyFn reply, AsyContext* context) override;

    // Requests still waiting are dropped without a reply; those in flight are not completed.
    ~CJsonRpc() override;

    // IModule
    void Load() override;

    // The request texts and the reading of replies (pure; shared with the tests).
    static CString EscapeValue(const CString& value);
    static CString RequestText(const CString& method, int id, const Params& params);
    static CString RequestRawText(const CString& method, int id, const CString& params);
    static RawResult ReadRawReply(const std::string& body);
    static RequestResult ReadRequestReply(const std::string& body);

    const CString& CurrentUrl() const { return m_currentUrl; }
    bool IsProbing() const { return m_probing; }

private:
    struct Waiting {
        CString json;
        ReplyFn reply;
        AsyContext* context;
    };

    template <class Context>
    void StartCall(int id, const CString& method, std::unique_ptr<Context> ctx, void (*work)(Context&));
    // The current URL gave no answer (or the post could not start): fail over.
    void CurUrlFailed(const CString& url, int generation, const CString& json, ReplyFn reply, AsyContext* context);
    void StartSweep(const CString& json, ReplyFn reply, AsyContext* context);
    void PostNextUrl(std::unique_ptr<RequestHandleContext> sweep);
    // One URL of the sweep has ended, answered or not.
    void UrlEnded(std::unique_ptr<RequestHandleContext> sweep, const CString& url, bool answered, PostResult& result);
    void ReleaseWaiting(bool repost);

    // Work steps run on temporary threads and touch nothing but their context; completions run on the
    // caller's thread.
    static void CurUrlWork(RequestCurUrlContext& c);
    void CurUrlDone(RequestCurUrlContext& c);
    static void UrlWork(RequestAllUrlContext& c);
    static void RawWork(RpcStrContext& c);
    static void RequestWork(RpcContext& c);

    ITrdDispatch* m_dispatcher = nullptr;
    CallbackMap m_replies;
    std::vector<CString> m_urls;
    CString m_currentUrl;
    bool m_probing = false;
    std::vector<Waiting> m_waiting;
    int m_counter = 0;
    int m_generation = 0;  // moves on with SetUrls; a sweep of an older list does not pick the current URL
};
