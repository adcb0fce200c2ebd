// kx_file_peer: one signed-in client of the test company server with the file modules (the file
// controller, protocol and store, the session and its stores), driven line by line over its standard
// input, for end-to-end tests and benchmarks that need two clients exchanging files. By default it plays
// the part of the message layer: an online upload that reaches its transfer step is offered to its peer
// (sendOnlineFileEx), and an offer from a peer is received at once into the receive folder under the
// offered name made safe. With --messages the message layer is the real one instead: the file parts of
// messages (ImFileHandler) and the message protocol module, with this program as their controller (a
// message is sent once its file parts are done; received messages and peers' offers are registered and
// their files downloaded to their default places at once). With --im the message controller (CCtrl_Im)
// is the message layer, over the message store and the conversation list: two such clients chat. With
// --older the older file stack runs beside the newer one (its protocol module, engine, local server and
// the service-layer transfer controller): files and folders go straight to a peer, and a peer's offer is
// accepted at once into the receive folder under its name made safe (the newer stack answers the pings,
// as in the client).
//
//   kx_file_peer --account bob --password bob-secret --port <JSON-RPC port> --ca <CA file> [--log <folder>]
//                [--messages | --im [--directory <pinyin table>] [--friends] [--consult-reply TEXT]]
//                [--home <folder>  (kept across runs: the same device again)]
// The log folder gets the log up to the sign-in, and at the end the signed-in session's log (which the
// sign-in moves into the program folder) as "<account>-session-<name>".
//
// Commands (fields separated by tabs):   Answers and events (one line each):
//   send ID TYPE PATH NAME ONLINE RECEIVER   ready FULLJID RECEIVEFOLDER
//   receive ID TYPE URL PATH                 step ID STEP MS (the monotonic clock, shared by processes)
//   resume ID                                done ID STEP FINISHED ERROR LASTSTEP URL
//   publish ID PATH  (on the local server)   offered ID PATH
//   peak-reset | peak                        published ID URL
//   quit (or the end of the input)           peak KIB
// With --messages:
//   msg MSGID TYPE PATH NAME TO   (a message whose one item is the file; TYPE an item type: Image, Voice,
//                                  File, Folder, shortvideo)
//                                            parts MSGID OK TYPE ITEMID THUMBNAILPATH|-
//                                            sent MSGID CODE
//                                            arrived MSGID TYPE ITEMID ISONLINE ISREMOTE
//                                            message MSGID TYPE ITEMID NAME SIZE
//                                            received ITEMID THUMBNAIL CODE PATH
// With --im (texts are UTF-8 on input, hex of their UTF-8 in answers):
//   text TO TEXT                             sending MSGID SESSION
//   read SESSION                             state MSGID STATE
//   stored SESSION                           arrived MSGID SESSION HANDLED HEXTEXT
//   recall SESSION MSGID                     recalled SESSION MSGID | recall-failed SESSION HEXTEXT
//                                            synced MSGID SESSION HANDLED HEXTEXT (in a batch of the
//                                              sign-in's synchronisation)
//                                            sync-done (the sign-in's synchronisation, or the
//                                              history download, ended)
//                                            changed MSGID
//                                            read SESSION UNREAD
//                                            detail MSGID UNREAD (a read detail changed)
//                                            stored SESSION COUNT, then one line per message, oldest
//                                              first: row MSGID FROM HEXTEXT, then stored-end SESSION COUNT
//                                              (the answer may reach a reader in pieces: wait for its end)
//   unread SESSION                           unread SESSION COUNT
//   conv SESSION                             conv SESSION HEXPREVIEW|- (the conversation list's entry)
//   smiley FOLDER  (the emoticon set)        smiley BASECOUNT
//   items SESSION                            item MSGID KIND HEXITEMS per stored message, oldest first (the chat
//                                              view's display items, "Type{key=value;...}" joined by " "),
//                                              then items-end SESSION COUNT
//   cache SESSION                            cache SESSION COUNT (the unread cache, fed as the main window
//                                              feeds it: arrivals added, reads removed)
//   cut  (the connection drops)              disconnected REASON
//   reconnect                                connected (then sync-done once its synchronisation ended)
//   text-as MSGID TO TEXT  (a text under an id of the test's, past the controller, as a hostile
//                           client would send it)
//                                            forged MSGID CODE (the service's receipt, or the give-up)
//   voice TO PATH | image TO PATH | file TO PATH  (a voice clip, a picture or a file as a message of its own)
//   items SESSION MSGID                      items MSGID VOICEUNREAD, then item MSGID TYPE ITEMID ISREAD|- FILEID|-
//                                              per item, then items-end MSGID (as stored)
//   resolve SESSION  (the missing files of its stored messages asked for)
//                                            resolve SESSION COUNT
//   watch ITEMID                             file ITEMID RESULT PATH (once the item's file ended)
//   take-files  (every later file that can be fetched is fetched at once to its default place and watched,
//                as a person saves each file sent to them: a peer's offer waits for the message that says
//                where the file is)
//                                            taking ITEMID
//   fetch ITEMID     (the item's file downloaded through the message controller)
//   entry ITEMID     (the item's my-files entry followed)
//                                            entry ITEMID DISPLAYSTATE PERCENT, at once and whenever one of
//                                              the two changed
//   play MSGID PATH  (the voice-message player) play MSGID OK, then audio MSGID STATE per state
//   mark SESSION MSGID  (its voice read mark)  mark MSGID 1
// With --im --directory <pinyin table> (the directory, chat rooms and public accounts):
//   loaded                                   loaded (once all three were loaded)
//   session SESSION                          session SESSION HEXNAME HEXSECONDLINE HEXICON PICTURE|-
// and for benchmarks:
//   burst N TO TEXT   (N texts at once)
//   quiet             (no more lines per message)
//   delivered N                              delivered N (once N own messages were delivered)
//   received N                               received N (once N messages arrived, and were stored)
//   page SESSION LIMIT                       page SESSION COUNT MICROSECONDS (the controller's last page)
//   page-store SESSION LIMIT                 the same read from the store alone, on this thread
//   rss                                      rss KIB (resident memory now)
// With --friends (beside --im): every friend request made to this user is accepted at once, as a person
// would accept it in the friends' view; and the user asks others:
//   friend-apply JID                         friend-accepted JID
// With --consult-reply TEXT (beside --im): every consultation of a public account this user is an agent of
// is answered at once with TEXT, as the agent would answer it in the consult conversation.
// With --older:
//   osend ID PATH PEER  (PEER a bare JID)    ostate ID STAGE
//   ofolder ID PATH PEER                     oprogress ID PERCENT (folders)
//                                            ooffered ID TYPE PATH (accepted at once)
//                                            oend ID RESULT MS (stage 8; the monotonic clock)
// With --assist-dir DIR --assist-tool PATH (remote assistance: the controller and its protocol; both tools
// are PATH with "--ini DIR/qrnras.ini --record DIR/sharer.record", respectively qrnrac.ini and
// viewer.record, and the INI files go into DIR):
//   assist-request PEER | assist-accept PEER assist STATE PEER CODE MS (the monotonic clock)
//   assist-refuse PEER | assist-cancel PEER  assist-enabled N
//   assist-stop PEER
//   assist-table                             assist-table ENTRIES RUNNING (IsToolRunning)
// With --call DIR [--call-transport N] [--call-transaction-ms MS] [--call-held-check-ms MS] (calls: the call
// controller, its protocol and Call.db over the real SIP user agent bound to 127.0.0.1, to the SBC over
// "Qel.SipTransportType" N (0 UDP, the default), SIP transactions timing out after MS and a held call's
// peer checked every MS (the agent's defaults without them), its microphone
// playing DIR/play.wav when there is one and what it hears written to DIR/<account>-heard.wav; this
// program stands in for the main window and stores every finished record with AddCallRecord):
//   call-out NUMBER                          call-out STATUS MS (the clock when CallOut started)
//   call-accept | call-end                   call-accept STATUS
//   call-auto-answer  (every later incoming call is answered from its event 1)
//   call-sip 0|1  (SetSipEnabled)            call-sip N MS
//   call-hold 0|1 | call-mute 0|1            reg CODE MS (the monotonic clock)
//   call-dtmf DIGIT                          event CODE LINE NUMBER MS
//                                            dtmf DIGIT (a digit the far side sent, as the agent got it)
//   call-records                             finished ID TYPE NUMBER TIMELEN
//                                            added ID NUMBER (RecordAdded: the store has it)
//                                            loaded COUNT (the history loaded at the sign-in)
//                                            records COUNT ID... (the controller's list)
//   call-registered                          registered N
//   call-remote-show KEY                     remote-show VIDEO SLIDES window|none (RemoteVideoShow2 and
//                                            RemoteSlidesShow of stream KEY: their statuses)
//   sign-out  (the user's logout)            signed-out REASON (LogoutSignal)
//                                            conf-connected LINE NUMBER MS (a conference call connected)
// and conferences (the conference controller, its protocol and Conf.db):
//   conf-create TYPE SUBJECT USERS [AHEAD]   conf-created STATUS SERIAL START END (USERS: "alice,bob",
//                                            listed in that order, the first named chairman in the request;
//                                            the server makes the sender the chairman; when CreateConf ran
//                                            and was answered; AHEAD: booked to start that many minutes from now)
//   conf-del ID                              conf-deleted STATUS
//   conf-mute ID 1|0                         conf-muted STATUS (everybody silenced, or let speak)
//   conf-bare                                conf-bare STATUS START END (a bare createConference IQ
//                                            without participants, sent and answered, its times in MS)
//   conf-records                             conf-records COUNT ID:MEMBERS...
//                                            conf-accepted RESULT MS (ConfCallAccepted)
//                                            conf-call ID EVENT LINE (ConfCallEvent)
//                                            conf-member ID MEMBER STATE VSTATE SVSTATE ROLE
//                                            (MemberStateChanged; the states 255 when unreported)
//                                            conf-updated ID VERSION MEMBERS (ConfUpdated)
//                                            conf-over ID MEMBERS | conf-stored ID (RecordsChanged)
//                                            conf-loaded COUNT | conf-ready ID | conf-volume SERIAL SAMPLES
//                                            conf-state ID STATE (ConfStateChanged)
//                                            conf-list ID:STATE... (the table after a refresh of the own list)
#include <Poco/LocalDateTime.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Module/File/Component/FileServer.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/GlooxApi.h"
#include "Module/IVizClient.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "Module/JsonRpc.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/Service/Ctrl_/Ctrl_FileTransfer.h"
#include "Module/Service/Ctrl_/Ctrl_Im.h"
#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "Module/Service/Ctrl_/Ctrl_RemoteAssist.h"
#include "Module/Service/Proto_/Proto_Call.h"
#include "Module/Service/Proto_/Proto_Conf.h"
#include "Module/Service/Storage_/Storage_Call.h"
#include "Module/Service/Storage_/Storage_Conf.h"
#include "platform/qelsip/QelSipUA.h"
#include "Module/Service/Proto_/Proto_RemoteAssist.h"
#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/FileTransfer/HttpServer.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/Service/Storage_/Storage_FileTransfer.h"
#include "Module/Service/Proto_/Proto_BFriend.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/FileTransfer/FileTokenService.h"
#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Group/GroupStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Org/OrgProto.h"
#include "Module/Org/OrgStorage.h"
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/MessageFiles.h"
#include "platform/sound/PlayerBackend.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "base/Utility.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/UnreadImCache.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/SessionModules.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kSignInMs = 60000;

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Field(const CString& text) { return text.IsEmpty() ? std::string("-") : U(text); }

