// The file parts of messages over the recording file controller (the test plays the transfers), the real
// file protocol over the recording XMPP client (the test plays the peer bob and the file service) and the
// session's modules with the scripted general configuration; pictures made with ImageMagick and a short
// video made with FFmpeg in the test's folders.
#include "Module/Im/Component/ImFileHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/File/FileProto.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/IConfig.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/TimeHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "common/Utility/VizDefine.h"
#include "tests/support/PictureFixture.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/base/media/ExifFixture.h"
#include "tests/base/media/VideoFixture.h"
#include "tests/support/Completions.h"

namespace {

namespace fs = std::filesystem;
using Call = RecordingFileCtrl::Call;
using kxtest::MakePicture;

// Wrapped around each body by FromPeer, so the injected requests carry the same namespace constant
// under which InjectIqRequest routes them.
std::string Online() { return U(VizDefine::kNsOnlineFile); }

// The defaulted comparison lets a test check width and height in one EXPECT_EQ. A size nobody
// filled in reads 0 x 0, which none of the expected sizes here equals.
struct PictureSize {
    int width = 0, height = 0;
    bool operator==(const PictureSize&) const = default;
};
PictureSize SizeOf(const CString& path) {
    PictureSize s;
    ImageHelper::GetImageSize(path, s.width, s.height);
    return s;
}
// It has to stand in the same namespace as PictureSize, because gtest finds it by
// argument-dependent lookup. With it a failed comparison prints sizes such as 300x150; without it
// gtest would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const PictureSize& s) { return out << s.width << "x" << s.height; }

// What the handler's signals carried.
struct Heard {
    // The slots get pointers and store copies, so an entry shows the message as it was when the
    // signal fired, whatever the handler does to its own copy afterwards. References that tests
    // take into these vectors hold only until the next entry is pushed, which may move the
    // elements.
    std::vector<ImMsg> arrived, progress;
    // The flag beside each message is the signal's second argument: for done whether the parts
    // succeeded, for changed whether the message is to be saved. The tests rely on both the order
    // and the number of entries.
    std::vector<std::pair<ImMsg, bool>> done, changed;
    void Arrived(const ImMsg* m) { arrived.push_back(*m); }
    void Done(const ImMsg* m, bool ok) { done.emplace_back(*m, ok); }
    void Changed(const ImMsg* m, bool save) { changed.emplace_back(*m, save); }
    void Moved(const ImMsg* m) { progress.push_back(*m); }
};

// The recording controller moves no bytes. A test plays a transfer by calling Step and Finish on
// it, and the handler reacts as to a real one. What the handler then tells peers is read from the
// sent table of viz, what it tells the rest of the program from heard, and what it orders from the
// recorded calls.
class ImFileHandlerTest : public SessionFixture {
protected:
    // SetUp reads the controller's singleton right after the base SetUp, so both modules have to
    // be registered by then. The file protocol is the real class, which means the tests see its
    // actual XML on the recording client.
    void RegisterMoreModules() override {
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
    }
    // The order matters. The handler is built before SignIn because its login task asks for the
    // image settings during sign-in, and the user's folders are read once somebody is signed in.
    // The calls and sent rows are cleared last, so each test starts with empty records. The calls
    // of rpc are kept, and the test of the login request looks through them.
    void SetUp() override {
        SessionFixture::SetUp();
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        handler = std::make_unique<ImFileHandler>();
        handler->MsgArrived.Connect(&heard, &Heard::Arrived);
        handler->PartsDone.Connect(&heard, &Heard::Done);
        handler->FileChanged.Connect(&heard, &Heard::Changed);
        handler->Progress.Connect(&heard, &Heard::Moved);
        SignIn();
        AnswerLevelZero();
        user = GetUserFolders();
        files->ClearCalls();
        viz->ClearSent();
    }
    void TearDown() override {
        // The handler goes first, while the session and its modules still stand. Left to the
        // member destructors it would also outlive heard, which is declared after it and so
        // destroyed before it, although the handler's signals are connected to heard.
        handler.reset();
        SessionFixture::TearDown();
    }

    // The image settings the server gives, as (name, value) pairs of the general configuration.
    void Configure(const std::string& properties) {
        // The properties text goes straight between the brackets of the JSON array, so several
        // Property results are joined with commas by the caller. The reply is delivered by
        // RunReplies and not by the request itself, so the new settings are in force when
        // Configure returns.
        rpc->ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"properties":[)" + properties + "]}}");
        handler->RequestImageConfig(0, nullptr);
        rpc->RunReplies();
    }
    // Numbers and truth values travel as JSON strings too: Property("image.asFileLimit", "7000")
    // gives {"name":"image.asFileLimit","value":"7000"}. Nothing is escaped, so names and values
    // must not hold quotes or backslashes.
    static std::string Property(const std::string& name, const std::string& value) {
        return R"({"name":")" + name + R"(","value":")" + value + R"("})";
    }

    std::string Local(const std::string& name) const { return env.dir / name; }
    // The size is read from the disk, so the file has to be written before its item is made. A
    // folder or a missing path gives 0, which is why a folder's offer later shows size='0'. The
    // error_code overloads keep a missing path from throwing.
    static ImItem Item(const char16_t* type, const std::string& path, const std::string& name) {
        ImItem item{{ImField::kType, type}, {ImField::kLocalPath, W(path)}, {ImField::kName, W(name)}};
        std::error_code ec;
        const auto size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
        item[ImField::kSize] = StringHelper::Int64ToCString(static_cast<std::int64_t>(size));
        return item;
    }
    // Each call makes a message with a new GUID as its id, from alice, the signed-in user.
    // Receiver and session are the same address, as in a chat with one peer or a room.
    static ImMsg To(const CString& session, ImItem item) {
        ImMsg msg;
        msg.Id = Utility::NewGuidString();
        msg.From = u"alice@kx.test";
        msg.FromRs = u"kx";
        msg.To = session;
        msg.SessionId = session;
        msg.CItems = {std::move(item)};
        return msg;
    }
    // Sends and returns the message as the handler left it (its new item id).
    ImMsg Send(ImMsg msg) {
        // SendFile writes the new item id, and for some items a new type or thumbnail fields, into
        // the message it is given. Taking the message by value leaves the caller's copy unchanged,
        // so tests must read the id from the returned message.
        handler->SendFile(msg);
        return msg;
    }
    // Searches from the newest call backwards and gives nullptr when there was no such call. The
    // result points into the controller's own list, so read it before further transfers add to
    // that list, or copy the call as the switching test does.
    const Call* LastCall(const std::string& op) const {
        const auto& calls = files->Calls();
        auto it = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) { return c.op == op; });
        return it == calls.rend() ? nullptr : &*it;
    }
    // The newest record written under a key, which is the state the handler last gave it.
    // Thumbnails have records of their own, found with FileKey(id, true). After ClearCalls,
    // nullptr means that the record was not written since.
    const Call* SetOf(const CString& id) const {
        const auto& calls = files->Calls();
        auto it = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) { return c.op == "set" && c.id == id; });
        return it == calls.rend() ? nullptr : &*it;
    }
    // IQs sent to a peer or the file service whose text holds `part`.
    std::vector<std::string> Sent(const std::string& part) const {
        std::vector<std::string> texts;
        for (const auto& row : viz->SentTable())
            if (row.text.find(part) != std::string::npos) texts.push_back(row.text);
        return texts;
    }
    // PendingIds holds bare numbers, so each is matched with its row in the sent table to find the
    // request whose text is wanted. 0 stands for no such request, and the tests assert against it
    // before they answer one.
    int PendingWith(const std::string& part) const {
        for (int id : viz->PendingIds())
            for (const auto& row : viz->SentTable())
                if (row.id == id && row.kind == RecordingVizClient::Kind::Iq && row.text.find(part) != std::string::npos)
                    return id;
        return 0;
    }
    // A request of bob's client in the peer-file namespace; the answer this client sent back.
    std::string FromBob(const std::string& body) { return FromPeer("bob@kx.test/kx", body); }
    // The length of the sent table is taken before the request goes in, so only rows added by
    // handling it can count as its answer. The result is empty when the handler has not answered
    // yet, as with a toOnline request that first waits for the check of the local network.
    std::string FromPeer(const std::string& peer, const std::string& body) {
        const std::size_t before = viz->SentTable().size();
        viz->InjectIqRequest(VizDefine::kNsOnlineFile, "<iq type='set' id='q7' from='" + peer + "' to='alice@kx.test/kx'>"
                                                       "<xqExtension xmlns='" + Online() + "'>" + body + "</xqExtension></iq>");
        return ReplyAfter(before);
    }
    // The first answer to another client sent after row `from` of the sent table.
    std::string ReplyAfter(std::size_t from) const {
        // Answers go out as raw XML rows, while requests of this client have the kind Iq.
        // Filtering by kind keeps a request sent during the handling from being taken for the
        // answer.
        for (std::size_t i = from; i < viz->SentTable().size(); ++i)
            if (viz->SentTable()[i].kind == RecordingVizClient::Kind::Xml) return viz->SentTable()[i].text;
        return std::string();
    }
    // An empty text is neither a result nor an error, so a missing answer fails either check
    // instead of passing for a refusal.
    static bool IsResult(const std::string& answer) { return answer.find("type='result'") != std::string::npos; }
    static bool IsError(const std::string& answer) { return answer.find("type='error'") != std::string::npos; }

    // An upload's end as the file service gives it.
    static RecordingFileCtrl::Edit Uploaded(const std::string& fileId, bool needUpload = true) {
        // The strings are captured by value because the edit runs later, inside Finish, when the
        // arguments of Uploaded may be gone. With needUpload false it plays a service that already
        // holds the content and wants no bytes. The upload and download addresses differ on
        // purpose, so a test can tell which of the two the handler used.
        return [fileId, needUpload](FileInfo& f) {
            f.Process.ServerFileId = W(fileId);
            f.Process.TransferUrl = W("https://files.kx.test/upload?id=" + fileId);
            f.Url = W("https://files.kx.test/download?id=" + fileId);
            f.Digest = u"d1g35t";
            f.Process.NeedUpload = needUpload;
        };
    }
    // Runs what the handler put off to the UI thread. A signal posted there reaches heard only
    // after this call.
    void RunUiQueue() { env.Dispatcher().RunAll(LogicalThread::UI); }

    // Points to the registered module's singleton instance; the fixture does not own it.
    RecordingFileCtrl* files = nullptr;
    std::unique_ptr<ImFileHandler> handler;
    Heard heard;
    CurrentUserInfo user;
};

