#pragma once
// A call controller for the modules that follow calls: the test emits its signals (CallEvent,
// ConfCallConnected, ...), says which lines still have a call record in progress (`lineRecords`), what
// placing, answering and the media requests give (`callOutResult`, `acceptResult`, `localVideoResult`,
// `shareResult`, `remoteVideoResult`, `slidesResult`, the windows they hand out, `recordStatus`), whether it is in a call or registered (and on
// which line: `activeLine`), whether conferences have video (`confVideoEnabled`), and
// the call history (`records`); CallAccept calls are counted, SetSipEnabled calls recorded (`sipEnabled`),
// and the call and media requests written to `requests` as lines ("CallOut 8002", "CallEnd",
// "SendDtmf 1", "LocalShareVideoSend 1 0 0x0 10 20 300 200", ...). Every other operation does nothing
// and answers empty. User-interface thread.
//
// The call the controller itself reports on, as the real one does: CallOut emits dialling (11) under the
// number as the controller rewrites it (`rewrites`, the number itself when absent) and, when it fails,
// dialling failed (12); Ring emits an incoming call (1); CallAccept emits answering (8) for the ringing
// call and, when it fails, 10 (result 2) or 9; and CallEnd posts the end (7) of the placed or ringing call
// to the user-interface thread through the dispatcher, where the test runs it.
#include <cstdint>
#include <map>
#include <string>

#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/StringHelper.h"

class ScriptedCallCtrl : public ICtrl_Call, public ModuleImpl<ScriptedCallCtrl> {
public:
    std::map<int, CallRecord> lineRecords;
    int acceptResult = 0;
    int accepts = 0;
    std::vector<CallRecord> records;
    std::vector<int> sipEnabled;
    int unregisters = 0;  // UnRegisterSip calls
    int callOutResult = 1;
    bool inCall = false;
    int sipRegistered = 0;
    int videoEnabled = 0;
    int confVideoEnabled = 0;
    int activeLine = -1;  // GetActiveLine
    int localVideoResult = -1;
    HWND localVideoWindow = nullptr;  // what LocalVideoSend(on) hands out
    int shareResult = -1;
    HWND shareWindow = nullptr;       // what LocalShareVideoSend(on) hands out
    HWND remoteVideoWindow = nullptr; // what RemoteVideoShow2(show) writes
    HWND slidesWindow = nullptr;      // what RemoteSlidesShow(show) writes
    int remoteVideoResult = 0;        // what RemoteVideoShow2 answers (negative: no window written)
    int slidesResult = 0;             // what RemoteSlidesShow answers
    // The status recording requests complete with at once; -1: they never complete.
    int recordStatus = -1;
    std::vector<std::string> requests;

