#pragma once
// The call controller: the SIP registration of the signed-in account (account 0 through one of two SBC
// entries), one-to-one calls on the active line with their numbered call events (CallEventCode), video
// and media devices, the call history of Call.db, and the call service's requests.
//
// User-interface thread (thread 2) only: every operation is called there and every signal is emitted
// there, ConfCallConnected and CallEndReason included (each before the event it precedes). The SIP
// library's notifications are copied and posted to thread 2.
#include <vector>

#include "Module/Service/CallRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

class ICtrl_Call {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // A conference's number (its calls' remote number): one that holds "met" or "*93".
    static bool IsConferenceNumber(const CString& number) {
        return number.Find(u"met") >= 0 || number.Find(u"*93") >= 0;
    }

    // ---- signals
    Signal<> RecordsLoaded;
    Signal<const CallInfo&> CallEvent;
    // A record was stored (not for conference numbers).
    Signal<const CallRecord&> RecordAdded;
    // Every registration result but a 499 while registered.
    Signal<int> RegState;
    Signal<> RecordsChanged;
    // A conference call connected (no CallEvent for it).
    Signal<const CallInfo&> ConfCallConnected;
    // Disconnect reasons 30, 31 and 32 of the active line, before its event 7.
    Signal<int> CallEndReason;
    // A call's record is complete; the main window fills the party and stores it (AddCallRecord).
    Signal<const CallRecord&> RecordFinished;
    Signal<int> LocalVideoState;
    Signal<> VideoChanged;

    // ---- calls (the active line)
    // The library's status; 1 when the user agent is not started. The number is dialled as rewritten
    // (a leading "+86" as "0", cut at "-"), and the call's events and record carry the rewritten form.
    virtual int CallOut(const CString& number) = 0;
    // The number the events and the record of CallOut(number)'s call carry.
    virtual CString ReportedNumber(const CString& number) = 0;
    // The library's status; 1 when nothing was answered.
    virtual int CallAccept() = 0;
    virtual void CallEnd() = 0;
    virtual void CallHold(bool hold) = 0;
    virtual void UnRegisterSip() = 0;
    // The first line whose number contains "met" and `text`; -1 when none.
    virtual int GetConfLineByNumber(const CString& text) = 0;
    // Sends the first character of `digit`.
    virtual void SendDtmf(const CString& digit) = 0;
    virtual void CallMute(bool mute) = 0;
    virtual void CallSilence(bool silence) = 0;
    virtual void VolumeSet(double volume) = 0;
    virtual bool IsInCall() = 0;
    // Ends every line of the call-info table and empties it.
    virtual void EndAllCalls() = 0;
    // The in-progress record of a line: 1 when found.
    virtual int FindLineRecord(int line, CallRecord& out) = 0;

    // ---- video (the active line; -1 without one or before the user agent started)
    virtual int LocalVideoSend(bool on, HWND* window) = 0;
    // kind 0 a screen region (x, y, w, h), 1 a window (handle).
    virtual int LocalScreenVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) = 0;
    virtual int LocalShareVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) = 0;
    virtual void RemoteVideoShow(unsigned index, bool show) = 0;
    // The library's status (negative on failure: -101 a stream it cannot show, such as a conference
    // member's second stream); show 1 writes the stream's window, show 0 stops it.
    virtual int RemoteVideoShow2(unsigned index, bool show, HWND* window) = 0;
    virtual int RemoteSlidesShow(unsigned index, bool show, HWND* window) = 0;
    virtual void ConfVideoRecvCtrl(bool on) = 0;
    // Camera → the region (kind 0) or window (kind 1); anything else → the camera.
    virtual int VideoSourceSet(int kind, HWND handle, int x, int y, int w, int h) = 0;

    // ---- records
    virtual std::vector<CallRecord> GetAllCallRecords() = 0;
    // `key` must be one character.
    virtual std::vector<CallRecord> GetCallRecordsByUserInitial(const CString& key) = 0;
    virtual std::vector<CallRecord> GetCallRecordsByNumberInitial(const CString& key) = 0;
    // The records of a user (byNumber 0) or of a number; the completion (reply null) runs when the store
    // is done, then RecordsChanged.
    virtual void DelCallRecord(const CString& key, int byNumber, ReplyFn done, AsyContext* context) = 0;
    virtual void AddCallRecord(const CallRecord& record) = 0;
    virtual void RemoveCallRecords(const CString& id) = 0;

    // ---- the call service (completions as IProto_Call's)
    virtual void GetPrivacyConfig(ReplyFn done, AsyContext* context) = 0;
    // By the current callId; without one the completion runs at once with status 3.
    virtual void StartCallRecord(ReplyFn done, AsyContext* context) = 0;
    virtual void StopCallRecord(ReplyFn done, AsyContext* context) = 0;
    virtual void StartCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) = 0;
    virtual void StopCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) = 0;
    virtual int IsConfVideoEnabled() = 0;
    virtual int IsVideoEnabled() = 0;
    virtual void MakeServerCall(const CString& number, ReplyFn done, AsyContext* context) = 0;

    // ---- registration
    virtual int IsSipRegistered() = 0;
    virtual void SetSipEnabled(int enable) = 0;
    virtual int GetActiveLine() = 0;
    // 0 none, 1 the camera, 2 a window or region.
    virtual int GetLocalVideoState() = 0;
    // The active line's entry; false when there is none.
    virtual bool GetActiveCallInfo(CallInfo& out) = 0;
    virtual void ApplyMediaDevices() = 0;
    // The devices the three settings may name (empty while the SIP library is not started).
    struct MediaDeviceLists {
        std::vector<CString> inputs, outputs, cameras;
    };
    virtual MediaDeviceLists GetMediaDevices() = 0;

protected:
    virtual ~ICtrl_Call() = default;
};
