#include "Presenter/Main/MainCalls.h"

#include <cstdint>

#include "Module/Service/ConfRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/CallPhone/CallNotifyPresenter.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Conf/ConfPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainViewEvent.h"
#include "base/Logger.h"

namespace {

constexpr const char* kCallsTag = "MainCalls";

HWND WindowOf(int value) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(value)); }

}  // namespace

MainCalls::MainCalls(IMainView* view) : m_view(view) { Connect(true); }

MainCalls::~MainCalls() { Connect(false); }

void MainCalls::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainCalls::OnViewEvent);
    if (auto* call = GetModule<ICtrl_Call>()) call->CallEvent.Link(on, this, &MainCalls::OnCallEvent);
    if (auto* conf = GetModule<ICtrl_Conf>()) {
        conf->ConfCallEvent.Link(on, this, &MainCalls::OnConfCallEvent);
        conf->CreatedConfReady.Link(on, this, &MainCalls::OnCreatedConfReady);
        conf->ConfOver.Link(on, this, &MainCalls::OnConfOver);
    }
    if (auto* assist = GetModule<ICtrl_RemoteAssist>())
        assist->StateChanged.Link(on, this, &MainCalls::OnRemoteCtrlStateChanged);
}

void MainCalls::OnViewEvent(int code, void*) {
    if (code == MainViewEvent::HotKeyHangUp) {
        if (auto* call = GetModule<ICtrl_Call>()) call->CallEnd();
    } else if (code == MainViewEvent::HotKeyAnswer) {
        AnswerCall();
    }
}

void MainCalls::AnswerCall() {
    ICtrl_Call* call = GetModule<ICtrl_Call>();
    CallInfo active;
    if (!call || !call->GetActiveCallInfo(active)) return;
    if (ICtrl_Call::IsConferenceNumber(active.number)) {
        call->CallAccept();
        return;
    }
    CallWindowParam param;
    param.type = CallWindowParam::kAnswer;
    param.number = active.number;
    CallPresenter::ShowCall(param);
}

void MainCalls::OnCallEvent(const CallInfo& call) {
    KLOG_INFO(kCallsTag, u"OnCallEvent=>Number:%s, Event:%d", call.number, call.event);
    // a conference's call, in either of its number forms, is its conference window's and popup's
    if (ICtrl_Call::IsConferenceNumber(call.number)) return;
    const CString& number = call.number;
    switch (call.event) {
    case kCallIncoming: CallNotifyPresenter::ShowCallNotify(number, CallNotifyPresenter::kCall); break;
    case kCallFailed:
    case kCallConnected:
    case kCallDisconnected:
    case kCallAnswering:
        CallPresenter::OnCallState(number, call.event);
        CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kCall);
        break;
    case kCallAnswerNoAudio:
        if (m_view) m_view->ShowResultTips(1);
        break;
    case kCallMedia13: CallPresenter::OnRemoteVideoChanged(number, call.ev13Flag, WindowOf(call.ev13Value)); break;
    case kCallMedia14: CallPresenter::OnLocalVideoChanged(number, call.ev14Flag, WindowOf(call.ev14Value)); break;
    case kCallMedia15: CallPresenter::OnVideoFailed(number, call.ev15Value); break;
    case kCallMedia17: CallPresenter::OnScreenShareChanged(number, call.ev17Flag); break;
    case kCallMedia18: CallPresenter::OnRemoteShareChanged(number, call.ev18Flag); break;
    default: CallPresenter::OnCallState(number, call.event); break;
    }
}

void MainCalls::OnConfCallEvent(const ConfInfo& conf, const CallInfo& call) {
    KLOG_INFO(kCallsTag, u"OnConfCallEvent=>Id:%s, Event:%d, Line:%d", conf.Id, call.event, call.line);
    switch (call.event) {
    case kCallOutgoing: ConfPresenter::ShowConf(call.line, conf.Id); break;
    case kCallIncoming: CallNotifyPresenter::ShowCallNotify(conf.Id, CallNotifyPresenter::kConfCall); break;
    case kCallConnected:
    case kCallAnswering:
        ConfPresenter::ShowConf(call.line, conf.Id);
        CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kConfCall);
        break;
    case kCallFailed:
    case kCallDisconnected:
    case kCallAnswerFailed: CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kConfCall); break;
    // the conference's media
    case kCallMedia14:
        if (!call.ev14Flag) ConfPresenter::OnLocalVideoLost(conf.Id);
        break;
    case kCallMedia15: ConfPresenter::OnVideoRequestFailed(conf.Id, call.ev15Value); break;
    case kCallMedia16: ConfPresenter::PromptNetworkError(conf.Id); break;
    case kCallMedia17: ConfPresenter::OnScreenShareState(conf.Id, call.ev17Flag); break;
    default: break;
    }
}

void MainCalls::OnCreatedConfReady(const ConfInfo& conf) {
    if (ConfPresenter::FindPresenter(conf.Id)) ConfPresenter::CheckMobileCall(conf.Id);
    else ConfPresenter::ShowConf(-1, conf.Id);
}

void MainCalls::OnConfOver(const ConfRecord& record) {
    const int status = record.finishStatus;
    if (status == 3 || status == 6 || status == 7 || (status >= 9 && status != 11)) ConfPresenter::ShowConfOver(record);
}

void MainCalls::OnRemoteCtrlStateChanged(const CString& userId, int state) {
    KLOG_INFO(kCallsTag, u"remote ctrl state changed, id:%s, state:%d", userId, state);
    switch (state) {
    case 2: CallNotifyPresenter::ShowCallNotify(userId, CallNotifyPresenter::kRemoteControl); break;
    case 3:
    case 4:
    case 6:
    case 7:
    case 8: CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kRemoteControl); break;
    case 9:
        ChatPresenter::OpenChatSession(userId);
        CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kRemoteControl);
        break;
    default: break;
    }
}
