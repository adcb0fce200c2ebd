// What the user does in a conference window: leaving, ending, the microphones, recording, adding
// members, moving the own voice, the conference's group chat, the title menu and the member menu.
#include <vector>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Conf/ConfPresenter.h"
#include "Presenter/Select/SelectPresenter.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/PageFragments.h"
#include "common/Utility/VizHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

// Turns a user's choice in the conference window into a request to the conference or call
// controller, and shows the outcome when the reply comes back. Each action looks the conference up
// again by m_id, because it may have been removed since the window was drawn. Most replies end in
// OnOperationResult; ending, recording and chat room binding have handlers of their own. Leaving
// and adding a member go through short one-shot timers, so the closing or the modal picker starts
// after the calling code has returned. The menu code works in two halves: one builds the commands
// a member's state allows, the other carries out the chosen one.
constexpr const char16_t* kConfCtx = u"ConferenceViewCtx";


// The last member of the user (`me`) that takes part, null when none.
const ConfMember* LastOwnTakingPart(const ConfInfo& conf, const CString& me) {
    const ConfMember* found = nullptr;
    // There is no early exit, so a later match replaces an earlier one. If the user's entries at
    // positions 0 and 2 both take part, the one at 2 is returned.
    for (const ConfMember& m : conf.members)
        if (!m.jid.IsEmpty() && m.jid == me && m.IsTakingPart()) found = &m;
    return found;
}

}  // namespace

// Returns the first entry of the current user whether or not it takes part, unlike
// LastOwnTakingPart. The pointer leads into the controller's own conference, so callers copy the
// member before changing its number.
ConfMember* ConfPresenter::FindSelfMember() {
    ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) return nullptr;
    for (ConfMember& m : conf->members)
        if (CommonCall::IsCurrentUser(m.jid)) return &m;
    return nullptr;
}

// Leaves the conference but does not end it for the others. The window closes even when the
// conference is no longer found, since the timer is armed on every path.
void ConfPresenter::HangUp() {
    if (const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr) {
        const int line = m_call ? m_call->GetActiveLine() : -1;
        // The local call is ended only if the active line is the conference's line: active 2 and
        // sipLine 2 lead to CallEnd, while active 1 and sipLine 2 hang up the user's own member
        // through the conference controller. The separate test for -1 matters because a conference
        // whose sipLine is also -1 would otherwise count as a match.
        if (line == -1 || line != conf->sipLine) {
            if (const ConfMember* own = LastOwnTakingPart(*conf, CommonCall::GetCurrentUserId()))
                m_conf->HungUpMember(m_id, own->id, PresenterCompletion(this, &ConfPresenter::OnOperationResult), Context());
        } else if (m_call) {
            m_call->CallEnd();
        }
    }
    // Killing the earlier timer keeps a single close pending when the user hangs up twice.
    KillTimer(m_closeTimer);
    m_closeTimer = Arm(kCloseDelayMs, &ConfPresenter::OnCloseTimer, 1, nullptr);
}

void ConfPresenter::OnCloseTimer(AsyContext*, TimerTick*) {
    // The id is cleared before Close, because Close can destroy this presenter and no field may be
    // touched afterwards.
    m_closeTimer = -1;
    Close();
}

void ConfPresenter::EndConf() {
    // Both pointers are checked before the loading state is shown, since only the reply to DelConf
    // takes it away again.
    if (!m_view || !m_conf) return;
    m_view->ShowLoading(true);
    m_conf->DelConf(m_id, PresenterCompletion(this, &ConfPresenter::OnEndConfResult), Context());
}

void ConfPresenter::OnEndConfResult(AsyContext*, void* reply) {
    if (!m_view) return;
    m_view->ShowLoading(false);
    OnOperationResult(nullptr, reply);
}

void ConfPresenter::MuteAll(bool mute) {
    if (m_conf) m_conf->ConfMute(m_id, mute, PresenterCompletion(this, &ConfPresenter::OnOperationResult), Context());
}

