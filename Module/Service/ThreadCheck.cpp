#include "Module/Service/ThreadCheck.h"

#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"

bool IsOnLogicalThread(int id) {
    ITrdDispatch* dispatcher = GetExistingModule<ITrdDispatch>();
    return !dispatcher || !dispatcher->IsLoaded() || dispatcher->GetCurrentTrdId() == id;
}

bool IsOffLogicalThread(int id) {
    ITrdDispatch* dispatcher = GetExistingModule<ITrdDispatch>();
    return !dispatcher || !dispatcher->IsLoaded() || dispatcher->GetCurrentTrdId() != id;
}
