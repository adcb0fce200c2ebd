#pragma once
// Named requests of web pages ("OnGetLanguage", "OnOpenUrl", ...): the web applications of the browser
// host and the client's own pages ask the client to act for them. The handler runs the request and
// answers with a JSON text through the reply delegate; it knows nothing of pages or callback ids.
// User-interface thread only.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "platform/win32/Win32Types.h"

class IFileCtrl;
class ICtrl_Update;
class ICtrl_Im;
class ITimer;
struct TimerTick;
namespace Json {
class Value;
}

// The answer to a page request: code 0 (result true) or -1 (false) and the JSON text for the page.
struct WebReply {
    int code = 0;
    CString json;
};

// The members every reply starts with.
struct WebResult {
    bool result = true;
    int errCode = 0;
    CString errMsg;
};

struct LanguageResult : WebResult {
    CString language;
};

struct EnvironmentResult : WebResult {
    CString version;
    CString clientType;
    std::vector<CString> apiList;  // written only when not empty
};

class WebHandler {
public:
    using ReplyFn = fastdelegate::FastDelegate<void(AsyContext* context, WebReply* reply)>;

    // A picker request waiting for its one-shot timer. The context is not owned by the record: it goes
    // to the operation.
    struct DelayContent : AsyContext {
        DelayContent(CString name, CString argument, HWND owner, ReplyFn reply, AsyContext* context)
            : AsyContext(nullptr), name(std::move(name)), argument(std::move(argument)), owner(owner),
              reply(reply), context(context) {}
        CString name;
        CString argument;
        HWND owner;
        ReplyFn reply;
        AsyContext* context;
    };

    // The process-wide handler, created on the first call (or the one a test put in place).
    static WebHandler* GetInstance();
    // Null puts the process's own back. Not owned.
    static void SetInstanceForTesting(WebHandler* handler);

    // Looks up the file, update, messaging and timer modules.
    WebHandler();
    virtual ~WebHandler() = default;

    // The handler owns `context` from the call on: it is deleted right after `reply` ran, or without a
    // reply when the request sends none (an unknown name). `reply` runs at most once, now or later.
    virtual void HandleRequest(const CString& name, const CString& argument, HWND owner, ReplyFn reply,
                               AsyContext* context);

    // The compact JSON of the envelope plus `extra`'s members, in name order, and the code it gives.
    static WebReply WriteReply(const WebResult& result, const Json::Value* extra = nullptr);
    // The conversation address of a page's (id, type word): "user", "chatroom", "publicAccount",
    // "localContact" and "visitor"; any other word gives an empty address.
    static CString SessionJid(const CString& id, const CString& type);

    // Error codes of the replies.
    static constexpr int kImageChoiceFailed = 701;
    static constexpr int kDownloadFailed = 702;
    static constexpr int kTooLargeOrNoProgram = 703;
    static constexpr int kCancelled = 704;
    static constexpr int kCompressFailed = 705;
    static constexpr int kScaleFailed = 706;

private:
    void OnDelayTimer(AsyContext* data, TimerTick* tick);
    void RunDeferred(const CString& name, const CString& argument, HWND owner, ReplyFn reply, AsyContext* context);

    static void Send(ReplyFn reply, AsyContext* context, const WebResult& result, const Json::Value* extra = nullptr);

    static bool MakeCall(const CString& number);
    static bool OpenUrl(const CString& argument);
    static void OpenContactItem(const CString& id);
    static void PreviewImages(const CString& argument);
    static LanguageResult Language();
    EnvironmentResult Environment() const;
    static void CopyText(const CString& text);

    IFileCtrl* m_fileCtrl = nullptr;
    ICtrl_Update* m_update = nullptr;
    ICtrl_Im* m_im = nullptr;
    ITimer* m_timer = nullptr;
};