void ConfPresenter::SetSelfSpeak(int speak) {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) return;
    const ConfMember* own = LastOwnTakingPart(*conf, CommonCall::GetCurrentUserId());
    if (!own) return;
    // Roles 2 and 3 are the speaking and muted forms of one kind of member, 1 and 0 those of the
    // other. The request must stay within the pair: muting role 2 gives 3, and muting role 1 gives
    // 0. Mixing the pairs would change the member's kind along with the microphone.
    const bool chairmanKind = own->role == 2 || own->role == 3;
    const int role = chairmanKind ? (speak ? 2 : 3) : (speak ? 1 : 0);
    // Id and name are copied out so that the request does not depend on a pointer into the
    // controller's member list.
    const int memberId = own->id;
    const CString name = own->name;
    m_conf->ModifyParticipator(m_id, memberId, role, name, PresenterCompletion(this, &ConfPresenter::OnOperationResult),
                               Context());
}

void ConfPresenter::SetRecording(int on) {
    m_isRecording = on != 0;
    if (!m_call) return;
    // The requested state travels in the context as 1 or 0, so OnRecordResult knows which request
    // a reply answers even if the user has switched again meanwhile.
    auto* context = LivePresenterSet::Stamp(new CbContext(nullptr, CbContext::Callback(), on ? 1 : 0), this);
    if (on) m_call->StartCallRecordById(m_id, PresenterCompletion(this, &ConfPresenter::OnRecordResult), context);
    else m_call->StopCallRecordById(m_id, PresenterCompletion(this, &ConfPresenter::OnRecordResult), context);
}

void ConfPresenter::OnRecordResult(AsyContext* context, void* reply) {
    if (!m_view) return;
    const auto* result = static_cast<const CtiResult*>(reply);
    // A missing reply counts as kOther: the indicator goes back, but no tip is shown.
    const int status = result ? result->status : CtiResult::kOther;
    // The cast relies on SetRecording being the one that supplies the context; any other caller
    // must pass a CbContext too.
    const bool started = static_cast<const CbContext*>(context)->m_value != 0;
    if (status == CtiResult::kOk) {
        m_view->UpdateConfRecordStatus(started);
        return;
    }
    // the asked state did not come: the indicator goes back
    m_view->UpdateConfRecordStatus(!started);
    if (status == CtiResult::kTimeout) m_view->ShowTips(IConfView::kTipTimeout);
    else if (status == CtiResult::kErrorReply) m_view->ShowTips(IConfView::kTipFailed);
}

void ConfPresenter::AddMember() {
    KillTimer(m_addMemberTimer);
    m_addMemberTimer = Arm(kAddMemberDelayMs, &ConfPresenter::OnAddMemberTimer, 1, nullptr);
}

void ConfPresenter::OnAddMemberTimer(AsyContext*, TimerTick*) {
    // Cleared before the picker opens, because the modal call may return after this presenter is
    // gone, and an AddMember during it must not find an expired id.
    m_addMemberTimer = -1;
    CbAddMember();
}

void ConfPresenter::CbAddMember() {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"CbAddMember Error, pConf is null.");
        return;
    }
    const int maximum = m_conf->GetMemberMaxCount();
    // Every listed member counts, taking part or not. With a maximum of 10, a list of 10 brings up
    // the tip and a list of 9 opens the picker.
    if (static_cast<int>(conf->members.size()) >= maximum) {
        if (m_view) m_view->ShowOverMaxTips(maximum);
        return;
    }
    SelectMemberParam picker = CommonCall::AddToConfPicker(*conf, maximum);
    // modal: the picker adds the members itself; this presenter may be gone when it returns
    SelectPresenter::ShowModal(m_view ? m_view->GetHwnd() : nullptr, picker);
}

void ConfPresenter::VoiceToMobile() {
    ConfMember* own = FindSelfMember();
    if (!own || !m_conf) return;
    ConfMember member = *own;
    // The old number is kept because ModifyMember receives it beside the changed copy.
    const CString old = member.callNumber;
    member.callNumber = member.mobile;
    m_conf->ModifyMember(m_id, old, member, PresenterCompletion(this, &ConfPresenter::OnOperationResult), Context());
    if (m_view) m_view->ShowCallMobileTips();
}

void ConfPresenter::VoiceToLocal() {
    ConfMember* own = FindSelfMember();
    if (!own || !m_conf) return;
    // The copy is taken before CallEnd, so the request no longer needs the controller's entry once
    // the call is ending.
    ConfMember member = *own;
    const CString old = member.callNumber;
    member.callNumber = member.sipAccount;
    if (m_call) m_call->CallEnd();
    m_conf->ModifyMember(m_id, old, member, PresenterCompletion(this, &ConfPresenter::OnOperationResult), Context());
}