// ---- item rules

TEST(ImFileHandlerRulesTest, TypesKeysFieldsAndAddressesFollowTheItemsType) {
    // One row gives an item and what each static rule must return for it. The two id columns and
    // the two address columns are the answers for the file itself and for its thumbnail.
    struct Case {
        const char* name;
        ImItem item;
        int type;
        bool filePart;
        const char* digest;
        const char* fileId;
        const char* thumbnailFileId;
        const char* url;
        const char* thumbnailUrl;
    };
    // News and function items count as type 1 like images but take their address from the picture
    // field, unchanged for both sizes. News without a picture still has type 1 yet no file part,
    // so the type alone does not tell whether there is something to transfer. For an image the
    // size is a query parameter: "?id=1" becomes "?id=1&thumbnail=small", while an address that
    // already holds "thumbnail=large" has that value replaced and gets no second parameter.
    const Case cases[] = {
        {"image", {{ImField::kType, ImType::kImage}, {ImField::kUrl, u"https://f/d?id=1"}, {ImField::kDigest, u"D"},
                   {ImField::kFileId, u"F"}},
         1, true, "D", "F", "F", "https://f/d?id=1&thumbnail=large", "https://f/d?id=1&thumbnail=small"},
        {"an image's thumbnail size is replaced",
         {{ImField::kType, ImType::kImage}, {ImField::kUrl, u"https://f/d?thumbnail=large&id=1"}},
         1, true, "", "", "", "https://f/d?thumbnail=large&id=1", "https://f/d?thumbnail=small&id=1"},
        {"news picture", {{ImField::kType, ImType::kNews}, {ImField::kPicUrl, u"https://p/1.png"}, {ImField::kUrl, u"u"}},
         1, true, "", "", "", "https://p/1.png", "https://p/1.png"},
        {"news without picture", {{ImField::kType, ImType::kNews}}, 1, false, "", "", "", "", ""},
        {"function picture", {{ImField::kType, ImType::kFunction}, {ImField::kPicUrl, u"https://p/f.png"}},
         1, true, "", "", "", "https://p/f.png", "https://p/f.png"},
        {"voice", {{ImField::kType, ImType::kVoice}, {ImField::kUrl, u"v"}}, 2, true, "", "", "", "v", "v"},
        {"file", {{ImField::kType, ImType::kFile}, {ImField::kFileId, u"F"}}, 4, true, "", "F", "F", "", ""},
        {"message file", {{ImField::kType, ImType::kMsgFile}}, 4, true, "", "", "", "", ""},
        {"folder", {{ImField::kType, ImType::kFolder}}, 5, true, "", "", "", "", ""},
        {"short video uses its lower-case fields",
         {{ImField::kType, ImType::kShortVideo}, {u"digest", u"vd"}, {ImField::kDigest, u"no"}, {u"id", u"V"},
          {u"thumbnailId", u"T"}, {u"downloadURL", u"https://v/1"}, {u"thumbnailURL", u"https://v/t"}},
         6, true, "vd", "V", "T", "https://v/1", "https://v/t"},
        {"text", {{ImField::kType, ImType::kText}}, 0, false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImFileHandler::FileTypeOf(c.item), c.type);
        EXPECT_EQ(ImFileHandler::HasFilePart(c.item), c.filePart);
        EXPECT_EQ(U(ImFileHandler::DigestOf(c.item)), c.digest);
        EXPECT_EQ(U(ImFileHandler::FileIdOf(c.item, false)), c.fileId);
        EXPECT_EQ(U(ImFileHandler::FileIdOf(c.item, true)), c.thumbnailFileId);
        EXPECT_EQ(U(ImFileHandler::DownloadUrlOf(c.item, false)), c.url);
        EXPECT_EQ(U(ImFileHandler::DownloadUrlOf(c.item, true)), c.thumbnailUrl);
    }
    // The suffix gives an item's thumbnail a record apart from the item's own, so the two
    // transfers can run and end separately.
    EXPECT_EQ(U(ImFileHandler::FileKey(u"A-1", false)), "A-1");
    EXPECT_EQ(U(ImFileHandler::FileKey(u"A-1", true)), "A-1_thumbnail");
    ImItem paths{{ImField::kLocalPath, u"/a"}, {ImField::kThumbnailPath, u"/t"}};
    EXPECT_EQ(U(ImFileHandler::LocalPathOf(paths, false)), "/a");
    EXPECT_EQ(U(ImFileHandler::LocalPathOf(paths, true)), "/t");

    // The addresses are compared, not the contents: FindItem must return the element inside the
    // message, so that a caller can change it in place. It looks through the plain items as well
    // as the items inside news, and an unknown id gives nullptr.
    ImMsg msg;
    msg.CItems = {ImItem{{ImField::kId, u"c1"}}};
    msg.NewsItems = {ImNews{u"n", u"", {ImItem{{ImField::kId, u"a1"}}}}};
    EXPECT_EQ(ImFileHandler::FindItem(msg, u"c1"), &msg.CItems[0]);
    EXPECT_EQ(ImFileHandler::FindItem(msg, u"a1"), &msg.NewsItems[0].Items[0]);
    EXPECT_EQ(ImFileHandler::FindItem(msg, u"zz"), nullptr);
}

TEST_F(ImFileHandlerTest, OnlyFilesAndFoldersToUsersOfTheOwnCompanyGoOverTheLocalNetwork) {
    for (const char16_t* type : {ImType::kFile, ImType::kMsgFile, ImType::kFolder})
        EXPECT_TRUE(handler->CanSendOnline(ImItem{{ImField::kType, type}}, u"bob@kx.test")) << U(type);
    const ImItem file{{ImField::kType, ImType::kFile}};
    // Each address fails for a reason of its own: a conference room, another company, a domain
    // that merely begins with the own one (a prefix comparison would accept it), two sessions
    // joined with "~", and alice herself.
    for (const char16_t* session : {u"room@xqconference.kx.test", u"bob@other.test", u"bob@kx.test.other.test",
                                    u"pa@dururodi.kx.test~bob@kx.test", u"bob@kx.test~x", u"alice@kx.test"}) {
        SCOPED_TRACE(U(session));
        EXPECT_FALSE(handler->CanSendOnline(file, session));
    }
    // Bob can be reached, as the first loop shows, so here the item's type alone decides.
    for (const char16_t* type : {ImType::kImage, ImType::kVoice, ImType::kShortVideo}) {
        SCOPED_TRACE(U(type));
        EXPECT_FALSE(handler->CanSendOnline(ImItem{{ImField::kType, type}}, u"bob@kx.test"));
    }
}

