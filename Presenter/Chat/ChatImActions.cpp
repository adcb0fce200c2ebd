// Actions on shown messages: the message menus by kind (preview, ownership and file state), their
// commands, a file card's links, the save dialogs' answers, forwarding through the picker, adding a
// picture to the collected emoticons and opening received files; the emoticon picker and screen capture
// of the input.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/OnlinePreview.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatEmoticonPicker.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/MultiSelect/MultiSelectPresenter.h"
#include "Presenter/ScreenCapture/ScreenCapturePresenter.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "platform/win32/Files.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

// Turns clicks on a conversation's messages into calls on the message service and the view.
// Building a menu from the cached message also stores the ids and application entries that a later
// command reads, so a command depends on the menu built before it. Slow work such as forwarding,
// saving a picture or fetching a lost file again goes to the service with a context object, and
// the matching callback takes its ids from that context when the answer arrives. A menu target
// travels as one string, the conversation id and a second id joined by a colon, which
// RunMessageCommand splits again.
constexpr const char* kActionsTag = "IM";
constexpr const char16_t* kCaptureModeKey = u"User_Profile.ScreenCapMode";

// The default context covers the chat texts; a text kept elsewhere, such as networkBroken, needs
// its own context passed in.
CString ActionText(const char16_t* key, const char16_t* context = u"ChatViewCtx") { return UIApplication::TranslateOrKey(key, context); }

// The entry carries only its command number; application entries are built by hand in
// AddMsgExtItems because they bring their own text.
void AddEntry(std::vector<MenuItemInfo>& menu, int command) { menu.emplace_back(command); }

// States 1 to 3 count as a running transfer. State 4 is a finished one, whose Result tells success
// (0) from failure.
bool IsTransferring(int state) { return state >= 1 && state <= 3; }

// The messages whose favourite fetch is under way reach their part through its live id.
std::map<int, ChatIm*>& FavoriteOwners() {
    // One map is shared by all ChatIm objects, keyed by live id, because the fetch callback gets
    // back just a number and no object.
    static std::map<int, ChatIm*> owners;
    return owners;
}

// Holds the conversation in which the outcome is shown; used for forwarding and also for switching
// a file to online transfer.
struct ForwardContext : AsyContext {
    CString id;
};

// target has two meanings: SaveImageTo stores the destination path in it, while OpenLocalFile
// stores the conversation id for notices. Each callback must read it the way its own starter wrote
// it.
struct ReceiveImageContext : AsyContext {
    CString itemId;
    CString target;
};

}  // namespace

// ---- the emoticon picker and screen capture

void ChatIm::ShowEmoticonPicker(const CString& id, int x, int y) {
    // Kept in a member because the choice comes later. If the picker is opened again for another
    // conversation first, the choice goes to the newer one.
    m_emoticonTarget = id;
    IChatEmoticonPicker* picker = ChatEmoticonPicker::Get();
    if (!picker) {
        KLOG_INFO(kActionsTag, u"no emoticon picker for %s", id);
        // With no picker to show, the emoticon button would stay pressed unless its check is taken
        // back here.
        m_view->ResetEmoIconChk(id);
        return;
    }
    // The callback can outlive this object, so it holds the live id and tests it before touching
    // any member.
    const LivePresenterSet::Id self = LivePresenterSet::Add(this);
    picker->Show(x, y, [this, self](const ChosenEmoticon& choice) {
        if (LivePresenterSet::IsLive(self)) OnEmoticonChosen(m_emoticonTarget, choice);
    });
}

