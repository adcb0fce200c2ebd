#pragma once
// The modules the presenters' shared helpers read, for tests and benchmarks: the settings, the session
// records and in-memory doubles of the directory, language packs, personal contacts, chat rooms,
// presences, pictures, public accounts and applications, registered in this order.
#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Group/testing/InMemoryGroupCtrl.h"
#include "Module/Lang/testing/InMemoryLangCtrl.h"
#include "Module/LocalContacts/testing/InMemoryLocalContacts.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/InMemoryApplications.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/InMemoryPublicAccounts.h"
#include "Module/Status/testing/InMemoryStatusCtrl.h"

namespace kxtest {

inline void RegisterHelperModules() {
    RegisterModuleOf<IConfig, CConfig>();
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
    RegisterModuleOf<ILangCtrl, InMemoryLangCtrl>();
    RegisterModuleOf<ILocalContactsCtrl, InMemoryLocalContacts>();
    RegisterModuleOf<IGroupCtrl, InMemoryGroupCtrl>();
    RegisterModuleOf<IStatusCtrl, InMemoryStatusCtrl>();
    RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
    RegisterModuleOf<ICtrl_PublicAccount, InMemoryPublicAccounts>();
    RegisterModuleOf<ICtrl_Application, InMemoryApplications>();
}

}  // namespace kxtest