TEST_F(ImFileHandlerTest, DefaultPlacesAreInTheUsersFoldersUnderSafeUniqueNames) {
    struct Case {
        const char* name;
        ImItem item;
        bool thumbnail;
        std::string folder;
        std::string file;  // "*" stands for a new GUID
    };
    const Case cases[] = {
        {"image", {{ImField::kType, ImType::kImage}, {ImField::kName, u"photo.jpg"}}, false, U(user.imageTempFolder), "photo.jpg"},
        {"an image's thumbnail is a PNG name", {{ImField::kType, ImType::kImage}, {ImField::kName, u"photo.jpg"}}, true,
         U(user.imageTempFolder), "photo_thumbnail.png"},
        {"video thumbnails keep the extension", {{ImField::kType, ImType::kShortVideo}, {ImField::kName, u"clip.mp4"}}, true,
         U(user.videoTempFolder), "clip_thumbnail.mp4"},
        {"a video without name", {{ImField::kType, ImType::kShortVideo}}, true, U(user.videoTempFolder), "*_thumbnail.png"},
        {"a name without extension", {{ImField::kType, ImType::kFile}, {ImField::kName, u"notes"}}, true,
         U(user.fileRecvFolder), "notes_thumbnail"},
        {"voice", {{ImField::kType, ImType::kVoice}}, false, U(user.voiceTempFolder), "*.amr"},
        {"function pictures ignore the name", {{ImField::kType, ImType::kFunction}, {ImField::kName, u"x.gif"}}, false,
         U(user.imageTempFolder), "*.png"},
        {"a name that would leave the folder", {{ImField::kType, ImType::kFile}, {ImField::kName, u"../../.bashrc"}}, false,
         U(user.fileRecvFolder), "_.._.bashrc"},
        {"a folder", {{ImField::kType, ImType::kFolder}, {ImField::kName, u"..\\up"}}, false, U(user.fileRecvFolder), "_up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = U(handler->DefaultLocalPath(c.item, c.thumbnail));
        // The folder is cut off as a plain prefix, and what remains may hold no slash. Together
        // the two checks prove that the file lies directly in the expected folder and not in one
        // below it.
        ASSERT_EQ(path.substr(0, c.folder.size()), c.folder);
        const std::string file = path.substr(c.folder.size());
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
        if (c.file[0] == '*') {
            // A GUID is 36 characters long and takes the place of the asterisk. For "*.amr" that
            // gives 36 + 5 - 1 = 40 characters.
            EXPECT_EQ(file.size(), 36 + c.file.size() - 1) << file;
            EXPECT_EQ(file.substr(36), c.file.substr(1));
        } else {
            EXPECT_EQ(file, c.file);
        }
    }
    // Long CJK names of every kind fit the disk with the number, ".tar" and ".tmp" added to them.
    const std::u16string cjk(100, u'\u6587');
    // The character takes three bytes in UTF-8, so the 100 of them make 300 bytes, more than the
    // 255 that common Linux file systems allow for one name. The handler has to cut the name, and
    // by bytes rather than by characters.
    for (const char16_t* type : {ImType::kFile, ImType::kFolder, ImType::kImage, ImType::kShortVideo, ImType::kVoice}) {
        for (bool thumbnail : {false, true}) {
            const ImItem item{{ImField::kType, type}, {ImField::kName, cjk + u".jpeg"}};
            const std::string path = U(handler->DefaultLocalPath(item, thumbnail));
            const std::string name = path.substr(path.rfind('/') + 1);
            SCOPED_TRACE(name);
            // The reserve is part of the rule: a name that just fits by itself would fail once a
            // number or a temporary extension is appended. The next line has the disk confirm it
            // by creating the file with both extensions.
            EXPECT_LE(name.size() + FileHelper::kNameSuffixBytes, FileHelper::kMaxNameBytes);
            EXPECT_TRUE(FileHelper::CreateEmptyFile(W(path + ".tar.tmp")));
        }
    }

    // An image's place is taken at once, so that the next one is another.
    const ImItem image{{ImField::kType, ImType::kImage}, {ImField::kName, u"twice.png"}};
    // The call has a side effect for images: it creates an empty file under the name it returns.
    // The second call finds that name in use and gives "twice(1).png", so two pictures of the same
    // name that arrive together do not overwrite each other.
    const CString first = handler->DefaultLocalPath(image, false);
    EXPECT_TRUE(fs::exists(U(first)));
    EXPECT_EQ(fs::file_size(U(first)), 0u);
    EXPECT_EQ(U(handler->DefaultLocalPath(image, false)), U(user.imageTempFolder) + "twice(1).png");

    // The user's own save folder is made when missing, also when set without its separator.
    GetUserConfig()->SetString(u"User_Profile.DefaultFileSavePath", W(env.dir / "saved/here"));
    const std::string saved = U(handler->DefaultLocalPath(ImItem{{ImField::kType, ImType::kFile}, {ImField::kName, u"a.txt"}}, false));
    EXPECT_EQ(saved, env.dir / "saved/here/a.txt");
    EXPECT_TRUE(fs::is_directory(env.dir / "saved/here"));
}

// ---- image settings

TEST_F(ImFileHandlerTest, TheLoginAsksTheImageSettingsWithoutWaitingAndEachReplyStartsFromTheDefaults) {
    // The sign-in of SetUp asked for the five names, in order, and the login went on.
    const auto& calls = rpc->Calls();
    // The method name alone does not tell whose request it was, so the text must also hold one of
    // the image names. SetUp leaves the calls of rpc in place, which is what makes the request
    // sent during sign-in visible here.
    const auto asked = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
        return c.method == "utils.client.getGeneralConfig" && c.text.find("image.asFileLimit") != std::string::npos;
    });
    ASSERT_NE(asked, calls.end());
    EXPECT_NE(asked->text.find(R"(["image.thumbnail.generatedByLocal","image.thumbnailSize","image.thumbnailGeneratingLimit",)"
                               R"("image.gifGeneratingLimit","image.asFileLimit"])"),
              std::string::npos)
        << asked->text;

    // The first value is written in capitals to show that the case of "true" does not matter, and
    // the last name is one the handler does not know, which must not disturb the others. The
    // values differ from the defaults checked below, so none can pass by accident.
    Configure(Property("image.thumbnail.generatedByLocal", "TRUE") + "," + Property("image.thumbnailSize", "120") + "," +
              Property("image.thumbnailGeneratingLimit", "5000") + "," + Property("image.gifGeneratingLimit", "6000") + "," +
              Property("image.asFileLimit", "7000") + "," + Property("image.unknown", "1"));
    ImageSettings s = handler->Settings();
    EXPECT_TRUE(s.thumbnailGeneratedByLocal);
    EXPECT_EQ(s.thumbnailSize, 120);
    EXPECT_EQ(s.thumbnailGeneratingLimit, 5000);
    EXPECT_EQ(s.gifGeneratingLimit, 6000);
    EXPECT_EQ(s.asFileLimit, 7000);

    // A name left out returns to its default; an empty value is 0.
    Configure(Property("image.asFileLimit", ""));
    // The settings are built anew from each reply and not merged into the former ones: the 120 set
    // above is back at 300, and the two generating limits are back at 100 KiB and 1 MiB. An empty
    // value counts as given, so it is read as 0 and not as the default.
    s = handler->Settings();
    EXPECT_FALSE(s.thumbnailGeneratedByLocal);
    EXPECT_EQ(s.thumbnailSize, 300);
    EXPECT_EQ(s.thumbnailGeneratingLimit, 102400);
    EXPECT_EQ(s.gifGeneratingLimit, 1048576);
    EXPECT_EQ(s.asFileLimit, 0);

    // A failed reply keeps what is in force.
    rpc->ScriptPost("utils.client.getGeneralConfig", -1, "");
    handler->RequestImageConfig(0, nullptr);
    rpc->RunReplies();
    EXPECT_EQ(handler->Settings().asFileLimit, 0);

    // The handler's login task goes with it.
    const std::size_t tasks = controller->Queue().Count();
    // The handler put one task into the login queue. If the task stayed behind, a later sign-in
    // would run it for a handler that no longer exists.
    handler.reset();
    EXPECT_EQ(controller->Queue().Count(), tasks - 1);
}

// ---- thumbnails and the size limit, with real pictures