// Kinds 0 and 1 go into the input as smileys and wait for the user to send them. Kinds 2 and 3 are
// sent at once as a message of their own, so they need the network and the service. Any other kind
// just releases the button.
void ChatIm::OnEmoticonChosen(const CString& id, const ChosenEmoticon& choice) {
    m_view->ResetEmoIconChk(id);
    if (choice.kind == 0 || choice.kind == 1) {
        m_view->InsertEdit(id, {{{u"Type", u"Smiley"}, {u"Id", choice.id}, {u"Text", choice.text}, {u"UserData", choice.id},
                                 {u"Path", choice.path}}});
    } else if (choice.kind == 2) {
        // A true answer from CheckNetwork ends the send, here and for kind 3.
        if (CheckNetwork(id) || !m_im) return;
        CString text;
        // The readable text is the name in brackets, so a choice with the text "smile" is sent
        // with Text "[smile]" while Content keeps the bare "smile".
        text.Format(u"[%s]", choice.text);
        ImMsg msg;
        msg.SessionId = id;
        msg.CItems.push_back({{u"Type", u"Emoticon"}, {u"Id", choice.id}, {u"Text", text}, {u"PackageId", choice.packageId},
                              {u"Content", choice.text}, {u"UserData", choice.id}, {u"Path", choice.path}});
        m_im->SendIm(msg);
    } else if (choice.kind == 3) {
        if (CheckNetwork(id) || !m_im) return;
        // The picture is described by its existing file id, digest and url, with no local path,
        // and goes out through SendImDirect instead of SendIm.
        ImMsg msg;
        msg.SessionId = id;
        msg.CItems.push_back({{u"Type", u"Image"}, {u"Id", Utility::NewGuidString()}, {u"FileId", choice.fileId},
                              {u"Digest", choice.digest}, {u"Name", choice.name}, {u"Text", ActionText(u"image")},
                              {u"IsHighQuality", u"False"}, {u"IsOnline", u"False"}, {u"IsRemote", u"False"},
                              {u"Url", choice.url}});
        m_im->SendImDirect(msg);
    }
}

void ChatIm::StartScreenCapture(const CString& id, int mode) {
    (void)id;
    // Without a user configuration the stored mode counts as 0 and a new mode is not saved, but
    // the mode passed in still decides whether the window hides.
    IniSettings* user = GetUserConfig();
    const int stored = user ? user->GetInt(kCaptureModeKey, 0) : 0;
    bool hide = false;
    // A positive mode is an explicit choice and replaces the stored one; zero or less means use
    // what is stored. With 2 stored, mode 1 saves 1 and leaves the window visible, whereas mode 0
    // saves nothing and hides it.
    if (mode > 0) {
        if (mode != stored && user) user->SetInt(kCaptureModeKey, mode);
        hide = mode == 2;
    } else {
        hide = stored == 2;
    }
    // Hiding has to come before the capture starts, or the chat window would be in the picture.
    if (hide) m_view->HideForCapture();
    ScreenCapturePresenter::ShowScreenCapture(m_view->GetHwnd());
}

// The purpose decides what context means: for 0 it is the conversation that receives the pictures,
// for 1 and 2 it is the id of the item to save. Purpose 0 takes all chosen paths, the other two
// take the first. A cancelled dialog or an empty list changes nothing.
void ChatIm::OnFileDialogResult(const FileDialogResult& result) {
    if (!result.accepted || result.paths.empty()) return;
    if (result.purpose == 0) {
        std::vector<ImItem> pictures;
        for (const CString& path : result.paths)
            pictures.push_back({{u"Type", u"Image"}, {u"Path", path}, {u"Id", Utility::NewGuidString()}});
        m_view->InsertEdit(result.context, pictures);
    } else if (result.purpose == 1) {
        if (m_im) m_im->ReceiveFile(result.context, false, result.paths.front(), nullptr, nullptr);
    } else if (result.purpose == 2) {
        SaveImageTo(result.context, result.paths.front());
    }
}

// ---- the menus

bool ChatIm::IsOwnMessage(const CString& id, const ImMsg& message) const {
    // Ownership is recognised only in session types 0 and 1. A sent message in another type
    // answers false, so its menu gets no recall entry.
    const int kind = CommonCall::GetSessionType(id);
    return (kind == 0 || kind == 1) && message.GetDirection() == ImMsg::kSent;
}

// Gives each application entry the next command number from kCmdFirstApp and remembers the pair,
// so that RunMessageCommand can find the entry by number. The numbers hold until the next call,
// which clears the map and counts afresh.
void ChatIm::AddMsgExtItems(std::vector<MenuItemInfo>& menu) {
    m_appMenuItems.clear();
    std::vector<AppExtItem> items;
    CommonApply::GetMsgExtItems(items);
    int command = kCmdFirstApp;
    for (const AppExtItem& item : items) {
        // Entries beyond the reserved range are left out, since their numbers would run into other
        // commands.
        if (command > kCmdLastApp) break;
        MenuItemInfo entry(command);
        entry.flags = 8;  // its own text
        entry.text = CommonApply::GetMsgExtItemName(item);
        menu.push_back(entry);
        m_appMenuItems[command++] = item;
    }
}