// The message layer as the message controller will be: the file parts send, the message follows them.
class Messages {
public:
    // Before the sign-in, so that the file parts ask for their settings at login.
    void Start() {
        proto = GetModule<IProto_Im>();
        files = std::make_unique<ImFileHandler>();
        files->PartsDone.Connect(this, &Messages::OnPartsDone);
        files->MsgArrived.Connect(this, &Messages::OnArrived);
        proto->ImReceived.Connect(this, &Messages::OnReceived);
    }
    void Stop() {
        if (proto) proto->ImReceived.Disconnect(this, &Messages::OnReceived);
        files.reset();
    }

    void Send(const std::vector<std::string>& f) {
        const CurrentUserInfo& me = GetUserFolders();
        ImMsg msg;
        msg.Id = W(f[1]);
        msg.From = me.bareJid;
        msg.FromRs = me.resource;
        msg.To = W(f[5]);
        msg.SessionId = msg.To;
        std::error_code ec;
        const auto size = std::filesystem::is_regular_file(f[3], ec) ? std::filesystem::file_size(f[3], ec) : 0;
        ImItem item{{ImField::kType, W(f[2])}, {ImField::kLocalPath, W(f[3])}, {ImField::kName, W(f[4])},
                    {ImField::kSize, StringHelper::Int64ToCString(static_cast<std::int64_t>(size))}};
        if (item.GetType() == ImType::kVoice) item[ImField::kVoiceLength] = u"1";
        msg.CItems.push_back(std::move(item));
        files->SendFile(msg);
    }

private:
    struct ItemContext : AsyContext {
        ItemContext(CString id, bool thumbnail) : id(std::move(id)), thumbnail(thumbnail) {}
        CString id;
        bool thumbnail;
    };

    void OnPartsDone(const ImMsg* msg, bool ok) {
        const ImItem& item = msg->CItems.front();
        Say("parts " + U(msg->Id) + " " + std::to_string(ok) + " " + U(item.GetType()) + " " + U(item.GetId()) + " " +
            Field(item.GetField(ImField::kThumbnailPath)));
        if (!ok) return;
        if (item.GetField(ImField::kIsOnline) == kImTrue) {
            Say("sent " + U(msg->Id) + " 0");  // the peer has it directly
            return;
        }
        proto->SendIm(*msg, IProto_Im::ReplyFn(this, &Messages::OnSent), nullptr);
    }
    void OnSent(AsyContext*, void* reply) {
        const auto& r = *static_cast<ImSendResult*>(reply);
        Say("sent " + U(r.Msg.Id) + " " + std::to_string(r.Code));
    }
    // A peer's offer or the file service's push: taken at once when it comes over the local network.
    void OnArrived(const ImMsg* msg) {
        const ImItem& item = msg->CItems.front();
        Say("arrived " + U(msg->Id) + " " + U(item.GetType()) + " " + U(item.GetId()) + " " +
            U(item.GetField(ImField::kIsOnline)) + " " + U(item.GetField(ImField::kIsRemote)));
        if (item.GetField(ImField::kIsOnline) == kImTrue) Receive(item.GetId(), false);
    }
    // A chat message: its file parts are registered and fetched.
    void OnReceived(const ImMsg* msg) {
        if (msg->CItems.empty()) return;
        const ImItem& item = msg->CItems.front();
        Say("message " + U(msg->Id) + " " + U(item.GetType()) + " " + U(item.GetId()) + " " +
            Field(item.GetField(ImField::kName)) + " " + Field(item.GetField(ImField::kSize)));
        if (!ImFileHandler::HasFilePart(item)) return;
        files->GetFiles({*msg}, ImFileHandler::ReplyFn(), nullptr);
        Receive(item.GetId(), false);
        if (item.GetType() == ImType::kImage || item.GetType() == ImType::kShortVideo) Receive(item.GetId(), true);
    }
    void Receive(const CString& itemId, bool thumbnail) {
        ItemFileRequest request;
        request.ItemId = itemId;
        request.Thumbnail = thumbnail;
        files->ReceiveFile(request, ImFileHandler::ReplyFn(this, &Messages::OnReceivedFile),
                           new ItemContext(itemId, thumbnail));
    }
    void OnReceivedFile(AsyContext* context, void* code) {
        const auto& c = *static_cast<ItemContext*>(context);
        const FileInfo* file = files->FindFile(c.id, c.thumbnail);
        Say("received " + U(c.id) + " " + std::to_string(c.thumbnail) + " " + std::to_string(*static_cast<int*>(code)) +
            " " + (file ? Field(file->Path) : std::string("-")));
    }

    IProto_Im* proto = nullptr;
    std::unique_ptr<ImFileHandler> files;
};