TEST_F(ImFileHandlerTest, ImagesGetThumbnailsOfTheSpecifiedSizesAndNames) {
    struct Case {
        const char* name;
        std::string file;
        int width, height;
        std::size_t bytes;
        bool newThumbnail;
        PictureSize thumbnail;
    };
    // The default settings apply, with a longest side of 300 and limits of 100 KiB, or 1 MiB for a
    // GIF. 600 x 300 is halved to 300 x 150. The heavy picture already fits in 300, so it keeps
    // its 200 x 150, but at 200 KiB it still gets a smaller copy. At 50 KiB the picture serves as
    // its own thumbnail, and so does a GIF of 900 KiB, while one of 1100 KiB passes 1024 KiB.
    const Case cases[] = {
        {"wide", "wide.png", 600, 300, 0, true, {300, 150}},
        {"tall", "tall.png", 300, 600, 0, true, {150, 300}},
        {"small but heavy", "heavy.png", 200, 150, 200 * 1024, true, {200, 150}},
        {"small and light", "light.png", 200, 150, 50 * 1024, false, {200, 150}},
        {"a GIF below its own limit", "anim.gif", 100, 100, 900 * 1024, false, {100, 100}},
        {"a GIF above it", "big.gif", 100, 100, 1100 * 1024, true, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakePicture(Local(c.file), c.width, c.height, c.bytes);
        EXPECT_EQ(handler->NeedsThumbnail(W(Local(c.file))), c.newThumbnail);
        const ImMsg sent = Send(To(u"bob@kx.test", Item(ImType::kImage, Local(c.file), c.file)));
        const CString id = sent.CItems[0].GetId();
        // The record under the thumbnail key is written even if no new file was made. It then
        // names the picture itself, so whoever shows the thumbnail finds a finished record either
        // way.
        const Call* present = SetOf(ImFileHandler::FileKey(id, true));
        ASSERT_NE(present, nullptr);
        // Step 6 together with Finished 1 marks the record as complete from the start, since the
        // thumbnail lies on this disk and nothing has to be fetched.
        EXPECT_EQ(present->set.Step, 6);
        EXPECT_EQ(present->set.Finished, 1);
        const std::string thumbnail = U(present->set.Path);
        if (c.newThumbnail) {
            CString title, extension;
            FileHelper::SplitNameAndExt(W(c.file), title, extension);
            EXPECT_EQ(thumbnail, U(user.imageTempFolder) + U(title) + "_thumbnail.png");
        } else {
            EXPECT_EQ(thumbnail, Local(c.file)) << "the picture is its own thumbnail";
        }
        EXPECT_EQ(SizeOf(W(thumbnail)), c.thumbnail);
        // Without generatedByLocal nothing is announced or uploaded besides the picture.
        EXPECT_EQ(LastCall("send")->send.SmallSize, -1);
        // The thumbnail is known to the local record alone. The item that travels with the message
        // must not name a thumbnail which nobody uploads.
        EXPECT_TRUE(sent.CItems[0].GetField(ImField::kThumbnailPath).IsEmpty());
    }
}

TEST_F(ImFileHandlerTest, APhotographsThumbnailIsUprightByItsExifOrientation) {
    // 600 x 300 as stored, to be turned a quarter clockwise: upright it is 300 x 600, red above blue.
    MakePicture(Local("plain.jpg"), 600, 300);
    // The pixels stay as they were and only the orientation tag is added. A thumbnail made without
    // reading the tag would come out as 300 x 150, lying on its side.
    TempDir::Write(Local("turned.jpg"), kxtest::WithExif(TempDir::Read(Local("plain.jpg")), 6));
    ImItem item{{ImField::kType, ImType::kImage}, {ImField::kName, u"turned.jpg"}};
    CString target;
    ASSERT_TRUE(handler->MakeThumbnail(item, W(Local("turned.jpg")), target));
    EXPECT_EQ(U(target), U(user.imageTempFolder) + "turned_thumbnail.png");
    // Upright the picture is 300 x 600, and halving it to fit the longest side of 300 gives 150 x
    // 300.
    EXPECT_EQ(SizeOf(target), (PictureSize{150, 300}));
    Gdiplus::Bitmap* raw = nullptr;
    ASSERT_TRUE(ImageHelper::LoadBitmap(target, raw));
    // LoadBitmap hands back a raw pointer, and the unique_ptr takes it over at once so that the
    // bitmap is freed when the test ends.
    std::unique_ptr<Gdiplus::Bitmap> thumbnail(raw);
    Gdiplus::Color top, bottom;
    // Column 75 is the middle of the 150 wide thumbnail, and rows 20 and 280 lie close to its top
    // and bottom. The size alone would not show a turn in the wrong direction, which would put
    // blue on top. The bounds of 200 and 60 leave room for the small colour errors of JPEG and
    // scaling.
    thumbnail->GetPixel(75, 20, &top);
    thumbnail->GetPixel(75, 280, &bottom);
    EXPECT_GT(top.GetR(), 200);
    EXPECT_LT(top.GetB(), 60);
    EXPECT_GT(bottom.GetB(), 200);
    EXPECT_LT(bottom.GetR(), 60);

    // What is no picture gets no thumbnail, and nothing is left where it would have gone.
    TempDir::Write(Local("fake.jpg"), std::string(200000, 'x'));
    ImItem fake{{ImField::kType, ImType::kImage}, {ImField::kName, u"fake.jpg"}};
    // Before this call target still holds the path of the first thumbnail, which exists. The check
    // after it can therefore pass only if the failed call changed target and left no file at the
    // new place, not even the empty one that reserves a name.
    EXPECT_FALSE(handler->MakeThumbnail(fake, W(Local("fake.jpg")), target));
    EXPECT_FALSE(fs::exists(U(target)));
}

TEST_F(ImFileHandlerTest, AnImageOneByteAboveTheLimitTravelsAsAFileWithoutThumbnail) {
    MakePicture(Local("at.png"), 640, 480);
    // The limit is taken from the finished picture, since its size depends on the encoder. The
    // second picture has the same dimensions and is brought to limit + 1 bytes, so a single byte
    // decides: a size equal to the limit is still an image.
    const auto limit = fs::file_size(Local("at.png"));
    MakePicture(Local("above.png"), 640, 480, limit + 1);
    Configure(Property("image.asFileLimit", std::to_string(limit)) + "," + Property("image.thumbnail.generatedByLocal", "true"));

    const ImMsg at = Send(To(u"bob@kx.test", Item(ImType::kImage, Local("at.png"), "at.png")));
    EXPECT_EQ(U(at.CItems[0].GetType()), "Image");
    EXPECT_EQ(LastCall("send")->send.Type, FileInfo::kChatImage);
    EXPECT_GT(LastCall("send")->send.SmallSize, 0) << "the thumbnail made here is announced";
    EXPECT_NE(handler->FindMsg(at.CItems[0].GetId(), true), nullptr);

    files->ClearCalls();
    const ImMsg above = Send(To(u"bob@kx.test", Item(ImType::kImage, Local("above.png"), "above.png")));
    // The type is changed in the item itself and not just in the upload, so the message that goes
    // out describes a file as well. With that the thumbnail record and the thumbnail key fall
    // away, while the item stays known under its plain key.
    EXPECT_EQ(U(above.CItems[0].GetType()), "File");
    EXPECT_EQ(LastCall("send")->send.Type, FileInfo::kChatFile);
    EXPECT_TRUE(files->CallsOf("set").empty()) << "no thumbnail record";
    EXPECT_EQ(handler->FindMsg(above.CItems[0].GetId(), true), nullptr);
    EXPECT_NE(handler->FindMsg(above.CItems[0].GetId(), false), nullptr);
}

TEST_F(ImFileHandlerTest, AShortVideoGetsItsFirstFrameFieldsTurnedByItsRotation) {
    kxtest::VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 25;
    // The frames are stored as 64 x 48 with a rotation of 90 degrees, so the upright first frame
    // is 48 x 64. The item's width and height fields must agree with the picture written to the
    // disk.
    spec.displayRotation = 90;
    ASSERT_TRUE(kxtest::WriteTestVideo(Local("clip.mp4"), spec));
    const ImMsg sent = Send(To(u"bob@kx.test", Item(ImType::kShortVideo, Local("clip.mp4"), "clip.mp4")));
    const ImItem& item = sent.CItems[0];
    const std::string frame = U(item.GetField(ImField::kThumbnailPath));
    // The frame is a picture even though its name keeps the video's extension; SizeOf reads it as
    // one below.
    EXPECT_EQ(frame, U(user.videoTempFolder) + "clip_thumbnail.mp4");
    EXPECT_EQ(U(item.GetField(u"length")), "2");
    EXPECT_EQ(U(item.GetField(u"thumbnailSize")), std::to_string(fs::file_size(frame)));
    EXPECT_EQ(U(item.GetField(u"thumbnailWidth")), "48") << "turned a quarter: upright";
    EXPECT_EQ(U(item.GetField(u"thumbnailHeight")), "64");
    EXPECT_EQ(SizeOf(W(frame)), (PictureSize{48, 64}));
    const Call* present = SetOf(ImFileHandler::FileKey(item.GetId(), true));
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->set.Type, FileInfo::kVideo);
    EXPECT_EQ(U(present->set.Path), frame);
    // The upload takes the video itself. The frame has a record of its own under the thumbnail key
    // and is passed along in the item's fields.
    EXPECT_EQ(LastCall("send")->send.Type, FileInfo::kVideo);
    EXPECT_EQ(U(LastCall("send")->send.Path), Local("clip.mp4"));
}

// ---- the upload chain

TEST_F(ImFileHandlerTest, AnImageIsCompleteOnlyAfterItsThumbnailUpload) {
    Configure(Property("image.thumbnail.generatedByLocal", "true"));
    MakePicture(Local("photo.png"), 800, 600);
    Completions<int> ended;
    ImMsg msg = To(u"bob@kx.test", Item(ImType::kImage, Local("photo.png"), "photo.png"));
    // Two different ends are followed here. The completion belongs to the picture's own upload,
    // while PartsDone tells that each part has gone up and the message may be sent.
    handler->SendFile(msg, ended.Fn(), ended.New());
    const CString id = msg.CItems[0].GetId();
    const CString thumbnailKey = ImFileHandler::FileKey(id, true);
    const std::string thumbnail = U(msg.CItems[0].GetField(ImField::kThumbnailPath));
    EXPECT_EQ(thumbnail, U(user.imageTempFolder) + "photo_thumbnail.png");
    const Call* sent = LastCall("send");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->id, id);
    EXPECT_EQ(U(sent->send.Receiver), "bob@kx.test");
    EXPECT_FALSE(sent->send.Online);
    // The thumbnail's size is announced with the picture, before the thumbnail itself goes up, so
    // the file has to exist by the time of this call.
    EXPECT_EQ(sent->send.SmallSize, static_cast<std::int64_t>(fs::file_size(thumbnail)));

    files->Step(id, 14);
    // This ends the picture only. The completion gets its 0 now, but PartsDone stays silent,
    // because a message sent at this point would point bob to a thumbnail the service does not
    // have yet.
    ASSERT_TRUE(files->Finish(id, true, Uploaded("srv-1")));
    EXPECT_TRUE(heard.done.empty()) << "the thumbnail is still to go";
    EXPECT_EQ(ended.replies, std::vector<int>{0});
    const Call* small = LastCall("send");
    EXPECT_EQ(small->id, thumbnailKey);
    // The thumbnail goes to the upload address that the service gave for the picture, with the
    // size parameter added. That address is known only once the picture's upload has ended, so the
    // two uploads cannot run side by side.
    EXPECT_EQ(U(small->send.Url), "https://files.kx.test/upload?id=srv-1&thumbnail=small");
    EXPECT_EQ(U(small->send.Path), thumbnail);
    EXPECT_EQ(small->send.Size, static_cast<std::int64_t>(fs::file_size(thumbnail)));
    EXPECT_TRUE(small->send.Digest.IsEmpty());

    files->Step(thumbnailKey, 14);
    // The thumbnail ends with fields of its own, and no digest is set here. The item checked below
    // still holds "d1g35t" from the picture's upload, so the second end must not wipe what the
    // first one stored.
    ASSERT_TRUE(files->Finish(thumbnailKey, true, [](FileInfo& f) {
        f.Process.TransferUrl = f.Url;
        f.Url = u"https://files.kx.test/download?id=srv-1";
        f.Process.ServerFileId = u"srv-1";
    }));
    ASSERT_EQ(heard.done.size(), 1u);
    EXPECT_TRUE(heard.done[0].second);
    const ImItem& item = heard.done[0].first.CItems[0];
    EXPECT_EQ(U(item.GetField(ImField::kFileId)), "srv-1");
    EXPECT_EQ(U(item.GetUrl()), "https://files.kx.test/download?id=srv-1");
    EXPECT_EQ(U(item.GetField(ImField::kDigest)), "d1g35t");
    // The field tells the receiver which road the file took: "False" means that it waits at the
    // file service.
    EXPECT_EQ(U(item.GetField(ImField::kIsOnline)), "False");
    EXPECT_TRUE(Sent("sendRemoteFile").empty()) << "images are no peer transfers";
    EXPECT_FALSE(heard.changed.empty());
}