// Fills the menu for one cached message and stores the ids its commands will need. False means
// that no menu should be shown: the message is not cached, or its kind has no menu.
bool ChatIm::BuildMessageMenu(const CString& id, const CString& messageId, int kind, const CString& itemId,
                              std::vector<MenuItemInfo>& menu) {
    const ImMsg* msg = FindCachedIm(id, messageId);
    if (!msg) return false;
    // Kind 2 leaves the real kind to be worked out from the message. News items or a Function item
    // make it a card, and otherwise the first item's type decides. A message with neither items
    // nor news has an empty type and gets no menu.
    if (kind == 2) {
        const CString type = msg->CItems.empty() ? CString() : msg->CItems.front().GetType();
        if (!msg->NewsItems.empty() || type == u"Function") kind = 6;
        else if (type == u"Text" || type == u"Emoticon") kind = 9;
        else if (type == u"Image") kind = 3;
        else if (type == u"Voice") kind = 5;
        else if (type == u"shortvideo") kind = 8;
        else if (type == u"File" || type == u"Folder" || type == u"MsgFile") kind = 4;
        else return false;
    }
    // With online preview on, the entries that would hand out a picture, file or video are left
    // out. Text messages keep forward and copy in both modes.
    const bool preview = CommonCall::IsOnlinePreviewEnabled();
    const bool own = IsOwnMessage(id, *msg);
    // Delete and multi-select act on these ids later and do not use the message id in the
    // command's target.
    m_menuMessageId = m_multiSelectMessageId = messageId;
    bool recall = false;
    switch (kind) {
        case 9:
        case 10:  // text, emoticons and smileys
            AddEntry(menu, kCmdForward);
            AddEntry(menu, kCmdDelete);
            AddEntry(menu, kCmdCopy);
            recall = own;
            break;
        case 3: {  // picture
            CString clicked = itemId;
            // A click that names no item stands for the first one, so Save As has a picture to
            // look up.
            if (clicked.IsEmpty() && !msg->CItems.empty()) clicked = msg->CItems.front().GetId();
            if (!preview) AddEntry(menu, kCmdForward);
            AddEntry(menu, kCmdDelete);
            if (!preview) {
                AddEntry(menu, kCmdSaveImageAs);
                // Read by kCmdSaveImageAs, so it is set together with that entry.
                m_menuImageItemId = clicked;
            }
            if (m_im && m_im->IsEmoticonCollectEnabled() && !preview) AddEntry(menu, kCmdFavorite);
            if (!preview) AddEntry(menu, kCmdCopy);
            recall = own;
            break;
        }
        case 4: {  // file
            ImFileInfo info;
            // A file is known when the service has a record for the first item. Without a record
            // the transfer state cannot be judged, and the else branch offers a fixed set.
            const bool known = m_im && !msg->CItems.empty() && m_im->GetFileInfo(msg->CItems.front().GetId(), false, info);
            const bool flagsClear = known && !info.IsOnline && !info.IsRemote;
            // With preview off and both flags clear, state 2 gives Cancel, Forward, Delete. State
            // 4 with Result 0 gives Forward, Delete, Open, Open Folder, Save, Save As. State 4
            // with another Result gives Resume, Forward, Delete. A state outside 1 to 4 gives
            // Forward, Delete, Save, Save As.
            if (known) {
                if (IsTransferring(info.State)) AddEntry(menu, kCmdCancel);
                else if (info.State == 4 && info.Result != 0 && flagsClear) AddEntry(menu, kCmdResume);
                if (flagsClear && !preview) AddEntry(menu, kCmdForward);
                AddEntry(menu, kCmdDelete);
                if (!info.IsRemote) {
                    if (info.State == 4 && info.Result == 0) {
                        if (!preview) {
                            AddEntry(menu, kCmdOpen);
                            AddEntry(menu, kCmdOpenFolder);
                            AddEntry(menu, kCmdSaveFile);
                            AddEntry(menu, kCmdSaveFileAs);
                        }
                    } else if (info.State < 1 || info.State > 4) {
                        if (!preview) {
                            AddEntry(menu, kCmdSaveFile);
                            AddEntry(menu, kCmdSaveFileAs);
                        }
                    }
                }
            } else {
                if (!preview) AddEntry(menu, kCmdForward);
                AddEntry(menu, kCmdDelete);
                if (!preview) {
                    AddEntry(menu, kCmdSaveFile);
                    AddEntry(menu, kCmdSaveFileAs);
                }
            }
            // A known file whose online or remote flag is set cannot be recalled; one without a
            // record can, provided it is the user's own.
            recall = own && (!known || flagsClear);
            break;
        }
        case 5:  // voice
            AddEntry(menu, kCmdDelete);
            recall = own;
            break;
        case 6:
        case 7:  // cards
            AddEntry(menu, kCmdDelete);
            break;
        case 8:  // short video
            if (!preview) AddEntry(menu, kCmdForward);
            AddEntry(menu, kCmdDelete);
            recall = own;
            break;
        default:
            return false;
    }
    if (recall) {
        AddEntry(menu, kCmdRecall);
        // Remembered along with the entry because kCmdRecall takes its message from here.
        m_recallTarget = messageId;
    }
    AddEntry(menu, kCmdMultiSelect);
    AddMsgExtItems(menu);
    return true;
}

