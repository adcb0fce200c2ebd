#pragma once
// KX_DCHECK_ON_THREAD(id): code meant for one logical thread checks, in debug builds (base/Check.h),
// that it runs there. The loaded dispatcher of the module table says which logical thread the caller is
// (ITrdDispatch::GetCurrentTrdId); a thread it does not know fails the check. While no dispatcher is
// loaded there are no logical threads yet (start-up, tests of one object on its own) and the check passes.
#include "base/Check.h"

// True when the calling thread is logical thread `id` of the loaded dispatcher, or no dispatcher is loaded.
bool IsOnLogicalThread(int id);

#define KX_DCHECK_ON_THREAD(id) KX_DCHECK(IsOnLogicalThread(id), "must run on logical thread " #id)

// True when the calling thread is not logical thread `id` of the loaded dispatcher, or no dispatcher is loaded.
bool IsOffLogicalThread(int id);

// Work kept out of one logical thread's turns (the UI thread's) checks that it is.
#define KX_DCHECK_OFF_THREAD(id) KX_DCHECK(IsOffLogicalThread(id), "must not run on logical thread " #id)

// The threads the databases manager opens the stores on side by side while the stores' thread waits for
// them (that thread among them): a thread counts as one while a StoreOpeningScope lives on it. Such a
// thread also opens the stores' connections of the stores' thread, in its stead.
class StoreOpeningScope {
public:
    StoreOpeningScope();
    ~StoreOpeningScope();
    StoreOpeningScope(const StoreOpeningScope&) = delete;
    StoreOpeningScope& operator=(const StoreOpeningScope&) = delete;
};
bool IsStoreOpeningThread();

// A store's opening: on the stores' thread (the databases manager's), on a thread that opens stores for
// it, or on the user-interface thread.
#define KX_DCHECK_STORE_OPENING()                                                                 \
    KX_DCHECK(IsStoreOpeningThread() || IsOnLogicalThread(LogicalThread::Store) ||                 \
                  IsOnLogicalThread(LogicalThread::UI),                                            \
              "a store opens on logical thread Store or UI")
