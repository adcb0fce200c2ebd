#pragma once
// JSON-RPC 2.0 requests to the server's HTTPS service ("https://%s:%d/plugins/eimplugin/jsonrpc", one
// URL per server address). Each request is one HTTPS POST on a temporary thread; its reply function
// runs once, on the caller's thread, with (context, pointer to the result record), and the context is
// deleted right after. Callers call from a registered logical thread (in practice the UI thread).
#include <utility>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

class IJsonRpc {
public:
    using ReplyFn = CallbackMap::Callback;
    using Params = std::vector<std::pair<CString, CString>>;

    // Post: code 0 when a 2xx answer arrived, else -1; the answer's body as received.
    struct PostResult {
        int code = -1;
        CString body;
    };
    // RequestRaw: the reply's "result" member as compact JSON text (ending with a newline).
    struct RawResult {
        int code = -1;
        CString result;
    };
    // Request: an "error" object gives its code (value) and message with code -1; a "result" object
    // gives its members in ascending name order as text (strings, integers, booleans, arrays of strings
    // each followed by "#@!", null as empty); an integer or boolean result gives value.
    struct RequestResult {
        int code = -1;
        int value = 0;
        CString message;
        Params members;
    };

    // Posts {"jsonrpc":"2.0","method":..,"id":"<n>"[,"params":<params text as given>]} to `url`.
    virtual void RequestRaw(const CString& url, const CString& method, const CString& params, ReplyFn reply,
                            AsyContext* context) = 0;
    // Posts the same envelope with params {"key":"value",...}; values are escaped, keys go in as given.
    virtual void Request(const CString& url, const CString& method, const Params& params, ReplyFn reply,
                         AsyContext* context) = 0;
    // The service URLs, in order of preference; forgets the current URL.
    virtual void SetUrls(const std::vector<CString>& urls) = 0;
    // Posts a whole request text to the URL that answered last. When that one does not answer, the
    // request goes to the URLs in list order until one answers, which becomes the current URL; requests
    // arriving meanwhile wait for it. A request that a server answered (whatever the status) is never
    // sent again.
    virtual void Post(const CString& json, ReplyFn reply, AsyContext* context) = 0;

protected:
    virtual ~IJsonRpc() = default;
};
