// The file protocol against the recording XMPP client: the texts of its fourteen requests and the
// reading of their replies, the answers to other clients' file requests, and the file service's pushes.
#include "Module/File/FileProto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/HandleReqContext.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;

// The digits run down to the last microsecond, so a conversion that kept only seconds or
// milliseconds would change the number and fail the comparisons made with it.
constexpr std::int64_t kCreated = 1700000000123456;  // the stamp of the offers' createTime
// (Functions: the namespaces are made by static initialisation of another file.)
std::string Fs() { return U(VizDefine::kNsFileSystem); }
std::string Online() { return U(VizDefine::kNsOnlineFile); }

// A service IQ as the client sends it to zadoz.kx.test.
std::string ServiceIq(const char16_t* type, const std::string& body) {
    // The envelope is built with VizHelper::FormatIq instead of being spelled out, so a change in
    // that helper moves these expectations with it. What the cases pin down word for word is the
    // body.
    return U(VizHelper::FormatIq(type, u"zadoz", u"kx.test", VizDefine::kNsFileSystem, W(body)));
}
// Both arguments are inserted as they are, so a body must already be escaped the way it should
// appear on the wire. The text has no id attribute, and the cases compare it whole with the
// recorded text.
std::string PeerIq(const std::string& peer, const std::string& body) {
    return "<iq type='set' to='" + peer + "'><xqExtension xmlns='" + Online() + "'>" + body + "</xqExtension></iq>";
}

// What a completion saw, as one readable line.
struct Seen {
    // Gets one entry per completion. Comparing the whole vector with a single expected line
    // therefore also shows that the completion ran exactly once.
    std::vector<std::string> lines;
    // The result arrives as an untyped pointer, so each of these methods may be bound only to
    // operations that complete with the type it casts to. The compiler cannot catch a wrong
    // pairing.
    void Token(AsyContext*, void* r) {
        auto* t = static_cast<FileTokenResult*>(r);
        lines.push_back(std::to_string(t->code) + " " + U(t->token));
    }
    // Each item adds its own leading space: code 0 with items a and b gives "0 a b", and a result
    // without items gives the bare code.
    void List(AsyContext*, void* r) {
        auto* l = static_cast<FileIdListResult*>(r);
        std::string line = std::to_string(l->code);
        for (const CString& item : l->items) line += " " + U(item);
        lines.push_back(line);
    }
    // The separators are written even around empty fields, so a failed upload reads "-1 upload  "
    // with two spaces at the end. Expected texts must keep them.
    void Upload(AsyContext*, void* r) {
        auto* u = static_cast<AppFileUploadResult*>(r);
        lines.push_back(std::to_string(u->code) + " " + (u->alreadyStored ? "stored" : "upload") + " " + U(u->fileId) +
                        " " + U(u->url));
    }
    // For operations whose result is used only for its code.
    void Plain(AsyContext*, void* r) { lines.push_back(std::to_string(static_cast<FilePlainResult*>(r)->code)); }
};

// Counts its deletions, to show that every context is deleted exactly once.
struct CountedContext : AsyContext {
    // The counter is borrowed and written from the destructor, so it must outlive the context. The
    // tests keep it in a local variable declared before any context is made.
    explicit CountedContext(int* deleted) : m_deleted(deleted) {}
    ~CountedContext() override { ++*m_deleted; }
    int* m_deleted;
};

// Runs the real FileProto on top of a recording client. Tests call proto or inject stanzas through
// viz, then compare the recorded texts, the completions in seen and the emitted events.
class FileProtoTest : public ::testing::Test {
protected:
    FileProtoTest() {
        // Both interfaces have to be registered before LoadAll, and the modules are fetched only
        // after it. Registering the recorder under IVizClient is what puts it in the place of a
        // real connection.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileProto, FileProto>();
        ModuleRegistry::Instance().LoadAll();
        // The downcast holds only because RecordingVizClient is the class registered for
        // IVizClient above. Registering another class there would make it undefined behaviour.
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IFileProto>();
    }