std::string Hex(const CString& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : U(text)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The message controller as the message layer: texts sent and read, what arrived and what is stored.
class Chat {
public:
    CString consultReply;  // --consult-reply: the answer to every consultation

    void Start() {
        ctrl = ModuleSingleton<CCtrl_Im>::s_instance;
        ctrl->ImArrived.Connect(this, &Chat::OnArrived);
        ctrl->ImsArrived.Connect(this, &Chat::OnBatch);
        ctrl->ImRecalled.Connect(this, &Chat::OnRecalled);
        ctrl->RecallFailed.Connect(this, &Chat::OnRecallFailed);
        ctrl->ImSending.Connect(this, &Chat::OnSending);
        ctrl->SendStateChanged.Connect(this, &Chat::OnState);
        ctrl->ImChanged.Connect(this, &Chat::OnChanged);
        ctrl->MsgsRead.Connect(this, &Chat::OnRead);
        ctrl->ReadDetailChanged.Connect(this, &Chat::OnDetails);
        ctrl->SyncDone.Connect(this, &Chat::OnSynced);
        session = GetModule<ICtrl_UserSession>();
        session->Disconnected.Connect(this, &Chat::OnDisconnected);
        session->ConnectSignal.Connect(this, &Chat::OnConnected);
    }
    void Stop() {
        if (session && GetExistingModule<ICtrl_UserSession>() == session) {
            session->Disconnected.Disconnect(this, &Chat::OnDisconnected);
            session->ConnectSignal.Disconnect(this, &Chat::OnConnected);
        }
        if (!ctrl || !ModuleSingleton<CCtrl_Im>::s_instance) return;
        ctrl->ImArrived.Disconnect(this, &Chat::OnArrived);
        ctrl->ImsArrived.Disconnect(this, &Chat::OnBatch);
        ctrl->ImRecalled.Disconnect(this, &Chat::OnRecalled);
        ctrl->RecallFailed.Disconnect(this, &Chat::OnRecallFailed);
        ctrl->ImSending.Disconnect(this, &Chat::OnSending);
        ctrl->SendStateChanged.Disconnect(this, &Chat::OnState);
        ctrl->ImChanged.Disconnect(this, &Chat::OnChanged);
        ctrl->MsgsRead.Disconnect(this, &Chat::OnRead);
        ctrl->ReadDetailChanged.Disconnect(this, &Chat::OnDetails);
        ctrl->SyncDone.Disconnect(this, &Chat::OnSynced);
    }
    bool Run(const std::vector<std::string>& f) {
        if (f[0] == "text" && f.size() == 3) {
            ImMsg msg;
            msg.SessionId = W(f[1]);
            msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, W(f[2])}}};
            ctrl->SendIm(msg);
        } else if (f[0] == "read" && f.size() == 2) {
            ctrl->ReadSessionMsgs(W(f[1]), false);
        } else if (f[0] == "stored" && f.size() == 2) {
            // Through the store's thread, after the writes asked before.
            ctrl->GetLocalMsg(W(f[1]), TimeHelper::kEpoch, ICtrl_Im::MsgsFn(this, &Chat::OnStored), CString(), 0,
                              1000000, false, new StoredContext(f[1]));
        } else if (f[0] == "burst" && f.size() == 4) {
            ImMsg msg;
            msg.SessionId = W(f[2]);
            msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, W(f[3])}}};
            for (int i = std::stoi(f[1]); i > 0; --i) ctrl->SendIm(msg);
        } else if (f[0] == "recall" && f.size() == 3) {
            ctrl->Recall(W(f[1]), W(f[2]));
        } else if (f[0] == "quiet") {
            quiet = true;
        } else if ((f[0] == "delivered" || f[0] == "received") && f.size() == 2) {
            (f[0] == "delivered" ? deliveredWanted : receivedWanted) = std::stol(f[1]);
            Progress();
        } else if ((f[0] == "page" || f[0] == "page-store") && f.size() == 3) {
            const auto start = std::chrono::steady_clock::now();
            const Poco::LocalDateTime end = TimeHelper::ToTime(31000000000000000LL);
            if (f[0] == "page-store") {
                std::vector<ImMsg> msgs;
                GetModule<IStorage_Im>()->GetMsgs(W(f[1]), end, msgs, CString(), 0, std::stoi(f[2]), true);
                SayPage(f[0], f[1], msgs.size(), start);
            } else {
                struct Page {
                    Chat* chat;
                    std::string session;
                    std::chrono::steady_clock::time_point start;
                    void On(AsyContext*, std::vector<ImMsg>& msgs) { chat->SayPage("page", session, msgs.size(), start); }
                };
                page = std::make_unique<Page>(Page{this, f[1], start});
                ctrl->GetLocalMsg(W(f[1]), end, ICtrl_Im::MsgsFn(static_cast<Page*>(page.get()), &Page::On), CString(),
                                  0, std::stoi(f[2]), true, nullptr);
            }
        } else if (f[0] == "cut") {
            session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
        } else if (f[0] == "reconnect") {
            session->Reconnect();
        } else if (f[0] == "text-as" && f.size() == 4) {
            const CurrentUserInfo& me = GetUserFolders();
            ImMsg msg;
            msg.Id = W(f[1]);
            msg.From = me.bareJid;
            msg.FromRs = me.resource;
            msg.To = msg.SessionId = W(f[2]);
            msg.NeedAck = 1;
            msg.DateTime = VizHelper::GetServerTime();
            msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, W(f[3])}}};
            GetModule<IProto_Im>()->SendIm(msg, IProto_Im::ReplyFn(this, &Chat::OnForged), nullptr);
        } else if (f[0] == "rss") {
            Say("rss " + std::to_string(ResidentKiB()));
        } else if (f[0] == "unread" && f.size() == 2) {
            Say("unread " + f[1] + " " + std::to_string(ctrl->GetUnreadCount(W(f[1]))));
        } else if (f[0] == "smiley" && f.size() == 2) {
            EmoticonSet::LoadFrom(W(f[1]));
            Say("smiley " + std::to_string(EmoticonSet::GetBaseEmoticons().size()));
        } else if (f[0] == "items" && f.size() == 2) {
            ctrl->GetLocalMsg(W(f[1]), TimeHelper::kEpoch, ICtrl_Im::MsgsFn(this, &Chat::OnItems), CString(), 0, 1000000,
                              false, new StoredContext(f[1]));
        } else if (f[0] == "cache" && f.size() == 2) {
            Say("cache " + f[1] + " " + std::to_string(UnreadImCache::Instance()->GetCount(W(f[1]))));
        } else if (f[0] == "conv" && f.size() == 2) {
            const ConversationInfo* entry = GetModule<IConversationCtrl>()->Find(W(f[1]));
            Say("conv " + f[1] + " " + (entry ? Hex(entry->Content) : std::string("-")));
        } else {
            return false;
        }
        return true;
    }

    bool synced = false;

    void SayPage(const std::string& op, const std::string& session, std::size_t count,
                 std::chrono::steady_clock::time_point start) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        Say(op + " " + session + " " + std::to_string(count) + " " + std::to_string(us.count()));
    }

private:
    // The counts asked for, once reached (a received message counts once the store's thread wrote it).
    void Progress() {
        if (deliveredWanted && delivered >= deliveredWanted) {
            Say("delivered " + std::to_string(deliveredWanted));
            deliveredWanted = 0;
        }
        if (receivedWanted && received >= receivedWanted) {
            const long wanted = receivedWanted;
            receivedWanted = 0;
            // Through the store's thread: the writes asked before have ended.
            struct Flush {
                long wanted;
                void On(int, const ImMsg&) { Say("received " + std::to_string(wanted)); }
            };
            flushes.push_back(std::make_unique<Flush>(Flush{wanted}));
            ctrl->GetOneMsg(u"-", u"-", ICtrl_Im::OneMsgFn(static_cast<Flush*>(flushes.back().get()), &Flush::On), 0);
        }
    }

    void OnArrived(const ImMsg& m, int handled) {
        UnreadImCache::Instance()->Add(m, handled != 0);
        if (!consultReply.IsEmpty() && m.SessionId.Find(u"dururodi") >= 0 && m.SessionId.Find(u"~") >= 0) {
            ImMsg answer;
            answer.SessionId = m.SessionId;
            answer.CItems = {
                ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, consultReply}}};
            ctrl->SendIm(answer);
        }
        ++received;
        Progress();
        if (quiet) return;
        Say("arrived " + U(m.Id) + " " + U(m.SessionId) + " " + std::to_string(handled) + " " +
            Hex(m.CItems.empty() ? CString() : m.CItems[0].GetText()));
    }
    void OnBatch(const std::vector<ImEvent>& events) {
        if (quiet) return;
        for (const ImEvent& e : events)
            Say("synced " + U(e.Msg.Id) + " " + U(e.Msg.SessionId) + " " + std::to_string(e.Handled) + " " +
                Hex(e.Msg.CItems.empty() ? CString() : e.Msg.CItems[0].GetText()));
    }
    void OnRecalled(const CString& session, const CString& id, const ImMsg&) {
        Say("recalled " + U(session) + " " + U(id));
    }
    void OnRecallFailed(const CString& session, const CString& text) {
        Say("recall-failed " + U(session) + " " + Hex(text));
    }
    void OnSending(const ImMsg& m) {
        if (!quiet) Say("sending " + U(m.Id) + " " + U(m.SessionId));
    }
    void OnState(const ImSendState& s) {
        if (s.State == 0) ++delivered;
        Progress();
        if (!quiet) Say("state " + U(s.MsgId) + " " + std::to_string(s.State));
    }
    void OnChanged(const ImMsg& m) {
        if (!quiet) Say("changed " + U(m.Id));
    }
    void OnRead(const std::vector<SessionReadInfo>& infos) {
        for (const auto& i : infos) {
            if (i.Ids.empty()) UnreadImCache::Instance()->RemoveSession(i.SessionId);
            else UnreadImCache::Instance()->Remove(i.SessionId, i.Ids);
        }
        for (const auto& i : infos) Say("read " + U(i.SessionId) + " " + std::to_string(i.UnreadCount));
    }
    void OnDetails(const std::vector<MsgReadDetail>& details) {
        if (quiet) return;
        for (const auto& d : details) Say("detail " + U(d.Id) + " " + std::to_string(d.UnreadCount));
    }
    void OnSynced() {
        synced = true;
        Say("sync-done");
    }
    void OnDisconnected(int reason) { Say("disconnected " + std::to_string(reason)); }
    void OnConnected() {
        // Available again, so that chat messages to the bare JID reach it.
        GetModule<IVizClient>()->SendPresence(u"<presence/>");
        Say("connected");
    }
    void OnForged(AsyContext*, void* reply) {
        const auto& r = *static_cast<ImSendResult*>(reply);
        Say("forged " + U(r.Msg.Id) + " " + std::to_string(r.Code));
    }
    struct StoredContext : AsyContext {
        explicit StoredContext(std::string session) : session(std::move(session)) {}
        std::string session;
    };
    void OnItems(AsyContext* context, std::vector<ImMsg>& msgs) {
        const std::string& session = static_cast<StoredContext*>(context)->session;
        std::string out;
        for (const ImMsg& m : msgs) {
            ChatItem item;
            CommonCall::ImToChatItem(m, item);
            CString text;
            for (const ImItem& display : item.items) {
                if (!text.IsEmpty()) text += u" ";
                text += display.GetType() + u"{";
                for (const auto& [key, value] : display.GetFields())
                    if (key != ImField::kType) text += key + u"=" + value + u";";
                text += u"}";
            }
            out += "item " + U(m.Id) + " " + std::to_string(item.kind) + " " + Hex(text) + "\n";
        }
        Say(out + "items-end " + session + " " + std::to_string(msgs.size()));
    }
    void OnStored(AsyContext* context, std::vector<ImMsg>& msgs) {
        std::string out = "stored " + static_cast<StoredContext*>(context)->session + " " + std::to_string(msgs.size());
        for (const ImMsg& m : msgs)
            out += "\nrow " + U(m.Id) + " " + U(m.From) + " " + Hex(m.CItems.empty() ? CString() : m.CItems[0].GetText());
        Say(out + "\nstored-end " + static_cast<StoredContext*>(context)->session + " " + std::to_string(msgs.size()));
    }

    CCtrl_Im* ctrl = nullptr;
    ICtrl_UserSession* session = nullptr;
    bool quiet = false;
    long delivered = 0, received = 0, deliveredWanted = 0, receivedWanted = 0;
    std::shared_ptr<void> page;
    std::vector<std::shared_ptr<void>> flushes;
};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The older file stack's service-layer controller: direct sends and the offers it accepts.
class Older {
public:
    void Start() {
        ctrl = ModuleSingleton<CCtrl_FileTransfer>::s_instance;
        ctrl->StateChanged.Connect(this, &Older::OnState);
        ctrl->Progress.Connect(this, &Older::OnProgress);
        ctrl->FileOffered.Connect(this, &Older::OnOffered);
    }
    void Stop() {
        if (!ctrl || !ModuleSingleton<CCtrl_FileTransfer>::s_instance) return;
        ctrl->StateChanged.Disconnect(this, &Older::OnState);
        ctrl->Progress.Disconnect(this, &Older::OnProgress);
        ctrl->FileOffered.Disconnect(this, &Older::OnOffered);
    }
    bool Run(const std::vector<std::string>& f) {
        if ((f[0] != "osend" && f[0] != "ofolder") || f.size() != 4) return false;
        TransferFileDesc file;
        file.Path = W(f[2]);
        const int type = f[0] == "osend" ? ICtrl_FileTransfer::kSendOnline : ICtrl_FileTransfer::kSendOnlineFolder;
        if (!ctrl->SendToPeer(W(f[1]), file, FullJid(W(f[3]), u"kx"), type, ICtrl_FileTransfer::ReplyFn(), nullptr))
            Say("oend " + f[1] + " -1 0");
        return true;
    }

private:
    void OnState(const CString* id, int stage) {
        Say("ostate " + U(*id) + " " + std::to_string(stage));
        TransferTask task;
        if (stage == ITransferHandler::kFinished && ctrl->GetFileInfo(*id, task))
            Say("oend " + U(*id) + " " + std::to_string(task.Result) + " " + std::to_string(NowMs()));
    }
    void OnProgress(const CString* id, std::uint32_t, double ratio, std::uint64_t total) {
        if (total == 100) Say("oprogress " + U(*id) + " " + std::to_string(static_cast<int>(ratio * 100 + 0.5)));
    }
    // An offer is accepted as the user would: the file or folder into the receive folder.
    void OnOffered(const TransferTask* task) {
        const CString target = GetUserFolders().fileRecvFolder + FileHelper::SafeFileName(task->Name);
        Say("ooffered " + U(task->Id) + " " + std::to_string(task->Type) + " " + U(target));
        OnlineFile file;
        OnlineFolderFile folder;
        SessionFile& offer = task->Type == IData_FileTransfer::kOnlineFolder ? static_cast<SessionFile&>(folder)
                                                                             : static_cast<SessionFile&>(file);
        offer.FileId = task->Id;
        offer.Name = task->Name;
        offer.Url = task->Url;
        offer.Size = task->Size;
        offer.Extra = task->Extra;
        offer.Session = task->Session;
        ctrl->ReceiveFile(&offer, target);
    }