void ChatIm::ShowMessageMenuFor(const ChatMessageMenu& request) {
    // Saved now because kCmdCopy runs after the menu closes and then chooses between copying the
    // selection and the whole message.
    m_menuSelectionFlag = request.hasSelection;
    ContextMenuRequest menu;
    GetCursorPos(&menu.cursor);
    menu.targetId = request.id + u":" + request.messageId;
    // Kind 1 is a click on the sender and opens a menu about that person, not about the message.
    if (request.kind == 1) {
        const int kind = CommonCall::GetSessionType(request.id);
        const ImMsg* msg = FindCachedIm(request.id, request.messageId);
        if ((kind != 0 && kind != 1) || !msg) return;
        SessionKey key(msg->From);
        // In a group the key also carries the group id, so that the menu is built for a member of
        // that group; in a single chat the sender is just the chat partner.
        key.context = kind == 1 ? SessionKey::kGroupChatMember : SessionKey::kChatPartner;
        if (kind == 1) key.groupId = request.id;
        ContextMenuRequest user;
        if (!CommonCall::BuildUserMenu(key, user)) return;
        menu.items = user.items;
        // The second half of the target is the sender here, not a message id. Commands of this
        // menu, such as the mention, read it that way.
        menu.targetId = request.id + u":" + msg->From;
        m_view->ShowMenu(menu);
        return;
    }
    if (request.kind < 2 || request.kind > 10) return;
    if (!BuildMessageMenu(request.id, request.messageId, request.kind, request.objectId, menu.items)) return;
    m_view->ShowMenu(menu);
}

// ---- the commands