// Opens the group chat in up to two passes. Without a room id it asks for one and returns;
// OnBindChatRoom then arms a timer that runs this method again, and that pass finds the id and
// opens the chat.
void ConfPresenter::HandleOpenConfGroup() {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"HandleOpenConfGroup Error, pConf is null.");
        return;
    }
    if (conf->chatRoomId.IsEmpty()) {
        m_conf->BindChatRoom(conf->serialNumber, PresenterCompletion(this, &ConfPresenter::OnBindChatRoom), Context());
        return;
    }
    CString jid;
    jid.Format(u"%s@xqconference.%s", conf->chatRoomId, VizHelper::JidDomain(CommonCall::GetCurrentUserId()));
    IGroupCtrl* groups = GetModule<IGroupCtrl>();
    if (groups && groups->FindGroup(jid)) ChatPresenter::OpenChatSession(jid, CString());
    else if (m_view) m_view->ShowTips(IConfView::kTipChatRoomMissing);
}

void ConfPresenter::OnBindChatRoom(AsyContext*, void* reply) {
    const auto* bound = static_cast<const BindChatRoomReply*>(reply);
    // Without a reply nothing is shown, and the same goes for a success that carries an empty room
    // id.
    if (!bound || !m_view) return;
    if (bound->status == kConfTimeout) {
        m_view->ShowTips(IConfView::kTipTimeout);
    } else if (bound->status == kConfErrorReply) {
        m_view->ShowTips(IConfView::kTipFailed);
    } else if (bound->status == kConfOk && !bound->chatRoomId.IsEmpty()) {
        // by then the controller's conference carries the room
        KillTimer(m_groupRetryTimer);
        m_groupRetryTimer = Arm(kGroupRetryMs, &ConfPresenter::OnGroupRetryTimer, 1, nullptr);
    }
}

void ConfPresenter::OnGroupRetryTimer(AsyContext*, TimerTick*) {
    m_groupRetryTimer = -1;
    HandleOpenConfGroup();
}

// ---- the title menu

void ConfPresenter::ShowTitleMenu() {
    if (!m_view) return;
    IConfView::MemberMenuRequest request;
    POINT cursor{};
    GetCursorPos(&cursor);
    request.x = cursor.x;
    request.y = cursor.y;
    request.items.emplace_back(IConfView::kCmdCopyTitle);
    m_view->ShowMemberMenu(request);
}

void ConfPresenter::CopyConfTitle() {
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    if (!conf) {
        KLOG_ERROR(ConfPresenter::kLogTag, u"HandleRClickTitle Error, pConf is null.");
        return;
    }
    CString text;
    // An empty value leaves out its whole line, label included, so a conference without a number
    // does not copy a bare label. Labels are translated in the kConfCtx context.
    auto line = [&text](const char16_t* key, const CString& value) {
        if (value.IsEmpty()) return;
        text += HtmlListBuilder::FillText(UIApplication::TranslateOrKey(key, kConfCtx), {value});
        text += u"\r\n";
    };
    line(u"confSubject", conf->subject);
    line(u"confNumber", conf->confWireNumber);
    line(u"confPassword", conf->conferenceId);
    SOUI::ClipboardData data;
    data.text = text;
    SOUI::WindowSystem().SetClipboard(data);
}

// ---- the member menu