TEST_F(ImFileHandlerTest, ImagesTheServiceHoldsOrWithoutLocalThumbnailAreCompleteAtOnceAndFailuresAreReported) {
    struct Case {
        const char* name;
        bool generatedByLocal;
        bool needUpload;
        bool success;
    };
    // In each case the end of the picture is the end of the item, for a different reason: no
    // thumbnail was announced, the service already holds the content and needs no bytes, or the
    // upload failed and a thumbnail would have nothing to belong to.
    for (const Case c : {Case{"no local thumbnail", false, true, true}, Case{"already on the service", true, false, true},
                         Case{"failed upload", true, true, false}}) {
        SCOPED_TRACE(c.name);
        Configure(Property("image.thumbnail.generatedByLocal", c.generatedByLocal ? "true" : "false"));
        MakePicture(Local("p.png"), 800, 600);
        heard.done.clear();
        const CString id = Send(To(u"bob@kx.test", Item(ImType::kImage, Local("p.png"), "p.png"))).CItems[0].GetId();
        files->Step(id, 14);
        files->Finish(id, c.success, Uploaded("srv-2", c.needUpload));
        ASSERT_EQ(heard.done.size(), 1u);
        EXPECT_EQ(heard.done[0].second, c.success);
        // The newest send is still the picture's own, so nothing was started after it ended.
        EXPECT_EQ(LastCall("send")->id, id) << "no thumbnail upload";
    }
}

TEST_F(ImFileHandlerTest, AFileToAColleagueIsAnnouncedAndItsEndReported) {
    TempDir::Write(Local("plan.pdf"), std::string(5000, 'p'));
    ImMsg msg = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("plan.pdf"), "plan.pdf")));
    const CString id = msg.CItems[0].GetId();
    // The announcement goes out when the transfer reaches step 14 and not when SendFile is called,
    // so bob hears nothing of a transfer that fails before that.
    files->Step(id, 14);
    const auto offers = Sent("<sendRemoteFile>");
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_NE(offers[0].find("to='bob@kx.test/kx'"), std::string::npos);
    // Bob gets the id with "_remote" added. His record of the announced upload thus has another
    // key than alice's, and requests he sends back name the file by that longer id.
    EXPECT_NE(offers[0].find("id='" + U(id) + "_remote' type='File' msgId='" + U(msg.Id) + "' name='plan.pdf' size='5000'"),
              std::string::npos)
        << offers[0];
    // The end is told twice: to bob with an update under the announced id, and to this client with
    // PartsDone, whose item now holds the service's file id and address.
    files->Finish(id, true, Uploaded("srv-3"));
    const auto updates = Sent("<updateRemoteFile>");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("id='" + U(id) + "_remote' hasResult='true' isSuccess='true'"), std::string::npos);
    ASSERT_EQ(heard.done.size(), 1u);
    EXPECT_TRUE(heard.done[0].second);
    EXPECT_EQ(U(heard.done[0].first.CItems[0].GetField(ImField::kFileId)), "srv-3");
    EXPECT_EQ(U(heard.done[0].first.CItems[0].GetField(ImField::kIsOnline)), "False");

    // Nobody of another company hears of it; every send has keys of its own.
    viz->ClearSent();
    const CString again = Send(To(u"eve@other.test", Item(ImType::kFile, Local("plan.pdf"), "plan.pdf"))).CItems[0].GetId();
    // The same file sent again must not share the record of the first sending, or the state of one
    // transfer would show up on the other.
    EXPECT_NE(again, id);
    files->Step(again, 14);
    files->Finish(again, false);
    // The shortened text matches both sendRemoteFile and updateRemoteFile, so neither the start
    // nor the failed end was told to the other company.
    EXPECT_TRUE(Sent("RemoteFile").empty());
    EXPECT_FALSE(heard.done.back().second);
}

TEST_F(ImFileHandlerTest, AFolderForAPeerThatCannotTakeItFailsWithAResultAndPartsDone) {
    fs::create_directories(env.dir / "docs");
    // A folder can only go over the local network, so where a file would be uploaded to the
    // service instead, a folder has no other road and fails before any transfer starts.
    for (const char16_t* session : {u"eve@other.test", u"room@xqconference.other.test"}) {
        SCOPED_TRACE(U(session));
        heard.done.clear();
        Completions<int> result;
        ImMsg msg = To(session, Item(ImType::kFolder, env.dir / "docs", "docs"));
        handler->SendFile(msg, result.Fn(), result.New());
        // The completion gets its -1 at once, but PartsDone waits in the UI queue. If it fired
        // inside SendFile, a listener would hear of an item id that the caller has not been given
        // yet.
        EXPECT_EQ(result.replies, std::vector<int>{-1});
        const Call* failed = SetOf(msg.CItems[0].GetId());
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->set.Step, 15);
        EXPECT_EQ(failed->set.Error, ImFileHandler::kReasonUser);
        EXPECT_TRUE(failed->set.Online);
        EXPECT_TRUE(heard.done.empty()) << "not while the send that started it runs";
        RunUiQueue();
        ASSERT_EQ(heard.done.size(), 1u);
        EXPECT_FALSE(heard.done[0].second);
        EXPECT_EQ(heard.done[0].first.CItems[0].GetId(), msg.CItems[0].GetId());
        EXPECT_TRUE(files->CallsOf("send").empty());
    }
}

TEST_F(ImFileHandlerTest, AFolderGoesToAColleagueOverTheLocalNetworkAndARefusedOfferEndsIt) {
    fs::create_directories(env.dir / "docs");
    ImMsg msg = Send(To(u"bob@kx.test", Item(ImType::kFolder, env.dir / "docs", "docs")));
    const CString id = msg.CItems[0].GetId();
    const Call* sent = LastCall("send");
    ASSERT_NE(sent, nullptr);
    EXPECT_TRUE(sent->send.Online);
    // An online transfer names the peer's client with its resource, whereas an upload through the
    // service names the plain address. The offer has to reach one running client that can connect
    // back.
    EXPECT_EQ(U(sent->send.Receiver), "bob@kx.test/kx");
    // The address is set together with step 14, as the local file server gives it, and the handler
    // copies it into the offer. Without it bob would not know where to fetch the folder.
    files->Step(id, 14, [](FileInfo& f) { f.Url = u"http://127.0.0.1:4000/file_id=abc"; });
    const int offer = PendingWith("<sendOnlineFileEx>");
    ASSERT_NE(offer, 0);
    EXPECT_NE(Sent("<sendOnlineFileEx>")[0].find("type='Folder' msgId='" + U(msg.Id) +
                                                 "' name='docs' size='0' createTime='"),
              std::string::npos);
    EXPECT_NE(Sent("<sendOnlineFileEx>")[0].find("url='http://127.0.0.1:4000/file_id=abc'"), std::string::npos);

    // The transfer stands on bob taking the offer. His refusal writes step 15 with the reason into
    // the record and reports the parts as failed; here the signal comes without the UI queue,
    // because the send that started it has long returned.
    viz->AnswerError(offer, "<error type='cancel'><not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    const Call* ended = SetOf(id);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->set.Step, 15);
    EXPECT_EQ(ended->set.Error, ImFileHandler::kReasonOfferFailed);
    ASSERT_EQ(heard.done.size(), 1u);
    EXPECT_FALSE(heard.done[0].second);
}

// ---- switching roads

TEST_F(ImFileHandlerTest, APeersSwitchToTheLocalNetworkCancelsWithReasonNineAndSendsAgainUnderANewId) {
    TempDir::Write(Local("big.bin"), std::string(9000, 'b'));
    ImMsg msg = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("big.bin"), "big.bin")));
    const CString id = msg.CItems[0].GetId();
    files->Step(id, 14);  // announced to bob as <id>_remote

    // Sending has already reported changes. Their number is kept so that the search below begins
    // with those caused by the switch.
    const std::size_t changes = heard.changed.size();
    files->ClearCalls();
    // The empty answer means that the handler first asks whether bob can reach this client.
    // Nothing is cancelled before that is known, since otherwise a failed check would cost the
    // running upload.
    EXPECT_TRUE(FromBob("<toOnline><file id='" + U(id) + "_remote'/></toOnline>").empty()) << "answered later";
    ASSERT_EQ(files->CallsOf("lan").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("lan")[0].id), "bob@kx.test/kx");
    const std::size_t before = viz->SentTable().size();
    ASSERT_TRUE(files->AnswerIsLanUser(0));
    EXPECT_TRUE(IsResult(ReplyAfter(before)));

    const auto cancels = files->CallsOf("cancel");
    // The old transfer is stopped and a new one takes over under a new id. Each road thus keeps
    // its own record: the old one ends with the reason of the switch, and late signals about it
    // cannot touch the new one.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].id, id);
    EXPECT_EQ(cancels[0].error, ImFileHandler::kReasonToOnline);
    const Call* again = LastCall("send");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->id, id);
    EXPECT_TRUE(again->send.Online);
    EXPECT_EQ(U(again->send.Receiver), "bob@kx.test/kx");
    EXPECT_EQ(U(again->send.Path), Local("big.bin"));
    // The copy under its new id was handed over to be saved before the new transfer started.
    const auto saved = std::find_if(heard.changed.begin() + changes, heard.changed.end(), [](const auto& c) { return c.second; });
    ASSERT_NE(saved, heard.changed.end());
    // The saved message must already name the new item. If the program ended after the transfer
    // started but before saving, the stored message would still point to the cancelled record.
    EXPECT_EQ(saved->first.CItems[0].GetId(), again->id);
    EXPECT_EQ(saved->first.Id, msg.Id) << "the same message";
    // The stopped upload reports itself failed by the switch, which the controller leaves alone.
    ASSERT_FALSE(heard.done.empty());
    EXPECT_FALSE(heard.done.back().second);
    // The cancel itself also looks like a failed transfer. The reason on the record tells a switch
    // from a real failure.
    EXPECT_EQ(files->FindFile(id)->Process.Error, ImFileHandler::kReasonToOnline);
}