void ChatIm::RunMessageCommand(int command, const CString& target) {
    CString id, messageId;
    SplitTarget(target, id, messageId);
    // This can be null, for instance when the target names a person or the message has left the
    // cache. Each case below that needs the message or its first item tests for it.
    const ImMsg* msg = FindCachedIm(id, messageId);
    const CString firstItem = msg && !msg->CItems.empty() ? msg->CItems.front().GetId() : CString();
    switch (command) {
        case kCmdMention: {
            CString text;
            // The target of a sender's menu ends in the person's id, so this looks up a person's
            // name although the variable is called messageId.
            text.Format(u"@%s", CommonCall::GetSessionName(messageId));
            m_view->InsertEdit(id, {{{u"Type", u"At"}, {u"Text", text}}});
            break;
        }
        case kCmdCopy:
            m_view->DoMessageCommand({id, m_menuSelectionFlag ? 1 : 0, messageId, CString()});
            break;
        case kCmdSelectAll:
            m_view->DoMessageCommand({id, 3, messageId, CString()});
            break;
        case kCmdClear:
            m_view->DoMessageCommand({id, 4, messageId, CString()});
            break;
        case kCmdSaveImageAs: {
            // FindItem runs on a copy, and item points into that copy, so the copy must live until
            // the dialog data has been built.
            ImMsg copy = msg ? *msg : ImMsg();
            const ImItem* item = msg ? copy.FindItem(m_menuImageItemId) : nullptr;
            if (!item) break;
            m_view->ShowFileDialog(SaveItemDialog(item->GetField(u"Name"), true, false, m_menuImageItemId, 2));
            break;
        }
        case kCmdSaveFile:
            // The empty path leaves the place to the service; Save As passes the chosen path to
            // the same call from OnFileDialogResult.
            if (m_im && !firstItem.IsEmpty()) m_im->ReceiveFile(firstItem, false, CString(), nullptr, nullptr);
            break;
        case kCmdSaveFileAs: {
            if (!msg || msg->CItems.empty()) break;
            const ImItem& item = msg->CItems.front();
            // Purpose 1 brings the answer back to the ReceiveFile branch of OnFileDialogResult,
            // while the picture dialog above uses 2 and ends in SaveImageTo.
            m_view->ShowFileDialog(SaveItemDialog(item.GetField(u"Name"), false, item.GetType() == u"Folder", firstItem, 1));
            break;
        }
        case kCmdResume:
            if (m_im && !firstItem.IsEmpty()) m_im->ResumeFile(firstItem, false, nullptr, nullptr);
            break;
        case kCmdCancel:
            if (m_im && !firstItem.IsEmpty()) m_im->CancelFile(firstItem, false, nullptr, nullptr);
            break;
        case kCmdOpen:
        case kCmdOpenFolder: {
            ImFileInfo info;
            if (!m_im || firstItem.IsEmpty() || !m_im->GetFileInfo(firstItem, false, info)) break;
            if (command == kCmdOpen) {
                OpenLocalFile(firstItem, info.Path, id);
            } else {
                const int shown = CommonCall::ShowFileInFolder(info.Path);
                // a file manager that cannot be started leaves the record as it is
                if (shown == CommonCall::kNoFileManager) m_view->ShowNotice(NoticeRecord{14, {}, id});
                // An empty path means the record points at no file, so the record is reset.
                if (shown == CommonCall::kEmptyPath) m_im->ResetFile(firstItem, false, nullptr, nullptr);
            }
            break;
        }
        case kCmdForward:
            HandleClickFileForward(id, messageId);
            break;
        case kCmdRecall:
            // The message comes from the last menu that offered recall; target supplies only the
            // conversation.
            if (!m_recallTarget.IsEmpty() && m_im) m_im->Recall(id, m_recallTarget);
            break;
        case kCmdDelete:
            if (!m_menuMessageId.IsEmpty() && m_im) m_im->DelArchive(id, {m_menuMessageId});
            break;
        case kCmdMultiSelect:
            HandleClickMultiSelect(id, m_multiSelectMessageId);
            break;
        case kCmdFavorite:
            AddToFavorites(id, messageId);
            break;
        default:
            // Application commands need a message with some content and a number the last menu
            // handed out; an unknown number is ignored.
            if (command >= kCmdFirstApp && command <= kCmdLastApp && msg && (!msg->CItems.empty() || !msg->NewsItems.empty())) {
                auto it = m_appMenuItems.find(command);
                if (it == m_appMenuItems.end()) break;
                CString error;
                // The error text is read right after the call, so only a failure known at that
                // moment reaches the toast.
                CommonApply::SendImsToMsgExtItem(it->second, {*msg}, error, nullptr, nullptr);
                if (!error.IsEmpty()) m_view->ShowToastTip(id, error);
            }
            break;
    }
}

// Maps the numbered links of a file card to service calls, always on the message's first item.
// Actions 4 and 5 both receive the file, the first without a path and the second to the path in
// the action. Unknown numbers do nothing.
void ChatIm::HandleFileAction(const ChatFileAction& action) {
    const ImMsg* msg = FindCachedIm(action.id, action.messageId);
    if (!msg || msg->CItems.empty() || !m_im) return;
    const ImItem& item = msg->CItems.front();
    const CString itemId = item.GetId();
    switch (action.action) {
        case 0: m_im->CancelFile(itemId, false, nullptr, nullptr); break;
        case 1: {
            auto* context = LivePresenterSet::Stamp(new ForwardContext, this);
            context->id = action.id;
            m_im->ToOnlineFile(itemId, action.path, PresenterCompletion(this, &ChatIm::CbToOnlineDone), context);
            break;
        }
        case 2: m_im->ToOfflineFile(itemId, nullptr, nullptr); break;
        case 3: m_im->ResumeFile(itemId, false, nullptr, nullptr); break;
        case 4: m_im->ReceiveFile(itemId, false, CString(), nullptr, nullptr); break;
        case 5: m_im->ReceiveFile(itemId, false, action.path, nullptr, nullptr); break;
        case 6:
        case 7:
            // Open and Open Folder reuse the menu commands, so the target is rebuilt in the colon
            // form that RunMessageCommand splits.
            RunMessageCommand(action.action == 6 ? kCmdOpen : kCmdOpenFolder, action.id + u":" + action.messageId);
            break;
        case 10: CommonCall::OpenOnlinePreview(action.messageId, item.GetField(u"FileId"), item.GetField(u"Name")); break;
        default: break;
    }
}