    CCtrl_FileTransfer* ctrl = nullptr;
};

// Remote assistance as the windows use it: the user's operations by command, every state event said.
class Assist {
public:
    void Start() {
        ctrl = GetModule<ICtrl_RemoteAssist>();
        ctrl->StateChanged.Connect(this, &Assist::OnState);
        ctrl->EnabledChanged.Connect(this, &Assist::OnEnabled);
    }
    void Stop() {
        if (!ctrl) return;
        ctrl->StateChanged.Disconnect(this, &Assist::OnState);
        ctrl->EnabledChanged.Disconnect(this, &Assist::OnEnabled);
    }
    bool Run(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if (f.size() == 2 && op == "assist-request") ctrl->RequestRemoteAssist(W(f[1]), 0);
        else if (f.size() == 2 && op == "assist-accept") ctrl->AcceptRemoteAssist(W(f[1]), CString());
        else if (f.size() == 2 && op == "assist-refuse") ctrl->RefuseRemoteAssist(W(f[1]), CString());
        else if (f.size() == 2 && op == "assist-cancel") ctrl->CancelRemoteAssist(W(f[1]));
        else if (f.size() == 2 && op == "assist-stop") ctrl->StopRemoteAssist(W(f[1]));
        else if (op == "assist-table")
            Say("assist-table " + std::to_string(static_cast<CCtrl_RemoteAssist*>(ctrl)->Sessions().size()) + " " +
                std::to_string(ctrl->IsToolRunning()));
        else return false;
        return true;
    }

private:
    void OnState(const CString& peer, int code) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        Say("assist " + U(peer) + " " + std::to_string(code) + " " + std::to_string(now.count()));
    }
    void OnEnabled(int enabled) { Say("assist-enabled " + std::to_string(enabled)); }

    ICtrl_RemoteAssist* ctrl = nullptr;
};

// Between the user agent and the controller: passes every slot on and says each DTMF digit the far side
// sent (the controller has no use for them), from the agent's thread.
class DtmfTap : public XQ::QelSipUaListener {
public:
    explicit DtmfTap(XQ::QelSipUaListener* next) : next(next) {}
    void OnRegState(int code) override { next->OnRegState(code); }
    void OnUnused2(int value) override { next->OnUnused2(value); }
    void OnCallOutgoing(int line) override { next->OnCallOutgoing(line); }
    void OnCallEarly(int line) override { next->OnCallEarly(line); }
    void OnCallFailed(int line) override { next->OnCallFailed(line); }
    void OnCallConnected(int line) override { next->OnCallConnected(line); }
    void OnCallHoldState(int line, bool held) override { next->OnCallHoldState(line, held); }
    void OnCallDisconnected(int line) override { next->OnCallDisconnected(line); }
    void OnDtmfReceived(int digit) override {
        Say("dtmf " + std::string(1, static_cast<char>(digit)));
        next->OnDtmfReceived(digit);
    }
    void OnMediaEvent13(int line, int stream, int window, bool on, int width, int height) override {
        next->OnMediaEvent13(line, stream, window, on, width, height);
    }
    void OnMediaEvent14(int line, int window, bool on) override { next->OnMediaEvent14(line, window, on); }
    void OnMediaEvent15(int line, int code) override { next->OnMediaEvent15(line, code); }
    void OnMediaEvent18(int line, bool on, int a, int b) override { next->OnMediaEvent18(line, on, a, b); }
    void OnMediaEvent17(int line, bool on, int a) override { next->OnMediaEvent17(line, on, a); }
    void OnIncomingCallEx(int line, const char* ext, int length) override { next->OnIncomingCallEx(line, ext, length); }
    void OnCallConnectedEx(int line, const char* ext, int length) override { next->OnCallConnectedEx(line, ext, length); }
    void OnCallDisconnectedEx(int line, int reason) override { next->OnCallDisconnectedEx(line, reason); }
    void OnUnused18(int value) override { next->OnUnused18(value); }

private:
    XQ::QelSipUaListener* next;
};

