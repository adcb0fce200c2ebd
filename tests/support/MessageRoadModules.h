#pragma once
// The modules of a signed-in client's message road, for end-to-end tests and benchmarks over the real
// bridge: the file controller with its protocol and store, the databases manager, the message protocol,
// store and controller, and the recent conversations. Registered after the session's modules
// (TestServerSession::Start) and before LoadModules.
#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_Im.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Storage_/Storage_Im.h"

inline void RegisterMessageRoadModules() {
    RegisterModuleOf<IFileCtrl, FileCtrl>();
    RegisterModuleOf<IFileProto, FileProto>();
    RegisterModuleOf<IFileStorage, FileStorage>();
    RegisterModuleOf<IDbManager, DbManager>();
    RegisterModuleOf<IProto_Im, CProto_Im>();
    RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
    RegisterModuleOf<IConversationStorage, ConversationStorage>();
    RegisterModuleOf<IStorage_Im, CStorage_Im>();
    RegisterModuleOf<ICtrl_Im, CCtrl_Im>();
}