    // Makes an offer whose values are awkward on purpose: the name and the address need XML
    // escaping, and the size 5000000000 does not fit in 32 bits, so a truncated size would show in
    // the request text.
    OnlineFileOffer Offer(const char* id, const char* peer) {
        OnlineFileOffer o;
        o.id = W(id);
        o.peer = W(peer);
        o.type = u"4";
        o.msgId = u"m-1";
        o.name = u"Tom & Jerry's.txt";
        o.url = u"http://10.0.0.5:4000/file_id=f1&x=1";
        o.size = 5000000000;
        o.createTime = TimeHelper::ToTime(kCreated);
        return o;
    }
    // The last answer this client sent to another client.
    std::string LastXml() const {
        // With nothing sent yet this gives an empty string, so a missing answer shows up as a
        // failed comparison and not as a call of back() on an empty vector.
        auto rows = viz->SentOfKind(Kind::Xml);
        return rows.empty() ? std::string() : rows.back().text;
    }
    // An incoming request to this client with the fixed id q7. The expected answers below carry
    // the same id, which ties an answer to its request.
    std::string Request(const std::string& from, const std::string& body) {
        return "<iq type='set' id='q7' from='" + from + "' to='me@kx.test/kx'><xqExtension xmlns='" + Online() + "'>" +
               body + "</xqExtension></iq>";
    }
    // The doubled spaces and the three tabs belong to the compared text. The addresses are those
    // of Request the other way round: its sender becomes the recipient here.
    std::string ResultTo(const std::string& to) const {
        return "<iq to='" + to + "'  from='me@kx.test/kx'  type='result' id='q7'>\t\t\t<xqExtension xmlns='" + Online() +
               "'></xqExtension></iq>";
    }
    // A refusal carries a standard stanza error with its condition (servers drop errors without one).
    std::string ErrorTo(const std::string& to, const std::string& condition) const {
        // An error answer has no xqExtension element; the condition name is the only part that
        // tells one refusal from another in the tests.
        return "<iq to='" + to + "'  from='me@kx.test/kx'  type='error' id='q7'><error type='cancel'><" + condition +
               " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    }

    // As a member it is constructed before the constructor body runs, so the signed-in user exists
    // by the time the modules are registered and loaded.
    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IFileProto* proto = nullptr;
    // Completions are bound to the address of this object, so it belongs to the fixture and not to
    // a single case.
    Seen seen;
};

// Walks through the operations in one table. Each case makes its call, checks the recorded request
// and its sending parameters, then feeds in the reply and checks what the completion was given.
TEST_F(FileProtoTest, EveryOperationSendsItsTextAndReadsItsReply) {
    using Fn = IFileProto::ReplyFn;
    // Shared by the sendRemoteFile and sendOnlineFileEx cases. Their expected texts differ in the
    // url attribute, which only sendOnlineFileEx carries although the offer has an address in
    // both.
    const OnlineFileOffer offer = Offer("f1", "bob@kx.test/kx");
    OnlineFileUpdate update;
    update.id = u"f1_remote";
    update.peer = u"bob@kx.test/kx";
    // The two flags get different values so that exchanging the attributes hasResult and isSuccess
    // would be noticed.
    update.hasResult = true;
    update.isSuccess = false;
    AppFileUploadRequest upload;
    upload.kind = AppFileUploadRequest::kOffline;
    upload.digest = u"d1";
    upload.name = u"a.txt";
    upload.size = 10;
    upload.receiver = u"bob@kx.test";
    // Two addresses go out while the reply in the table names just the first, so the expected list
    // shows that the result is read from the reply and not copied from the request.
    PingRequest ping{u"bob@kx.test/kx", {u"http://10.0.0.5:4000/ping", u"http://192.168.1.5:4000/ping"}};

    const struct {
        const char* name;
        // The calls capture the locals above by reference and run only in the loop, so those
        // locals must stay alive and unchanged until it ends.
        std::function<void()> call;
        std::string text;  // empty: checked apart (the ping's id is new each time)
        // The expected sends value of the recorded request: 1 for the offers, their updates and
        // the cancel, 3 for the other operations, toOnline and toOffline among them.
        int sends;
        std::string reply;
        // The line that Seen writes for the reply, in the format of the method the case binds.
        std::string seen;
    } cases[] = {
        {"applyDownloadToken", [&] { proto->ApplyDownloadToken(Fn(&seen, &Seen::Token), nullptr); },
         ServiceIq(u"get", "<applyDownloadToken />"), 3, "<applyDownloadToken><token>t-1</token></applyDownloadToken>",
         "0 t-1"},
        {"appFileId", [&] { proto->AppFileId(AppFileUploadRequest::kChatImage, Fn(&seen, &Seen::List), nullptr); },
         ServiceIq(u"get", "<appFileId><file type='chatImg' /></appFileId>"), 3,
         "<appFileId><file id='a'/><file id='b'/></appFileId>", "0 a b"},
        {"appFileUpload", [&] { proto->AppFileUpload(upload, Fn(&seen, &Seen::Upload), nullptr); },
         ServiceIq(u"set", "<appFileUpload><file id='' digest='d1' name='a.txt' size='10' type='offline' "
                           "receiver='bob@kx.test' uploadOnly='true' /></appFileUpload>"),
         3, "<appFileUpload><file id='s1' uploadUrl='https://f/up?id=s1' downloadUrl='https://f/down?id=s1'/></appFileUpload>",
         "0 upload s1 https://f/up?id=s1"},
        {"pingHttpServer", [&] { proto->PingHttpServer(ping, Fn(&seen, &Seen::List), nullptr); }, "", 3,
         "<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping</serverAddr></pingHttpServer>",
         "0 http://10.0.0.5:4000/ping"},
        {"toOnline", [&] { proto->ToOnline({u"f1", u"bob@kx.test/kx"}, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<toOnline><file id='f1' /></toOnline>"), 3, "", "0"},
        {"toOffline", [&] { proto->ToOffline({u"f1", u"bob@kx.test/kx"}, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<toOffline><file id='f1' /></toOffline>"), 3, "", "0"},
        {"sendRemoteFile", [&] { proto->SendRemoteFile(offer, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<sendRemoteFile><file id='f1' type='4' msgId='m-1' name='Tom &amp; Jerry&apos;s.txt' "
                                  "size='5000000000' createTime='1700000000123456' /></sendRemoteFile>"),
         1, "", "0"},
        {"updateRemoteFile", [&] { proto->UpdateRemoteFile(update, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<updateRemoteFile><file id='f1_remote' hasResult='true' isSuccess='false' /></updateRemoteFile>"),
         1, "", "0"},
        {"sendOnlineFileEx", [&] { proto->SendOnlineFileEx(offer, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<sendOnlineFileEx><file id='f1' type='4' msgId='m-1' name='Tom &amp; Jerry&apos;s.txt' "
                                  "size='5000000000' createTime='1700000000123456' "
                                  "url='http://10.0.0.5:4000/file_id=f1&amp;x=1' /></sendOnlineFileEx>"),
         1, "", "0"},
        {"updateOnlineFile", [&] { proto->UpdateOnlineFile({u"f1", u"bob@kx.test/kx", false, true}, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<updateOnlineFile><file id='f1' isSuccess='true' /></updateOnlineFile>"), 1, "", "0"},
        {"cancelOnlineFile", [&] { proto->CancelOnlineFile({u"f1", u"bob@kx.test/kx"}, Fn(&seen, &Seen::Plain), nullptr); },
         PeerIq("bob@kx.test/kx", "<cancelOnlineFile><file id='f1' /></cancelOnlineFile>"), 1, "", "0"},
        {"receivedOfflineFile", [&] { proto->ReceivedOfflineFile(u"f9", Fn(&seen, &Seen::Plain), nullptr); },
         ServiceIq(u"get", "<receivedOfflineFile><file id='f9' /></receivedOfflineFile>"), 3, "<receivedOfflineFile/>", "0"},
        {"downloadedChatRoomShared", [&] { proto->DownloadedChatRoomShared(u"s9", Fn(&seen, &Seen::Plain), nullptr); },
         ServiceIq(u"get", "<downloadedChatRoomShared><chatRoomShared id='s9' /></downloadedChatRoomShared>"), 3, "", "0"},
        {"receivedOfflineFiles", [&] { proto->ReceivedOfflineFiles({u"a", u"b"}, Fn(&seen, &Seen::Plain), nullptr); },
         ServiceIq(u"get", "<receivedOfflineFile><file id='a'/><file id='b'/></receivedOfflineFile>"), 3, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases write to the same Seen, so lines of the case before would otherwise be counted
        // here.
        seen.lines.clear();
        c.call();
        const RecordingVizClient::Sent& iq = viz->LastIq();
        if (c.text.empty()) {
            // Position 0 means that the text starts this way. The prefix stops right after the
            // opening quote of the id, and the body is looked for separately, so the changing id
            // in between is not compared.
            EXPECT_EQ(iq.text.find("<iq type='set' to='bob@kx.test/kx' id='"), 0u) << iq.text;
            EXPECT_NE(iq.text.find("<pingHttpServer><serverAddr>http://10.0.0.5:4000/ping</serverAddr><serverAddr>"
                                   "http://192.168.1.5:4000/ping</serverAddr></pingHttpServer>"),
                      std::string::npos)
                << iq.text;
        } else {
            EXPECT_EQ(iq.text, c.text);
        }
        // The same 20 second limit is expected for every operation, whatever its sends value is.
        EXPECT_EQ(iq.timeoutMs, 20000);
        EXPECT_EQ(iq.sends, c.sends);
        EXPECT_TRUE(seen.lines.empty()) << "nothing completes before the reply";
        // Asserted, because without a reply the comparison of the completion would only report a
        // follow-on failure. Several cases answer with an empty body and still expect code 0.
        ASSERT_TRUE(viz->AnswerResult(iq.id, c.reply));
        EXPECT_EQ(seen.lines, std::vector<std::string>{c.seen});
    }
}

// Checks the body text directly through the static AppFileUploadBody, so nothing is sent here.
// Attribute order counts, since the whole text is compared.
TEST_F(FileProtoTest, UploadRequestCarriesTheKindsAttributesAndEscapedValues) {
    const struct {
        const char* name;
        int kind;
        // A value of -1 stands for no small picture. For an image it decides two attributes: -1
        // gives uploadOnly='false' and no smallSize, while 2048 gives uploadOnly='true' and
        // smallSize='2048'.
        std::int64_t smallSize;
        // The same field ends up under different names: kind 3 writes it as receiver, kind 4 as
        // chatRoomJid. The apostrophe in the room name shows that it is escaped there too.
        const char16_t* receiver;
        // When left empty, the chat image and avatar cases expect image/png. The temporary case
        // passes video/mp4 and expects it unchanged.
        const char16_t* mime;
        const char* attributes;
    } cases[] = {
        {"image without a small picture", 1, -1, u"", u"", "type='chatImg' mimeType='image/png' isHighQuality='false' uploadOnly='false'"},
        {"image with a small picture", 1, 2048, u"", u"",
         "type='chatImg' mimeType='image/png' isHighQuality='false' uploadOnly='true' smallSize='2048'"},
        {"avatar", 2, -1, u"", u"", "type='avatar' mimeType='image/png' isHighQuality='false'"},
        {"offline", 3, -1, u"bob@kx.test", u"", "type='offline' receiver='bob@kx.test' uploadOnly='true'"},
        {"chat room", 4, -1, u"room'1@xqconference.kx.test", u"",
         "type='chatroom' chatRoomJid='room&apos;1@xqconference.kx.test' uploadOnly='true'"},
        {"temporary", 7, -1, u"", u"video/mp4", "type='temp' mimeType='video/mp4'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFileUploadRequest r;
        r.kind = c.kind;
        // The id and the name together hold all five characters that XML escapes: the angle
        // brackets, the ampersand, the apostrophe and the double quote.
        r.fileId = u"id<1>";
        r.digest = u"abc";
        r.name = u"R&D's \"plan\".doc";
        // This is 2 to the power of 32, plus 1. Cut to 32 bits it would become 1, so the expected
        // text proves that the size stays 64 bits wide.
        r.size = 4294967297;
        r.smallSize = c.smallSize;
        r.receiver = c.receiver;
        r.mimeType = c.mime;
        EXPECT_EQ(U(FileProto::AppFileUploadBody(r)),
                  std::string("<appFileUpload><file id='id&lt;1&gt;' digest='abc' name='R&amp;D&apos;s &quot;plan&quot;.doc' "
                              "size='4294967297' ") + c.attributes + " /></appFileUpload>");
    }
}

// An upload is needed unless the reply says isNeedUpload='false'; a missing attribute counts as
// needed. The result has a single address, which is uploadUrl when uploading and downloadUrl when
// the file is already stored.
TEST_F(FileProtoTest, UploadReplyGivesTheUploadOrTheDownloadAddress) {
    const struct {
        const char* reply;
        const char* seen;
    } cases[] = {
        {"<appFileUpload><file id='s1' uploadUrl='u' downloadUrl='d'/></appFileUpload>", "0 upload s1 u"},
        {"<appFileUpload isNeedUpload='true'><file id='s1' uploadUrl='u' downloadUrl='d'/></appFileUpload>", "0 upload s1 u"},
        {"<appFileUpload isNeedUpload='false'><file id='s1' uploadUrl='u' downloadUrl='d'/></appFileUpload>", "0 stored s1 d"},
        {"<other/>", "-1 upload  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        seen.lines.clear();
        // A default request is enough, as only the reading of the reply is tested here.
        proto->AppFileUpload(AppFileUploadRequest(), IFileProto::ReplyFn(&seen, &Seen::Upload), nullptr);
        viz->AnswerResult(viz->LastIq().id, c.reply);
        // The last case is a successful IQ whose content is not the expected element. It must
        // complete with -1 and empty fields, not with code 0 and nothing in it.
        EXPECT_EQ(seen.lines, std::vector<std::string>{c.seen});
    }
}

// An error reply, a timeout and a lost connection must look the same to the caller: one completion
// with code -1 and an empty token.
TEST_F(FileProtoTest, FailuresReachTheCompletionWithEmptyFieldsAndTheContextGoesOnce) {
    int deleted = 0;
    // Each ending receives the id of the pending request. The disconnect ignores it, because it is
    // not aimed at one request.
    const std::vector<std::function<void(int)>> endings = {
        [&](int id) { viz->AnswerError(id, "<error type='cancel'><item-not-found/></error>"); },
        [&](int id) { viz->TimeOut(id); },
        [&](int) { viz->Disconnect(1); },
    };
    for (const auto& end : endings) {
        seen.lines.clear();
        // The context is handed over with the call and the test never deletes it, so the counter
        // shows what the code under test does with it.
        proto->ApplyDownloadToken(IFileProto::ReplyFn(&seen, &Seen::Token), new CountedContext(&deleted));
        end(viz->LastIq().id);
        // The space after -1 is the separator that Seen::Token writes before the empty token.
        EXPECT_EQ(seen.lines, std::vector<std::string>{"-1 "});
    }
    // One deletion for each of the three endings. A leak would give less than 3 and a double
    // deletion more.
    EXPECT_EQ(deleted, 3);
    // an empty completion: the context is still deleted
    proto->ReceivedOfflineFile(u"f", IFileProto::ReplyFn(), new CountedContext(&deleted));
    viz->AnswerResult(viz->LastIq().id, "");
    // The fourth context came with a completion that has no target, so its deletion cannot depend
    // on a callback having run.
    EXPECT_EQ(deleted, 4);
}

// The steps build on each other: the ids offered in the first part are the ones that later offers
// collide with, so their order matters.
TEST_F(FileProtoTest, PeerOffersAreEmittedAndAnswered) {
    std::vector<OnlineFileOffer> remote, online;
    struct Listener {
        std::vector<OnlineFileOffer>* remote;
        std::vector<OnlineFileOffer>* online;
        // The offer is copied, so the checks after the injection do not depend on how long the
        // emitted object lives.
        void Remote(const OnlineFileOffer* o) { remote->push_back(*o); }
        void Online(const OnlineFileOffer* o) { online->push_back(*o); }
    } listener{&remote, &online};
    proto->RemoteFileOffered.Connect(&listener, &Listener::Remote);
    proto->OnlineFileOffered.Connect(&listener, &Listener::Online);

    // The return value tells whether the request was taken: 1 when FileProto answered it, even
    // with an error, and 0 when it was left alone.
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                   Request("bob@kx.test/kx", "<sendRemoteFile><file id='f1' type='4' msgId='m1' name='a &amp; b' "
                                                             "size='5000000000' createTime='1700000000123456'/></sendRemoteFile>")),
              1);
    // Asserted, since the next lines index into the vector.
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].id, u"f1");
    // The request body names no peer; it is taken from the sender address of the stanza.
    EXPECT_EQ(remote[0].peer, u"bob@kx.test/kx");
    // The entity in the attribute must have been decoded: "a &amp; b" on the wire is "a & b" in
    // the offer.
    EXPECT_EQ(remote[0].name, u"a & b");
    EXPECT_EQ(remote[0].size, 5000000000);
    // The stamp goes through the time type and back without losing a microsecond.
    EXPECT_EQ(TimeHelper::ToTimestamp(remote[0].createTime), kCreated);
    EXPECT_EQ(LastXml(), ResultTo("bob@kx.test/kx"));

    viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                         Request("bob@kx.test/kx", "<sendOnlineFileEx><file id='f2' type='4' msgId='m2' name='n' size='1' "
                                                   "createTime='0' url='http://10.0.0.5:1/file_id=f2'/></sendOnlineFileEx>"));
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].url, u"http://10.0.0.5:1/file_id=f2");

    // missing element, unreadable size: an error answer, nothing emitted
    for (const char* body : {"<sendRemoteFile/>", "<sendRemoteFile><file id='f3' size='12x' createTime='0'/></sendRemoteFile>",
                             "<sendRemoteFile><file id='f3' size='99999999999999999999' createTime='0'/></sendRemoteFile>"}) {
        // The third size has twenty digits and is beyond the largest signed 64-bit value,
        // 9223372036854775807. It must be refused like 12x, not wrapped or clamped.
        SCOPED_TRACE(body);
        EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request("bob@kx.test/kx", body)), 1);
        EXPECT_EQ(LastXml(), ErrorTo("bob@kx.test/kx", "bad-request"));
    }
    EXPECT_EQ(remote.size(), 1u);
    // an operation of another stack is left to it (the bridge refuses what nobody takes)
    const std::size_t sent = viz->SentTable().size();
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request("bob@kx.test/kx", "<whatever/>")), 0);
    // Being left alone also means that no answer went out. An answer from here would compete with
    // the one of whoever takes the request.
    EXPECT_EQ(viz->SentTable().size(), sent);

    // Nobody takes over an offer: its id offered again by another peer is refused and changes nothing;
    // offered again by its own peer it is taken.
    for (const char* op : {"sendRemoteFile", "sendOnlineFileEx"}) {
        // The id f1 was first offered with sendRemoteFile, yet it is refused for sendOnlineFileEx
        // as well, so both kinds of offer share one set of ids.
        SCOPED_TRACE(op);
        const std::string again = "<" + std::string(op) +
                                  "><file id='f1' type='4' msgId='m9' name='evil.exe' size='1' "
                                  "createTime='0' url='http://10.6.6.6:1/file_id=f1'/></" +
                                  op + ">";
        EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request("mallory@kx.test/kx", again)), 1);
        EXPECT_EQ(LastXml(), ErrorTo("mallory@kx.test/kx", "conflict"));
    }
    EXPECT_EQ(remote.size(), 1u);
    EXPECT_EQ(online.size(), 1u);
    // This repeated offer has no type, msgId or name and is still accepted, so a readable size
    // matters while those attributes may be missing.
    viz->InjectIqRequest(
        VizDefine::kNsOnlineFile,
        Request("bob@kx.test/kx", "<sendRemoteFile><file id='f1' size='2' createTime='0'/></sendRemoteFile>"));
    EXPECT_EQ(LastXml(), ResultTo("bob@kx.test/kx"));
    EXPECT_EQ(remote.size(), 2u);
    // an id this client offered to carol is carol's
    proto->SendRemoteFile(Offer("mine", "carol@kx.test/kx"), IFileProto::ReplyFn(), nullptr);
    // The offer to carol has not been answered at this point. Sending it is already enough to
    // reserve its id against bob.
    viz->InjectIqRequest(
        VizDefine::kNsOnlineFile,
        Request("bob@kx.test/kx", "<sendRemoteFile><file id='mine' size='2' createTime='0'/></sendRemoteFile>"));
    EXPECT_EQ(LastXml(), ErrorTo("bob@kx.test/kx", "conflict"));
    EXPECT_EQ(remote.size(), 2u);
    // another namespace is left to others
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsRemoteAssist, Request("bob@kx.test/kx", "<sendRemoteFile/>")), 0);
}

// An update or cancel is matched by id and by the peer of the offer, whichever side made it. The
// table covers the right peer, the wrong peer and ids that were never offered.
TEST_F(FileProtoTest, UpdatesAndCancelsAreTakenOnlyFromThePeerOfTheirOffer) {
    std::vector<std::string> events;
    struct Listener {
        std::vector<std::string>* events;
        void Remote(const OnlineFileUpdate* u) {
            // The flags add words only when they are set, so a flag that got lost in reading would
            // shorten the line.
            events->push_back("remote " + U(u->id) + " " + U(u->peer) + (u->hasResult ? " result" : "") +
                              (u->isSuccess ? " ok" : ""));
        }
        void Online(const OnlineFileUpdate* u) { events->push_back("online " + U(u->id) + (u->isSuccess ? " ok" : "")); }
        void Cancel(const PeerFileRequest* r) { events->push_back("cancel " + U(r->id) + " " + U(r->peer)); }
    } listener{&events};
    proto->RemoteFileUpdated.Connect(&listener, &Listener::Remote);
    proto->OnlineFileUpdated.Connect(&listener, &Listener::Online);
    proto->OnlineFileCancelled.Connect(&listener, &Listener::Cancel);

    // one offer received from bob, one sent to carol
    viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                         Request("bob@kx.test/kx", "<sendRemoteFile><file id='r1' size='1' createTime='0'/></sendRemoteFile>"));
    // Nobody answers this request during the test, so carol's update and cancel are accepted on
    // the strength of the sent offer alone.
    proto->SendOnlineFileEx(Offer("o1", "carol@kx.test/kx"), IFileProto::ReplyFn(), nullptr);

    enum Outcome { kTaken, kRefused, kLeft };  // kLeft: a cancel of an offer this stack never saw is the older stack's
    const struct {
        const char* from;
        const char* body;
        Outcome outcome;
    } cases[] = {
        {"bob@kx.test/kx", "<updateRemoteFile><file id='r1' hasResult='true' isSuccess='true'/></updateRemoteFile>", kTaken},
        {"mallory@kx.test/kx", "<updateRemoteFile><file id='r1' hasResult='true' isSuccess='true'/></updateRemoteFile>", kRefused},
        {"bob@kx.test/KX_Mobile", "<cancelOnlineFile><file id='r1'/></cancelOnlineFile>", kRefused},
        {"carol@kx.test/kx", "<updateOnlineFile><file id='o1' isSuccess='true'/></updateOnlineFile>", kTaken},
        {"bob@kx.test/kx", "<updateOnlineFile><file id='o1' isSuccess='true'/></updateOnlineFile>", kRefused},
        {"carol@kx.test/kx", "<updateOnlineFile><file id='never-offered' isSuccess='true'/></updateOnlineFile>", kRefused},
        {"carol@kx.test/kx", "<cancelOnlineFile><file id='never-offered'/></cancelOnlineFile>", kLeft},
        {"Carol@KX.test/kx", "<cancelOnlineFile><file id='o1'/></cancelOnlineFile>", kTaken},
        {"carol@kx.test/kx", "<cancelOnlineFile/>", kLeft},
    };
    // Running count of expected events. It rises only with taken cases and ends at 3 here, so an
    // event raised by a refused or left request is noticed in the very case that caused it.
    std::size_t emitted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.body);
        const std::size_t sent = viz->SentTable().size();
        EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request(c.from, c.body)), c.outcome == kLeft ? 0 : 1);
        if (c.outcome == kLeft) {
            EXPECT_EQ(viz->SentTable().size(), sent);
        } else {
            // The answer goes to the address exactly as the sender wrote it, capitals included.
            EXPECT_EQ(LastXml(), c.outcome == kTaken ? ResultTo(c.from) : ErrorTo(c.from, "item-not-found"));
        }
        emitted += c.outcome == kTaken;
        EXPECT_EQ(events.size(), emitted);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"remote r1 bob@kx.test/kx result ok", "online o1 ok",
                                                "cancel o1 Carol@KX.test/kx"}));
}

