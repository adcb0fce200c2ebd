#pragma once
// The parts of the chat presenter for conversations whose right panel is a web page instead of a
// member card. Each keeps the ids of its open conversations from the tab's insertion (event 1) to the
// session view's destruction (event 2); a session opened twice is listed twice. A completion that comes
// after its session closed, or after its part went, does nothing. User-interface thread only.
//
// ChatConsult: a visitor's consult conversation with a public account ("<account>~<visitor>"): asks the
// server for the user identity and loads the account's visitor detail page.
// ChatVisitor: a visit conversation: loads the visitor detail link of the external-link service, and
// opens a visitor's information card when the page asks (event 67).
// ChatAppSession: company and application conversations, handed to the view's web-session operation.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IChatView;
class ICtrl_ExternalService;
class ICtrl_UserSession;

class ChatConsult {
public:
    static constexpr const char16_t* kIdentifyKey = u"client.oauth.userIdentify";

    explicit ChatConsult(IChatView* view);
    ~ChatConsult();
    ChatConsult(const ChatConsult&) = delete;
    ChatConsult& operator=(const ChatConsult&) = delete;

    // The page's properties: the JSON text naming the public account and the visitor of the session.
    static CString VisitorDetailProperties(const CString& sessionId);

private:
    void OnViewEvent(int code, void* argument);
    void OpenConsultPage(const CString& sessionId);
    void OnGetUserIdentify(AsyContext* context, void* reply);

    IChatView* m_view;
    ICtrl_UserSession* m_userSession = nullptr;
    std::vector<CString> m_openIds;
};

class ChatVisitor {
public:
    explicit ChatVisitor(IChatView* view);
    ~ChatVisitor();
    ChatVisitor(const ChatVisitor&) = delete;
    ChatVisitor& operator=(const ChatVisitor&) = delete;

private:
    void OnViewEvent(int code, void* argument);
    void OpenVisitorPage(const CString& sessionId);
    void OnVisitorLink(AsyContext* context, void* reply);
    void ShowVisitorInfo(const CString& userId);

    IChatView* m_view;
    ICtrl_ExternalService* m_links = nullptr;
    std::vector<CString> m_openIds;
};

class ChatAppSession {
public:
    explicit ChatAppSession(IChatView* view);
    ~ChatAppSession();
    ChatAppSession(const ChatAppSession&) = delete;
    ChatAppSession& operator=(const ChatAppSession&) = delete;

private:
    void OnViewEvent(int code, void* argument);

    IChatView* m_view;
    std::vector<CString> m_openIds;
};
