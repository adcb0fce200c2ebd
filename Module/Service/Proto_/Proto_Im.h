#pragma once
// The message protocol module: the one place where message stanzas and the message service's pushes
// become records and where the service's requests are written. Keeps the parser chain, the completions
// of its requests, the chat messages waiting for their receipts and the read receipts waiting for
// theirs; one timer, once a second while any of them waits (after the application's start), resends
// and gives up: an idle client arms none. Ages are
// measured on the tick clock (GetTickCount64), so they follow neither wall-clock jumps nor changes of
// the server clock offset. User-interface thread only, but for the pages of archived messages: those
// are read on the XMPP library's network thread, and the reply hands the UI thread their records.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Module/Component/ImXqCustomSerializer.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "Module/IVizClient.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IModule.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Module/Service/VizRecords.h"

class IApp;
class ICtrl_UserSession;
class IVizClient;
class TiXmlElement;
struct TimerTick;

class CProto_Im : public IProto_Im, public ModuleImpl<CProto_Im> {
public:
    static constexpr int kSendTries = 3;           // sends of a chat message in all
    static constexpr int kResendAfterSeconds = 15;  // older (in whole seconds): sent again or given up
    static constexpr int kReceiptTimeoutSeconds = 20;
    static constexpr int kTimerMs = 1000;
    static constexpr int kRequestTimeoutMs = 20000;
    static constexpr int kArchiveTimeoutMs = 60000;  // the archive queries by time and the history
    static constexpr int kRequestSends = 3;

    CProto_Im();
    // Waiting completions are dropped without being called.
    ~CProto_Im() override;

    // IModule: finds the session controller (disconnections), the timer service and the application
    // (its start starts the timer) and the XMPP door (messages), and builds the parser chain.
    void Load() override;
    // Stops the timer and empties the parser chain.
    void Clear() override;

    // IProto_Im
    bool SendIm(const ImMsg& msg, ReplyFn done, AsyContext* context) override;
    bool IsSending(const CString& msgId) const override;
    void SendProcessed(const ReadReceiptRequest& request, ReplyFn done, AsyContext* context) override;
    void QueryOfflineInfo() override;
    void QuerySupportMessages(const CString& publicAccount, const CString& asker, ReplyFn done,
                              AsyContext* context) override;
    void GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) override;
    void DelArchive(const std::vector<ArchiveRef>& refs) override;
    void QueryRecentArchive(const RecentArchiveQuery& query, ReplyFn done, AsyContext* context) override;
    void QueryArchive(const ArchiveQuery& query, ReplyFn done, AsyContext* context) override;
    void MakeFileMsg(const FTRAN::ChatMsgFile& file, ImMsg& msg) override;
    void CancelArchive(const ArchiveRef& ref, ReplyFn done, AsyContext* context) override;
    void SendCustomMsg(const CString& to, const CString& data) override;
    void QueryArchivesById(const ArchivesByIdQuery& query, ReplyFn done, AsyContext* context) override;
    void GetUrlInfo(const CString& url, ReplyFn done, AsyContext* context) override;
    void QueryHistoryArchive(const HistoryQuery& query, ReplyFn done, AsyContext* context) override;
    void SetLocale(ImLocale locale) override;

    // The envelope and then the parser chain (the first parser that takes the message wins); false when
    // the stanza is no chat or headline message or no parser took it. Also reads the messages inside
    // archive and customer-service answers.
    bool ParseChatMessage(const TiXmlElement* message, const StanzaHead& head, ImMsg& msg);

    // "message" 1, "offlineFile" 2, "chatRoomSharedFile" 3, anything else 0.
    static int ArchiveKind(const CString& type);
    // Both forms of "processed": the attributes messageId and with first, then the children's texts.
    static void ParseProcessed(const TiXmlElement* processed, std::vector<CString>& ids, std::vector<CString>& withs);

private:
    class Parsers;
    class ReplyContext;
    // What reading a page of archived messages needs, copied on the UI thread when it is asked for.
    struct ArchiveReading {
        ImLocale locale;
        CurrentUserInfo user;
    };
    enum class ReplyKind { SupportMessages, SupportAssociate, RecentArchive, Archive, Recall, ArchivesById, UrlInfo, History };
    struct PendingSend {
        ImMsg Msg;                 // the message as handed over; Resend set from the second send
        std::uint64_t SentTick;    // of the last send
        int TriesLeft;
    };

    // Registers the completion under a new request number and sends the IQ to service.<domain>; with
    // `prepare`, its answer is read off the UI thread first.
    void Request(const CString& type, const CString& service, const CString& ns, const CString& body, int timeoutMs,
                 std::unique_ptr<ReplyContext> reply, ReplyFn done, AsyContext* context,
                 IVizClient::PrepareFn prepare = {});
    // Reads the archives of the answer at `path` (the operation's element) on the thread the reply
    // arrives on, into a std::vector<ImEvent> in IqResult::prepared.
    IVizClient::PrepareFn ArchivePageReader(const char* path) const;
    // One event per "archive" child of the answer's "archives", in document order. Reads with parsers of
    // its own and touches nothing of the module: it runs off the UI thread.
    static void ParseArchives(const TiXmlElement* answer, const ArchiveReading& reading, std::vector<ImEvent>& events);
    // The envelope for `user`, then the parser chain of `parsers`.
    static bool ParseChatMessageWith(Parsers& parsers, const CurrentUserInfo& user, const TiXmlElement* message,
                                     const StanzaHead& head, ImMsg& msg);
    static void MakeFileMsgFor(const FTRAN::ChatMsgFile& file, const CurrentUserInfo& user, ImMsg& msg);
    void OnReply(AsyContext* context, void* argument);
    // The custom dialect, else the rich one; false when neither writes the message.
    bool Serialize(const ImMsg& msg, CString& stanza);
    void FailSend(const ImMsg& msg, ReplyFn done, AsyContext* context);

    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);
    // Steps 1 to 4 of a received stanza: the service's pushes and receipts; true when the stanza was
    // taken (emitted or dropped).
    bool OnServicePush(StanzaHead& head, TiXmlElement* stanza);
    void OnReceipt(const TiXmlElement* received, const TiXmlElement* stanza);
    // The message service of the user's domain, or the user's own account (or, with `service`, that
    // service instead of the message service).
    bool IsTrusted(const StanzaHead& head, const CString& service) const;
    void OnAppStarted();
    void OnTimer(AsyContext* data, TimerTick* tick);
    // The scan runs while a message or a read receipt waits, from the application's start on.
    void ArmScan();
    void DisarmScanWhenIdle();
    void OnDisconnected(int reason);

    IVizClient* m_viz = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IApp* m_app = nullptr;
    OwnedTimer m_scanTimer;  // resends and receipt checks while some are pending
    bool m_started = false;  // the application has started
    ImXqRichSerializer m_rich;
    ImXqCustomSerializer m_custom;
    ImLocale m_locale;                   // handed to the rich parser
    std::unique_ptr<Parsers> m_parsers;  // null before Load and after Clear
    CallbackMap m_replies;               // requests by number, chat messages and read receipts by id
    std::map<CString, PendingSend> m_pendingSends;
    std::map<CString, std::uint64_t> m_pendingReceipts;  // read-receipt id -> tick of its send
};
