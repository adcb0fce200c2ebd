/*
 * Thread checks that ask the dispatcher afresh on each call, plus a per-thread count of open
 * store-opening scopes.
 */
#include "Module/Service/ThreadCheck.h"

#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"

bool IsOnLogicalThread(int id) {
    ITrdDispatch* dispatcher = GetExistingModule<ITrdDispatch>();
    return !dispatcher || !dispatcher->IsLoaded() || dispatcher->GetCurrentTrdId() == id;
}

// Not the negation of IsOnLogicalThread: with no loaded dispatcher both return true.
bool IsOffLogicalThread(int id) {
    ITrdDispatch* dispatcher = GetExistingModule<ITrdDispatch>();
    return !dispatcher || !dispatcher->IsLoaded() || dispatcher->GetCurrentTrdId() != id;
}

namespace {
// A count, so an inner scope's end leaves the outer one in force.
thread_local int t_storeOpening = 0;
}  // namespace

StoreOpeningScope::StoreOpeningScope() { ++t_storeOpening; }

StoreOpeningScope::~StoreOpeningScope() { --t_storeOpening; }

bool IsStoreOpeningThread() { return t_storeOpening > 0; }
