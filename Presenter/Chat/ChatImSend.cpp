// Sending from the chat: the input's checks and the composed message, Enter, the font size, voice
// messages, resending a failed message, the input panel of each conversation and the send states.
#include <filesystem>
#include <system_error>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/ChatInputItems.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatIm.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/media/AmrCodec.h"

namespace {

// SendInput takes the input's items from the view, drops files that cannot be sent and runs a
// chain of checks; the first check that objects tells the user and leaves the input as it was.
// Otherwise the input is cleared and the items go to the message module as one message. Enter
// reaches the same path, but only where the state UpdateInputPanel stored for that conversation
// allows sending. Voice recordings skip those checks and build their own message, with
// m_recordingSession naming the conversation that owns the recording.
constexpr const char* kImTag = "Im";
constexpr const char16_t* kFontSizeKey = u"Font_Style.Size";
constexpr const char16_t* kEnterActionKey = u"User_Profile.EnterAction";

CString Tr(const char16_t* key, const char16_t* context = u"ChatViewCtx") { return UIApplication::TranslateOrKey(key, context); }

// Empty when there is no config module, so a caller that compares with "false" treats a missing
// setting as allowed.
CString Property(const CString& key) {
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    return config ? config->GetSystemProperty(key) : CString();
}

int CountOf(const std::vector<ImItem>& items, const char16_t* type) {
    int n = 0;
    for (const ImItem& i : items) n += i.GetType() == type ? 1 : 0;
    return n;
}

// Regular files under the folder, counted until `limit` is passed.
std::int64_t CountFilesUnder(const CString& folder, std::int64_t limit) {
    std::error_code error;
    std::int64_t n = 0;
    // The error_code overloads keep an unreadable folder from throwing; a folder that cannot be
    // opened counts as 0 files.
    std::filesystem::recursive_directory_iterator it(std::filesystem::u8path(StringHelper::CStringToUtf8(folder)),
                                                     std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Stops at limit + 1, so a huge tree is not walked to its end: with a limit of 500 the
        // result is at most 501, enough for the caller's "> limit" test.
        if (it->is_regular_file(error) && ++n > limit) break;
    }
    return n;
}

CString FontSizeText(int size) {
    CString text;
    text.Format(u"%dpt", size);
    return text;
}

}  // namespace

void ChatIm::SendInput(const CString& id) {
    EditContent content;
    content.id = id;
    m_view->GetEditContent(content);
    // A reference, so what RemoveInvalidFiles erases is also gone for the checks and for the
    // composed message; the view's own input is not touched by it.
    std::vector<ImItem>& items = content.items;
    bool unusable = false, empty = false;
    RemoveInvalidFiles(items, unusable, empty);
    // Each check returns true when it stops the send and has then already shown its message. The
    // short circuit means the user sees one reason at a time.
    if (CheckNetwork(id) || CheckSendSwitches(id, items) || CheckTextLength(id, items) || CheckItemCount(id, items) ||
        CheckItemSizes(id, items) || CheckStickers(id, items)) {
        return;
    }
    // Cleared only after every check has passed, so a refused input can be corrected and sent
    // again.
    m_view->ClearInput(id);
    BuildAndSendIm(id, items);
    if (unusable) m_view->ShowNotice(NoticeRecord{3, {}, id});
    if (empty) m_view->ShowNotice(NoticeRecord{4, {}, id});
}

// Erases the images and files that cannot be sent and leaves other items alone. Text, a folder and
// a 0-byte file come out as text and folder, with empty set and unusable false.
void ChatIm::RemoveInvalidFiles(std::vector<ImItem>& items, bool& unusable, bool& empty) {
    unusable = empty = false;
    std::erase_if(items, [&](const ImItem& item) {
        if (item.GetType() != u"Image" && item.GetType() != u"File") return false;
        const CString& path = item.GetField(u"Path");
        // A folder is kept before the occupied and zero-size tests, which are meant for single
        // files; CheckItemSizes limits it by its number of files instead.
        if (!path.IsEmpty() && FileHelper::IsDirectory(path)) return false;
        if (path.IsEmpty() || FileHelper::IsOccupiedOrMissing(path)) {
            KLOG_WARN(kImTag, u"file occupied or not exist:%s", path);
            unusable = true;
            return true;
        }
        if (FileHelper::GetFileSize(path) == 0) {
            KLOG_WARN(kImTag, u"file is empty:%s", path);
            empty = true;
            return true;
        }
        return false;
    });
}

