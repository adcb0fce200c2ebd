#pragma once
// A module table holding only the session data, with a signed-in user "me@kx.test/kx" (domain
// "kx.test"). Empties the module table when it goes.
#include <string>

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

    // An IQ of type "get" to a service of the user's domain, as the server receives it (the envelope
    // written out, so that tests pin the text the server knows).
    // The namespace of the privacy service's requests.
    static constexpr const char* kNsPrivacy = "http://www.kestrix.net/viz/privacy";
    static std::string Iq(const std::string& service, const std::string& ns, const std::string& body) {
        return "<iq type='get' to='" + service + ".kx.test'>\t\t\t\t\t\t<xqExtension xmlns='" + ns +
               "'>\t\t\t\t\t\t\t" + body + "\t\t\t\t\t\t</xqExtension>\t\t\t\t\t   </iq>";
    }
};
