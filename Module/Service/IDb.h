#pragma once
// The life cycle of one local store (an encrypted SQLite file of the signed-in account). The database
// manager opens every registered store after login, with the key of the session data, and closes them
// all at logout. Open runs on the stores' thread (3) when the manager opens them, so that opening the
// files keeps the user-interface thread free, or on the user-interface thread where a store is opened
// on its own; nothing else uses the store while it opens. The other three run on the user-interface
// thread. A store opens its worker-thread connection itself.
#include "base/CString.h"

class IDb {
public:
    // Opens the store's database and creates or upgrades its tables; non-zero on success. A signal the
    // store emits for its opening reaches its listeners on the user-interface thread.
    virtual int Open() = 0;
    // Closes the store's database connections.
    virtual void Close() = 0;
    // Deletes every row of the store.
    virtual void ClearAll() = 0;
    // The class name used in log records.
    virtual CString GetName() = 0;

protected:
    virtual ~IDb() = default;
};