void ConfPresenter::ShowMemberMenu(const CString& memberKey) {
    if (!m_view) return;
    IConfView::MemberMenuRequest request;
    POINT cursor{};
    GetCursorPos(&cursor);
    request.x = cursor.x;
    request.y = cursor.y;
    request.memberKey = memberKey;
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    const ConfMember* m = conf ? conf->FindMember(ConfPresenter::ParticipantId(memberKey)) : nullptr;
    if (!m) return;
    const bool hasJid = !m->jid.IsEmpty();
    // A member without an account is never taken for the user, so the entries for oneself depend
    // on the account id and not on name or number.
    const bool isMe = hasJid && CommonCall::IsCurrentUser(m->jid);
    // an ordinary participant has a menu on himself and on members without an account
    if (!m_canManage && hasJid && !isMe) return;
    auto add = [&request](int command) { request.items.emplace_back(command); };
    // Calling is offered in these three states only. With an account the choice is network or, if
    // a mobile number is known, mobile; without one only the listed number can be called.
    if (m->state == 0 || m->state == 1 || m->state == 6) {
        if (hasJid) {
            add(IConfView::kCmdNetworkCall);
            if (!CommonCall::GetUserMobile(m->jid).IsEmpty()) add(IConfView::kCmdMobileCall);
        } else {
            add(IConfView::kCmdCallNumber);
        }
    }
    if (m->IsTakingPart()) {
        if (isMe && m_callLine == -1) add(IConfView::kCmdVoiceToLocal);
        if (m->state == ConfMember::kStateInToo)
            add(m->id == m_mainVideoMember ? IConfView::kCmdCancelMainVideo : IConfView::kCmdSetMainVideo);
    }
    if (m_canManage && m->IsTakingPart()) {
        // Roles 1 and 2 are the speaking ones, as in SetSelfSpeak, so they get the mute entry and
        // the others the speak entry.
        if (!isMe) add(m->role == 1 || m->role == 2 ? IConfView::kCmdMute : IConfView::kCmdSpeak);
        if (hasJid && !isMe) add(m->callNumber == m->mobile ? IConfView::kCmdSwitchNetwork : IConfView::kCmdSwitchMobile);
    }
    if (m_canManage && m->state == 2) add(IConfView::kCmdCancelCall);
    if (m_canManage && !isMe) add(IConfView::kCmdDelete);
    // A menu with no entries is not shown at all.
    if (!request.items.empty()) m_view->ShowMemberMenu(request);
}

void ConfPresenter::HandleClickMenu(int command, const CString& memberKey) {
    KLOG_INFO(ConfPresenter::kLogTag, u"MenuId:%d, MemberIndex:%s", command, memberKey);
    // the title menu's copy is about the conference, not a member
    if (command == IConfView::kCmdCopyTitle) {
        CopyConfTitle();
        return;
    }
    const ConfInfo* conf = m_conf ? m_conf->FindConf(m_id) : nullptr;
    const ConfMember* found = conf ? conf->FindMember(ConfPresenter::ParticipantId(memberKey)) : nullptr;
    // The member is looked up again by key, so a command for someone who has left meanwhile does
    // nothing. A found member also proves m_conf is set, which is why the cases below use it
    // unchecked.
    if (!found) return;
    ConfMember m = *found;
    const CString old = m.callNumber;
    auto done = [this] { return PresenterCompletion(this, &ConfPresenter::OnOperationResult); };
    switch (command) {
    case IConfView::kCmdNetworkCall:
        m.callNumber = m.sipAccount;
        // For the user's own entry the running call is ended before the conference is asked to
        // call the network account.
        if (!m.jid.IsEmpty() && CommonCall::IsCurrentUser(m.jid) && m_call) m_call->CallEnd();
        m_conf->ModifyMember(m_id, old, m, done(), Context());
        break;
    case IConfView::kCmdMobileCall:
    case IConfView::kCmdSwitchMobile:
        m.callNumber = m.mobile;
        m_conf->ModifyMember(m_id, old, m, done(), Context());
        break;
    // The number stays as it is, so old and new are equal in this request.
    case IConfView::kCmdCallNumber: m_conf->ModifyMember(m_id, old, m, done(), Context()); break;
    case IConfView::kCmdSwitchNetwork:
        m.callNumber = m.sipAccount;
        m_conf->ModifyMember(m_id, old, m, done(), Context());
        break;
    case IConfView::kCmdMute: m_conf->ModifyParticipator(m_id, m.id, 0, m.name, done(), Context()); break;
    case IConfView::kCmdSpeak: m_conf->ModifyParticipator(m_id, m.id, 1, m.name, done(), Context()); break;
    case IConfView::kCmdHangUp:
    case IConfView::kCmdCancelCall: m_conf->HungUpMember(m_id, m.id, done(), Context()); break;
    case IConfView::kCmdDelete: m_conf->DelParticipator(m_id, m, done(), Context()); break;
    case IConfView::kCmdVoiceToLocal: VoiceToLocal(); break;
    case IConfView::kCmdOpenLocalVideo: SetLocalVideo(1); break;
    case IConfView::kCmdCloseLocalVideo: SetLocalVideo(0); break;
    case IConfView::kCmdSetMainVideo: m_conf->SetMainVideo(m_id, m.id, 1, done(), Context()); break;
    case IConfView::kCmdCancelMainVideo: m_conf->SetMainVideo(m_id, m.id, 0, done(), Context()); break;
    default: break;
    }
}
