#pragma once
// A call controller for the modules that follow calls: the test emits its signals (CallEvent,
// ConfCallConnected, ...), says which lines still have a call record in progress (`lineRecords`) and
// what answering gives (`acceptResult`) and the call history (`records`); CallAccept calls are counted and
// SetSipEnabled calls recorded (`sipEnabled`). Every other operation does
// nothing and answers empty. User-interface thread.
#include <map>

#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/IModule.h"

class ScriptedCallCtrl : public ICtrl_Call, public ModuleImpl<ScriptedCallCtrl> {
public:
    std::map<int, CallRecord> lineRecords;
    int acceptResult = 0;
    int accepts = 0;
    std::vector<CallRecord> records;
    std::vector<int> sipEnabled;
    int unregisters = 0;  // UnRegisterSip calls

    int CallAccept() override {
        ++accepts;
        return acceptResult;
    }
    int FindLineRecord(int line, CallRecord& out) override {
        auto it = lineRecords.find(line);
        if (it == lineRecords.end()) return 0;
        out = it->second;
        return 1;
    }

    int CallOut(const CString&) override { return 1; }
    void CallEnd() override {}
    void CallHold(bool) override {}
    void UnRegisterSip() override { ++unregisters; }
    int GetConfLineByNumber(const CString&) override { return -1; }
    void SendDtmf(const CString&) override {}
    void CallMute(bool) override {}
    void CallSilence(bool) override {}
    void VolumeSet(double) override {}
    bool IsInCall() override { return false; }
    void EndAllCalls() override {}
    int LocalVideoSend(bool, HWND*) override { return -1; }
    int LocalScreenVideoSend(bool, HWND*, int, HWND, int, int, int, int) override { return -1; }
    int LocalShareVideoSend(bool, HWND*, int, HWND, int, int, int, int) override { return -1; }
    void RemoteVideoShow(unsigned, bool) override {}
    void RemoteVideoShow2(unsigned, bool, HWND*) override {}
    void RemoteSlidesShow(unsigned, bool, HWND*) override {}
    void ConfVideoRecvCtrl(bool) override {}
    int VideoSourceSet(int, HWND, int, int, int, int) override { return -1; }
    std::vector<CallRecord> GetAllCallRecords() override { return records; }
    std::vector<CallRecord> GetCallRecordsByUserInitial(const CString&) override { return {}; }
    std::vector<CallRecord> GetCallRecordsByNumberInitial(const CString&) override { return {}; }
    void DelCallRecord(const CString&, int, ReplyFn, AsyContext* context) override { delete context; }
    void AddCallRecord(const CallRecord&) override {}
    void RemoveCallRecords(const CString&) override {}
    void GetPrivacyConfig(ReplyFn, AsyContext* context) override { delete context; }
    void StartCallRecord(ReplyFn, AsyContext* context) override { delete context; }
    void StopCallRecord(ReplyFn, AsyContext* context) override { delete context; }
    void StartCallRecordById(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void StopCallRecordById(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    int IsConfVideoEnabled() override { return 0; }
    int IsVideoEnabled() override { return 0; }
    void MakeServerCall(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    int IsSipRegistered() override { return 0; }
    void SetSipEnabled(int enable) override { sipEnabled.push_back(enable); }
    int GetActiveLine() override { return -1; }
    int GetLocalVideoState() override { return 0; }
    bool GetActiveCallInfo(CallInfo&) override { return false; }
    void ApplyMediaDevices() override {}
    MediaDeviceLists devices;
    MediaDeviceLists GetMediaDevices() override { return devices; }
};