    // The requests that start with `prefix`.
    std::vector<std::string> RequestsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& r : requests)
            if (r.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }

    std::map<CString, CString> rewrites;  // CallOut's number -> the number its call is reported under

    // An incoming call from `number` on `line`, reported as the controller does.
    void Ring(const CString& number, int line = 1) {
        m_call = CallInfo{line, kCallIncoming, number};
        CallEvent.Emit(CallInfo(m_call));
    }

    int CallAccept() override {
        ++accepts;
        if (m_call.event == kCallIncoming) {
            m_call.event = kCallAnswering;
            CallEvent.Emit(CallInfo(m_call));
            if (acceptResult != 0) {
                m_call.event = acceptResult == 2 ? kCallAnswerNoAudio : kCallAnswerFailed;
                CallEvent.Emit(CallInfo(m_call));
            }
        }
        return acceptResult;
    }
    int FindLineRecord(int line, CallRecord& out) override {
        auto it = lineRecords.find(line);
        if (it == lineRecords.end()) return 0;
        out = it->second;
        return 1;
    }

    int CallOut(const CString& number) override {
        requests.push_back("CallOut " + StringHelper::CStringToUtf8(number));
        CallInfo dialling{1000, kCallDialling, ReportedNumber(number)};
        CallEvent.Emit(CallInfo(dialling));
        if (callOutResult != 0) {
            dialling.event = kCallDialFailed;
            CallEvent.Emit(CallInfo(dialling));
            m_call = CallInfo{};
        } else {
            m_call = dialling;
        }
        return callOutResult;
    }
    CString ReportedNumber(const CString& number) override {
        auto it = rewrites.find(number);
        return it == rewrites.end() ? number : it->second;
    }
    void CallEnd() override {
        requests.push_back("CallEnd");
        if (m_call.number.IsEmpty()) return;
        auto end = std::make_unique<CallInfo>(m_call);
        end->event = kCallDisconnected;
        m_call = CallInfo{};
        DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::UI, std::move(end),
                     [this](CallInfo& info) { CallEvent.Emit(CallInfo(info)); });
    }
    void CallHold(bool) override {}
    void UnRegisterSip() override { ++unregisters; }
    int GetConfLineByNumber(const CString&) override { return -1; }
    void SendDtmf(const CString& digit) override { requests.push_back("SendDtmf " + StringHelper::CStringToUtf8(digit)); }
    void CallMute(bool mute) override { requests.push_back(std::string("CallMute ") + (mute ? "1" : "0")); }
    void CallSilence(bool silence) override { requests.push_back(std::string("CallSilence ") + (silence ? "1" : "0")); }
    void VolumeSet(double volume) override { requests.push_back("VolumeSet " + std::to_string(volume)); }
    bool IsInCall() override { return inCall; }
    void EndAllCalls() override {}
    int LocalVideoSend(bool on, HWND* window) override {
        requests.push_back(std::string("LocalVideoSend ") + (on ? "1" : "0"));
        if (window && on && localVideoResult >= 0) *window = localVideoWindow;
        return localVideoResult;
    }
    int LocalScreenVideoSend(bool, HWND*, int, HWND, int, int, int, int) override { return -1; }
    int LocalShareVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) override {
        requests.push_back("LocalShareVideoSend " + std::to_string(on ? 1 : 0) + " " + std::to_string(kind) + " " +
                           std::to_string(reinterpret_cast<std::intptr_t>(handle)) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
        if (window && on && shareResult >= 0) *window = shareWindow;
        return shareResult;
    }
    void RemoteVideoShow(unsigned, bool) override {}
    int RemoteVideoShow2(unsigned index, bool show, HWND* window) override {
        requests.push_back("RemoteVideoShow2 " + std::to_string(index) + " " + (show ? "1" : "0"));
        if (window && show && remoteVideoResult >= 0) *window = remoteVideoWindow;
        return remoteVideoResult;
    }
    int RemoteSlidesShow(unsigned index, bool show, HWND* window) override {
        requests.push_back("RemoteSlidesShow " + std::to_string(index) + " " + (show ? "1" : "0"));
        if (window && show && slidesResult >= 0) *window = slidesWindow;
        return slidesResult;
    }
    void ConfVideoRecvCtrl(bool) override {}
    int VideoSourceSet(int, HWND, int, int, int, int) override { return -1; }
    std::vector<CallRecord> GetAllCallRecords() override { return records; }
    std::vector<CallRecord> GetCallRecordsByUserInitial(const CString&) override { return {}; }
    std::vector<CallRecord> GetCallRecordsByNumberInitial(const CString&) override { return {}; }
    void DelCallRecord(const CString&, int, ReplyFn, AsyContext* context) override { delete context; }
    void AddCallRecord(const CallRecord&) override {}
    void RemoveCallRecords(const CString&) override {}
    void GetPrivacyConfig(ReplyFn, AsyContext* context) override { delete context; }
    void StartCallRecord(ReplyFn done, AsyContext* context) override { Record("StartCallRecord", done, context); }
    void StopCallRecord(ReplyFn done, AsyContext* context) override { Record("StopCallRecord", done, context); }
    void StartCallRecordById(const CString& id, ReplyFn done, AsyContext* context) override {
        Record(("StartCallRecordById " + StringHelper::CStringToUtf8(id)).c_str(), done, context);
    }
    void StopCallRecordById(const CString& id, ReplyFn done, AsyContext* context) override {
        Record(("StopCallRecordById " + StringHelper::CStringToUtf8(id)).c_str(), done, context);
    }
    int IsConfVideoEnabled() override { return confVideoEnabled; }
    int IsVideoEnabled() override { return videoEnabled; }
    void MakeServerCall(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    int IsSipRegistered() override { return sipRegistered; }
    void SetSipEnabled(int enable) override { sipEnabled.push_back(enable); }
    int GetActiveLine() override { return activeLine; }
    int GetLocalVideoState() override { return 0; }
    bool GetActiveCallInfo(CallInfo&) override { return false; }
    void ApplyMediaDevices() override {}
    MediaDeviceLists devices;
    MediaDeviceLists GetMediaDevices() override { return devices; }

private:
    // the placed or ringing call (number empty: none)
    CallInfo m_call;

    void Record(const char* name, ReplyFn done, AsyContext* context) {
        requests.push_back(name);
        if (recordStatus < 0) {
            delete context;
            return;
        }
        CtiResult result;
        result.status = recordStatus;
        CompleteRequest(done, context, &result);
    }
};
