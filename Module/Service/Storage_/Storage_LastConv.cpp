/*
 * Registers the store with the database manager on load, unregisters it on destruction, and
 * reports success for deleting all records of a store that holds none.
 */
#include "Module/Service/Storage_/Storage_LastConv.h"

#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"

CStorage_LastConv::~CStorage_LastConv() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_LastConv::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_LastConv::DelAllRecords() {
    ClearAll();
    return 1;
}
