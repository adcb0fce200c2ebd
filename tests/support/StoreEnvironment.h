#pragma once
// The application around a store test: the session data of the signed-in user "me@kx.test/kx" whose
// data folder is a temp folder and whose database key is set, and a manual or real dispatcher. The test
// registers the stores it tests between construction and Load.
//
//   StoreEnvironment env;
//   RegisterModuleOf<IFileStorage, FileStorage>();
//   env.Load<AppEnvironment::Threads::Manual>();
#include <string>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

class StoreEnvironment {
public:
    static constexpr const char16_t* kKey = u"account-db-key";

    StoreEnvironment() { RegisterModuleOf<IData_UserSession, CData_UserSession>(); }

    template <AppEnvironment::Threads threads>
    void Load() {
        app.LoadModules<threads>();
        CurrentUserInfo& user = GetUserFolders();
        user.jid = FullJid(u"me@kx.test", u"kx");
        user.bareJid = u"me@kx.test";
        user.userFolder = W(app.dir / "");
        user.dbKey = kKey;
    }

    // A file of the user's data folder.
    std::string Path(const std::string& name) const { return app.dir / name; }
    CString WPath(const std::string& name) const { return W(Path(name)); }

    AppEnvironment app;
};
