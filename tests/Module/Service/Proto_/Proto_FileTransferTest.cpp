// The older file stack's protocol module against the recording XMPP client: the text of every request
// and the reading of every reply, the kept file ids, and the other clients' requests of that stack
// beside the newer file protocol.
#include "Module/Service/Proto_/Proto_FileTransfer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/ChatSession/ChatRoute.h"
#include "Module/File/FileProto.h"
#include "Module/HandleReqContext.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;
using Fn = IProto_FileTransfer::ReplyFn;

// (Functions: the namespaces are made by static initialisation of another file.)
std::string Fs() { return U(VizDefine::kNsFileSystem); }
std::string Room() { return U(VizDefine::kNsChatRoom); }
std::string Privacy() { return U(VizDefine::kNsPrivacy); }
std::string Online() { return U(VizDefine::kNsOnlineFile); }

// Requests to the server differ in component and namespace: file requests go to zadoz, requests
// about shared files of a room to xqconference. A request sent to the wrong one of the two fails
// the text comparison even when its body is right.
std::string FileIq(const std::string& body) { return SignedInUser::Iq("zadoz", Fs(), body); }
std::string RoomIq(const std::string& body) { return SignedInUser::Iq("xqconference", Room(), body); }
// A request to another client is a set addressed to that client, unlike the gets to the server.
// The expected text has no id attribute: the recording client keeps the number beside the text,
// and the tests answer by that number.
std::string PeerIq(const std::string& to, const std::string& body) {
    return "<iq type='set' to='" + to + "'><xqExtension xmlns='" + Online() + "'>" + body + "</xqExtension></iq>";
}
// The layout of the documents the module writes with one child.
std::string Doc(const std::string& op, const std::string& child) {
    // The indent of four spaces, the line breaks and the one after the closing tag are all part of
    // the comparison. Attributes inside these documents stand in double quotes, while the bodies
    // written as plain strings use single quotes.
    return "<" + op + ">\n    " + child + "\n</" + op + ">\n";
}

// Expected times run through VizHelper, so the cases check which moment is sent. The form itself
// is pinned by literals in other cases, such as 1970-01-01T00:00:00.001Z.
std::string Time(const Poco::LocalDateTime& t) { return U(VizHelper::ServerTimeToString(t)); }

// Each reply record as one line.
std::string Line(const ProtoCodeResult& r) { return std::to_string(r.Code); }
std::string Line(const TextResult& r) { return std::to_string(r.Code) + " " + U(r.Text); }
std::string Line(const FileTokenResult& r) { return std::to_string(r.code) + " " + U(r.token); }
// An empty field still leaves its separator, so a failed record reads "-1 0" followed by two
// spaces. The trailing spaces in expected lines are therefore significant.
std::string Line(const UploadAddressResult& r) {
    return std::to_string(r.Code) + " " + std::to_string(r.IsExist) + " " + U(r.FileId) + " " + U(r.Url);
}
std::string Line(const StrTriple& r) {
    return std::to_string(r.Code) + " " + U(r.NewId) + " " + U(r.SrcId) + " " + U(r.Receiver);
}
std::string Line(const CountResult& r) { return std::to_string(r.Code) + " " + std::to_string(r.Count); }
std::string Line(const DownloadedSharedResult& r) {
    return std::to_string(r.Code) + " " + U(r.Id) + " " + std::to_string(r.DownloadCount);
}
std::string Line(const PingResult& r) {
    std::string line = std::to_string(r.Code);
    for (const CString& a : r.Addresses) line += " " + U(a);
    return line;
}
// The two flags are written only when set, so "0 cf-1 cancel" also states that the file is not
// online.
std::string Line(const RemoteFileStateResult& r) {
    return std::to_string(r.Code) + " " + U(r.FileId) + (r.IsOnline ? " online" : "") + (r.IsCancel ? " cancel" : "");
}
std::string Line(const OfflineFileListResult& r) {
    std::string line = std::to_string(r.Code);
    for (const OfflineFileEntry& f : r.Files) {
        line += " [" + U(f.Id) + " " + U(f.Name) + " " + U(f.Sender) + " " + U(f.Receiver) + " " + U(f.AccessableUrl) +
                " " + U(f.Digest) + " " + std::to_string(f.Size) + " " + Time(f.CreationDate).substr(0, 19) + " " +
                U(f.Operator) + " " + std::to_string(f.Status) + "]";
    }
    return line;
}
// The word done appears only for processed entries, and the room comes last, because an entry may
// take it from a parent or a sibling element of the reply.
std::string Line(const RoomSharedListResult& r) {
    std::string line = std::to_string(r.Code);
    for (const RoomSharedEntry& e : r.Entries) {
        line += " [" + U(e.Id) + " " + U(e.Name) + " " + U(e.Uploader) + " " + U(e.AccessableUrl) + " " + U(e.Digest) +
                " " + std::to_string(e.Size) + " " + std::to_string(e.DownloadCount) + (e.IsProcessed ? " done" : "") +
                " " + U(e.ChatRoomJid) + "]";
    }
    return line;
}
// The limits come in a fixed order and the three texts stand in brackets, so an empty one is still
// visible as [].
std::string Line(const SystemPropertiesResult& r) {
    const FileTransferLimits& l = r.Limits;
    return std::to_string(r.Code) + " " + std::to_string(l.TempMaxUploadSize) + " " + std::to_string(l.ImageMaxUploadSize) +
           " " + std::to_string(l.OfflineMaxUploadSize) + " " + std::to_string(l.ChatRoomSharedMaxUploadSize) + " " +
           std::to_string(l.MaxTransmittingConnections) + " " + std::to_string(l.FastSendFileSize) + " " +
           std::to_string(l.SendAbortFileNumber) + " [" + U(l.LogBakboxUploadUrl) + "] [" + U(l.LogErrorUploadUrl) +
           "] [" + U(l.UserIdentify) + "]";
}

// Collects replies of any record type as lines, and counts context deletions.
struct Seen {
    std::vector<std::string> lines;
    int deleted = 0;
    struct Ctx : AsyContext {
        explicit Ctx(int* deleted) : deleted(deleted) {}
        // The count is raised through a pointer into Seen, so the Seen object has to outlive the
        // contexts it hands out.
        ~Ctx() override { ++*deleted; }
        int* deleted;
    };
    AsyContext* New() { return new Ctx(&deleted); }
    template <class R>
    void On(AsyContext*, void* r) {
        // The reply arrives as an untyped pointer and is cast to R, so the type named in F must be
        // the record the request really delivers. The compiler cannot check this; the static type
        // then selects the Line overload.
        lines.push_back(Line(*static_cast<R*>(r)));
    }
    template <class R>
    Fn F() {
        return Fn(this, &Seen::On<R>);
    }
};

