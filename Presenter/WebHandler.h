#pragma once
// Named requests of web pages ("OnGetLanguage", "OnOpenUrl", ...): the web applications of the browser
// host and the client's own pages ask the client to act for them. The handler runs the request and
// answers with a JSON text through the reply delegate; it knows nothing of pages or callback ids.
// User-interface thread only.
#include <vector>

#include "Presenter/Select/SelectPresenter.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "platform/win32/Win32Types.h"

class IFileCtrl;
class ICtrl_Update;
class ICtrl_Im;
class ITimer;
struct FileResult;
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

// "OnOpenDialog": the conversation of (type, id), 1 chat room, 2 user, 3 public account, 4 visitor.
struct OpenDialogParam {
    int type = 0;
    CString id;
    CString messageId;
};

struct SelectSessionParam {
    struct Selected {
        CString sessionId;
        CString sessionType;
    };
    bool multiple = false;
    CString title;
    std::vector<CString> sessionTypes;
    int limit = 9999;
    std::vector<Selected> selected;
    bool unselect = true;  // false: the preselected entries cannot be removed
    CString tenementId;
};

struct SelectSessionResult : WebResult {
    struct Session {
        CString sessionId;
        CString sessionType;
        CString icon;
        CString name;
    };
    std::vector<Session> sessions;
};

struct OpenContactParam {
    std::vector<CString> userIds;
    CString tenementId;
    int limit = 9999;  // the page gave none: no practical limit
    bool unselect = true;
    CString type;  // "single": one choice whatever the limit
    std::vector<SelectParam::Node> items;
};

struct OpenContactResult : WebResult {
    struct User {
        CString id;
        CString name;
        CString avatar;
    };
    std::vector<User> users;
};

// "OnChooseImg": a picture of the user's, shrunk and sent back as a data URL.
struct ChooseImageParam {
    int quality = 100;
    int target = 0;      // pixels of the side to fit; 0 (or less): the picture's own size
    CString targetType;  // "width", "height", else the longer side
    CString actionType;  // accepted, not used
    CString extType;     // "png,jpg": the extensions offered
    int maxSizeKb = 0;   // 0: no limit
};

struct ChooseImageResult : WebResult {
    int quality = 0;
    CString imgData;
    CString name;
    CString imgType;
    int width = 0;
    int height = 0;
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

    // "OnOpenDialog" waiting for its second attempt; the context goes to the reply.
    struct DelayOpenDialogContext : AsyContext {
        DelayOpenDialogContext(HWND owner, int type, CString id, CString messageId, ReplyFn reply, AsyContext* context)
            : AsyContext(nullptr), owner(owner), type(type), id(std::move(id)), messageId(std::move(messageId)),
              reply(reply), context(context) {}
        HWND owner;
        int type;
        CString id;
        CString messageId;
        ReplyFn reply;
        AsyContext* context;
    };

    // A download of "OnOpenFile"/"OnOpenVideo"; the context goes to the reply.
    struct CallBackContent : AsyContext {
        CallBackContent(ReplyFn reply, AsyContext* context) : AsyContext(nullptr), reply(reply), context(context) {}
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
    // The address of "OnOpenDialog"'s numeric type; empty for another number.
    static CString DialogJid(int type, const CString& id);
    // The page's (id, type word) of an address; applications come back as "user".
    static void JidToSession(const CString& jid, CString& id, CString& type);

    // Readers of the requests' JSON: false (the record left as it was) when the text is not an object.
    static bool ParseOpenDialog(const CString& argument, OpenDialogParam& param);
    static bool ParseSelectSession(const CString& argument, SelectSessionParam& param);
    static bool ParseOpenContact(const CString& argument, OpenContactParam& param);
    // The picker requests of the pages.
    static void FillSessionPicker(const SelectSessionParam& request, SelectParam& picker);
    static void FillContactPicker(const OpenContactParam& request, SelectParam& picker);
    static WebReply WriteSessionReply(const SelectSessionResult& result);
    static WebReply WriteContactReply(const OpenContactResult& result);

    static bool ParseChooseImage(const CString& argument, ChooseImageParam& param);
    // The dialog's one filter for the extensions ("*.png; *.jpg" shown); extensions of anything but
    // letters and digits are left out; none left gives the usual picture types.
    static void ImageFilter(const CString& extType, CString& name, std::vector<CString>& patterns);
    // The whole "OnChooseImg" after the dialog: the checks, the re-encoding, the scaling and the data URL.
    static ChooseImageResult ChooseImage(const ChooseImageParam& param, const CString& path);
    static WebReply WriteImageReply(const ChooseImageResult& result);
    // The extension a download of "OnOpenFile" is saved with: after "&ext=", else after the last ".",
    // lower case, letters and digits only, at most 16 of them.
    static CString DownloadExtension(const CString& url);
    // The text's ASCII letters and digits, at most 16 of them.
    static CString LettersAndDigits(const CString& text);
    // The private folder of the downloads, in the temporary folder; ClearDownloads empties it (start-up).
    static CString DownloadFolder();
    static void ClearDownloads();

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
    void OnOpenDialog(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context);
    void OnOpenDialogRetry(AsyContext* data, TimerTick* tick);
    void OnChooseImg(const CString& argument, ReplyFn reply, AsyContext* context);
    void Download(const CString& url, const CString& extension, ReplyFn reply, AsyContext* context);
    void OnDownloadDone(AsyContext* data, FileResult* result);
    static void OnSelectSession(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context);
    static void OnOpenContact(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context);
    void OnShareUrl(const CString& url, HWND owner, ReplyFn reply, AsyContext* context);
    // The conversation is known to the client (its room, card or public account).
    static bool IsDialogKnown(int type, const CString& jid, bool firstAttempt);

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