// A missing session module counts as disconnected.
bool ChatIm::CheckNetwork(const CString& id) {
    if (m_userSession && m_userSession->IsConnected()) return false;
    OnToast(id, Tr(u"networkBroken"));
    return true;
}

// Only the exact value "false" switches a kind off. One blocked kind stops the whole message, its
// text included.
bool ChatIm::CheckSendSwitches(const CString& id, const std::vector<ImItem>& items) {
    const bool images = CountOf(items, u"Image") > 0 && Property(u"custom.sendImageEnabled") == u"false";
    const bool files = CountOf(items, u"File") > 0 && Property(u"custom.sendFileEnabled") == u"false";
    if (!images && !files) return false;
    m_view->ShowNotice(NoticeRecord{7, {}, id});
    return true;
}

bool ChatIm::CheckTextLength(const CString& id, const std::vector<ImItem>& items) {
    int length = 0;
    CommonCall::CountTextLength(items, length);
    if (length <= kMaxTextLength) return false;
    // an installation's own wording in its string resource file, else the text of the user's language
    IConfig* config = GetModule<IConfig>();
    IniSettings* strings = config ? config->GetStringResource() : nullptr;
    CString text = strings ? strings->GetString(u"Default.ContentTooMuch") : CString();
    if (text.IsEmpty()) text = Tr(u"ContentTooMuch");
    m_view->ShowToastTip(id, text);
    return true;
}

// Images and files share one limit, and a folder counts as one file whatever it holds. Exactly
// kMaxImagesAndFiles items still pass.
bool ChatIm::CheckItemCount(const CString& id, const std::vector<ImItem>& items) {
    if (CountOf(items, u"Image") + CountOf(items, u"File") <= kMaxImagesAndFiles) return false;
    m_view->ShowNotice(NoticeRecord{2, {}, id});
    return true;
}

// Stops at the first item over its limit: notice 8 for an image, 9 for a file, 11 for a folder
// with too many files. A value equal to the limit passes.
bool ChatIm::CheckItemSizes(const CString& id, const std::vector<ImItem>& items) {
    for (const ImItem& item : items) {
        const CString& path = item.GetField(u"Path");
        int notice = 0;
        if (item.GetType() == u"Image") {
            if (FileHelper::GetFileSize(path) > CommonCall::GetImageMaxUploadSize()) notice = 8;
        } else if (item.GetType() == u"File") {
            if (FileHelper::IsDirectory(path)) {
                const int limit = CommonCall::GetSendAbortFileNumber();
                if (CountFilesUnder(path, limit) > limit) notice = 11;
            } else if (FileHelper::GetFileSize(path) > CommonCall::GetOfflineFileMaxUploadSize()) {
                notice = 9;
            }
        }
        if (notice) {
            m_view->ShowNotice(NoticeRecord{notice, {}, id});
            return true;
        }
    }
    return false;
}

bool ChatIm::CheckStickers(const CString& id, const std::vector<ImItem>& items) {
    for (const ImItem& item : items) {
        if (item.GetType() != u"Emoticon" || CommonCall::IsSendableEmoticon(item)) continue;
        KLOG_WARN(kImTag, u"a sticker that cannot be sent:%s", item.GetId());
        OnToast(id, Tr(u"stickerNotSent"));
        return true;
    }
    return false;
}

void ChatIm::BuildAndSendIm(const CString& id, const std::vector<ImItem>& items) {
    if (items.empty() || !m_im) return;
    ImMsg msg;
    CommonCall::InputItemsToIm(ChatInput{id, items}, msg);
    if (msg.CItems.empty()) return;  // nothing left to send
    // Size 10 is the default and is sent without a font item; at 12 the message carries FontSize
    // "12pt".
    if (m_fontSize != 10) msg.SItems.push_back({{u"Type", u"Font"}, {u"FontSize", FontSizeText(m_fontSize)}});
    m_im->SendIm(msg);
}