void ChatIm::CbToOnlineDone(AsyContext* context, void* answer) {
    // A lost answer counts as -1 and therefore as a failure. Success stays silent.
    const int result = answer ? *static_cast<const int*>(answer) : -1;
    if (result != 0) m_view->ShowNotice(NoticeRecord{6, {}, static_cast<ForwardContext*>(context)->id});
}

// ---- forward, multi-select, favourites

void ChatIm::HandleClickFileForward(const CString& id, const CString& messageId) {
    SelectForwardParam param = CommonCall::ForwardPicker();
    // The server's switches are tested before the picker opens, so the user is not asked for
    // targets of a message that may not be sent. A true answer means blocked.
    if (const ImMsg* msg = FindCachedIm(id, messageId); msg && CheckSendSwitches(id, msg->CItems)) {
        KLOG_WARN(kActionsTag, u"server not allow send image and files.session:%s, im:%s", id, messageId);
        return;
    }
    if (SelectPresenter::ShowModal(m_view->GetHwnd(), param) != 1 || param.selectedIds.empty() || !m_im) return;
    // A merged forward opens a chat with each chosen target before the message goes out.
    if (param.mergeForward)
        for (const CString& target : param.selectedIds) ChatPresenter::OpenChatSession(target, CString());
    if (!LivePresenterSet::Contains(this)) return;  // opening closed the window
    auto* context = LivePresenterSet::Stamp(new ForwardContext, this);
    // The toast belongs in the conversation the message came from, not in the targets.
    context->id = id;
    // the toast follows the service's answer: "Sent" when every copy went, else the failure
    m_im->ForwardMsg(ForwardRequest{id, messageId, param.selectedIds}, PresenterCompletion(this, &ChatIm::CbForwardDone), context);
}

void ChatIm::CbForwardDone(AsyContext* context, int result) {
    const CString& id = static_cast<ForwardContext*>(context)->id;
    m_view->ShowToastTip(id, ActionText(result == 0 ? u"forwardSuccess" : u"forwardFailed"));
}

void ChatIm::HandleClickMultiSelect(const CString& id, const CString& messageId) {
    KLOG_INFO("HandleClickMultiSelect", u"Session ID:%s", id);
    if (!id.IsEmpty()) MultiSelectPresenter::Open(id, messageId);
}

void ChatIm::AddToFavorites(const CString& id, const CString& messageId) {
    if (!m_userSession || !m_userSession->IsConnected()) {
        OnToast(id, ActionText(u"networkBroken", u"MainViewCtx"));
        return;
    }
    const ImMsg* msg = FindCachedIm(id, messageId);
    if (!msg || !m_im) return;
    // The service hands back an int, so the live id is narrowed to one and the map leads from it
    // to this object.
    const int self = static_cast<int>(LivePresenterSet::Add(this));
    FavoriteOwners()[self] = this;
    // Starts one fetch per picture item; the work goes on in OnFavoriteImFetched once a message
    // arrives.
    for (const ImItem& item : msg->CItems)
        if (item.GetType() == u"Image") m_im->GetOneMsg(id, messageId, ICtrl_Im::OneMsgFn(&ChatIm::FavoriteFetched), self);
}

// Both tests are needed: the map can still hold an entry for an object that is gone, and the live
// check keeps that pointer from being used.
void ChatIm::FavoriteFetched(int owner, const ImMsg& message) {
    auto it = FavoriteOwners().find(owner);
    if (it == FavoriteOwners().end() || !LivePresenterSet::IsLive(owner)) return;
    it->second->OnFavoriteImFetched(message);
}

