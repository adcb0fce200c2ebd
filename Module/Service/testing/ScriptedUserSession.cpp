#include "Module/Service/testing/ScriptedUserSession.h"

void ScriptedUserSession::SignIn() {
    m_login = 1;
    m_connected = 1;
    ConnectSignal.Emit();
}

void ScriptedUserSession::Drop(int reason) {
    m_connected = 0;
    Disconnected.Emit(reason);
}

void ScriptedUserSession::SignOut(int reason) {
    m_login = 0;
    m_connected = 0;
    LogoutSignal.Emit(reason);
}
