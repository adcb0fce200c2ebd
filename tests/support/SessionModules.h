#pragma once
// The modules of the sign-in road in the module table's order, with the XMPP door and the JSON-RPC
// client a test chooses: the real ones (GlooxApi, CJsonRpc) for runs against the test company server,
// the doubles (RecordingVizClient, ScriptedJsonRpc) for runs where the test plays the server.
//
//   RegisterSessionModules<GlooxApi, CJsonRpc>();
//   env.LoadModules();
#include "Module/IJsonRpc.h"
#include "Module/IVizClient.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/ConfigCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ConfigProto.h"
#include "Module/Service/Proto_/Proto_UserSession.h"

template <class VizClient, class JsonRpc>
void RegisterSessionModules() {
    RegisterModuleOf<IConfigCtrl, ConfigCtrl>();
    RegisterModuleOf<IConfigProto, ConfigProto>();
    RegisterModuleOf<IVizClient, VizClient>();
    RegisterModuleOf<IJsonRpc, JsonRpc>();
    RegisterModuleOf<IConfig, CConfig>();
    RegisterModuleOf<ICtrl_UserSession, CCtrl_UserSession>();
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<IProto_UserSession, CProto_UserSession>();
}