TEST_F(ImFileHandlerTest, APeersSwitchToTheFileServiceCancelsWithReasonTenAndSendsAgainUnderANewId) {
    TempDir::Write(Local("big.bin"), std::string(9000, 'b'));
    ImMsg msg = To(u"bob@kx.test", Item(ImType::kFile, Local("big.bin"), "big.bin"));
    // The item already has a file id at the service. It must survive both changes of road, because
    // the final upload passes it on as ServerFileId.
    msg.CItems[0][ImField::kFileId] = u"srv-old";
    msg = Send(msg);
    const CString id = msg.CItems[0].GetId();
    // Moved to the local network first (as a toOnline would), offered there.
    files->Step(id, 14);
    FromBob("<toOnline><file id='" + U(id) + "_remote'/></toOnline>");
    files->AnswerIsLanUser(0);
    // Three ids follow each other in this test: the first upload, the local transfer kept here,
    // and the upload after the switch back. The id is copied, since the calls are cleared two
    // lines below.
    const CString online = LastCall("send")->id;
    files->Step(online, 14, [](FileInfo& f) { f.Url = u"http://127.0.0.1:4000/file_id=x"; });
    files->ClearCalls();

    // This request is answered at once, as the way to the file service needs no check of the local
    // network. It names the plain id without "_remote", because a local offer carries the sender's
    // own key.
    EXPECT_TRUE(IsResult(FromBob("<toOffline><file id='" + U(online) + "'/></toOffline>")));
    const auto cancels = files->CallsOf("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].id, online);
    EXPECT_EQ(cancels[0].error, ImFileHandler::kReasonToOffline);
    ASSERT_NE(LastCall("send"), nullptr);
    // A copy and not a pointer, because the transfer is stepped further below and that may add to
    // the controller's list.
    const Call again = *LastCall("send");
    EXPECT_NE(again.id, online);
    EXPECT_NE(again.id, id);
    EXPECT_FALSE(again.send.Online);
    EXPECT_EQ(U(again.send.Receiver), "bob@kx.test");
    EXPECT_EQ(U(again.send.ServerFileId), "srv-old");
    // The cut local-network transfer tells bob it failed; the new upload is announced again.
    EXPECT_FALSE(Sent("<updateOnlineFile><file id='" + U(online) + "' isSuccess='false'").empty());
    files->Step(again.id, 14);
    EXPECT_FALSE(Sent("<sendRemoteFile><file id='" + U(again.id) + "_remote'").empty());
}

TEST_F(ImFileHandlerTest, SwitchesAreRefusedForEndedTransfersPeersOutOfReachAndUnknownFiles) {
    TempDir::Write(Local("f.bin"), std::string(100, 'f'));
    const CString ended = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("f.bin"), "f.bin"))).CItems[0].GetId();
    files->Step(ended, 14);
    files->Finish(ended, true, Uploaded("srv"));
    FromBob("<toOnline><file id='" + U(ended) + "_remote'/></toOnline>");
    std::size_t before = viz->SentTable().size();
    // The local network would do, yet the answer is an error. The state of the transfer is looked
    // at when the check comes back, because an upload may end while the check is running.
    files->AnswerIsLanUser(0);
    EXPECT_TRUE(IsError(ReplyAfter(before))) << "the upload has ended";

    const CString running = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("f.bin"), "f.bin"))).CItems[0].GetId();
    files->Step(running, 14);
    FromBob("<toOnline><file id='" + U(running) + "_remote'/></toOnline>");
    before = viz->SentTable().size();
    // Now the transfer is running but bob is out of reach. The upload has to go on untouched, so
    // besides the error no cancel may appear.
    files->AnswerIsLanUser(-1);
    EXPECT_TRUE(IsError(ReplyAfter(before))) << "bob cannot reach this client";
    EXPECT_TRUE(files->CallsOf("cancel").empty());
    // A file bob knows, but no record of this client under that key.
    EXPECT_TRUE(IsError(FromBob("<toOffline><file id='" + U(running) + "_remote'/></toOffline>")));
    EXPECT_TRUE(files->CallsOf("cancel").empty());
}

// ---- offers and notices of peers and of the file service

TEST_F(ImFileHandlerTest, PeersOffersBecomeArrivedMessagesWithTheirRecords) {
    EXPECT_TRUE(IsResult(FromBob("<sendRemoteFile><file id='r1_remote' type='File' msgId='m1' name='a.txt' size='42' "
                                 "createTime='1700000000123456'/></sendRemoteFile>")));
    ASSERT_EQ(heard.arrived.size(), 1u);
    const ImMsg& remote = heard.arrived[0];
    EXPECT_EQ(U(remote.Id), "m1");
    EXPECT_EQ(U(remote.From), "bob@kx.test");
    EXPECT_EQ(U(remote.FromRs), "kx");
    EXPECT_EQ(U(remote.SessionId), "bob@kx.test");
    // The creation time is in microseconds: 1700000000123456 is 1700000000 seconds and 123456
    // microseconds. The comparison shows that the fraction survives the way into DateTime and
    // back.
    EXPECT_EQ(TimeHelper::ToTimestamp(remote.DateTime), 1700000000123456);
    ASSERT_EQ(remote.CItems.size(), 1u);
    // The whole item is compared, so an additional field would fail the test as well as a missing
    // one. kIsRemote marks an announced upload that is still on its way to the service.
    EXPECT_EQ(remote.CItems[0],
              (ImItem{{ImField::kId, u"r1_remote"}, {ImField::kType, u"File"}, {ImField::kName, u"a.txt"},
                      {ImField::kSize, u"42"}, {ImField::kIsOnline, u"False"}, {ImField::kIsRemote, u"True"}}));
    const Call* record = SetOf(u"r1_remote");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->set.Step, 0);
    EXPECT_EQ(record->set.Type, FileInfo::kChatFile);
    EXPECT_TRUE(record->set.Extra);
    EXPECT_FALSE(record->set.Online);

    // Its end, told by bob, ends the record once; a later notice changes nothing but still shows.
    FromBob("<updateRemoteFile><file id='r1_remote' hasResult='true' isSuccess='true'/></updateRemoteFile>");
    const Call* end = SetOf(u"r1_remote");
    EXPECT_EQ(end->set.Step, 6);
    EXPECT_EQ(end->set.Finished, 1);
    // The reason says who ended the transfer and not that it failed: it is kReasonPeer here
    // although bob reported success.
    EXPECT_EQ(end->set.Error, ImFileHandler::kReasonPeer);
    const std::size_t sets = files->CallsOf("set").size(), changes = heard.changed.size();
    FromBob("<updateRemoteFile><file id='r1_remote' hasResult='true' isSuccess='false'/></updateRemoteFile>");
    // The second notice claims a failure, yet the record keeps its first result. The message is
    // still reported as changed, so the display can refresh.
    EXPECT_EQ(files->CallsOf("set").size(), sets);
    EXPECT_EQ(heard.changed.size(), changes + 1);

    // The file service's push: a message, no record until it is downloaded.
    files->ClearCalls();
    ASSERT_TRUE(viz->InjectMessage(
        "<message from='zadoz.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" + U(VizDefine::kNsFileSystem) +
        "'><createOfflineFile><operator>bob@kx.test/kx</operator><file id='o1' sender='bob@kx.test' name='b.zip' "
        "size='7' accessableURL='https://files.kx.test/download?id=o1' digest='dd' "
        "creationDate='2030-01-02T03:04:05.000Z'/></createOfflineFile></xqEvent></message>"));
    ASSERT_EQ(heard.arrived.size(), 2u);
    const ImMsg& pushed = heard.arrived[1];
    // The push has no message id of its own, so the file's id serves as the message id. The sender
    // is taken from the event and not from the stanza, which comes from the service.
    EXPECT_EQ(U(pushed.Id), "o1");
    EXPECT_EQ(U(pushed.From), "bob@kx.test");
    EXPECT_EQ(U(pushed.To), "alice@kx.test");
    EXPECT_EQ(U(pushed.ToRs), "kx");
    EXPECT_EQ(U(pushed.SessionId), "bob@kx.test");
    EXPECT_EQ(U(pushed.CItems[0].GetUrl()), "https://files.kx.test/download?id=o1");
    EXPECT_EQ(U(pushed.CItems[0].GetType()), "File");
    EXPECT_TRUE(files->Calls().empty());
}

