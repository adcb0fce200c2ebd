#pragma once
// The notification types (see ICtrl_Notify): the default type lives in the user's settings, the types of
// conversations in memory, read from Notify.db each time the store opens and written through it. The
// store works on the stores' thread (3); its answers come back to the user-interface thread.
#include <map>

#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/IModule.h"

class IStorage_Notify;
class ITrdDispatch;

class Ctrl_Notify : public ICtrl_Notify, public ModuleImpl<Ctrl_Notify> {
public:
    // Settings: the default of the user's default type (application), the user's default type (user).
    static constexpr const char16_t* kAppDefaultKey = u"BasicInfo.DefaultMsgNotifyType";
    static constexpr const char16_t* kUserDefaultKey = u"User_Profile.MsgNotifyType";

    Ctrl_Notify() = default;
    ~Ctrl_Notify() override;

    // IModule: finds the store and the dispatcher and follows the store's opening.
    void Load() override;

    // ICtrl_Notify
    void SetDefaultType(int type) override;
    int GetDefaultType() override;
    void SetType(const CString& id, int type) override;
    int GetType(const CString& id) override;

private:
    // The store opened: reads the default type, announces it and reads the conversations' types.
    void OnStoreOpened();

    IStorage_Notify* m_store = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    int m_defaultType = kBuiltInDefault;
    std::map<CString, int> m_types;  // as stored, 1 included
};