// Null until UpdateInputPanel or an Enter that sends has created the entry. The pointer leads into
// m_inputStates, so its content changes with the next update.
const ChatInputState* ChatIm::InputState(const CString& id) const {
    auto it = m_inputStates.find(id);
    return it == m_inputStates.end() ? nullptr : &it->second;
}

// With m_enterAction 0 plain Enter sends and Ctrl+Enter does not; with 1 it is the other way
// round. The combination that does not send leaves handled untouched.
void ChatIm::OnInputKey(ChatKeyEvent& key) {
    if (key.key != 13) return;
    const bool sends = (!key.ctrl && m_enterAction == 0) || (key.ctrl && m_enterAction == 1);
    if (!sends) return;
    ChatInputState& state = m_inputStates[key.id];
    state.id = key.id;
    if (state.canSend) SendInput(key.id);
    // Set even when canSend is 0, so the sending key is consumed in a conversation that cannot
    // send.
    key.handled = 1;
}

void ChatIm::SetFontSize(int size) {
    m_fontSize = size;
    if (IniSettings* user = GetUserConfig()) user->SetInt(kFontSizeKey, size);
    for (const CString& id : m_openSessions) ApplyFontStyle(id);
}

// The input's style names the size "Size", while the message's font item in BuildAndSendIm names
// it "FontSize"; the two keys are not interchangeable.
void ChatIm::ApplyFontStyle(const CString& id) { m_view->SetEditStyle(id, {{{u"Type", u"Font"}, {u"Size", FontSizeText(m_fontSize)}}}); }

void ChatIm::ReloadFontSize() {
    IniSettings* user = GetUserConfig();
    m_fontSize = user ? user->GetInt(kFontSizeKey, 10) : 10;
    for (const CString& id : m_openSessions) ApplyFontStyle(id);
}

void ChatIm::ReloadEnterAction() {
    IniSettings* user = GetUserConfig();
    m_enterAction = user ? user->GetInt(kEnterActionKey, 0) : 0;
}

// Action 0 starts a recording, 1 finishes and sends it, 2 discards it. Actions 1 and 2 are ignored
// unless they come from the conversation that started it.
void ChatIm::HandleVoiceRecord(const CString& id, int action) {
    if (action == 0) {
        const int result = m_audio.StartVoiceMsg(id);
        if (result == 0) {
            m_recordingSession = id;
            m_view->UpdateVoiceRecState(id, 0);
            return;
        }
        // m_recordingSession is not changed on a failed start, so a recording already running
        // elsewhere can still be finished or cancelled by its own conversation.
        OnToast(id, Tr(result == -1 ? u"notExistVoiceDevice" : result == -2 ? u"recordProgramExist" : u"recordFail"));
        m_view->UpdateVoiceRecState(id, 1);
    } else if (action == 1) {
        if (id != m_recordingSession) return;
        // Taken before the recording is stopped; FinishVoiceRecord works out the duration from
        // this count, not from the file.
        const std::uint32_t bytes = CAudio::RecordedBytes();
        CString path;
        m_audio.StopVoiceMsg(path);
        FinishVoiceRecord(id, bytes, path);
    } else if (action == 2) {
        if (id != m_recordingSession) return;
        CString path;
        m_audio.StopVoiceMsg(path);
        std::error_code error;
        // With the error_code a failed delete does not throw, and the recording state below is
        // still reset.
        if (!path.IsEmpty()) std::filesystem::remove(std::filesystem::u8path(StringHelper::CStringToUtf8(path)), error);
        m_recordingSession.Empty();
        m_view->UpdateVoiceRecState(id, 2);
    }
}