void ChatIm::OnFavoriteImFetched(const ImMsg& message) {
    // Goes on only for a message with exactly one item; any other ends here without a toast.
    if (message.CItems.size() != 1) return;
    const CString& id = message.SessionId;
    const CString fileId = message.CItems.front().GetField(u"FileId");
    IEmoticonCtrl* emoticons = GetModule<IEmoticonCtrl>();
    if (fileId.IsEmpty() || !emoticons) {
        OnToast(id, ActionText(u"confirmFavoriteFail"));
        return;
    }
    // Duplicates are tested before the limit, so a picture already collected is reported as
    // existing even when the collection is full.
    if (emoticons->FindCollection(fileId)) {
        OnToast(id, ActionText(u"favoriteExist"));
        return;
    }
    std::vector<EmoticonCollection> collected;
    emoticons->GetCollections(collected);
    const EmoticonCollectSettings* settings = emoticons->GetCollectSettings();
    // The limit is inclusive: with maxCount 100, the hundredth picture is accepted and the next
    // refused. Without settings there is no limit.
    if (settings && static_cast<int>(collected.size()) >= settings->maxCount) {
        OnToast(id, ActionText(u"favoriteOverCount"));
        return;
    }
    emoticons->Collect(EmoticonCollectRequest{true, fileId, u"chatImg"}, nullptr, nullptr);
    OnToast(id, ActionText(u"favoriteAddSucceed"));
}

// ---- received files

void ChatIm::OpenLocalFile(const CString& itemId, const CString& path, const CString& id) {
    // Each outcome of opening gets its own answer. Only an empty path or a vanished file resets
    // the record; a missing file manager or program just shows a notice.
    if (!m_im) return;
    switch (CommonCall::OpenFileOrFolder(path)) {
        case CommonCall::kOpened: break;
        case CommonCall::kEmptyPath: m_im->ResetFile(itemId, false, nullptr, nullptr); break;
        case CommonCall::kNoFileManager:  // the file is still there: its record stays
            m_view->ShowNotice(NoticeRecord{14, {}, id});
            break;
        case CommonCall::kFileMissing: {
            // The record is reset before the file is requested again to the same path;
            // CbReopenReceived then opens it.
            m_im->ResetFile(itemId, false, nullptr, nullptr);
            auto* context = LivePresenterSet::Stamp(new ReceiveImageContext, this);
            context->itemId = itemId;
            context->target = id;
            m_im->ReceiveFile(itemId, false, path, PresenterCompletion(this, &ChatIm::CbReopenReceived), context);
            break;
        }
        case CommonCall::kNoProgram: m_view->ShowNotice(NoticeRecord{12, {}, id}); break;
        default: m_view->ShowNotice(NoticeRecord{15, {}, id}); break;
    }
}

void ChatIm::CbReopenReceived(AsyContext* context, void* answer) {
    if (!answer || *static_cast<const int*>(answer) != 0 || !m_im) return;
    const auto* reopened = static_cast<ReceiveImageContext*>(context);
    ImFileInfo info;
    // The existence test prevents a loop: opening a file that is still not there would reset the
    // record and request it once more.
    if (m_im->GetFileInfo(reopened->itemId, false, info) && PathFileExistsW(info.Path))
        OpenLocalFile(reopened->itemId, info.Path, reopened->target);
}

// Copies the local picture when there is one with content. Otherwise it fetches the picture first
// and lets CbImageSaved copy it. While a transfer is already running it does nothing.
void ChatIm::SaveImageTo(const CString& itemId, const CString& path) {
    if (!m_im) return;
    ImFileInfo info;
    const bool known = m_im->GetFileInfo(itemId, false, info);
    if (known && FileHelper::GetFileSize(info.Path) > 0) {
        // FALSE allows an existing file at the target to be overwritten.
        CopyFileW(info.Path.GetString(), path.GetString(), FALSE);
    } else if (!(known && IsTransferring(info.State))) {
        auto* context = LivePresenterSet::Stamp(new ReceiveImageContext, this);
        context->itemId = itemId;
        context->target = path;
        // The file is received to the service's own place, not to the chosen path, so the callback
        // has to copy it from there.
        m_im->ReceiveFile(itemId, false, CString(), PresenterCompletion(this, &ChatIm::CbImageSaved), context);
    }
}

void ChatIm::CbImageSaved(AsyContext* context, void* answer) {
    if (!answer || *static_cast<const int*>(answer) != 0 || !m_im) return;
    const auto* saved = static_cast<ReceiveImageContext*>(context);
    // The record is read again because the path known before the download may have been empty or
    // different.
    ImFileInfo info;
    if (m_im->GetFileInfo(saved->itemId, false, info) && FileHelper::GetFileSize(info.Path) > 0)
        CopyFileW(info.Path.GetString(), saved->target.GetString(), FALSE);
}