// Calls as the windows and the main window use them: the user's operations by command, every event said.
class Calls {
public:
    void Start() {
        ctrl = GetModule<ICtrl_Call>();
        tap = std::make_unique<DtmfTap>(static_cast<Ctrl_Call*>(ctrl));
        XQ::QelSipUA::Instance().RegisterListener(tap.get());
        ctrl->RegState.Connect(this, &Calls::OnReg);
        ctrl->CallEvent.Connect(this, &Calls::OnEvent);
        ctrl->RecordFinished.Connect(this, &Calls::OnFinished);
        ctrl->RecordAdded.Connect(this, &Calls::OnAdded);
        ctrl->RecordsLoaded.Connect(this, &Calls::OnLoaded);
        ctrl->ConfCallConnected.Connect(this, &Calls::OnConfConnected);
        GetModule<ICtrl_UserSession>()->LogoutSignal.Connect(this, &Calls::OnSignedOut);
    }
    void Stop() {
        if (!ctrl) return;
        XQ::QelSipUA::Instance().RegisterListener(static_cast<Ctrl_Call*>(ctrl));
        ctrl->RegState.Disconnect(this, &Calls::OnReg);
        ctrl->CallEvent.Disconnect(this, &Calls::OnEvent);
        ctrl->RecordFinished.Disconnect(this, &Calls::OnFinished);
        ctrl->RecordAdded.Disconnect(this, &Calls::OnAdded);
        ctrl->RecordsLoaded.Disconnect(this, &Calls::OnLoaded);
        ctrl->ConfCallConnected.Disconnect(this, &Calls::OnConfConnected);
        GetModule<ICtrl_UserSession>()->LogoutSignal.Disconnect(this, &Calls::OnSignedOut);
    }
    bool Run(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if (f.size() == 2 && op == "call-out") {
            const std::string start = Now();
            Say("call-out " + std::to_string(ctrl->CallOut(W(f[1]))) + " " + start);
        } else if (op == "call-auto-answer") autoAnswer = true;
        else if (f.size() == 2 && op == "call-sip") {
            Say("call-sip " + f[1] + " " + Now());
            ctrl->SetSipEnabled(f[1] == "1");
        } else if (op == "call-accept") Say("call-accept " + std::to_string(ctrl->CallAccept()));
        else if (op == "call-end") ctrl->CallEnd();
        else if (f.size() == 2 && op == "call-hold") ctrl->CallHold(f[1] == "1");
        else if (f.size() == 2 && op == "call-mute") ctrl->CallMute(f[1] == "1");
        else if (f.size() == 2 && op == "call-dtmf") ctrl->SendDtmf(W(f[1]));
        else if (op == "call-registered") Say("registered " + std::to_string(ctrl->IsSipRegistered()));
        else if (f.size() == 2 && op == "call-remote-show") {
            // a conference's stream key: both remote stream kinds, their statuses
            HWND video = nullptr, slides = nullptr;
            const unsigned key = static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 10));
            const int v = ctrl->RemoteVideoShow2(key, true, &video);
            const int s = ctrl->RemoteSlidesShow(key, true, &slides);
            Say("remote-show " + std::to_string(v) + " " + std::to_string(s) + " " +
                (video || slides ? "window" : "none"));
        }
        else if (op == "sign-out") GetModule<ICtrl_UserSession>()->Logout(0, 0);
        else if (op == "call-records") {
            std::string line;
            const std::vector<CallRecord> all = ctrl->GetAllCallRecords();
            for (const CallRecord& r : all) line += " " + U(r.Id);
            Say("records " + std::to_string(all.size()) + line);
        } else return false;
        return true;
    }

private:
    static std::string Now() {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    }
    void OnReg(int code) { Say("reg " + std::to_string(code) + " " + Now()); }
    void OnEvent(const CallInfo& e) {
        Say("event " + std::to_string(e.event) + " " + std::to_string(e.line) + " " +
            (e.number.IsEmpty() ? std::string("-") : U(e.number)) + " " + Now());
        if (autoAnswer && e.event == kCallIncoming) ctrl->CallAccept();
    }
    // The main window's part: the finished call is stored.
    void OnFinished(const CallRecord& r) {
        Say("finished " + U(r.Id) + " " + std::to_string(r.Type) + " " + U(r.Number) + " " + std::to_string(r.TimeLen));
        ctrl->AddCallRecord(r);
    }
    void OnAdded(const CallRecord& r) { Say("added " + U(r.Id) + " " + U(r.Number)); }
    void OnLoaded() { Say("loaded " + std::to_string(ctrl->GetAllCallRecords().size())); }
    void OnSignedOut(int reason) { Say("signed-out " + std::to_string(reason)); }
    void OnConfConnected(const CallInfo& e) {
        Say("conf-connected " + std::to_string(e.line) + " " + U(e.number) + " " + Now());
    }

    ICtrl_Call* ctrl = nullptr;
    std::unique_ptr<DtmfTap> tap;
    bool autoAnswer = false;
};

// Conferences as the conference windows use them: creation and the end by command, every signal said.
class Confs {
public:
    void Start() {
        ctrl = GetModule<ICtrl_Conf>();
        ctrl->ConfCallAccepted.Connect(this, &Confs::OnAccepted);
        ctrl->ConfCallEvent.Connect(this, &Confs::OnCall);
        ctrl->MemberStateChanged.Connect(this, &Confs::OnMember);
        ctrl->ConfUpdated.Connect(this, &Confs::OnUpdated);
        ctrl->ConfOver.Connect(this, &Confs::OnOver);
        ctrl->RecordsChanged.Connect(this, &Confs::OnStored);
        ctrl->RecordsLoaded.Connect(this, &Confs::OnLoaded);
        ctrl->CreatedConfReady.Connect(this, &Confs::OnReady);
        ctrl->VolumeChanged.Connect(this, &Confs::OnVolume);
        ctrl->ConfListRefreshed.Connect(this, &Confs::OnListed);
        ctrl->ConfStateChanged.Connect(this, &Confs::OnState);
    }
    void Stop() {
        if (!ctrl) return;
        ctrl->ConfCallAccepted.Disconnect(this, &Confs::OnAccepted);
        ctrl->ConfCallEvent.Disconnect(this, &Confs::OnCall);
        ctrl->MemberStateChanged.Disconnect(this, &Confs::OnMember);
        ctrl->ConfUpdated.Disconnect(this, &Confs::OnUpdated);
        ctrl->ConfOver.Disconnect(this, &Confs::OnOver);
        ctrl->RecordsChanged.Disconnect(this, &Confs::OnStored);
        ctrl->RecordsLoaded.Disconnect(this, &Confs::OnLoaded);
        ctrl->CreatedConfReady.Disconnect(this, &Confs::OnReady);
        ctrl->VolumeChanged.Disconnect(this, &Confs::OnVolume);
        ctrl->ConfListRefreshed.Disconnect(this, &Confs::OnListed);
        ctrl->ConfStateChanged.Disconnect(this, &Confs::OnState);
    }
    bool Run(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if ((f.size() == 4 || f.size() == 5) && op == "conf-create") {
            ConfInfo conf;
            if (f.size() == 5) {
                Poco::LocalDateTime start;
                start += Poco::Timespan(std::atoi(f[4].c_str()) * 60LL * Poco::Timespan::SECONDS);
                conf.startTime = VizHelper::ServerTimeToString(start);
                conf.startTimeUTC = conf.startTime;
            }
            conf.type = static_cast<std::int8_t>(std::atoi(f[1].c_str()));
            conf.subject = W(f[2]);
            conf.adminSipAccount = W(NumberOf(U(GetUserFolders().bareJid)));
            // the request lists the chairman named here first: the first of USERS (the server makes the
            // sender the chairman all the same)
            conf.chairman = W(NumberOf(f[3].substr(0, f[3].find(','))));
            std::size_t start = 0;
            while (start <= f[3].size()) {
                std::size_t comma = f[3].find(',', start);
                if (comma == std::string::npos) comma = f[3].size();
                ConfMember m;
                m.sipAccount = W(NumberOf(f[3].substr(start, comma - start)));
                m.callNumber = m.sipAccount;
                m.name = W(f[3].substr(start, comma - start));
                conf.members.push_back(m);
                start = comma + 1;
            }
            createStart = Now();
            ctrl->CreateConf(conf, CallbackMap::Callback(this, &Confs::OnCreated), nullptr);
        } else if (op == "conf-bare") {
            ConfInfo empty;
            const CString iq = VizHelper::FormatIq(u"set", VizDefine::kServiceCti, GetUserFolders().domain,
                                                   VizDefine::kNsCti, CProto_Conf::CreateConferenceBody(empty));
            bareStart = Now();
            GetModule<IVizClient>()->SendIq(iq, IVizClient::ReplyFn(this, &Confs::OnBare), new AsyContext(), 30000, 1);
        } else if (f.size() == 2 && op == "conf-del") {
            ctrl->DelConf(W(f[1]), CallbackMap::Callback(this, &Confs::OnDeleted), nullptr);
        } else if (f.size() == 3 && op == "conf-mute") {
            ctrl->ConfMute(W(f[1]), f[2] == "1", CallbackMap::Callback(this, &Confs::OnMuted), nullptr);
        } else if (op == "conf-records") {
            std::vector<ConfRecord> all;
            ctrl->GetAllConfRecords(all);
            std::string line;
            for (const ConfRecord& r : all) line += " " + U(r.Id) + ":" + std::to_string(r.members.size());
            Say("conf-records " + std::to_string(all.size()) + line);
        } else return false;
        return true;
    }

private:
    static std::string NumberOf(const std::string& user) {
        const std::string name = user.substr(0, user.find('@'));
        return name == "alice" ? "8001" : name == "bob" ? "8002" : name == "carol" ? "8003" : name;
    }
    static std::string Now() {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    }
    void OnCreated(AsyContext*, void* reply) {
        const CreateConfReply& r = *static_cast<CreateConfReply*>(reply);
        Say("conf-created " + std::to_string(r.status) + " " + std::to_string(r.serialNumber) + " " + createStart + " " +
            Now());
    }
    void OnBare(AsyContext*, void* result) {
        Say("conf-bare " + std::to_string(static_cast<IqResult*>(result)->code) + " " + bareStart + " " + Now());
    }
    void OnDeleted(AsyContext*, void* reply) {
        Say("conf-deleted " + std::to_string(static_cast<IqStatusReply*>(reply)->status));
    }
    void OnMuted(AsyContext*, void* reply) { Say("conf-muted " + std::to_string(static_cast<IqStatusReply*>(reply)->status)); }
    void OnState(const ConfStateEvent& e) { Say("conf-state " + U(e.Id) + " " + std::to_string(e.state)); }
    void OnAccepted(int result) { Say("conf-accepted " + std::to_string(result) + " " + Now()); }
    void OnCall(const ConfInfo& c, const CallInfo& i) {
        Say("conf-call " + U(c.Id) + " " + std::to_string(i.event) + " " + std::to_string(c.sipLine));
    }
    void OnMember(const MemberStateEvent& e, const ConfMember& m, int state) {
        Say("conf-member " + U(e.Id) + " " + std::to_string(m.id) + " " + std::to_string(state) + " " +
            std::to_string(m.vState) + " " + std::to_string(m.svState) + " " + std::to_string(m.role));
    }
    void OnUpdated(const ConfInfo& c) {
        Say("conf-updated " + U(c.Id) + " " + std::to_string(c.version) + " " + std::to_string(c.members.size()));
    }
    void OnOver(const ConfRecord& r) { Say("conf-over " + U(r.Id) + " " + std::to_string(r.members.size())); }
    void OnStored(const CString& id) { Say("conf-stored " + U(id)); }
    void OnLoaded() {
        std::vector<ConfRecord> all;
        ctrl->GetAllConfRecords(all);
        Say("conf-loaded " + std::to_string(all.size()));
    }
    void OnReady(const ConfInfo& c) { Say("conf-ready " + U(c.Id)); }
    void OnListed() {
        ICtrl_Conf::ConfTable table;
        ctrl->GetConfList(table);
        std::string line = "conf-list";
        for (const auto& [id, conf] : table) line += " " + U(id) + ":" + std::to_string(conf.state);
        Say(line);
    }
    void OnVolume(const VolumeStateEvent& e) {
        std::string samples;
        for (const auto& p : e.participators) samples += " " + std::to_string(p.id) + ":" + std::to_string(p.samples.size());
        Say("conf-volume " + U(e.serialNumber) + samples);
    }

