/*
 * Moves the session between its states by setting the flags and then emitting the matching signal,
 * so a handler that asks IsLogin or IsConnected already sees the new state. Login and
 * SetServerAddress only record a line; Logout also signs out. System-property requests wait in
 * `propertyRequests`, which owns their contexts, and are answered oldest first.
 */
#include "Module/Service/testing/ScriptedUserSession.h"

#include "base/StringHelper.h"

void ScriptedUserSession::SignIn() {
    m_login = 1;
    m_connected = 1;
    ConnectSignal.Emit();
}

void ScriptedUserSession::Drop(int reason) {
    // `m_login` keeps its value: after SignIn and Drop, IsLogin gives 1 and IsConnected 0.
    m_connected = 0;
    Disconnected.Emit(reason);
}

void ScriptedUserSession::SignOut(int reason) {
    m_login = 0;
    m_connected = 0;
    LogoutSignal.Emit(reason);
}

void ScriptedUserSession::SetServerAddress(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort) {
    requests.push_back("SetServerAddress " + StringHelper::CStringToUtf8(innerHost) + " " + std::to_string(innerPort) + " " +
                       StringHelper::CStringToUtf8(outerHost) + " " + std::to_string(outerPort));
}

void ScriptedUserSession::Login(const CString& account, const CString& password) {
    requests.push_back("Login " + StringHelper::CStringToUtf8(account) + " " + StringHelper::CStringToUtf8(password));
}

void ScriptedUserSession::Logout(int reason, int forget) {
    requests.push_back("Logout " + std::to_string(reason) + " " + std::to_string(forget));
    // Signs out before returning, so LogoutSignal handlers run inside the Logout call, after its
    // line is recorded.
    SignOut(reason);
}

ScriptedUserSession::~ScriptedUserSession() {
    for (PendingProperty& p : propertyRequests) delete p.context;
}

void ScriptedUserSession::GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                                            const CString& tag3, ReplyFn completion, AsyContext* context) {
    propertyRequests.push_back({keys, {tag1, tag2, tag3}, completion, context});
}

bool ScriptedUserSession::AnswerSystemProperty(int code, PropertyList properties) {
    if (propertyRequests.empty()) return false;
    // Copied and erased before the completion runs: the completion may ask for another property,
    // and that push_back could move the vector's elements. The new request then waits for the next
    // answer.
    PendingProperty p = propertyRequests.front();
    propertyRequests.erase(propertyRequests.begin());
    // The reply lives on this stack frame, so a completion must copy what it wants to keep.
    SystemPropertyReply reply{code, p.tags[0], p.tags[1], p.tags[2], std::move(properties)};
    if (p.completion) p.completion(p.context, &reply);
    delete p.context;
    return true;
}