// An offer names its file with the sender's id: one that another transfer uses already (this client's own
// upload, a file of another peer's offer) is refused and leaves that record as it was; the same peer
// offering its own file again is taken.
TEST_F(ImFileHandlerTest, APeersOfferReusingAnotherTransfersIdLeavesThatRecordAlone) {
    TempDir::Write(Local("f.bin"), std::string(100, 'f'));
    const CString own = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("f.bin"), "f.bin"))).CItems[0].GetId();
    files->Step(own, 14);
    FromBob("<sendRemoteFile><file id='b1_remote' type='File' msgId='mb' name='b.txt' size='4' "
            "createTime='1700000000123456'/></sendRemoteFile>");
    ASSERT_EQ(heard.arrived.size(), 1u);
    // With the calls cleared, a record found by SetOf in the loop could only have been written by
    // one of the refused offers.
    files->ClearCalls();
    const struct {
        const char* name;
        std::string peer, id;
    } cases[] = {
        {"bob reuses this client's upload", "bob@kx.test/kx", U(own)},
        {"carol reuses bob's offer", "carol@kx.test/kx", "b1_remote"},
    };
    // Both kinds of offer are tried with each taken id, since each kind writes a record under the
    // id the peer chose. A check in one of them would not protect the other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FromPeer(c.peer, "<sendOnlineFileEx><file id='" + c.id + "' type='File' msgId='mx' name='x.txt' size='9' "
                         "createTime='1700000000123456' url='http://10.0.0.7:1/file_id=x'/></sendOnlineFileEx>");
        FromPeer(c.peer, "<sendRemoteFile><file id='" + c.id + "' type='File' msgId='my' name='y.txt' size='9' "
                         "createTime='1700000000123456'/></sendRemoteFile>");
        EXPECT_EQ(SetOf(W(c.id)), nullptr) << "the record was written over";
        EXPECT_EQ(heard.arrived.size(), 1u);
    }
    ASSERT_NE(files->FindFile(own), nullptr);
    // The upload is still at the step it had before the offers, so it can go on to its end.
    EXPECT_EQ(files->FindFile(own)->Process.Step, 14);
    EXPECT_EQ(U(handler->FindMsg(u"b1_remote", false)->CItems[0].GetField(ImField::kName)), "b.txt");

    // The same id from the same peer is accepted, so the rule asks who made the record and not
    // merely whether one exists.
    FromBob("<sendRemoteFile><file id='b1_remote' type='File' msgId='mb' name='b.txt' size='4' "
            "createTime='1700000000123456'/></sendRemoteFile>");
    EXPECT_EQ(heard.arrived.size(), 2u) << "bob's own offer again";
}

TEST_F(ImFileHandlerTest, AnOnlineOfferArrivesAndGoesWhereTheUserAskedForIt) {
    // bob announced a file through the service; alice asks for it over the local network.
    FromBob("<sendRemoteFile><file id='w1_remote' type='File' msgId='m2' name='w.bin' size='3' createTime='0'/></sendRemoteFile>");
    Completions<FilePlainResult> asked;
    // The chosen path belongs to a file that bob has not offered locally yet, so the handler has
    // to keep it until the offer comes. The completion tells only that bob agreed to switch, not
    // that anything was downloaded.
    handler->ToOnline(u"w1_remote", W(env.dir / "chosen.bin"), asked.Fn(), asked.New());
    const int toOnline = PendingWith("<toOnline><file id='w1_remote' />");
    ASSERT_NE(toOnline, 0);
    viz->AnswerResult(toOnline, "");
    ASSERT_EQ(asked.replies.size(), 1u);
    EXPECT_EQ(asked.Last().code, 0);

    // bob sends it again over the local network, under a new id for the same message.
    files->ClearCalls();
    // The new item id w2 was unknown when alice chose the path. The message id m2, the same as in
    // the first announcement, ties the two together.
    FromBob("<sendOnlineFileEx><file id='w2' type='File' msgId='m2' name='w.bin' size='3' createTime='0' "
            "url='http://127.0.0.1:4000/file_id=w2'/></sendOnlineFileEx>");
    ASSERT_EQ(heard.arrived.size(), 2u);
    EXPECT_EQ(U(heard.arrived[1].Id), "m2");
    EXPECT_EQ(U(heard.arrived[1].CItems[0].GetField(ImField::kIsOnline)), "True");
    EXPECT_EQ(U(heard.arrived[1].CItems[0].GetUrl()), "http://127.0.0.1:4000/file_id=w2");
    EXPECT_EQ(U(SetOf(u"w2")->set.Url), "http://127.0.0.1:4000/file_id=w2");
    EXPECT_TRUE(SetOf(u"w2")->set.Online);
    // No call of the test asked for this download. The handler starts it by itself when the offer
    // arrives, because the user had already asked for the file and named its place.
    const Call* download = LastCall("receive");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(U(download->id), "w2");
    EXPECT_EQ(U(download->send.Path), env.dir / "chosen.bin");
    EXPECT_TRUE(download->send.Online);

    // bob cancels it: the running download stops, told by the peer.
    FromBob("<cancelOnlineFile><file id='w2'/></cancelOnlineFile>");
    // The handler stops the transfer with the peer's reason, which keeps it apart from a cancel by
    // the user.
    ASSERT_EQ(files->CallsOf("cancel").size(), 1u);
    EXPECT_EQ(files->CallsOf("cancel")[0].error, ImFileHandler::kReasonPeer);

    // An item nobody kept cannot be switched.
    Completions<FilePlainResult> unknown;
    // No request goes out for an unknown item, so no answer could come later. The completion must
    // therefore run at once, and its user data is released once even on this way out.
    handler->ToOffline(u"nothing", unknown.Fn(), unknown.New());
    ASSERT_EQ(unknown.replies.size(), 1u);
    EXPECT_EQ(unknown.Last().code, -1);
    EXPECT_EQ(unknown.deleted, 1);
}

// ---- receiving

TEST_F(ImFileHandlerTest, ReceivedItemsDownloadFromTheirAddressesAndOnlyFilesAreReportedFetched) {
    ImMsg image;
    image.Id = u"m-img";
    image.SessionId = u"bob@kx.test";
    image.CItems = {ImItem{{ImField::kId, u"i1"}, {ImField::kType, ImType::kImage}, {ImField::kName, u"cat.jpg"},
                           {ImField::kUrl, u"https://files.kx.test/download?id=i1"}, {ImField::kDigest, u"di"}}};
    ImMsg file = image;
    file.Id = u"m-file";
    file.CItems = {ImItem{{ImField::kId, u"f1"}, {ImField::kType, ImType::kFile}, {ImField::kName, u"../../x.txt"},
                          {ImField::kSize, u"12"}, {ImField::kFileId, u"srv-f1"},
                          {ImField::kUrl, u"https://files.kx.test/download?id=f1"}}};
    Completions<FileListResult> got;
    handler->GetFiles({image, file}, got.Fn(), got.New());
    ASSERT_EQ(files->CallsOf("get").size(), 1u);
    // GetFiles asks for the image under two keys, the picture and its thumbnail, and for the file
    // under one. It also keeps the messages, which is how ReceiveFile below can find the items by
    // id alone.
    EXPECT_EQ(files->CallsOf("get")[0].ids, (std::vector<CString>{u"i1", u"i1_thumbnail", u"f1"}));
    EXPECT_EQ(got.deleted, 1);

    // A thumbnail asked under the plain key: named after the thumbnail key, the small picture.
    ItemFileRequest thumbnail;
    thumbnail.ItemId = u"i1";
    thumbnail.Thumbnail = true;
    // The request names the item by its plain id together with the thumbnail flag. The handler
    // forms the key "i1_thumbnail" itself, and record, address and file name all follow the
    // thumbnail.
    thumbnail.PlainKey = true;
    handler->ReceiveFile(thumbnail, ImFileHandler::ReplyFn(), nullptr);
    const Call* small = LastCall("receive");
    EXPECT_EQ(U(small->id), "i1_thumbnail");
    EXPECT_EQ(U(small->send.Url), "https://files.kx.test/download?id=i1&thumbnail=small");
    EXPECT_EQ(U(small->send.Path), U(user.imageTempFolder) + "cat_thumbnail.png");
    EXPECT_TRUE(fs::exists(U(small->send.Path))) << "taken at once";
    EXPECT_EQ(small->send.Type, FileInfo::kChatImage);

    Completions<int> imageDone, fileDone;
    ItemFileRequest picture;
    picture.ItemId = u"i1";
    handler->ReceiveFile(picture, imageDone.Fn(), imageDone.New());
    EXPECT_EQ(U(LastCall("receive")->send.Url), "https://files.kx.test/download?id=i1&thumbnail=large");
    files->Finish(u"i1", true);
    ItemFileRequest attachment;
    attachment.ItemId = u"f1";
    handler->ReceiveFile(attachment, fileDone.Fn(), fileDone.New());
    // The name came from a peer. "../../x.txt" is turned into ".._.._x.txt" and loses its leading
    // dots, so the file stays in the receive folder as "_.._x.txt".
    EXPECT_EQ(U(LastCall("receive")->send.Path), U(user.fileRecvFolder) + "_.._x.txt");
    EXPECT_EQ(LastCall("receive")->send.Size, 12);
    files->Finish(u"f1", true);
    EXPECT_EQ(imageDone.replies, std::vector<int>{0});
    EXPECT_EQ(fileDone.replies, std::vector<int>{0});
    const auto fetched = Sent("<receivedOfflineFile>");
    // Two downloads succeeded but one notice went out: pictures are fetched silently, while a
    // file's sender may want to know. The notice carries the service's id srv-f1 and not the item
    // id f1.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].find("<file id='srv-f1' />"), std::string::npos);

    // A failed download and an unknown item give -1; nothing more is reported.
    Completions<int> failed, unknown;
    // The same file is fetched again and fails this time. The count of notices staying at 1 shows
    // that the notice depends on success and not just on the end of a download.
    handler->ReceiveFile(attachment, failed.Fn(), failed.New());
    files->Finish(u"f1", false);
    ItemFileRequest nobody;
    nobody.ItemId = u"zz";
    handler->ReceiveFile(nobody, unknown.Fn(), unknown.New());
    EXPECT_EQ(failed.replies, std::vector<int>{-1});
    EXPECT_EQ(unknown.replies, std::vector<int>{-1});
    EXPECT_EQ(Sent("<receivedOfflineFile>").size(), 1u);
}