void ChatIm::FinishVoiceRecord(const CString& id, std::uint32_t bytes, const CString& wavPath) {
    // Multiplied in 64 bits because bytes * 1000 would overflow 32 bits above 4,294,967 bytes. Two
    // seconds' worth of bytes gives 2000.
    const int lengthMs = static_cast<int>(std::uint64_t(bytes) * 1000 / CAudio::kBytesPerSecond);
    if (lengthMs < kMinVoiceMs) {
        OnToast(id, Tr(u"recordTooShort"));
        m_view->UpdateVoiceRecState(id, 2);
    } else if (m_userSession && m_userSession->IsConnected()) {
        CString amrPath = wavPath;
        amrPath.Replace(u".wav", u".amr");
        AmrCodec::WavToAmr(wavPath, amrPath);
        CString folder, name;
        FileHelper::SplitFolderAndName(amrPath, folder, name);
        CString length;
        length.Format(u"%d", lengthMs);
        ImMsg msg;
        msg.SessionId = id;
        // VoiceLength is in milliseconds as decimal text, and the path and name are those of the
        // AMR file, not the recorded wav. The sender's own voice starts as read.
        msg.CItems.push_back({{u"Id", Utility::NewGuidString()},
                              {u"Type", u"Voice"},
                              {u"Text", u"[语音]"},
                              {u"Name", name},
                              {u"VoiceLength", length},
                              {u"LocalPath", amrPath},
                              {u"IsRead", u"True"}});
        m_view->UpdateVoiceRecState(id, 3);
        if (m_im) m_im->SendIm(msg);
    } else {
        OnToast(id, Tr(u"networkBroken"));
        m_view->UpdateVoiceRecState(id, 2);
    }
    // Reached on all three outcomes, so a late finish or cancel for this recording is ignored.
    m_recordingSession.Empty();
}

// The message is resent by its id and session. One that is no longer cached, or has no items, is
// passed over without a message to the user.
void ChatIm::ResendIm(const CString& id, const CString& messageId) {
    if (!m_userSession || !m_userSession->IsConnected()) {
        OnToast(id, Tr(u"networkBroken", u"MainViewCtx"));
        return;
    }
    const ImMsg* cached = FindCachedIm(id, messageId);
    if (!cached || cached->CItems.empty() || !m_im) return;
    ImMsg msg = *cached;
    if (msg.CItems.front().GetType() == u"Image") msg.CItems.front().IdRef().Empty();
    m_im->Resend(msg.Id, msg.SessionId, true);
}

// Works out from the session type whether the input shows, whether it may send and which tools it
// offers.
void ChatIm::UpdateInputPanel(const CString& id) {
    ChatInputState state;
    state.id = id;
    switch (CommonCall::GetSessionType(id)) {
        case 0: {
            const VCard* card = m_org ? m_org->GetVCard(id, false) : nullptr;
            // Only a card that says "false" hides the input; a missing card or attribute leaves it
            // usable.
            state.showInput = card && card->GetAttr(u"clientEnabled") == u"false" ? 0 : 1;
            state.canSend = state.showInput;
            state.toolMask = 255;
            break;
        }
        case 1:
            state = {id, 1, 1, 255};
            break;
        case 2: {
            PublicAccountInfo account;
            // A missing module, an unknown account and a non-interactive account all end the same
            // way, with no sending.
            const bool canSend = m_publicAccounts && m_publicAccounts->GetAccount(id, account) && account.isInteractive;
            state = {id, canSend ? 1 : 0, canSend ? 1 : 0, 255};
            break;
        }
        case 3: {
            // The account is what precedes the last tilde: "anna~pc" gives "anna", and an id
            // without a tilde is used whole.
            const int tilde = id.ReverseFind(u'~');
            const CString account = tilde < 0 ? id : id.Left(tilde);
            const bool canSend = CommonCall::IsSupportAssociate(account, GetUserFolders().bareJid) && m_userSession &&
                                 !m_userSession->IsSupportAssociateBusy(account);
            state = {id, 1, canSend ? 1 : 0, 255};
            break;
        }
        case 5:
        case 6:
            state = {id, 0, 0, 0};
            break;
        case 7:
            state = {id, 1, 1, 3};
            break;
        default:
            // Other session types keep whatever state was stored, and the view is not told
            // anything.
            return;
    }
    // OnInputKey reads this entry, so it has to match what the view shows.
    m_inputStates[id] = state;
    m_view->ShowInputPanel(state);
}

// States 1 and 2 reach the view unchanged and every other value becomes 0, so a 5 is shown as 0.
void ChatIm::OnSendState(const ImSendState& state) {
    const int mapped = state.State == 1 || state.State == 2 ? state.State : 0;
    m_view->UpdateSendState(state.SessionId, state.MsgId, mapped);
}
