#pragma once
// The earlier recent-conversation list's controller (see ICtrl_LastConv). Nothing calls it today: it is
// kept registered for the modules that look it up.
#include "Module/Service/Ctrl_/ICtrl_LastConv.h"
#include "Module/Service/IModule.h"

class IStorage_LastConv;
class ITrdDispatch;

class CCtrl_LastConv : public ICtrl_LastConv, public ModuleImpl<CCtrl_LastConv> {
public:
    // IModule: finds the store and the dispatcher.
    void Load() override;

    // ICtrl_LastConv
    void GetAllRecord(Callback callback, AsyContext* context) override;
    void GetRecord(const CString& id, Callback callback, AsyContext* context) override;
    void SetRecordsByMsgs(const std::vector<ImMsg>& msgs, int flag, Callback callback, AsyContext* context) override;
    void SetRecordByMsg(const ImMsg& msg, int flag, Callback callback, AsyContext* context) override;
    void SetRecord(const NormalRecord& record, int flag, Callback callback, AsyContext* context) override;
    void DelRecord(const CString& id, Callback callback, AsyContext* context) override;
    void DelAllRecords(Callback callback, AsyContext* context) override;
    void Add(const CString& id, Callback callback, AsyContext* context) override;
    void Del(const CString& id, Callback callback, AsyContext* context) override;
    bool IsTop(const CString& id) override;

private:
    // One request: work(store, request) on the stores' thread sets the reply and, when it is to be
    // announced, the change; then the callback and the announcement on the user-interface thread.
    struct Request;
    template <class Work>
    void Post(Callback callback, AsyContext* context, Work&& work);

    IStorage_LastConv* m_store = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
};
