#pragma once
// A module table holding only the session data, with a signed-in user "me@kx.test/kx" (domain
// "kx.test"). Empties the module table when it goes.
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Data_UserSession.h"

class SignedInUser {
public:
    SignedInUser() {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        CurrentUserInfo& user = GetUserFolders();
        user.jid = FullJid(u"me@kx.test", u"kx");
        user.bareJid = u"me@kx.test";
        user.fullJid = u"me@kx.test/kx";
        user.domain = u"kx.test";
        user.resource = u"kx";
    }
    ~SignedInUser() {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
    SignedInUser(const SignedInUser&) = delete;
    SignedInUser& operator=(const SignedInUser&) = delete;

    static constexpr const char16_t* kBare = u"me@kx.test";
};
