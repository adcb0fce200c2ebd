#pragma once
// A message controller that records what other modules ask of it, one line per call in order:
// "read <session> <byIds 0|1>", "del <session> <msgId or *>" (* for the whole history). Deletions are
// done at once: a set completion runs before DelMsg returns. Everything else does nothing and answers
// nothing (a caller's context is freed).
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IModule.h"

class RecordingImCtrl : public ICtrl_Im, public ModuleImpl<RecordingImCtrl> {
public:
    void SendIm(const ImMsg&) override {}
    bool Resend(const CString&, const CString&, bool) override { return false; }
    void SendFileParts(ImMsg&) override {}
    void SendToServer(const ImMsg&) override {}
    void SendImDirect(const ImMsg&) override {}
    void ReadSessionMsgs(const CString& sessionId, bool byIds) override;
    void SendReadReceipt(const std::vector<CString>&) override {}
    void ApplyReadStates(const std::vector<CString>&) override {}
    void GetUnprocMsg(std::vector<ImMsg>&) override {}
    bool GetSessionUnreadIms(const CString&, std::vector<ImMsg>&) override { return false; }
    bool GetUnreadCaches(std::vector<ImMsg>&) override { return false; }
    bool GetEarliestUnreadTime(const CString&, Poco::LocalDateTime&) override { return false; }
    int GetUnreadCount(const CString&) override { return 0; }
    void GetMsgReadDetail(const CString&, MsgReadDetailView&) override {}
    void QueryArchivesById(const CString&) override {}
    bool MarkMsgsRead(const CString&) override { return false; }
    void AddUnreadIm(const ImMsg&) override {}
    void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) override;
    void ClearAllMsgs(DoneFn, int) override {}
    void SearchIm(const CString&, const CString&, SearchFn, int, int, AsyContext* context) override { delete context; }
    void SearchIm2(const CString&, int, SearchFn, AsyContext* context) override { delete context; }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn, const CString&, int, int, bool,
                     AsyContext* context) override {
        delete context;
    }
    void SaveMsg(const ImMsg&, bool, DoneFn, int) override {}
    void GetOneMsg(const CString&, const CString&, OneMsgFn, int) override {}
    void GetAllTypeMsg(const CString&, const CString&, MsgsFn, AsyContext* context) override { delete context; }
    void CountImDate(const CString&, int, DayCountsFn, int) override {}
    void SearchAllIm(const SearchAllQuery&, SearchFn, AsyContext* context) override { delete context; }
    void SearchSessionIm(const SessionSearchQuery&, SearchFn, AsyContext* context) override { delete context; }
    void GetAllFileMsg(SearchFn, AsyContext* context) override { delete context; }
    void ReceiveIm(const ImMsg&) override {}
    void UpdateMsgTimestamp(const Poco::LocalDateTime&) override {}
    void SaveMsgTimestamp(const Poco::LocalDateTime&) override {}

    std::vector<std::string> calls;
};
