#include "ModuleList.h"

#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/GlooxApi.h"
#include "Module/JsonRpc.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/ConfigCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ConfigProto.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Proto_/Proto_UserSession.h"
#include "Module/Service/SoundRecorder.h"
#include "Module/Service/Storage_/Storage_FileTransfer.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/Service/Timer.h"
#include "Module/Service/TrdDispatcher.h"

void RegisterStaticModules() {
    // Keep the table order: each module's Load may rely only on the modules above it.
    RegisterModuleOf<IConfigCtrl, ConfigCtrl>();        // 3
    RegisterModuleOf<IConfigProto, ConfigProto>();      // 4
    RegisterModuleOf<IFileProto, FileProto>();          // 16
    RegisterModuleOf<IFileStorage, FileStorage>();      // 17
    RegisterModuleOf<IVizClient, GlooxApi>();           // 18
    RegisterModuleOf<IJsonRpc, CJsonRpc>();             // 23
    RegisterModuleOf<IConfig, CConfig>();               // 37
    RegisterModuleOf<ICtrl_UserSession, CCtrl_UserSession>();  // 57
    RegisterModuleOf<IData_UserSession, CData_UserSession>();  // 59
    RegisterModuleOf<IProto_Im, CProto_Im>();           // 69
    RegisterModuleOf<IProto_UserSession, CProto_UserSession>();  // 77
    RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();  // 84
    RegisterModuleOf<IStorage_Im, CStorage_Im>();       // 86
    RegisterModuleOf<ITimer, CTimer>();                 // 90
    RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();   // 91
    RegisterModuleOf<ISound, SoundRecorder>();          // 92
}