    ICtrl_Conf* ctrl = nullptr;
    std::string createStart, bareStart;
};

// With --im, what the chat window does with voice and picture messages: sends them, asks for the missing
// files of a conversation's stored messages (CommonCall::ResolveImsFiles), fetches a voice clip through
// the message controller, plays it with the voice-message player (GStreamer to a sink that plays to
// nowhere in real time) and marks it read (CommonCall::MarkVoiceRead).
class Voice {
public:
    void Start() {
        ctrl = ModuleSingleton<CCtrl_Im>::s_instance;
        gstreamer = sound::CreateGStreamerBackend("fakesink");
        sound::SetPlayerBackendForTesting(gstreamer.get());
        ctrl->ImChanged.Connect(this, &Voice::OnChanged);
        ctrl->ImArrived.Connect(this, &Voice::OnArrived);
    }
    void Stop() {
        if (AudioPlayer::Exists()) AudioPlayer::DestroyInstance();
        sound::SetPlayerBackendForTesting(nullptr);
        gstreamer.reset();
        if (ctrl && ModuleSingleton<CCtrl_Im>::s_instance) {
            ctrl->ImChanged.Disconnect(this, &Voice::OnChanged);
            ctrl->ImArrived.Disconnect(this, &Voice::OnArrived);
        }
    }
    bool Run(const std::vector<std::string>& f) {
        if ((f[0] == "voice" || f[0] == "image" || f[0] == "file") && f.size() == 3) {
            ImMsg msg;
            msg.SessionId = W(f[1]);
            // each item under an id of its own, as the chat input gives them
            const CString type = f[0] == "voice" ? ImType::kVoice : f[0] == "image" ? ImType::kImage : ImType::kFile;
            ImItem item{{ImField::kId, Utility::NewGuidString()}, {ImField::kType, type}, {ImField::kLocalPath, W(f[2])}};
            if (f[0] == "voice") item[ImField::kVoiceLength] = u"1";
            msg.CItems = {item};
            ctrl->SendIm(msg);
        } else if ((f[0] == "items" || f[0] == "mark") && f.size() == 3) {
            pending.push_back(f);
            ctrl->GetOneMsg(W(f[1]), W(f[2]), ICtrl_Im::OneMsgFn(this, &Voice::OnOne), static_cast<int>(pending.size() - 1));
        } else if (f[0] == "resolve" && f.size() == 2) {
            pending.push_back(f);
            ctrl->GetLocalMsg(W(f[1]), TimeHelper::kEpoch, ICtrl_Im::MsgsFn(this, &Voice::OnResolve), CString(), 0, 1000,
                              false, new Pending(pending.size() - 1));
        } else if (f[0] == "watch" && f.size() == 2) {
            watched.push_back(W(f[1]));
            OnChanged(ImMsg());
        } else if (f[0] == "take-files") {
            taking = true;
        } else if (f[0] == "fetch" && f.size() == 2) {
            ctrl->ReceiveFile(W(f[1]), false, CString(), ICtrl_Im::FileDoneFn(), nullptr);
        } else if (f[0] == "entry" && f.size() == 2) {
            MyFileItem entry;
            entry.fileItemId = W(f[1]);
            entries.push_back(Entry{entry, -1, CString()});
            OnChanged(ImMsg());
        } else if (f[0] == "play" && f.size() == 3) {
            AudioPlayer* player = AudioPlayer::GetInstance();
            if (!connected) player->StateChanged.Connect(this, &Voice::OnAudio);
            connected = true;
            Say("play " + f[1] + " " + std::to_string(player->Play(W(f[1]), W(f[2]), u"peer")));
        } else {
            return false;
        }
        return true;
    }

private:
    struct Pending : AsyContext {
        explicit Pending(std::size_t index) : index(index) {}
        std::size_t index;
    };
    void OnOne(int index, const ImMsg& found) {
        const std::vector<std::string> f = pending[static_cast<std::size_t>(index)];
        ImMsg msg = found;
        if (f[0] == "mark") {
            Say("mark " + f[2] + " " + std::to_string(CommonCall::MarkVoiceRead(msg)));
            return;
        }
        std::string out = "items " + f[2] + " " + std::to_string(CommonCall::IsVoiceUnread(msg));
        for (const ImItem& item : msg.CItems)
            out += "\nitem " + f[2] + " " + U(item.GetType()) + " " + Field(item.GetId()) + " " +
                   Field(item.GetField(ImField::kIsRead)) + " " + Field(item.GetField(ImField::kFileId));
        Say(out + "\nitems-end " + f[2]);
    }
    void OnResolve(AsyContext* context, std::vector<ImMsg>& msgs) {
        const std::vector<std::string>& f = pending[static_cast<Pending*>(context)->index];
        CommonCall::ResolveImsFiles(false, msgs);
        Say("resolve " + f[1] + " " + std::to_string(msgs.size()));
    }
    void OnArrived(const ImMsg& msg, int) { OnChanged(msg); }
    // With take-files: the message's files that say where they are, each fetched once.
    void Take(const ImMsg& msg) {
        for (const ImItem& item : msg.CItems) {
            if (item.GetType() != ImType::kFile || item.GetField(ImField::kIsRemote) == u"True") continue;
            if (item.GetUrl().IsEmpty() && item.GetField(ImField::kFileId).IsEmpty()) continue;
            if (!taken.insert(item.GetId()).second) continue;
            Say("taking " + U(item.GetId()));
            watched.push_back(item.GetId());
            ctrl->ReceiveFile(item.GetId(), false, CString(), ICtrl_Im::FileDoneFn(), nullptr);
        }
    }
    // The watched files that ended: "file ITEMID RESULT PATH", once each; the followed entries that changed.
    void OnChanged(const ImMsg& msg) {
        if (taking) Take(msg);
        for (Entry& e : entries) {
            CommonCall::FillFileItemProgress(e.item);
            if (e.item.displayState == e.state && e.item.percent == e.percent) continue;
            e.state = e.item.displayState;
            e.percent = e.item.percent;
            CString shown = e.percent;
            Say("entry " + U(e.item.fileItemId) + " " + std::to_string(e.state) + " " + U(shown.Trim()));
        }
        for (auto it = watched.begin(); it != watched.end();) {
            ImFileInfo info;
            if (ctrl->GetFileInfo(*it, false, info) && info.State == 4) {
                Say("file " + U(*it) + " " + std::to_string(info.Result) + " " + Field(info.Path));
                it = watched.erase(it);
            } else {
                ++it;
            }
        }
    }
    void OnAudio(const AudioItem* item) { Say("audio " + U(item->msgId) + " " + std::to_string(item->state)); }

    CCtrl_Im* ctrl = nullptr;
    std::unique_ptr<sound::IPlayerBackend> gstreamer;
    std::vector<std::vector<std::string>> pending;
    std::vector<CString> watched;
    bool taking = false;
    std::set<CString> taken;
    struct Entry {
        MyFileItem item;
        int state;
        CString percent;
    };
    std::vector<Entry> entries;
    bool connected = false;
};