// These requests need an answer from the application, so each goes to one assignable handler that
// replies through the request context. The test covers the missing handler, the handler's own
// answers and senders who are not the peer.
TEST_F(FileProtoTest, PingAndPeerRequestsGoToTheirHandlersOrAreRefused) {
    struct Handlers {
        std::vector<std::string> calls;
        // Answers with the first address only and relies on the list not being empty, which holds
        // for the requests injected here.
        void Ping(const std::vector<CString>& urls, HandleReqContext* request) {
            std::string line = "ping";
            for (const CString& u : urls) line += " " + U(u);
            calls.push_back(line);
            request->ReplyResult(u"<pingHttpServer><serverAddr>" + urls.front() + u"</serverAddr></pingHttpServer>");
        }
        void Online(const CString& id, HandleReqContext* request) {
            calls.push_back("toOnline " + U(id) + " from " + U(request->m_request.from));
            // An empty error text leaves the condition to the code that sends the answer; the test
            // expects it to become not-acceptable.
            request->ReplyError(CString());
        }
        void Offline(const CString& id, HandleReqContext* request) {
            calls.push_back("toOffline " + U(id) + " from " + U(request->m_request.from));
            // Uses the condition that FileProto itself gives to strangers, but with the type
            // modify, so the two refusals can still be told apart in the answer.
            request->ReplyError(VizHelper::StanzaError(u"item-not-found", u"modify"));
        }
    } handlers;

    // no handler yet: refused
    proto->SendOnlineFileEx(Offer("f1", "bob@kx.test/kx"), IFileProto::ReplyFn(), nullptr);
    // Kept in a variable because the same request is injected twice, once before the handler is
    // installed and once after. Only the handler makes the difference between the two answers.
    const std::string toOnline = Request("bob@kx.test/kx", "<toOnline><file id='f1'/></toOnline>");
    // Returns 1 although the request is refused: the offer f1 is known here, so this code answers
    // for it even without a handler.
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile, toOnline), 1);
    EXPECT_EQ(LastXml(), ErrorTo("bob@kx.test/kx", "service-unavailable"));

    proto->PingRequested = IFileProto::PingHandler(&handlers, &Handlers::Ping);
    proto->ToOnlineRequested = IFileProto::PeerRequestHandler(&handlers, &Handlers::Online);
    viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                         Request("bob@kx.test/kx", "<pingHttpServer><serverAddr>http://a/ping</serverAddr>"
                                                   "<serverAddr>http://b/ping</serverAddr></pingHttpServer>"));
    // The handler supplies only the inner element; the envelope and the xqExtension around it are
    // added when the reply is sent.
    EXPECT_EQ(LastXml(), "<iq to='bob@kx.test/kx'  from='me@kx.test/kx'  type='result' id='q7'>\t\t\t<xqExtension xmlns='" +
                             Online() + "'><pingHttpServer><serverAddr>http://a/ping</serverAddr></pingHttpServer></xqExtension></iq>");
    viz->InjectIqRequest(VizDefine::kNsOnlineFile, toOnline);
    EXPECT_EQ(handlers.calls, (std::vector<std::string>{"ping http://a/ping http://b/ping", "toOnline f1 from bob@kx.test/kx"}));
    EXPECT_EQ(LastXml(), ErrorTo("bob@kx.test/kx", "not-acceptable")) << "the handler's refusal without a condition";
    // toOffline has no handler: refused
    viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request("bob@kx.test/kx", "<toOffline><file id='f1'/></toOffline>"));
    // Still the two calls from before, so the toOffline request was not passed to the handler for
    // toOnline.
    EXPECT_EQ(handlers.calls.size(), 2u);
    EXPECT_EQ(LastXml(), ErrorTo("bob@kx.test/kx", "service-unavailable"));

    // Only the peer of the offer moves it online or offline; a handler's own condition is kept.
    proto->ToOfflineRequested = IFileProto::PeerRequestHandler(&handlers, &Handlers::Offline);
    // With both handlers installed, a refusal can now only come from the check of the sender. The
    // last case differs from the peer just in the capitals of the user name and must get through.
    const struct {
        const char* from;
        const char* body;
        const char* call;  // null: refused before any handler
    } cases[] = {
        {"mallory@kx.test/kx", "<toOnline><file id='f1'/></toOnline>", nullptr},
        {"mallory@kx.test/kx", "<toOffline><file id='f1'/></toOffline>", nullptr},
        {"bob@kx.test/KX_Mobile", "<toOffline><file id='f1'/></toOffline>", nullptr},
        {"BOB@kx.test/kx", "<toOffline><file id='f1'/></toOffline>", "toOffline f1 from BOB@kx.test/kx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.body);
        // Taken anew for each case, so a call that should not have happened is reported under the
        // case that made it.
        const std::size_t before = handlers.calls.size();
        viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request(c.from, c.body));
        if (!c.call) {
            EXPECT_EQ(handlers.calls.size(), before);
            EXPECT_EQ(LastXml(), ErrorTo(c.from, "item-not-found"));
            continue;
        }
        ASSERT_EQ(handlers.calls.size(), before + 1);
        EXPECT_EQ(handlers.calls.back(), c.call);
        // Only this fragment is compared, since ErrorTo writes the type cancel. Finding modify
        // proves that the answer is the handler's and not the refusal a stranger gets.
        EXPECT_NE(LastXml().find("<error type='modify'><item-not-found "), std::string::npos);
    }
    // an offer this stack never saw, and a ping while no hook is installed, are left to the older stack
    proto->PingRequested = IFileProto::PingHandler();
    // Unlike toOnline and toOffline for a known offer, a ping without a handler is not refused. It
    // returns 0 and sends nothing.
    const std::size_t sent = viz->SentTable().size();
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                   Request("bob@kx.test/kx", "<toOffline><file id='never-offered'/></toOffline>")),
              0);
    EXPECT_EQ(viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                   Request("bob@kx.test/kx", "<pingHttpServer><serverAddr>x</serverAddr></pingHttpServer>")),
              0);
    EXPECT_EQ(viz->SentTable().size(), sent);
    // In total one ping, one toOnline and one toOffline reached the handlers.
    EXPECT_EQ(handlers.calls.size(), 3u);
}

