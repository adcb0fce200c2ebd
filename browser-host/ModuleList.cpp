/*
 * Binds CTimer to the ITimer interface in the module registry.
 */
#include "browser-host/ModuleList.h"

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Timer.h"

namespace tessiv {

void RegisterStaticModules() { RegisterModuleOf<ITimer, CTimer>(); }

}  // namespace tessiv
