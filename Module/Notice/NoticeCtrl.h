#pragma once
// The urgent notices' controller (see INoticeCtrl): keeps at most one notice, the newest unconfirmed one,
// read by a login task of level 3 after each login and reconnection. User-interface thread only.
#include <cstdint>
#include <map>

#include "Module/Notice/INoticeCtrl.h"
#include "Module/Service/IModule.h"

class INoticeProto;
class ICtrl_UserSession;

class NoticeCtrl : public ModuleImpl<NoticeCtrl>, public INoticeCtrl {
public:
    static constexpr unsigned kLoadLevel = 3;

    NoticeCtrl() = default;
    ~NoticeCtrl() override;

    // IModule: follows the protocol module's pushes and the logout, registers the load task; Clear takes
    // the task out again at shutdown.
    void Load() override;
    void Clear() override;

    // INoticeCtrl
    bool GetUrgentNotice(UrgentNotice& out) override;
    void RemoveUrgentNotice(const CString& noticeId) override;
    void CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) override;

private:
    void LoadNotices(std::intptr_t argument, int* reserved);
    void OnNoticesLoaded(AsyContext* context, void* list);
    void OnNoticePushed(const UrgentNotice& notice);
    void OnNoticeConfirmed(const CString& noticeId);
    void OnLogout(int reason);
    // Replaces whatever is stored by the notice.
    void Keep(const UrgentNotice& notice);

    INoticeProto* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    int m_task = 0;
    std::map<CString, UrgentNotice> m_notices;  // by NoticeId; at most one
};