// With --directory (and --im): the organisation directory, the chat rooms and the public accounts, so
// that conversations are shown as lists show them.
class Directory {
public:
    void Start() {
        GetModule<IOrgCtrl>()->OrgLoaded.Connect(this, &Directory::OnOrg);
        GetModule<IGroupCtrl>()->GroupsSynced.Connect(this, &Directory::OnGroups);
        GetModule<ICtrl_PublicAccount>()->AccountsUpdated.Connect(this, &Directory::OnAccounts);
    }
    void Stop() {
        if (auto* org = GetExistingModule<IOrgCtrl>()) org->OrgLoaded.Disconnect(this, &Directory::OnOrg);
        if (auto* groups = GetExistingModule<IGroupCtrl>()) groups->GroupsSynced.Disconnect(this, &Directory::OnGroups);
        if (auto* accounts = GetExistingModule<ICtrl_PublicAccount>())
            accounts->AccountsUpdated.Disconnect(this, &Directory::OnAccounts);
    }
    bool Run(const std::vector<std::string>& f) {
        if (f[0] == "loaded") {
            asked = true;
            Loaded();
        } else if (f[0] == "session" && f.size() == 2) {
            const CString id = W(f[1]);
            TwoStringRecord record;
            const bool picture = CommonCall::GetSessionAvatar(id, record);
            Say("session " + f[1] + " " + Hex(CommonCall::GetSessionName(id)) + " " +
                Hex(CommonCall::GetSessionDescription(id)) + " " + Hex(CommonCall::GetSessionIcon(id)) + " " +
                (picture ? Field(record.avatar.path) : std::string("-")));
        } else {
            return false;
        }
        return true;
    }

private:
    void OnOrg() { org = true, Loaded(); }
    void OnGroups() { groups = true, Loaded(); }
    void OnAccounts() { accounts = true, Loaded(); }
    void Loaded() {
        if (!asked || !org || !groups || !accounts) return;
        asked = false;
        Say("loaded");
    }
    bool asked = false, org = false, groups = false, accounts = false;
};

// With --friends: the friend requests made to the user, accepted as they come.
class Friends {
public:
    void Start() {
        proto = GetModule<IProto_BFriend>();
        proto->FriendEvents.Connect(this, &Friends::OnEvents);
    }
    void Stop() {
        if (proto) proto->FriendEvents.Disconnect(this, &Friends::OnEvents);
        proto = nullptr;
    }

    bool Run(const std::vector<std::string>& f) {
        if (f[0] != "friend-apply" || f.size() != 2) return false;
        proto->Apply({W(f[1])}, {}, IProto_BFriend::ReplyFn(), nullptr);
        return true;
    }

private:
    void OnEvents(const std::vector<BFrdRecord>* records) {
        for (const BFrdRecord& r : *records) {
            if (r.State != BFrdRecord::kApply) continue;
            proto->AcceptApply(r.Id);
            Say("friend-accepted " + U(r.Id));
        }
    }
    IProto_BFriend* proto = nullptr;
};

class Peer {
public:
    bool SignIn(const std::string& account, const std::string& password, int port) {
        session = GetModule<ICtrl_UserSession>();
        ctrl = ModuleSingleton<FileCtrl>::s_instance;
        proto = GetModule<IFileProto>();
        auto* manager = ModuleSingleton<DbManager>::s_instance;
        bool opened = false, failed = false;
        struct Watch {
            bool* opened;
            bool* failed;
            void Opened() { *opened = true; }
            void Failed(int) { *failed = true; }
        } watch{&opened, &failed};
        manager->Opened.Connect(&watch, &Watch::Opened);
        session->LoginFailed.Connect(&watch, &Watch::Failed);
        if (withMessages) messages.Start();
        if (withIm) {
            chat.Start();
            voice.Start();
        }
        if (withDirectory) directory.Start();
        if (withFriends) friends.Start();
        if (withOlder) older.Start();
        if (withAssist) assist.Start();
        if (withCalls) {
            calls.Start();
            confs.Start();
        }
        session->SetServerAddress(u"localhost", port, u"", 0);
        session->Login(W(account), W(password));
        const bool in = win32::RunLoopUntil(
            [&] { return failed || (opened && ctrl->Server()->IsRunning() && (!withIm || chat.synced)); }, kSignInMs);
        manager->Opened.Disconnect(&watch, &Watch::Opened);
        session->LoginFailed.Disconnect(&watch, &Watch::Failed);
        if (!in || failed) return false;
        ctrl->Changed.Connect(this, &Peer::OnChanged);
        if (!withMessages) proto->OnlineFileOffered.Connect(this, &Peer::OnOffered);
        // Available, as the presence module makes the client: chat messages to the bare JID reach it.
        if (withMessages || withIm || withCalls) GetModule<IVizClient>()->SendPresence(u"<presence/>");
        return true;
    }

    void Run(const std::string& line) {
        const std::vector<std::string> f = Split(line);
        const std::string& op = f[0];
        if (op == "send" && f.size() == 7) {
            FileSendRequest r;
            r.Id = W(f[1]);
            r.Type = std::stoi(f[2]);
            r.Path = W(f[3]);
            r.Name = W(f[4]);
            std::error_code ec;
            r.Size = static_cast<std::int64_t>(std::filesystem::file_size(f[3], ec));
            r.Online = f[5] == "1";
            r.Receiver = W(f[6]);
            ctrl->Send(&r, IFileCtrl::FileCallback(this, &Peer::OnDone), nullptr);
        } else if (op == "receive" && f.size() == 5) {
            FileReceiveRequest r;
            r.Id = W(f[1]);
            r.Type = std::stoi(f[2]);
            r.Url = W(f[3]);
            r.Path = W(f[4]);
            ctrl->Receive(&r, IFileCtrl::FileCallback(this, &Peer::OnDone), nullptr);
        } else if (op == "resume" && f.size() == 2) {
            ctrl->Resume(W(f[1]), IFileCtrl::FileCallback(this, &Peer::OnDone), nullptr);
        } else if (op == "publish" && f.size() == 3) {
            struct Urls {
                std::string id;
                void On(AsyContext*, const ServedFileUrls* r) {
                    Say("published " + id + " " + (r->urls.empty() ? std::string("-") : U(r->urls[0])));
                }
            } urls{f[1]};
            ctrl->Server()->AddFile(ServedFile{W(f[1]), W(f[2])}, FileServer::UrlsCallback(&urls, &Urls::On), nullptr);
        } else if (op == "msg" && f.size() == 6 && withMessages) {
            messages.Send(f);
        } else if (withIm && (chat.Run(f) || voice.Run(f))) {
        } else if (withDirectory && directory.Run(f)) {
        } else if (withOlder && older.Run(f)) {
        } else if (withFriends && friends.Run(f)) {
        } else if (withAssist && assist.Run(f)) {
        } else if (withCalls && (calls.Run(f) || confs.Run(f))) {
        } else if (op == "peak-reset") {
            ResetPeak();
            Say("peak-reset");
        } else if (op == "peak") {
            Say("peak " + std::to_string(PeakKiB()));
        } else if (op == "quit") {
            quit = true;
        } else {
            Say("unknown " + line);
        }
    }

    void OnDone(AsyContext*, FileResult* r) {
        if (!r->file) {
            Say("done ? -1 0 0 0 -");
            return;
        }
        const FileInfo& f = *r->file;
        Say("done " + U(f.Id) + " " + std::to_string(f.Process.Step) + " " + std::to_string(f.Process.Finished) + " " +
            std::to_string(f.Process.Error) + " " + std::to_string(f.Process.LastStep) + " " +
            (f.Url.IsEmpty() ? std::string("-") : U(f.Url)));
    }
    void OnChanged(FileInfo* f) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        Say("step " + U(f->Id) + " " + std::to_string(f->Process.Step) + " " + std::to_string(now.count()));
        // The message layer's part: an online file is offered to its peer once it is published.
        if (!withMessages && f->Online && f->Process.Step == 14) {
            OnlineFileOffer offer;
            offer.id = f->Id;
            offer.peer = f->Receiver;
            offer.type = W(std::to_string(f->Type));
            offer.msgId = f->Id;
            offer.name = f->Name;
            offer.url = f->Url;
            offer.size = f->Size;
            proto->SendOnlineFileEx(offer, IFileProto::ReplyFn(), nullptr);
        }
    }
    // A peer's offer: received at once into the receive folder, under its name made safe.
    void OnOffered(const OnlineFileOffer* offer) {
        FileReceiveRequest r;
        r.Id = offer->id;
        r.Type = FileInfo::kChatFile;
        r.Url = offer->url;
        r.Path = GetUserFolders().fileRecvFolder + FileHelper::SafeFileName(offer->name);
        r.Name = offer->name;
        r.Size = offer->size;
        r.Online = true;
        Say("offered " + U(r.Id) + " " + U(r.Path));
        ctrl->Receive(&r, IFileCtrl::FileCallback(this, &Peer::OnDone), nullptr);
    }

    ICtrl_UserSession* session = nullptr;
    FileCtrl* ctrl = nullptr;
    IFileProto* proto = nullptr;
    bool quit = false;
    bool withMessages = false;
    bool withIm = false;
    bool withDirectory = false;
    bool withFriends = false;
    bool withOlder = false;
    bool withAssist = false;
    bool withCalls = false;
    Messages messages;
    Chat chat;
    Voice voice;
    Directory directory;
    Friends friends;
    Older older;
    Assist assist;
    Calls calls;
    Confs confs;
};

}  // namespace