TEST_F(ImFileHandlerTest, ANewsArticlesPictureThatArrivesChangesItsMessage) {
    ImMsg news;
    news.Id = u"m-news";
    news.SessionId = u"news@dururodi.kx.test";
    // The picture's item lies inside a news article and not in the message's own item list, so the
    // handler has to search there as well to find which message changed.
    news.NewsItems = {ImNews{u"n",
                             u"",
                             {ImItem{{ImField::kId, u"a1"},
                                     {ImField::kType, ImType::kNews},
                                     {ImField::kPicUrl, u"https://files.kx.test/a1.png"}}}}};
    Completions<FileListResult> got;
    handler->GetFiles({news}, got.Fn(), got.New());
    ItemFileRequest picture;
    picture.ItemId = u"a1";
    handler->ReceiveFile(picture, ImFileHandler::ReplyFn(), nullptr);
    EXPECT_EQ(U(LastCall("receive")->send.Url), "https://files.kx.test/a1.png");
    heard.changed.clear();
    files->Finish(u"a1", true);
    ASSERT_EQ(heard.changed.size(), 1u);
    EXPECT_EQ(U(heard.changed[0].first.Id), "m-news");
    // The picture arriving changes what is shown but nothing that must be stored, so the save flag
    // is false.
    EXPECT_FALSE(heard.changed[0].second);
}

TEST_F(ImFileHandlerTest, AResumedUploadIsNeverReportedFetchedByTheReceiver) {
    TempDir::Write(Local("up.bin"), std::string(50, 'u'));
    ImMsg msg = To(u"bob@kx.test", Item(ImType::kFile, Local("up.bin"), "up.bin"));
    // With a server file id set, the item holds all that a fetched notice would need. That the
    // notice stays away can then only be due to the direction of the transfer.
    msg.CItems[0][ImField::kFileId] = u"srv-up";
    const CString id = Send(msg).CItems[0].GetId();
    files->Step(id, 14);
    files->Finish(id, false);
    Completions<int> resumed;
    ItemFileRequest request;
    request.ItemId = id;
    // ResumeFile gives no direction, so the handler has to know that this item was an upload.
    // Otherwise alice would tell the service that her own file had been received.
    handler->ResumeFile(request, resumed.Fn(), resumed.New());
    files->Finish(id, true, Uploaded("srv-up"));
    EXPECT_EQ(resumed.replies, std::vector<int>{0});
    EXPECT_TRUE(Sent("<receivedOfflineFile>").empty());
}

TEST_F(ImFileHandlerTest, ResetEndsALocalNetworkTransferAndForgetsOthersCancelPassesOn) {
    ImMsg online;
    online.Id = u"m-on";
    online.SessionId = u"bob@kx.test";
    online.CItems = {ImItem{{ImField::kId, u"on1"}, {ImField::kType, ImType::kFile}, {ImField::kIsOnline, u"True"},
                            {ImField::kLocalPath, u"/tmp/x"}}};
    ImMsg plain = online;
    // The second message keeps the id m-on of the first and differs in its item. Both items are
    // found below, so the lookup goes by item id.
    plain.CItems = {ImItem{{ImField::kId, u"of1"}, {ImField::kType, ImType::kFile}}};
    // Called for its side effect: the handler keeps the messages it is given, and ResetFile needs
    // them. The empty reply function shows that a caller may leave out the completion.
    handler->GetFiles({online, plain}, ImFileHandler::ReplyFn(), nullptr);

    Completions<int> reset;
    ItemFileRequest request;
    request.ItemId = u"on1";
    handler->ResetFile(request, reset.Fn(), reset.New());
    const Call* set = SetOf(u"on1");
    // A local transfer keeps its record, closed with step 6 and the reset reason, and the path is
    // carried over from the item. The plain item's record is deleted instead, so it can start
    // again as if it had not been tried.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->set.Step, 6);
    EXPECT_EQ(set->set.Error, ImFileHandler::kReasonReset);
    EXPECT_TRUE(set->set.Online);
    EXPECT_EQ(U(set->set.Path), "/tmp/x");
    request.ItemId = u"of1";
    handler->ResetFile(request, reset.Fn(), reset.New());
    ASSERT_EQ(files->CallsOf("del").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("del")[0].id), "of1");
    EXPECT_EQ(reset.replies, (std::vector<int>{0, 0}));
    EXPECT_EQ(heard.changed.size(), 2u);

    Completions<int> cancelled;
    request.ItemId = u"nowhere";
    // The cancel reaches the controller even though the handler keeps no message for this id, and
    // its failure comes back as -1. The reset fails with the same code, and each completion's data
    // is released once.
    handler->CancelFile(request, cancelled.Fn(), cancelled.New());
    handler->ResetFile(request, cancelled.Fn(), cancelled.New());
    EXPECT_EQ(cancelled.replies, (std::vector<int>{-1, -1}));
    EXPECT_EQ(files->CallsOf("cancel")[0].error, ImFileHandler::kReasonUser);
    EXPECT_EQ(cancelled.deleted, 2);
}

TEST_F(ImFileHandlerTest, OlderFileRecordsCompleteItemsWithoutAddressAndEndUnfinishedPeerTransfers) {
    ImMsg withUrl;
    withUrl.CItems = {ImItem{{ImField::kId, u"u1"}, {ImField::kType, ImType::kFile}, {ImField::kUrl, u"https://x"}}};
    Completions<OldFileMsgsResult> none;
    // An item that has an address needs nothing from the older records. With no item left to ask
    // for, the call fails at once and the controller is not bothered.
    handler->GetOldFiles({withUrl}, none.Fn(), none.New());
    ASSERT_EQ(none.replies.size(), 1u);
    EXPECT_EQ(none.Last().code, -1);
    EXPECT_TRUE(files->CallsOf("old").empty());

    ImMsg folder, file;
    folder.Id = u"m1";
    folder.CItems = {ImItem{{ImField::kId, u"o1"}, {ImField::kType, ImType::kFile}}};
    file.Id = u"m2";
    file.CItems = {ImItem{{ImField::kId, u"o2"}, {ImField::kType, ImType::kFile}}};
    OldFileInfo a;
    a.Id = u"o1";
    a.FileId = u"F1";
    // The item says file while the old record says folder. The record wins, as the type expected
    // below is "Folder".
    a.Type = FileInfo::kFolder;
    a.Name = u"dir";
    a.Size = 77;
    a.Addr = u"https://old/1";
    a.Digest = u"dg";
    a.IsOnline = true;
    OldFileInfo b;
    b.Id = u"o2";
    b.Type = FileInfo::kChatFile;
    b.Name = u"b.txt";
    files->SetOldFiles(0, {a, b});
    Completions<OldFileMsgsResult> got;
    handler->GetOldFiles({folder, file, withUrl}, got.Fn(), got.New());
    ASSERT_EQ(files->CallsOf("old").size(), 1u);
    // The message with an address is left out of the request as well as of the result, so the
    // three messages passed in give two ids and two messages back.
    EXPECT_EQ(files->CallsOf("old")[0].ids, (std::vector<CString>{u"o1", u"o2"}));
    ASSERT_EQ(got.replies.size(), 1u);
    ASSERT_EQ(got.Last().code, 0);
    ASSERT_EQ(got.Last().msgs.size(), 2u);
    const ImItem& old = got.Last().msgs[0].CItems[0];
    EXPECT_EQ(U(old.GetType()), "Folder");
    EXPECT_EQ(U(old.GetField(ImField::kSize)), "77");
    EXPECT_EQ(U(old.GetUrl()), "https://old/1");
    EXPECT_EQ(U(old.GetField(ImField::kFileId)), "F1");
    EXPECT_EQ(U(old.GetField(ImField::kIsOnline)), "True");
    // A peer transfer that had not finished cannot go on from an old record, because the offer it
    // rested on is gone. It is therefore written as ended, with Finished 0 and the user's reason.
    const Call* unfinished = SetOf(u"o1");
    ASSERT_NE(unfinished, nullptr);
    EXPECT_EQ(unfinished->set.Error, ImFileHandler::kReasonUser);
    EXPECT_EQ(unfinished->set.Finished, 0);
    EXPECT_EQ(SetOf(u"o2"), nullptr) << "no peer transfer";

    files->SetOldFiles(-1, {});
    Completions<OldFileMsgsResult> failed;
    handler->GetOldFiles({file}, failed.Fn(), failed.New());
    EXPECT_EQ(failed.Last().code, -1);
    EXPECT_TRUE(failed.Last().msgs.empty());
}

TEST_F(ImFileHandlerTest, ProgressAndLogoutFollowTheKeptMessages) {
    TempDir::Write(Local("p.bin"), std::string(10, 'p'));
    const CString id = Send(To(u"bob@kx.test", Item(ImType::kFile, Local("p.bin"), "p.bin"))).CItems[0].GetId();
    // The signal carries a file record and no message. The handler finds the kept message by the
    // record's id and passes that on through its own Progress signal.
    files->Progress.Emit(files->FindFile(id));
    ASSERT_EQ(heard.progress.size(), 1u);
    EXPECT_EQ(heard.progress[0].CItems[0].GetId(), id);

    // UpdateMsg replaces the kept copy.
    ImMsg changed = *handler->FindMsg(id, false);
    changed.CItems[0][ImField::kName] = u"renamed.bin";
    handler->UpdateMsg(changed);
    EXPECT_EQ(U(handler->FindMsg(id, false)->CItems[0].GetField(ImField::kName)), "renamed.bin");

    session->Logout(1, 0);
    viz->Disconnect(17);
    // Kept messages belong to the signed-in user and are dropped when the session ends. The step
    // played afterwards finds no message for its record, so no offer is sent in the name of
    // somebody who has left.
    EXPECT_EQ(handler->FindMsg(id, false), nullptr);
    files->Step(id, 14);
    EXPECT_TRUE(Sent("<sendRemoteFile>").empty()) << "a record without its message is ignored";
}

}  // namespace
