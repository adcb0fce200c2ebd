#pragma once
// The older chat-room store (see IStorage_Group). Registered with the databases manager, but its Open
// succeeds without opening anything. Attach opens the tables at a path (nothing in the client calls it;
// it is how the statements are exercised). Values reach SQLite only as bound parameters; each write runs
// in one transaction, rolled back on an error.
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_Group.h"
#include "SQLite/CppSQLite3DB.h"

class IDbManager;

class CStorage_Group : public IStorage_Group, public IDb, public ModuleImpl<CStorage_Group> {
public:
    CStorage_Group() = default;
    ~CStorage_Group() override;

    void Load() override;
    void Clear() override;

    // IDb
    int Open() override { return 1; }
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Group"; }

    bool Attach(const CString& path, const CString& key);

    // IStorage_Group
    int Get(const CString& roomJid, ChatRoomInfo& room) override;
    int GetAll(std::vector<ChatRoomInfo>& rooms) override;
    int Set(const ChatRoomInfo& room) override;
    int Del(const CString& roomJid) override;
    int DelMember(const CString& roomJid, const std::vector<CString>& members) override;
    int AddMember(const CString& roomJid, const std::vector<CString>& members) override;
    int SetChatRoomInfo(const ChatRoomInfo& room) override;

private:
    // work() inside a transaction; 0 when closed or after an SQLite error (logged under `function`).
    template <class Work>
    int Write(const char16_t* function, Work&& work);

    IDbManager* m_dbManager = nullptr;
    bool m_open = false;
    CppSQLite3DB m_db;
};