int main(int argc, char** argv) {
    std::string account, password, ca, log, home, assistDir, assistTool, callDir, callTransport = "0", pinyin;
    std::string consultReply;
    int port = 0, callTransactionMs = 0, callHeldCheckMs = 0;
    bool withMessages = false, withIm = false, withOlder = false, withFriends = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--messages") {
            withMessages = true;
            continue;
        }
        if (name == "--im") {
            withIm = true;
            continue;
        }
        if (name == "--older") {
            withOlder = true;
            continue;
        }
        if (name == "--friends") {
            withFriends = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[++i];
        if (name == "--consult-reply") consultReply = value;
        else if (name == "--account") account = value;
        else if (name == "--password") password = value;
        else if (name == "--port") port = std::stoi(value);
        else if (name == "--ca") ca = value;
        else if (name == "--log") log = value;
        else if (name == "--home") home = value;
        else if (name == "--assist-dir") assistDir = value;
        else if (name == "--assist-tool") assistTool = value;
        else if (name == "--call") callDir = value;
        else if (name == "--call-transport") callTransport = value;
        else if (name == "--call-transaction-ms") callTransactionMs = std::stoi(value);
        else if (name == "--call-held-check-ms") callHeldCheckMs = std::stoi(value);
        else if (name == "--directory") pinyin = value;
    }
    if (account.empty() || !port || ca.empty()) {
        std::fprintf(stderr,
                     "usage: kx_file_peer --account A --password P --port N --ca FILE [--log DIR] [--messages|--im] "
                     "[--home DIR] [--older] [--assist-dir DIR --assist-tool PATH] [--call DIR [--call-transport N] [--call-transaction-ms MS] [--call-held-check-ms MS]]\n");
        return 2;
    }
    int status = 0;
    std::string sessionLog;  // the folder the sign-in moves the log into (inside the environment's folder)
    {
        AppEnvironment env;
        if (!home.empty()) env.Set("HOME", home);
        Logger::Instance()->StartThread();  // as the client does: records are written on the logger's thread
        if (!log.empty()) Logger::Instance()->SetLogFile(log + "/", account + ".log");
        std::string appConfig = "[FileTransfer]\nListenAddress=127.0.0.1\n";
        if (!assistDir.empty()) {
            auto tool = [&](const std::string& ini, const std::string& record) {
                return assistTool + " --ini " + assistDir + "/" + ini + " --record " + assistDir + "/" + record + "\n";
            };
            appConfig += "[RemoteAssist]\nSharerCommand=" + tool("qrnras.ini", "sharer.record") +
                         "ViewerCommand=" + tool("qrnrac.ini", "viewer.record") + "IniFolder=" + assistDir + "\n";
        }
        if (!callDir.empty()) appConfig += "[Qel]\nSipTransportType=" + callTransport + "\n";
        env.WriteAppConfig(appConfig);
        Poco::Net::initializeSSL();
        SetTlsTrust(TlsTrust{ca, true});
        parvim::SetLibraryForTesting(nullptr);
        RegisterSessionModules<GlooxApi, CJsonRpc>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IDbManager, DbManager>();
        if (withMessages || withIm) RegisterModuleOf<IProto_Im, CProto_Im>();
        if (withIm) {
            RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
            RegisterModuleOf<IConversationStorage, ConversationStorage>();
            RegisterModuleOf<IStorage_Im, CStorage_Im>();
            RegisterModuleOf<ICtrl_Im, CCtrl_Im>();
            if (withFriends) RegisterModuleOf<IProto_BFriend, CProto_BFriend>();
        }
        if (!assistDir.empty()) {
            RegisterModuleOf<ICtrl_RemoteAssist, CCtrl_RemoteAssist>();
            RegisterModuleOf<IProto_RemoteAssist, CProto_RemoteAssist>();
        }
        if (!callDir.empty()) {
            XQ::QelUaCfg& sip = XQ::QelSipUA::Instance().Config();
            sip.SetBindAddress("127.0.0.1");
            sip.SetDataFolder(callDir + "/" + account + "-sip");
            if (callTransactionMs) sip.SetTransactionTimeout(callTransactionMs);
            if (callHeldCheckMs) sip.SetHeldCallCheck(callHeldCheckMs);
            std::error_code ec;
            const std::string play = callDir + "/play.wav";
            sip.SetAudioFiles(std::filesystem::exists(play, ec) ? play : std::string(),
                              callDir + "/" + account + "-heard.wav");
            RegisterModuleOf<IStorage_Call, CStorage_Call>();
            RegisterModuleOf<IProto_Call, CProto_Call>();
            RegisterModuleOf<ICtrl_Call, Ctrl_Call>();
            RegisterModuleOf<IStorage_Conf, CStorage_Conf>();
            RegisterModuleOf<IProto_Conf, CProto_Conf>();
            RegisterModuleOf<ICtrl_Conf, CCtrl_Conf>();
        }
        if (!pinyin.empty()) {
            RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();
            if (!withOlder) {
                RegisterModuleOf<IFileTransfer, FileTransfer>();
                RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
            }
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<IOrgProto, OrgProto>();
            RegisterModuleOf<IOrgStorage, OrgStorage>();
            RegisterModuleOf<IGroupCtrl, GroupCtrl>();
            RegisterModuleOf<IGroupProto, GroupProto>();
            RegisterModuleOf<IGroupStorage, GroupStorage>();
            RegisterModuleOf<IHz2Py, CHz2Py>();
            RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();
            RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
            std::filesystem::create_directories(env.dir / "App/UnicodeEnc");
            std::filesystem::copy_file(pinyin, env.dir / "App/UnicodeEnc/unicode.dat");
            std::filesystem::create_directories(env.dir / "App/res");
            std::filesystem::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image");
        }
        if (withOlder) {
            RegisterModuleOf<IFileTransfer, FileTransfer>();
            RegisterModuleOf<IHttpServer, HttpServer>();
            RegisterModuleOf<ICtrl_FileTransfer, CCtrl_FileTransfer>();
            RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
            RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
            RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();
        }
        ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath);  // folders travel packed, as in the client
        env.LoadModules();
        sessionLog = U(GetAppPaths().programFolder) + "log/";
        Peer peer;
        peer.withMessages = withMessages && !withIm;
        peer.withIm = withIm;
        peer.withDirectory = withIm && !pinyin.empty();
        peer.withFriends = withIm && withFriends;
        peer.chat.consultReply = W(consultReply);
        peer.withOlder = withOlder;
        peer.withAssist = !assistDir.empty();
        peer.withCalls = !callDir.empty();
        if (!peer.SignIn(account, password, port)) {
            Say("failed sign-in");
            status = 1;
        } else {
            Say("ready " + U(GetUserFolders().fullJid) + " " + U(GetUserFolders().fileRecvFolder));
            // Lines are read on a thread of their own and run on the user-interface thread, until the
            // modules go (the thread may still wait for input then; it is left behind at the exit).
            ITrdDispatch* dispatcher = GetModule<ITrdDispatch>();
            static std::mutex handOver;
            static bool stopping = false;
            std::thread([dispatcher, &peer] {
                std::string line;
                bool more = true;
                while (more) {
                    more = static_cast<bool>(std::getline(std::cin, line));
                    std::lock_guard<std::mutex> lock(handOver);
                    if (stopping) return;
                    DispatchTask(dispatcher, LogicalThread::UI, std::make_unique<std::string>(more ? line : "quit"),
                                 [&peer](std::string& l) { peer.Run(l); });
                }
            }).detach();
            while (!peer.quit) win32::RunLoopUntil([&] { return peer.quit; }, 3600000);
            {
                std::lock_guard<std::mutex> lock(handOver);
                stopping = true;
            }
            GetModule<ICtrl_UserSession>()->Logout(0, 0);
            win32::RunLoopUntil([&] { return GetModule<ICtrl_UserSession>()->IsLogin() == 0; }, 10000);
        }
        peer.messages.Stop();
        peer.chat.Stop();
        peer.voice.Stop();
        peer.directory.Stop();
        peer.friends.Stop();
        UnreadImCache::DestroyInstance();
        peer.older.Stop();
        peer.assist.Stop();
        peer.calls.Stop();
        peer.confs.Stop();
        if (!callDir.empty()) XQ::QelSipUA::Instance().Stop();
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        ArchiveHelper::Free();
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
        // The session's log goes to the log folder too, before the environment's folder is removed.
        Logger::Destroy();
        std::error_code ec;
        if (!log.empty() && std::filesystem::is_directory(sessionLog, ec))
            for (const auto& entry : std::filesystem::directory_iterator(sessionLog, ec))
                std::filesystem::copy_file(entry.path(), log + "/" + account + "-session-" + entry.path().filename().string(),
                                           std::filesystem::copy_options::overwrite_existing, ec);
    }
    Logger::Destroy();
    std::fflush(stdout);
    // The reader thread may still wait for input: leave without running it down.
    std::_Exit(status);
}
