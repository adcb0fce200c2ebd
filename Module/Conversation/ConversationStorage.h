#pragma once
// Conv.db in the signed-in user's data folder (see IConversationStorage). The main connection serves
// Open (with the one-time import of the list that earlier versions kept in the table LastConvV2), Close
// and ClearAll on the user-interface thread; the work connection lives on the stores' thread (3), is
// opened there after Open and serves every request, so no connection is shared between threads.
//
// Writes of entries without an answer (the list's own, one per message) wait in a batch that the stores'
// thread writes in one transaction: any other request, and Close, ends the batch, so requests still run
// in the order they were made.
#include <memory>
#include <mutex>
#include <vector>

#include "Module/Conversation/IConversationStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class ConversationStorage : public IConversationStorage, public IDb, public ModuleImpl<ConversationStorage> {
public:
    // At most this many conversations of the earlier list are imported, pinned first, then the latest.
    static constexpr int kImportLimit = 100;

    ConversationStorage() = default;
    ~ConversationStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates the table and imports the earlier list (rows and the
    // emptying of the old table in one transaction), then has the stores' thread open the work
    // connection; requests made before that answer -1. A failed import fails the open.
    int Open() override;
    void Close() override;
    // Deletes every row.
    void ClearAll() override;
    CString GetName() override { return u"ConversationStorage"; }

    // IConversationStorage
    int Get(GetCallback callback, AsyContext* context) override;
    int Set(const std::vector<ConversationInfo>& entries, Callback callback, AsyContext* context) override;
    int Del(const std::vector<CString>& ids, Callback callback, AsyContext* context) override;
    int Clr(Callback callback, AsyContext* context) override;

private:
    struct SetBatch {
        std::mutex mutex;
        bool closed = false;  // taken by the stores' thread, or passed by another request
        std::vector<ConversationInfo> entries;
        int task = 0;
    };
    // Ends the batch still open to more entries, if any.
    void CloseBatch();

    ITrdDispatch* m_dispatcher = nullptr;
    std::shared_ptr<SetBatch> m_batch;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "conversation"};
};