// Fixture that loads the older protocol module together with the newer FileProto, since both
// listen for requests in the online-file namespace. The session is scripted so that a test can
// sign the user out, and the recording client stands at both ends: it keeps what is sent and feeds
// in what others send.
class Proto_FileTransferTest : public ::testing::Test {
protected:
    Proto_FileTransferTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_FileTransfer>();
    }

    // Another client's request and the answers to it.
    static std::string Request(const std::string& from, const std::string& body) {
        // The id is fixed at q7 and the recipient is the signed-in client, so the answers below
        // can be written out as whole constant texts.
        return "<iq type='set' id='q7' from='" + from + "' to='me@kx.test/kx'><xqExtension xmlns='" + Online() + "'>" +
               body + "</xqExtension></iq>";
    }
    static std::string ResultTo(const std::string& to) {
        // The doubled spaces and the tabs are part of the answer's exact text. The extension
        // element is present but empty: a plain acknowledgement carries no payload.
        return "<iq to='" + to + "'  from='me@kx.test/kx'  type='result' id='q7'>\t\t\t<xqExtension xmlns='" + Online() +
               "'></xqExtension></iq>";
    }
    static std::string ErrorTo(const std::string& to, const std::string& condition) {
        // Addresses are swapped compared with the request and the id is repeated, which is how the
        // other client matches the error to what it asked. The tests vary only the condition.
        return "<iq to='" + to + "'  from='me@kx.test/kx'  type='error' id='q7'><error type='cancel'><" + condition +
               " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    }
    std::string LastXml() const {
        // Only raw XML rows are looked at, so requests this client sends itself are not taken for
        // answers. With nothing sent the result is an empty string.
        auto rows = viz->SentOfKind(Kind::Xml);
        return rows.empty() ? std::string() : rows.back().text;
    }
    int Inject(const std::string& from, const std::string& body) {
        // Passes on the client's return value, which the tests read as 1 for a request that was
        // handled and 0 for one that nobody took.
        return viz->InjectIqRequest(VizDefine::kNsOnlineFile, Request(from, body));
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IProto_FileTransfer* proto = nullptr;
    Seen seen;
};

// A chat file of a one-to-one chat with bob (or of a room).
std::unique_ptr<FTRAN::ChatMsgFile> ChatFile(int type, bool room = false) {
    std::unique_ptr<FTRAN::ChatMsgFile> file;
    // The type picks the class, and whatever is not voice, folder or news becomes a normal file.
    // The caller owns the result.
    if (type == FTRAN::BaseFile::kVoiceFile) file = std::make_unique<FTRAN::VoiceFile>();
    else if (type == FTRAN::BaseFile::kFolderFile) file = std::make_unique<FTRAN::FolderFile>();
    else if (type == FTRAN::BaseFile::kNewsFile) file = std::make_unique<FTRAN::NewsFile>();
    else file = std::make_unique<FTRAN::NormalFile>();
    file->FileId = u"cf-1";
    file->Name = u"a&b.txt";
    // Larger than 32 bits can hold, so a size narrowed anywhere on its way into the request shows
    // up in the text.
    file->Size = 5000000000;
    file->Addr = u"http://10.0.0.5:4000/tempfile/cf-1";
    // Given in microseconds and expected back in full as createTime="1700000000123456", so nothing
    // below the second may be lost.
    file->CreateTime = TimeHelper::ToTime(1700000000123456);
    if (room) {
        // A group route marks the file as belonging to a room, which the offers to a single peer
        // must turn down.
        file->Route = std::make_unique<GroupRoute>(FullJid(u"bob@kx.test", u"kx"), u"room1@xqconference.kx.test");
    } else {
        // The peer is given without a resource. The requests made from this file are nevertheless
        // expected to go to the peer's kx resource.
        file->Route = std::make_unique<UserRoute>(ChatRoute::kSent, u"kx", FullJid(u"bob@kx.test", u""));
    }
    return file;
}

TEST_F(Proto_FileTransferTest, EveryRequestSendsItsTextAndReadsItsReply) {
    OnlineFile online;
    online.FileId = u"of-1";
    online.Name = u"Tom & Jerry.txt";
    // Again beyond 32 bits, here for the requests that are written from an OnlineFile.
    online.Size = 5000000000;
    online.Date = TimeHelper::ToTime(1700000000);
    // The ampersand in the query has to leave as &amp; inside the addr attribute.
    online.Url = u"http://10.0.0.5:4000/tempfile/of-1?a=1&b=2";
    OnlineFolderFile folder;
    // Copies the part the two types share and then replaces the id. The address is kept, so the
    // folder's expected request has the id ff-1 but an addr that still ends in of-1.
    static_cast<ServerFile&>(folder) = online;
    folder.FileId = u"ff-1";
    folder.Text = u"notes & more";  // carried to the peer
    AppFileUploadArgs upload;
    upload.FileId = u"id-1";
    upload.Kind = FileKind::kOffline;
    upload.Name = u"r&d.pdf";
    upload.Size = 42;
    upload.Digest = u"d1";
    upload.Receiver = u"bob@kx.test";
    const auto voice = ChatFile(FTRAN::BaseFile::kVoiceFile);
    const Poco::LocalDateTime start = TimeHelper::ToTime(1700000000);
    // A list request sends its start one millisecond later than it was given; Timespan counts
    // microseconds, so 1000 is that millisecond. The end of a list is sent as given. The count
    // request works the other way round: its start of 1700000000 stays 22:13:20.000, and its end
    // of 1700003600 becomes 23:13:19.999 instead of 23:13:20.
    const std::string startPlusMs = Time(start + Poco::Timespan(1000));
    // The uploadURL attribute is a decoy: the address has to be read from the child element of
    // that name, so x must not appear in the record.
    const std::string fileUp = "<file id='f9' uploadURL='x'/>";

    // One row for each request or variant of it. For uploads only isNeedUpload='false' means that
    // the content is already there: IsExist becomes 1 and Url is the download address. With
    // 'true', and even with 'no', IsExist stays 0 and Url is the upload address, so the temp row
    // reads "0 0 f3 u" although its file element also offers an accessableURL.
    const struct {
        // Shown in the trace of a failure. It is a label only and need not equal the element's
        // name, as in the rows with a remark after a comma.
        const char* name;
        // Deferred so that the loop can clear the record before each call. The functions capture
        // by reference, so the local files and times above have to stay alive until the loop has
        // finished.
        std::function<void()> call;
        // The whole request as sent. A peer is addressed at its kx resource whether the row passes
        // no resource, kx or KX_Mobile. A news file is offered with the type normal, and
        // ToOfflineEx sends the same element as ToOffline.
        std::string text;
        // Every row expects 20000 except the folder offer, which is given 80000.
        int timeoutMs;
        // Some replies leave attributes out to fix their defaults. A shared file without
        // isProcessed counts as processed, and one with 'false' does not. For queryRemoteFile both
        // flags count as true when absent: isOnline='false' alone reads as cancelled,
        // isCancel='false' alone as online, and with no file element neither is set. A chatRoom
        // without jid and a chatRoomShared without id are passed over in favour of the next one.
        std::string reply;  // the payload of a result; empty: no answer element
        // The reply as Line writes it. The last number of an offline entry is its status bit:
        // active is 1, received 4, ignore 16, and a word nobody knows gives 2. The filter uses the
        // same bits, so 15 asks for active, received, refused and dead but leaves out ignored
        // files.
        std::string seen;
    } cases[] = {
        {"applyDownloadToken", [&] { proto->ApplyDownloadToken(seen.F<FileTokenResult>(), seen.New()); },
         FileIq("<applyDownloadToken />"), 20000, "<applyDownloadToken><token>t-1</token></applyDownloadToken>", "0 t-1"},
        {"applyUploadImg", [&] { proto->ApplyUploadImage(u"a'b.png", 4, u"image/png", 7, u"dg", seen.F<UploadAddressResult>(), seen.New()); },
         FileIq("<applyUploadImg type='headImg'><file name='a&apos;b.png' mimeType='image/png' size='7' digest='dg'/>"
                "<isHighQuality>false</isHighQuality></applyUploadImg>"),
         20000,
         "<applyUploadImg isNeedUpload='false'><file name='n'/><file id='f1' accessableURL='https://s/f1'/></applyUploadImg>",
         "0 1 f1 https://s/f1"},
        {"applyUploadTempFile chatImg", [&] { proto->ApplyUploadImage(u"a.png", 2, u"image/png", 7, u"dg", seen.F<UploadAddressResult>(), seen.New()); },
         FileIq("<applyUploadTempFile type='chatImg'><file name='a.png' mimeType='image/png' size='7' digest='dg'/>"
                "</applyUploadTempFile>"),
         20000, "<applyUploadTempFile isNeedUpload='true'><file id='f2'/><uploadURL>https://s/up</uploadURL></applyUploadTempFile>",
         "0 0 f2 https://s/up"},
        {"applyUploadTempFile temp", [&] { proto->ApplyUploadImage(u"a.bin", 3, u"x/y", 7, u"dg", seen.F<UploadAddressResult>(), seen.New()); },
         FileIq("<applyUploadTempFile type='temp'><file name='a.bin' mimeType='x/y' size='7' digest='dg'/></applyUploadTempFile>"),
         20000, "<applyUploadTempFile isNeedUpload='no'><file id='f3' accessableURL='z'/><uploadURL>u</uploadURL></applyUploadTempFile>",
         "0 0 f3 u"},
        {"appFileUpload", [&] { proto->AppFileUpload(upload, seen.F<UploadAddressResult>(), seen.New()); },
         FileIq(Doc("appFileUpload", "<file fileId=\"id-1\" type=\"offline\" name=\"r&amp;d.pdf\" size=\"42\" digest=\"d1\" "
                                     "receiver=\"bob@kx.test\" />")),
         20000, "<appFileUpload isNeedUpload='false'><file id='f4' uploadUrl='u' downloadUrl='d'/></appFileUpload>", "0 1 f4 d"},
        {"getSystemProperties", [&] { proto->GetSystemProperties(seen.F<SystemPropertiesResult>(), seen.New()); },
         SignedInUser::Iq("ruzirezad", Privacy(), "<getSystemProperties />"), 20000, "<getSystemProperties/>",
         "0 52428800 52428800 1610612736 1610612736 10 20971520 500 [] [] []"},
        {"applySendOfflineFile", [&] { proto->ApplySendOfflineFile(u"<x>.txt", u"bob@kx.test", 9, u"dg", seen.F<UploadAddressResult>(), seen.New()); },
         FileIq("<applySendOfflineFile><file name='&lt;x&gt;.txt' size='9' digest='dg'/><receiver jid='bob@kx.test' />"
                "</applySendOfflineFile>"),
         20000, "<applySendOfflineFile>" + fileUp + "<uploadURL>https://s/up?id=f9</uploadURL></applySendOfflineFile>",
         "0 0 f9 https://s/up?id=f9"},
        {"receivedOfflineFile", [&] { proto->ReceivedOfflineFile(u"o'1", seen.F<ProtoCodeResult>(), seen.New()); },
         FileIq("<receivedOfflineFile><file id='o&apos;1'/></receivedOfflineFile>"), 20000, "<receivedOfflineFile/>", "0"},
        {"refuseOfflineFile", [&] { proto->RefuseOfflineFile(u"o1", seen.F<ProtoCodeResult>(), seen.New()); },
         FileIq("<refuseOfflineFile><file id='o1'/></refuseOfflineFile>"), 20000, "<refuseOfflineFile/>", "0"},
        {"delOfflineFile", [&] { proto->DelOfflineFile(u"o1", seen.F<ProtoCodeResult>(), seen.New()); },
         FileIq("<delOfflineFile><file id='o1'/></delOfflineFile>"), 20000, "", "-1"},
        {"ignoreOfflineFile", [&] { proto->IgnoreOfflineFiles({u"o1", u"o2"}, seen.F<ProtoCodeResult>(), seen.New()); },
         FileIq("<ignoreOfflineFile><file id='o1'/><file id='o2'/></ignoreOfflineFile>"), 20000, "<ignoreOfflineFile/>", "0"},
        {"transpondOfflineFile", [&] { proto->TranspondOfflineFile(u"o1", u"carol@kx.test", seen.F<StrTriple>(), seen.New()); },
         FileIq("<transpondOfflineFile><offlineFile srcId='o1' receiver='carol@kx.test'/></transpondOfflineFile>"), 20000,
         "<transpondOfflineFile><offlineFile newId='o2' srcId='o1' receiver='carol@kx.test'/></transpondOfflineFile>",
         "0 o2 o1 carol@kx.test"},
        {"getUnProcessedOfflineFiles", [&] { proto->GetUnProcessedOfflineFiles(seen.F<OfflineFileListResult>(), seen.New()); },
         FileIq("<getUnProcessedOfflineFiles />"), 20000,
         "<getUnProcessedOfflineFiles><operator>bob@kx.test/kx</operator><file id='o1' name='a.txt' sender='bob@kx.test/kx' "
         "receiver='me@kx.test' accessableURL='https://s/o1' digest='dg' size='5000000000' creationDate='2020-01-02T03:04:05.000Z' "
         "status='ignore'/><file id='o2' status='whatever'/></getUnProcessedOfflineFiles>",
         "0 [o1 a.txt bob@kx.test/kx me@kx.test https://s/o1 dg 5000000000 2020-01-02T03:04:05 bob@kx.test/kx 16]"
         " [o2      0 1970-01-01T00:00:00 bob@kx.test/kx 2]"},
        {"getOfflineFile", [&] { proto->GetOfflineFile({u"o1"}, seen.F<OfflineFileListResult>(), seen.New()); },
         FileIq("<getOfflineFile><file id='o1'/></getOfflineFile>"), 20000,
         "<getOfflineFile><file id='o1' status='received'/></getOfflineFile>",
         "0 [o1      0 1970-01-01T00:00:00  4]"},
        {"getOfflineFilesCount", [&] { proto->GetOfflineFilesCount(u"bob@kx.test", 1700000000, 1700003600, seen.F<CountResult>(), seen.New()); },
         FileIq("<getOfflineFilesCount><startTime>2023-11-14T22:13:20.000Z</startTime>"
                "<endTime>2023-11-14T23:13:19.999Z</endTime><with>bob@kx.test</with></getOfflineFilesCount>"),
         20000, "<getOfflineFilesCount><count>12</count></getOfflineFilesCount>", "0 12"},
        {"getOfflineFiles", [&] { proto->GetOfflineFiles(u"bob@kx.test", start, start, true, 20, 10, 15, seen.F<OfflineFileListResult>(), seen.New()); },
         FileIq("<getOfflineFiles><statuses><status>active</status><status>received</status><status>refused</status>"
                "<status>dead</status></statuses><startTime>" + startPlusMs + "</startTime><with>bob@kx.test</with>"
                "<isASC>true</isASC><startIndex>20</startIndex><maxNumber>10</maxNumber></getOfflineFiles>"),
         20000, "<getOfflineFiles/>", "0"},
        {"searchFile", [&] { proto->SearchFile(u"a<b", {u"o1"}, seen.F<OfflineFileListResult>(), seen.New()); },
         FileIq("<searchFile><key>a&lt;b</key><exclude><files><file id='o1'/></files></exclude></searchFile>"), 20000,
         "<searchFile><file id='s1' status='active'/></searchFile>", "0 [s1      0 1970-01-01T00:00:00  1]"},
        {"applySendChatRoomShared", [&] { proto->ApplySendChatRoomShared(u"p.xlsx", 4096, u"room1@xqconference.kx.test", u"dg", seen.F<UploadAddressResult>(), seen.New()); },
         RoomIq("<applySendChatRoomShared><file name='p.xlsx' size='4096' digest='dg'/>"
                "<chatRoom jid='room1@xqconference.kx.test' /></applySendChatRoomShared>"),
         20000,
         "<applySendChatRoomShared isNeedUpload='false'><file id='nope'/><chatRoomShared/><chatRoomShared id='s1' "
         "accessableURL='https://s/s1'/></applySendChatRoomShared>",
         "0 1 s1 https://s/s1"},
        {"downloadedChatRoomShared", [&] { proto->DownloadedChatRoomShared(u"s1", seen.F<DownloadedSharedResult>(), seen.New()); },
         RoomIq("<downloadedChatRoomShared><chatRoomShared id='s1' /></downloadedChatRoomShared>"), 20000,
         "<downloadedChatRoomShared><chatRoomShared id='s1' downloadCount='3'/></downloadedChatRoomShared>", "0 s1 3"},
        {"getChatRoomSharedCount", [&] { proto->GetChatRoomSharedCount(u"room1@xqconference.kx.test", seen.F<CountResult>(), seen.New()); },
         RoomIq("<getChatRoomSharedCount><chatRoom jid='room1@xqconference.kx.test' /></getChatRoomSharedCount>"), 20000,
         "<getChatRoomSharedCount/>", "0 0"},
        {"getChatRoomShared", [&] { proto->GetChatRoomShared(u"room1@xqconference.kx.test", 0, 20, seen.F<RoomSharedListResult>(), seen.New()); },
         RoomIq("<getChatRoomShared><chatRoom jid='room1@xqconference.kx.test' /><startIndex>0</startIndex>"
                "<maxNumber>20</maxNumber></getChatRoomShared>"),
         20000,
         "<getChatRoomShared><chatRoom/><chatRoom jid='r1@xqconference.kx.test'/><chatRoomShared id='s1' name='p' "
         "uploader='carol@kx.test/kx' accessableURL='u' digest='d' size='4' downloadCount='2' isProcessed='false'/>"
         "</getChatRoomShared>",
         "0 [s1 p carol@kx.test/kx u d 4 2 r1@xqconference.kx.test]"},
        {"getOwnChatRoomShared", [&] { proto->GetOwnChatRoomShared(start, start, false, 0, 5, seen.F<RoomSharedListResult>(), seen.New()); },
         RoomIq("<getOwnChatRoomShared><startTime>" + startPlusMs + "</startTime><endTime>" + Time(start) +
                "</endTime><isASC>false</isASC><startIndex>0</startIndex><maxNumber>5</maxNumber></getOwnChatRoomShared>"),
         20000,
         "<getOwnChatRoomShared><chatRoom jid='r1'><chatRoomShared id='a'/></chatRoom><chatRoom jid='r2'>"
         "<chatRoomShared id='b'/><chatRoomShared id='c'/></chatRoom></getOwnChatRoomShared>",
         "0 [a     0 0 done r1] [b     0 0 done r2] [c     0 0 done r2]"},
        {"sendOnlineFile", [&] { proto->SendOnlineFile(online, u"bob@kx.test", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", "<sendOnlineFile><file id='of-1' name='Tom &amp; Jerry.txt' size='5000000000' createTime='" +
                                      Time(online.Date) +
                                      "' /><transfer type='http' addr='http://10.0.0.5:4000/tempfile/of-1?a=1&amp;b=2' />"
                                      "</sendOnlineFile>"),
         20000, "", "0"},
        {"sendOnlineFolderFile", [&] { proto->SendOnlineFolderFile(folder, u"bob@kx.test/kx", seen.F<TextResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", "<sendOnlineFolderFile><file id='ff-1' name='Tom &amp; Jerry.txt' size='5000000000' createTime='" +
                                      Time(online.Date) +
                                      "' text='notes &amp; more' /><transfer type='http' addr='http://10.0.0.5:4000/tempfile/of-1?a=1&amp;b=2' />"
                                      "</sendOnlineFolderFile>"),
         80000, "", "0 ff-1"},
        {"cancelOnlineFile", [&] { proto->CancelOnlineFile(u"bob@kx.test/kx", u"of-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", "<cancelOnlineFile><fileId>of-1</fileId></cancelOnlineFile>"), 20000, "", "0"},
        {"cancelOnlineFolderFile", [&] { proto->CancelOnlineFolderFile(u"bob@kx.test", u"ff-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", "<cancelOnlineFolderFile><fileId>ff-1</fileId></cancelOnlineFolderFile>"), 20000, "", "0"},
        {"getOnlineFolderFile", [&] { proto->GetOnlineFolderFile(u"bob@kx.test", u"ff-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", "<getOnlineFolderFile><fileId>ff-1</fileId></getOnlineFolderFile>"), 20000, "", "0"},
        {"remoteFileSend", [&] { proto->RemoteFileSend(*voice, u"https://s/cf-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("remoteFileSend", "<file id=\"cf-1\" type=\"voice\" name=\"a&amp;b.txt\" size=\"5000000000\" "
                                                        "createTime=\"1700000000123456\" addr=\"https://s/cf-1\" />")),
         20000, "", "0"},
        {"onlineFileSend", [&] { proto->OnlineFileSend(*ChatFile(FTRAN::BaseFile::kNewsFile), seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("onlineFileSend", "<file id=\"cf-1\" type=\"normal\" name=\"a&amp;b.txt\" size=\"5000000000\" "
                                                        "createTime=\"1700000000123456\" addr=\"http://10.0.0.5:4000/tempfile/cf-1\" />")),
         20000, "", "0"},
        {"remoteUploadProgress", [&] { proto->RemoteUploadProgress(u"cf-1", u"bob@kx.test/KX_Mobile", 512, 4096, seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("remoteUploadProgress", "<file id=\"cf-1\" rate=\"512\" curSize=\"4096\" />")), 20000, "", "0"},
        {"updateRemoteState", [&] { proto->UpdateRemoteState(RemoteStateArgs{u"cf-1", u"bob@kx.test", true, false}, seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("updateRemoteState", "<file id=\"cf-1\" isEnd=\"true\" isSuccess=\"false\" />")), 20000, "", "0"},
        {"cancel", [&] { proto->CancelRemoteFile(u"bob@kx.test", u"cf-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("cancel", "<file id=\"cf-1\" />")), 20000, "", "0"},
        {"toOnline", [&] { proto->ToOnline(u"bob@kx.test/kx", u"cf-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("toOnline", "<file id=\"cf-1\" />")), 20000, "", "0"},
        {"toOffline", [&] { proto->ToOffline(u"bob@kx.test", u"cf-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("toOffline", "<file id=\"cf-1\" />")), 20000, "", "0"},
        {"toOfflineEx", [&] { proto->ToOfflineEx(u"bob@kx.test", u"cf-1", seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("toOffline", "<file id=\"cf-1\" />")), 20000, "", "0"},
        {"queryRemoteFile", [&] { proto->QueryRemoteFile(u"bob@kx.test", u"cf-1", seen.F<RemoteFileStateResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("queryRemoteFile", "<file id=\"cf-1\" />")), 20000,
         "<queryRemoteFile><file id='cf-1' isOnline='false'/></queryRemoteFile>", "0 cf-1 cancel"},
        {"queryRemoteFile, not cancelled", [&] { proto->QueryRemoteFile(u"bob@kx.test", u"cf-2", seen.F<RemoteFileStateResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("queryRemoteFile", "<file id=\"cf-2\" />")), 20000,
         "<queryRemoteFile><file id='cf-2' isCancel='false'/></queryRemoteFile>", "0 cf-2 online"},
        {"queryRemoteFile, no file", [&] { proto->QueryRemoteFile(u"bob@kx.test", u"cf-3", seen.F<RemoteFileStateResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("queryRemoteFile", "<file id=\"cf-3\" />")), 20000, "<queryRemoteFile/>", "0 "},
        {"updateOnlineState", [&] { proto->UpdateOnlineState(OnlineStateArgs{u"cf-1", u"bob@kx.test/kx", true}, seen.F<ProtoCodeResult>(), seen.New()); },
         PeerIq("bob@kx.test/kx", Doc("updateOnlineState", "<file id=\"cf-1\" isSuccess=\"true\" />")), 20000, "", "0"},
    };
    // Each row starts from an empty record and must send exactly one request and produce exactly
    // one reply. The fatal checks stop the whole test, because the lines after them read the entry
    // that would be missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.lines.clear();
        viz->ClearSent();
        // Deletions add up over all rows, so each row is measured by the difference. It has to be
        // 1: a context neither leaks nor is deleted twice.
        const int deletedBefore = seen.deleted;
        c.call();
        ASSERT_EQ(viz->SentTable().size(), 1u);
        const auto& iq = viz->LastIq();
        EXPECT_EQ(iq.text, c.text);
        EXPECT_EQ(iq.timeoutMs, c.timeoutMs);
        EXPECT_EQ(iq.sends, 3);
        // An empty reply means two things, told apart by the request's text. A get to the server
        // is answered by a bare result, which must be read as a failure: delOfflineFile expects
        // -1. A set to a peer gets a result with an empty payload, and that is all the success it
        // needs, so those rows expect 0.
        if (c.reply.empty() && c.text.find("type='set'") == std::string::npos) {
            viz->Answer(iq.id, "<iq type='result' id='" + std::to_string(iq.id) + "'/>");  // no xqExtension
        } else {
            viz->AnswerResult(iq.id, c.reply);
        }
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0], c.seen);
        EXPECT_EQ(seen.deleted, deletedBefore + 1);
    }
}

TEST_F(Proto_FileTransferTest, FailedRequestsAnswerMinusOneWithEmptyRecords) {
    const std::function<void(Fn, AsyContext*)> requests[] = {
        [&](Fn f, AsyContext* c) { proto->SearchFile(u"k", {}, f, c); },
        [&](Fn f, AsyContext* c) { proto->GetOfflineFiles(u"", Poco::LocalDateTime(), Poco::LocalDateTime(), true, 0, 1, 0, f, c); },
        [&](Fn f, AsyContext* c) { proto->ApplySendOfflineFile(u"n", u"r", 1, u"d", f, c); },
        [&](Fn f, AsyContext* c) { proto->QueryRemoteFile(u"bob@kx.test", u"x", f, c); },
    };
    // an error reply carrying the element, a time-out, a lost connection
    const std::function<void(int)> failures[] = {
        [&](int id) {
            // The error carries elements that would read as a good listing with one file. The type
            // of the reply must win over its content, or s1 would turn up in the lists below.
            viz->Answer(id, "<iq type='error' id='" + std::to_string(id) + "'><xqExtension xmlns='" + Fs() +
                                "'><searchFile><file id='s1'/></searchFile><getOfflineFiles><file id='s1'/></getOfflineFiles>"
                                "</xqExtension><error type='cancel'><item-not-found/></error></iq>");
        },
        [&](int id) { viz->TimeOut(id); },
        [&](int) { viz->Disconnect(1); },
    };
    Completions<OfflineFileListResult> lists;
    Completions<UploadAddressResult> uploads;
    Completions<RemoteFileStateResult> states;
    // Each of the three failures hits four requests, two of them listings. The failure follows
    // directly on the sending, so LastIq is the request that is meant to fail.
    for (const auto& fail : failures) {
        proto->SearchFile(u"k", {}, lists.Fn(), lists.New());
        fail(viz->LastIq().id);
        proto->GetOfflineFiles(u"", Poco::LocalDateTime(), Poco::LocalDateTime(), true, 0, 1, 0, lists.Fn(), lists.New());
        fail(viz->LastIq().id);
        proto->ApplySendOfflineFile(u"n", u"r", 1, u"d", uploads.Fn(), uploads.New());
        fail(viz->LastIq().id);
        proto->QueryRemoteFile(u"bob@kx.test", u"x", states.Fn(), states.New());
        fail(viz->LastIq().id);
    }
    // Three failures times two listings make 6. The 12 contexts checked at the end are three
    // failures times all four requests.
    ASSERT_EQ(lists.replies.size(), 6u);
    for (const auto& r : lists.replies) EXPECT_EQ(Line(r), "-1");
    // The flag is 0 and both texts are empty, hence the two spaces at the end: a failure leaves
    // nothing behind from the reply.
    for (const auto& r : uploads.replies) EXPECT_EQ(Line(r), "-1 0  ");
    for (const auto& r : states.replies) EXPECT_EQ(Line(r), "-1 ");
    EXPECT_EQ(lists.deleted + uploads.deleted + states.deleted, 12);
}

TEST_F(Proto_FileTransferTest, FileIdsComeFromTheBatchLastInFirstOutAndAreDroppedAtLogout) {
    Completions<TextResult> ids;
    // Nothing is kept yet, so the first call has to ask the server. The answer brings two ids: the
    // last one, B, is given out at once and A is kept for the next caller.
    proto->AppFileId(FileKind::kChatImage, ids.Fn(), ids.New());
    ASSERT_EQ(viz->SentTable().size(), 1u);
    EXPECT_EQ(viz->LastIq().text, FileIq(Doc("appFileId", "<file type=\"chatImg\" />")));
    viz->AnswerResult(viz->LastIq().id, "<appFileId><file id='A'/><file id='B'/></appFileId>");
    proto->AppFileId(FileKind::kChatImage, ids.Fn(), ids.New());  // from the batch, at once
    EXPECT_EQ(viz->SentTable().size(), 1u);
    // The batch is used up after B and A, so the third call sends the second request.
    proto->AppFileId(FileKind::kChatImage, ids.Fn(), ids.New());
    ASSERT_EQ(viz->SentTable().size(), 2u);
    viz->AnswerResult(viz->LastIq().id, "<appFileId/>");  // an empty batch fails
    ASSERT_EQ(ids.replies.size(), 3u);
    // Replies are in the order of the calls: the last id of the batch first, then the one kept,
    // then the failure.
    EXPECT_EQ(Line(ids.replies[0]), "0 B");
    EXPECT_EQ(Line(ids.replies[1]), "0 A");
    EXPECT_EQ(Line(ids.replies[2]), "-1 ");

    // kinds keep their own batches; a kind without a name of its own is "temp" and shares its batch
    proto->AppFileId(FileKind::kOffline, ids.Fn(), ids.New());
    EXPECT_EQ(viz->LastIq().text, FileIq(Doc("appFileId", "<file type=\"offline\" />")));
    viz->AnswerResult(viz->LastIq().id, "<appFileId><file id='O1'/><file id='O2'/></appFileId>");
    // 7 has no name of its own, so it asks for temp. It receives T2, and the call for kTemp that
    // follows takes T1 from the same batch without sending anything.
    proto->AppFileId(7, ids.Fn(), ids.New());
    EXPECT_EQ(viz->LastIq().text, FileIq(Doc("appFileId", "<file type=\"temp\" />")));
    viz->AnswerResult(viz->LastIq().id, "<appFileId><file id='T1'/><file id='T2'/></appFileId>");
    proto->AppFileId(FileKind::kTemp, ids.Fn(), ids.New());
    EXPECT_EQ(Line(ids.replies[3]), "0 O2");
    EXPECT_EQ(Line(ids.replies[4]), "0 T2");
    EXPECT_EQ(Line(ids.replies[5]), "0 T1");

    // the ids the service handed to this account are not the next account's
    const std::size_t sent = viz->SentTable().size();
    static_cast<ScriptedUserSession*>(GetModule<ICtrl_UserSession>())->SignOut();
    proto->AppFileId(FileKind::kOffline, ids.Fn(), ids.New());
    EXPECT_EQ(viz->SentTable().size(), sent + 1) << "O1 was dropped: a new request";
    // Seven calls were made and six have been answered. The last request is still open, so its
    // context is not among those deleted.
    EXPECT_EQ(ids.deleted, 6);
}

TEST_F(Proto_FileTransferTest, SystemPropertiesOverrideTheDefaultsInOrder) {
    Completions<SystemPropertiesResult> got;
    proto->GetSystemProperties(got.Fn(), got.New());
    // The first key appears twice, with 1 and then 2, and the offline limit of 8589934592 is 2 to
    // the power of 33, which needs a 64-bit field. The key that starts with a capital C must have
    // no effect at all.
    viz->AnswerResult(viz->LastIq().id,
                      "<getSystemProperties>"
                      "<property key='plugin.viz.virtualFS.temp.maxUploadFileSize' value='1'/>"
                      "<property key='plugin.viz.virtualFS.temp.maxUploadFileSize' value='2'/>"
                      "<property key='plugin.viz.virtualFS.image.maxUploadFileSize' value='3'/>"
                      "<property key='plugin.viz.virtualFS.offline.maxUploadFileSize' value='8589934592'/>"
                      "<property key='plugin.viz.virtualFS.chatRoomShared.maxUploadFileSize' value='5'/>"
                      "<property key='plugin.viz.virtualFS.maxTransmittingConnections' value='6x'/>"
                      "<property key='client.viz.virtualFS.pc.fastSendFileSize' value='7'/>"
                      "<property key='client.viz.virtualFS.pc.sendAbortFileNumber' value='8'/>"
                      "<property key='client.log.bakbox.upload.url' value='https://b'/>"
                      "<property key='client.log.error.upload.url' value='https://e'/>"
                      "<property key='Client.oauth.userIdentify' value='case counts'/>"
                      "<property key='client.oauth.userIdentify' value='who'/>"
                      "</getSystemProperties>");
    ASSERT_EQ(got.replies.size(), 1u);
    // Read against the reply: 2 is the second of the repeated values, and the 10 in the sixth
    // place is the default that 6x could not replace.
    EXPECT_EQ(Line(got.Last()), "0 2 3 8589934592 5 10 7 8 [https://b] [https://e] [who]")
        << "a later key wins, an unreadable number keeps its default, keys compare exactly";
}

TEST_F(Proto_FileTransferTest, TimeElementsAreLeftOutAtTheirOpenEnds) {
    const Poco::LocalDateTime epoch = TimeHelper::ToTime(0);
    Poco::LocalDateTime openEnd = epoch;
    // The exact value the module takes for no upper limit. In this request the epoch as start and
    // this value as end both drop their elements, so the body begins with isASC.
    openEnd += Poco::Timespan(IProto_FileTransfer::kOpenEndMicros);
    proto->GetOwnChatRoomShared(epoch, openEnd, true, 0, 20, Fn(), nullptr);
    EXPECT_EQ(viz->LastIq().text,
              RoomIq("<getOwnChatRoomShared><isASC>true</isASC><startIndex>0</startIndex><maxNumber>20</maxNumber>"
                     "</getOwnChatRoomShared>"));
    // no status filter, no peer
    proto->GetOfflineFiles(u"", epoch, epoch, false, 0, 20, 0, Fn(), nullptr);
    EXPECT_EQ(viz->LastIq().text, FileIq("<getOfflineFiles><startTime>1970-01-01T00:00:00.001Z</startTime>"
                                         "<isASC>false</isASC><startIndex>0</startIndex><maxNumber>20</maxNumber>"
                                         "</getOfflineFiles>"));
    // The names follow the module's own order, active before dead, whichever way the bits are
    // combined here.
    proto->GetOfflineFiles(u"", epoch, epoch, false, 0, 20, kOfflineDead | kOfflineActive, Fn(), nullptr);
    EXPECT_NE(viz->LastIq().text.find("<statuses><status>active</status><status>dead</status></statuses>"), std::string::npos);
    // a search without exclusions writes an empty list
    proto->SearchFile(u"plan", {}, Fn(), nullptr);
    EXPECT_EQ(viz->LastIq().text, FileIq("<searchFile><key>plan</key><exclude><files></files></exclude></searchFile>"));
}

TEST_F(Proto_FileTransferTest, ValuesFromUsersAndPeersAreEscapedAndLoseWhatXmlCannotCarry) {
    // XML 1.0 has no way to write the character U+0001, not even as a reference, so it has to be
    // dropped, while the ampersand after it is kept as &amp;. The markup in the key and in the
    // excluded id must arrive as text within its element or attribute.
    proto->SearchFile(u"</key><x a='1'>\u0001&", {u"'><evil/>"}, Fn(), nullptr);
    EXPECT_EQ(viz->LastIq().text,
              FileIq("<searchFile><key>&lt;/key&gt;&lt;x a=&apos;1&apos;&gt;&amp;</key><exclude><files>"
                     "<file id='&apos;&gt;&lt;evil/&gt;'/></files></exclude></searchFile>"));
    // The address is cut at its first slash, so the piece after it is replaced by the kx resource,
    // and the apostrophe before the slash stays in escaped form. The id loses U+0002 and keeps its
    // quote as &quot;, because this document uses double quotes.
    proto->ToOnline(u"bob@kx.test'/><x", u"\"id\u0002", Fn(), nullptr);
    EXPECT_EQ(viz->LastIq().text, PeerIq("bob@kx.test&apos;/kx", Doc("toOnline", "<file id=\"&quot;id\" />")));
    // Checks the complete text, so the envelope with the address is covered along with the body.
    EXPECT_TRUE(XmlHelper::HasOnlyXmlChars(viz->LastIq().text));
}

TEST_F(Proto_FileTransferTest, PeerAddressesAndPingIds) {
    // the desktop client of the peer, whatever resource the text names
    proto->CancelOnlineFile(u"bob@kx.test/kx", u"f", Fn(), nullptr);
    EXPECT_NE(viz->LastIq().text.find("to='bob@kx.test/kx'"), std::string::npos);
    proto->ToOnline(u"bob@kx.test/kx", u"f", Fn(), nullptr);
    EXPECT_NE(viz->LastIq().text.find("to='bob@kx.test/kx'"), std::string::npos);
    // Even a resource that names the peer's mobile client is replaced, since these requests
    // concern the desktop client.
    proto->ToOnline(u"bob@kx.test/KX_Mobile", u"f", Fn(), nullptr);
    EXPECT_NE(viz->LastIq().text.find("to='bob@kx.test/kx'"), std::string::npos);

    Completions<PingResult> pings;
    std::vector<std::string> texts;
    // The same ping is sent twice with equal arguments, so whatever differs between the two texts
    // was made by the module.
    for (int i = 0; i < 2; ++i) {
        proto->PingHttpServer(u"bob@kx.test/kx", {u"http://10.0.0.5:1/ping", u"http://192.168.0.5:1/ping"}, pings.Fn(),
                              pings.New());
        const auto& iq = viz->LastIq();
        // Much shorter than the 20000 of the ordinary requests.
        EXPECT_EQ(iq.timeoutMs, 1200);
        texts.push_back(iq.text);
    }
    const std::string body = "<pingHttpServer><serverAddr>http://10.0.0.5:1/ping</serverAddr>"
                             "<serverAddr>http://192.168.0.5:1/ping</serverAddr></pingHttpServer>";
    for (const std::string& text : texts) {
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix. Unlike other requests to a peer, a ping has its id in the recorded text.
        EXPECT_EQ(text.rfind("<iq type='set' to='bob@kx.test/kx' id='", 0), 0u) << text;
        EXPECT_NE(text.find(body), std::string::npos);
    }
    // The prefix is 39 characters long, so the first 80 reach into the id, the one part that is
    // not the same in both texts.
    EXPECT_NE(texts[0].substr(0, 80), texts[1].substr(0, 80)) << "a new id every time";
    // Answers the second ping only; the first stays open. The record holds just the address the
    // peer named, not both that were asked about.
    viz->AnswerResult(viz->LastIq().id, "<pingHttpServer><serverAddr>http://192.168.0.5:1/ping</serverAddr></pingHttpServer>");
    EXPECT_EQ(Line(pings.Last()), "0 http://192.168.0.5:1/ping");
}

TEST_F(Proto_FileTransferTest, ChatFileOffersGoOnlyToAUserOfAOneToOneChat) {
    const auto room = ChatFile(FTRAN::BaseFile::kNormalFile, true);
    // A file that belongs to no chat, so no peer can be worked out for the offer.
    FTRAN::NormalFile bare;  // no route
    // A refused offer ends without a word: nothing is sent and the reply function is not called,
    // but the module still deletes the context. A caller must not wait for an answer here, and
    // must not delete the context itself.
    proto->RemoteFileSend(*room, u"x", seen.F<ProtoCodeResult>(), seen.New());
    proto->OnlineFileSend(bare, seen.F<ProtoCodeResult>(), seen.New());
    EXPECT_TRUE(viz->SentTable().empty());
    EXPECT_TRUE(seen.lines.empty()) << "no completion";
    EXPECT_EQ(seen.deleted, 2);
    for (const auto& [type, name] : {std::pair<int, const char*>{FTRAN::BaseFile::kFolderFile, "folder"},
                                     {FTRAN::BaseFile::kNormalFile, "normal"}}) {
        // The temporary file lives until the end of the statement, which is enough because the
        // request's text is complete when the call returns.
        proto->RemoteFileSend(*ChatFile(type), u"x", Fn(), nullptr);
        EXPECT_NE(viz->LastIq().text.find(std::string("type=\"") + name + "\""), std::string::npos);
    }
}

// ---- other clients' requests

TEST_F(Proto_FileTransferTest, PeersOffersAndNoticesReachTheirSignalsOnlyFromTheirPeer) {
    std::vector<std::string> events;
    // Turns each signal into one line that starts with its own word, so a request that raised the
    // wrong signal is told apart from one with wrong values.
    struct Listener {
        std::vector<std::string>* events;
        void Online(const OnlineFile* f) {
            events->push_back("online " + U(f->FileId) + " " + U(f->Name) + " " + std::to_string(f->Size) + " " +
                              U(f->Url) + " " + U(f->Session.From.ToString()) + " " + U(f->Session.To.ToString()));
        }
        void Folder(const OnlineFolderFile* f) {
            // The text is added only when there is one, so the first two offers of d1 give the
            // same line and the third shows its text decoded.
            events->push_back("folder " + U(f->FileId) + (f->Text.IsEmpty() ? "" : " " + U(f->Text)));
        }
        void Chat(const PeerChatFileOffer* o) {
            events->push_back("chat " + U(o->FileId) + " " + U(o->Type) + " " + std::to_string(o->Size) + " " +
                              std::to_string(o->CreateTimeMicros) + " " + U(o->Addr) + " " + U(o->Peer));
        }
        void OnlineChat(const PeerChatFileOffer* o) { events->push_back("onlineChat " + U(o->FileId)); }
        // Shared by the six signals with a plain notice. Peer is the sender's full address, which
        // is what a listener needs to answer.
        void Notice(const char* what, const PeerFileNotice* n) {
            events->push_back(std::string(what) + " " + U(n->FileId) + " " + U(n->Peer));
        }
        void Withdrawn(const PeerFileNotice* n) { Notice("withdrawn", n); }
        void FolderRequested(const PeerFileNotice* n) { Notice("folderRequested", n); }
        void FolderWithdrawn(const PeerFileNotice* n) { Notice("folderWithdrawn", n); }
        void Cancelled(const PeerFileNotice* n) { Notice("cancel", n); }
        void ToOnline(const PeerFileNotice* n) { Notice("toOnline", n); }
        void ToOffline(const PeerFileNotice* n) { Notice("toOffline", n); }
        void Progress(const RemoteProgressNotice* p) {
            events->push_back("progress " + U(p->FileId) + " " + std::to_string(p->Rate) + " " + std::to_string(p->CurrentSize));
        }
        void Remote(const RemoteStateArgs* s) {
            events->push_back(std::string("remoteState ") + U(s->FileId) + (s->IsEnd ? " end" : "") + (s->IsSuccess ? " ok" : ""));
        }
        void OnlineState(const OnlineStateArgs* s) {
            events->push_back(std::string("onlineState ") + U(s->FileId) + (s->IsSuccess ? " ok" : ""));
        }
    } l{&events};
    proto->OnlineFileOffered.Connect(&l, &Listener::Online);
    proto->FolderOffered.Connect(&l, &Listener::Folder);
    proto->RemoteFileOffered.Connect(&l, &Listener::Chat);
    proto->OnlineChatFileOffered.Connect(&l, &Listener::OnlineChat);
    proto->OnlineFileWithdrawn.Connect(&l, &Listener::Withdrawn);
    proto->FolderRequested.Connect(&l, &Listener::FolderRequested);
    proto->FolderWithdrawn.Connect(&l, &Listener::FolderWithdrawn);
    proto->RemoteFileCancelled.Connect(&l, &Listener::Cancelled);
    proto->ToOnlineRequested.Connect(&l, &Listener::ToOnline);
    proto->ToOfflineRequested.Connect(&l, &Listener::ToOffline);
    proto->RemoteUploadProgressed.Connect(&l, &Listener::Progress);
    proto->RemoteStateUpdated.Connect(&l, &Listener::Remote);
    proto->OnlineStateUpdated.Connect(&l, &Listener::OnlineState);

    // a folder this client offered to carol, so that she may ask for it
    OnlineFolderFile mine;
    // The offer is what lets carol ask for the folder later on: her getOnlineFolderFile is
    // accepted, while the same request from bob gets item-not-found. It counts from the moment it
    // is sent, as no answer to it is given in this test.
    mine.FileId = u"mine";
    proto->SendOnlineFolderFile(mine, u"carol@kx.test", Fn(), nullptr);

    const std::string bob = "bob@kx.test/kx";
    // The four ways a request can end. The switch in the loop maps each of them to the exact
    // answer the sender must receive.
    enum Outcome { kTaken, kBadRequest, kNotFound, kConflict };
    // The rows run in order and build on each other: an offer makes its id known together with its
    // sender, and the notices after it depend on that. Moving a notice before its offer would turn
    // its result into item-not-found. A cancel does not forget the file: r1 still accepts toOnline
    // and a query after it.
    const struct {
        // The full address decides, resource included. The mobile client of bob cannot withdraw
        // the folder d1 that his desktop client offered, and another user's offer under the known
        // id o1 is a conflict.
        std::string from;
        // The same sender may repeat an offer: d1 comes three times with different sizes and
        // texts, and each time it is taken and announced again.
        std::string body;
        // A bad request is one whose own content cannot be used: a size of x, an onlineFileSend
        // without createTime, or a folder request without fileId. A createTime of 0 is valid, and
        // the folder offers get by without one.
        Outcome outcome;
        // Empty when no signal may be raised. That holds for all refusals and for the query, which
        // goes to a hook instead of a signal.
        std::string event;
    } cases[] = {
        {bob, "<sendOnlineFile><file id='o1' name='a.txt' size='12' createTime='2020-01-02T03:04:05.000Z'/>"
              "<transfer type='http' addr='http://10.0.0.6:1/tempfile/o1'/></sendOnlineFile>",
         kTaken, "online o1 a.txt 12 http://10.0.0.6:1/tempfile/o1 bob@kx.test/kx me@kx.test/kx"},
        {bob, "<sendOnlineFile><file id='o2' size='x'/></sendOnlineFile>", kBadRequest, ""},
        {"mallory@kx.test/kx", "<sendOnlineFile><file id='o1' size='1'/></sendOnlineFile>", kConflict, ""},
        {bob, "<sendOnlineFolderFile><file id='d1' size='0'/></sendOnlineFolderFile>", kTaken, "folder d1"},
        {bob, "<sendOnlineFolderFile><file id='d1' size='99'/></sendOnlineFolderFile>", kTaken, "folder d1"},
        {bob, "<sendOnlineFolderFile><file id='d1' size='99' text='notes &amp; more'/></sendOnlineFolderFile>", kTaken,
         "folder d1 notes & more"},
        {bob, "<remoteFileSend><file id='r1' type='voice' name='v.amr' size='3' createTime='1700000000123456' addr='u'/>"
              "</remoteFileSend>",
         kTaken, "chat r1 voice 3 1700000000123456 u bob@kx.test/kx"},
        {bob, "<onlineFileSend><file id='n1' size='3' createTime='0'/></onlineFileSend>", kTaken, "onlineChat n1"},
        {bob, "<onlineFileSend><file id='n2' size='3'/></onlineFileSend>", kBadRequest, ""},
        {bob, "<cancelOnlineFile><fileId>o1</fileId></cancelOnlineFile>", kTaken, "withdrawn o1 bob@kx.test/kx"},
        {"mallory@kx.test/kx", "<cancelOnlineFolderFile><fileId>d1</fileId></cancelOnlineFolderFile>", kNotFound, ""},
        {"bob@kx.test/KX_Mobile", "<cancelOnlineFolderFile><fileId>d1</fileId></cancelOnlineFolderFile>", kNotFound, ""},
        {bob, "<cancelOnlineFolderFile><fileId>d1</fileId></cancelOnlineFolderFile>", kTaken, "folderWithdrawn d1 bob@kx.test/kx"},
        {"carol@kx.test/kx", "<getOnlineFolderFile><fileId>mine</fileId></getOnlineFolderFile>", kTaken,
         "folderRequested mine carol@kx.test/kx"},
        {bob, "<getOnlineFolderFile><fileId>mine</fileId></getOnlineFolderFile>", kNotFound, ""},
        {bob, "<getOnlineFolderFile/>", kBadRequest, ""},
        {bob, "<remoteUploadProgress><file id='r1' rate='50' curSize='4096'/></remoteUploadProgress>", kTaken, "progress r1 50 4096"},
        {bob, "<updateRemoteState><file id='r1' isEnd='true' isSuccess='true'/></updateRemoteState>", kTaken, "remoteState r1 end ok"},
        {bob, "<updateOnlineState><file id='n1' isSuccess='false'/></updateOnlineState>", kTaken, "onlineState n1"},
        {bob, "<updateOnlineState><file id='never'/></updateOnlineState>", kNotFound, ""},
        {bob, "<cancel><file id='r1'/></cancel>", kTaken, "cancel r1 bob@kx.test/kx"},
        {bob, "<toOnline><file id='r1'/></toOnline>", kTaken, "toOnline r1 bob@kx.test/kx"},
        {bob, "<toOffline><file id='n1'/></toOffline>", kTaken, "toOffline n1 bob@kx.test/kx"},
        {"mallory@kx.test/kx", "<toOffline><file id='n1'/></toOffline>", kNotFound, ""},
        {bob, "<queryRemoteFile><file id='r1'/></queryRemoteFile>", kTaken, ""},  // answered by its hook below
    };
    // queryRemoteFile: its hook answers with the state
    struct Query {
        // The hook receives the open request and has to answer it itself; the module sends no
        // acknowledgement of its own for a query.
        void On(const PeerFileNotice& n, HandleReqContext* request) {
            request->ReplyResult(u"<queryRemoteFile><file id='" + n.FileId + u"' isOnline='true' isCancel='false'/></queryRemoteFile>");
        }
    } query;
    proto->RemoteFileQueried = IProto_FileTransfer::QueryHandler(&query, &Query::On);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " " + c.body);
        const std::size_t before = events.size();
        // Refused requests return 1 as well: an error answer counts as handling, so the sender is
        // not left waiting.
        EXPECT_EQ(Inject(c.from, c.body), 1);
        switch (c.outcome) {
            case kTaken:
                // A request that is taken without an event is the query. Its answer is the hook's
                // payload instead of the empty result, so it is recognised by the state it
                // carries.
                if (c.event.empty()) {
                    EXPECT_NE(LastXml().find("isOnline='true'"), std::string::npos) << LastXml();
                } else {
                    EXPECT_EQ(LastXml(), ResultTo(c.from));
                }
                break;
            case kBadRequest: EXPECT_EQ(LastXml(), ErrorTo(c.from, "bad-request")); break;
            case kNotFound: EXPECT_EQ(LastXml(), ErrorTo(c.from, "item-not-found")); break;
            case kConflict: EXPECT_EQ(LastXml(), ErrorTo(c.from, "conflict")); break;
        }
        // Compares the number as well as the text, so a refused request that still raised a
        // signal, or a taken one that raised two, fails here.
        ASSERT_EQ(events.size(), before + (c.event.empty() ? 0 : 1));
        if (!c.event.empty()) {
            EXPECT_EQ(events.back(), c.event);
        }
    }
    // without its hook a query is refused
    proto->RemoteFileQueried = IProto_FileTransfer::QueryHandler();
    Inject(bob, "<queryRemoteFile><file id='r1'/></queryRemoteFile>");
    EXPECT_EQ(LastXml(), ErrorTo(bob, "service-unavailable"));
}

TEST_F(Proto_FileTransferTest, BothFileStacksShareTheNamespaceAndEachRequestIsAnsweredOnce) {
    // the newer stack's offer from bob, and this stack's offer from bob
    IFileProto* newer = GetModule<IFileProto>();
    // One counter for each stack, to show that a withdrawal reaches only the stack that took the
    // offer.
    int newerCancels = 0, olderWithdrawals = 0;
    struct Counter {
        int* n;
        void NewerCancel(const PeerFileRequest*) { ++*n; }
        void OlderWithdrawn(const PeerFileNotice*) { ++*n; }
    } newerCounter{&newerCancels}, olderCounter{&olderWithdrawals};
    newer->OnlineFileCancelled.Connect(&newerCounter, &Counter::NewerCancel);
    proto->OnlineFileWithdrawn.Connect(&olderCounter, &Counter::OlderWithdrawn);
    const std::string bob = "bob@kx.test/kx";
    // The two offers use different elements, so each id becomes known to one stack only. This
    // ownership decides who answers the cancel requests that follow.
    Inject(bob, "<sendRemoteFile><file id='new1' size='1' createTime='0'/></sendRemoteFile>");
    Inject(bob, "<sendOnlineFile><file id='old1' size='1'/></sendOnlineFile>");

    const struct {
        std::string body;
        // 1 when one of the stacks took the request, 0 when both passed on it. An id that neither
        // knows is left unanswered for cancelOnlineFile and toOnline, because each stack can only
        // say that the id is not its own.
        int handled;
        std::string answer;  // empty: nothing sent
    } cases[] = {
        {"<cancelOnlineFile><file id='new1'/></cancelOnlineFile>", 1, ResultTo(bob)},
        {"<cancelOnlineFile><fileId>old1</fileId></cancelOnlineFile>", 1, ResultTo(bob)},
        {"<cancelOnlineFile><fileId>nobody</fileId></cancelOnlineFile>", 0, ""},
        {"<toOnline><file id='nobody'/></toOnline>", 0, ""},
        {"<pingHttpServer><serverAddr>http://a/ping</serverAddr></pingHttpServer>", 0, ""},  // no hook anywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Counted for each row, so a second answer from the other stack to the same request would
        // be noticed.
        const std::size_t sent = viz->SentOfKind(Kind::Xml).size();
        EXPECT_EQ(Inject(bob, c.body), c.handled);
        const auto answers = viz->SentOfKind(Kind::Xml);
        ASSERT_EQ(answers.size(), sent + (c.answer.empty() ? 0 : 1)) << "one answer at most";
        if (!c.answer.empty()) {
            EXPECT_EQ(answers.back().text, c.answer);
        }
    }
    // Three cancel requests were fed in: one for each stack and one for an unknown id. Each signal
    // must therefore have been raised exactly once.
    EXPECT_EQ(newerCancels, 1);
    EXPECT_EQ(olderWithdrawals, 1);

    // a ping goes to the newer stack's hook when it has one, else to this one's
    struct Ping {
        std::vector<std::string> calls;
        void Newer(const std::vector<CString>&, HandleReqContext* r) {
            calls.push_back("newer");
            r->ReplyResult(CString());
        }
        void Older(const std::vector<CString>& a, HandleReqContext* r) {
            // The address is recorded to show that the list read from the request reaches the
            // hook.
            calls.push_back("older " + U(a.front()));
            r->ReplyResult(CString());
        }
    } ping;
    // The ping that returned 0 in the table is sent again. With a hook in the older stack alone it
    // is now handled there.
    proto->PingRequested = IProto_FileTransfer::PingHandler(&ping, &Ping::Older);
    EXPECT_EQ(Inject(bob, cases[4].body), 1);
    // Both hooks are set from here on. The newer one takes the ping and the older one is not
    // called again, so the sender still gets a single answer.
    newer->PingRequested = IFileProto::PingHandler(&ping, &Ping::Newer);
    EXPECT_EQ(Inject(bob, cases[4].body), 1);
    EXPECT_EQ(ping.calls, (std::vector<std::string>{"older http://a/ping", "newer"}));
}

TEST_F(Proto_FileTransferTest, ArchivedFileElementsBecomeChatFiles) {
    TiXmlDocument doc;
    // The document owns the elements, so it has to stay alive while the two calls read from it.
    doc.Parse("<x><file id='o1' name='a/b.txt' size='10' status='dead' sender='me@kx.test/kx' receiver='bob@kx.test'/>"
              "<chatRoomShared id='s1' name='p' uploader='carol@kx.test/kx' chatRoomJID='r1@xqconference.kx.test'/></x>");
    const TiXmlElement* root = doc.RootElement();
    // The direction follows from the sender: it is the signed-in account, so the file counts as
    // sent and the session is that of the receiver. A received file would have to be built the
    // other way round.
    auto offline = proto->MakeOfflineChatFile(root->FirstChildElement("file"), u"kx");
    ASSERT_TRUE(offline);
    // The slash is replaced by an underscore, so the name can serve as a single file name and
    // cannot reach into another folder.
    EXPECT_EQ(offline->Name, u"a_b.txt");
    // The status dead means that the server no longer has the content.
    EXPECT_FALSE(offline->IsExistOnServer);
    EXPECT_EQ(offline->Route->GetDirection(), ChatRoute::kSent);
    EXPECT_EQ(offline->Route->GetSession().GetId(), u"bob@kx.test");
    // A shared file takes its session from the chatRoomJID attribute and not from the uploader, so
    // it is filed under the room. An empty resource is accepted here.
    auto shared = proto->MakeRoomSharedChatFile(root->FirstChildElement("chatRoomShared"), CString());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->Route->GetSession().GetId(), u"r1@xqconference.kx.test");
}

}  // namespace