// Pushes are accepted by sender and namespace together, and dropped when they report this client's
// own action. The three kinds of push arrive at the same signal with their fields mapped to one
// event type.
TEST_F(FileProtoTest, PushesOfTheFileServiceAreEmittedUnlessTheyEchoThisClient) {
    std::vector<std::string> events;
    struct Listener {
        std::vector<std::string>* events;
        void On(const SharedFileEvent* e) {
            // Joins the fields with bars, in the order id, operator, peer, kind, msgId, name, url,
            // digest, size and date, so one string compares the whole event.
            events->push_back(U(e->id) + "|" + U(e->operatorJid) + "|" + U(e->peer) + "|" + U(e->kind) + "|" + U(e->msgId) +
                              "|" + U(e->name) + "|" + U(e->url) + "|" + U(e->digest) + "|" + std::to_string(e->size) + "|" +
                              U(VizHelper::ServerTimeToString(e->creationDate)));
        }
    } listener{&events};
    // Chat-room shares are emitted through this signal too, so a listener has to look at the peer
    // to tell a room from a user.
    proto->OfflineFilePushed.Connect(&listener, &Listener::On);

    const std::string chatRoomNs = U(VizDefine::kNsChatRoom);
    auto push = [&](const std::string& from, const std::string& ns, const std::string& event) {
        return "<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='" + ns + "'>" + event + "</xqEvent></message>";
    };
    // The size is exactly 2 to the power of 32 and would turn into 0 if cut to 32 bits. The date
    // carries milliseconds, which must survive reading and formatting.
    const std::string file = "id='f1' name='a.txt' size='4294967296' accessableURL='eimfs://file_id=f1' digest='d1' "
                             "creationDate='2030-01-02T03:04:05.678Z'";
    const struct {
        const char* name;
        std::string stanza;
        const char* emitted;  // null: ignored
    } cases[] = {
        {"sent from another device", push("zadoz.kx.test", Fs(), "<sendOfflineFile><operator>me@kx.test/KX_Mobile</operator><file " + file + " receiver='bob@kx.test'/></sendOfflineFile>"),
         "f1|me@kx.test/KX_Mobile|bob@kx.test|File|f1|a.txt|eimfs://file_id=f1|d1|4294967296|2030-01-02T03:04:05.678Z"},
        {"sent from this client's resource", push("zadoz.kx.test", Fs(), "<sendOfflineFile><operator>me@kx.test/kx</operator><file " + file + " receiver='bob@kx.test'/></sendOfflineFile>"), nullptr},
        {"sent to this account", push("zadoz.kx.test", Fs(), "<sendOfflineFile><operator>bob@kx.test/KX_Mobile</operator><file " + file + " receiver='me@kx.test'/></sendOfflineFile>"), nullptr},
        {"offline file from bob", push("zadoz.kx.test", Fs(), "<createOfflineFile><operator>bob@kx.test/kx</operator><file " + file + " sender='bob@kx.test'/></createOfflineFile>"),
         "f1|bob@kx.test/kx|bob@kx.test|File|f1|a.txt|eimfs://file_id=f1|d1|4294967296|2030-01-02T03:04:05.678Z"},
        {"offline file created by this client", push("zadoz.kx.test", Fs(), "<createOfflineFile><operator>me@kx.test/kx</operator><file " + file + " sender='me@kx.test'/></createOfflineFile>"), nullptr},
        {"chat-room share", push("xqconference.kx.test", chatRoomNs, "<createChatRoomShared><operator>bob@kx.test/kx</operator><chatRoomShared " + file + " uploader='bob@kx.test'><chatRoom jid='r1@xqconference.kx.test'/></chatRoomShared></createChatRoomShared>"),
         "f1|bob@kx.test|r1@xqconference.kx.test|File|f1|a.txt|eimfs://file_id=f1|d1|4294967296|2030-01-02T03:04:05.678Z"},
        {"chat-room share by this client", push("r1@xqconference.kx.test", chatRoomNs, "<createChatRoomShared><operator>me@kx.test/kx</operator><chatRoomShared " + file + " uploader='me@kx.test'><chatRoom jid='r1@xqconference.kx.test'/></chatRoomShared></createChatRoomShared>"), nullptr},
        {"a push that a user sent", push("mallory@kx.test", Fs(), "<createOfflineFile><operator>bob@kx.test/kx</operator><file " + file + " sender='bob@kx.test'/></createOfflineFile>"), nullptr},
        {"the file service of another domain", push("zadoz.evil.test", Fs(), "<createOfflineFile><operator>bob@kx.test/kx</operator><file " + file + " sender='bob@kx.test'/></createOfflineFile>"), nullptr},
        {"a chat-room share from the chat-room service in the file namespace", push("xqconference.kx.test", Fs(), "<createChatRoomShared><operator>bob@kx.test/kx</operator><chatRoomShared " + file + "/></createChatRoomShared>"), nullptr},
        {"a size that is no number", push("zadoz.kx.test", Fs(), "<createOfflineFile><operator>bob@kx.test/kx</operator><file id='f2' size='-5' sender='bob@kx.test'/></createOfflineFile>"), nullptr},
        {"another namespace", push("zadoz.kx.test", "urn:other", "<createOfflineFile><operator>bob@kx.test/kx</operator><file " + file + "/></createOfflineFile>"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Holds for the ignored pushes as well, so a true result says nothing about an event. The
        // assertion makes sure that an empty event list comes from FileProto's decision and not
        // from a stanza that could not be injected.
        ASSERT_TRUE(viz->InjectMessage(c.stanza));
        EXPECT_EQ(events, c.emitted ? std::vector<std::string>{c.emitted} : std::vector<std::string>{});
    }
}

}  // namespace
