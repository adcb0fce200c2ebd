// The chat files of archived file messages, read from the message service's "file" and
// "chatRoomShared" elements.
#include "Module/FileTransfer/ChatFileReader.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Module/ChatSession/Codec/ChatSessionCodec.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using namespace FTRAN;

struct Element {
    explicit Element(const std::string& xml) { doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8); }
    const TiXmlElement* get() const { return doc.RootElement(); }
    TiXmlDocument doc;
};

// direction, session type, session id and the route's addresses as one line.
std::string RouteLine(const ChatRoute& route) {
    FileSessionInfo info;
    ChatSessionCodec::SessionInfoFromRoute(route, info);
    return std::to_string(route.GetDirection()) + " " + std::to_string(route.GetSession().GetType()) + " " +
           U(route.GetSession().GetId()) + " from " + U(info.From.ToText()) + " as " + U(info.FromAs.ToText()) +
           " to " + U(info.To.ToText());
}

TEST(ChatFileReaderTest, OfflineFilesTakeTheirFieldsAndTheirDirectionFromTheSender) {
    SignedInUser user;
    const struct {
        const char* name;
        const char* people;  // the sender and receiver attributes
        const char* status;
        const char* route;
        bool onServer;
    } cases[] = {
        {"received", "sender='bob@kx.test/KX_Mobile' receiver='me@kx.test'", "active",
         "1 0 bob@kx.test from bob@kx.test/KX_Mobile as  to me@kx.test", true},
        {"sent by the user", "sender='me@kx.test/kx' receiver='bob@kx.test'", "dead",
         "2 0 bob@kx.test from me@kx.test/kx as  to bob@kx.test", false},
        {"no sender: the user's own, with the given resource", "receiver='bob@kx.test'", "",
         "2 0 bob@kx.test from me@kx.test/kx as  to bob@kx.test", true},
        {"no receiver: the user", "sender='bob@kx.test/kx'", "received",
         "1 0 bob@kx.test from bob@kx.test/kx as  to me@kx.test", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element e(std::string("<file id='f-1' name='a/b:c?.txt' size='5368709120' digest='d1' "
                              "accessableURL='https://fs.kx.test/get?id=f-1&amp;t=1' "
                              "creationDate='2020-01-02T03:04:05.006Z' status='") +
                  c.status + "' " + c.people + "/>");
        std::unique_ptr<NormalFile> file = MakeOfflineChatFile(e.get(), u"kx");
        ASSERT_TRUE(file && file->Route);
        EXPECT_EQ(U(file->Id), "f-1");
        EXPECT_EQ(U(file->FileId), "f-1");
        EXPECT_EQ(U(file->MsgId), "f-1");
        EXPECT_EQ(U(file->Name), "a_b_c_.txt");
        EXPECT_EQ(file->Size, 5368709120);
        EXPECT_EQ(U(file->Digest), "d1");
        EXPECT_EQ(U(file->Addr), "https://fs.kx.test/get?id=f-1&t=1");
        EXPECT_EQ(U(VizHelper::ServerTimeToString(file->CreateTime)), "2020-01-02T03:04:05.006Z");
        EXPECT_EQ(file->ExistsOnServer(), c.onServer);
        EXPECT_EQ(RouteLine(*file->Route), c.route);
    }
}

TEST(ChatFileReaderTest, SharedFilesBelongToTheirRoomFromTheirUploader) {
    SignedInUser user;
    Element e("<chatRoomShared id='s-1' name='plan.pdf' size='12' digest='d2' accessableURL='u' "
              "uploader='bob@kx.test/kx' chatRoomJID='r1@xqconference.kx.test' creationDate='2020-01-02T03:04:05Z'/>");
    std::unique_ptr<NormalFile> file = MakeRoomSharedChatFile(e.get(), CString());
    ASSERT_TRUE(file && file->Route);
    EXPECT_EQ(U(file->MsgId), "s-1");
    EXPECT_EQ(U(file->Name), "plan.pdf");
    EXPECT_TRUE(file->ExistsOnServer());
    EXPECT_EQ(RouteLine(*file->Route), "1 1 r1@xqconference.kx.test from bob@kx.test/kx as r1@xqconference.kx.test to me@kx.test");
    // a room given by the caller wins over the element's
    EXPECT_EQ(MakeRoomSharedChatFile(e.get(), u"r2@xqconference.kx.test")->Route->GetSession().GetId(),
              u"r2@xqconference.kx.test");
}

TEST(ChatFileReaderTest, AnEmptyElementGivesAnEmptyFileNotAFailure) {
    SignedInUser user;
    for (const char* xml : {"<file/>", "<file size='-x' creationDate='garbage'/>"}) {
        SCOPED_TRACE(xml);
        Element e(xml);
        auto offline = MakeOfflineChatFile(e.get(), u"kx");
        EXPECT_TRUE(offline->Id.IsEmpty());
        EXPECT_EQ(offline->Size, 0);
        EXPECT_EQ(offline->CreateTime, TimeHelper::kEpoch);
        auto shared = MakeRoomSharedChatFile(e.get(), CString());
        EXPECT_TRUE(shared->Route->GetSession().GetId().IsEmpty());
    }
    EXPECT_TRUE(MakeOfflineChatFile(nullptr, u"kx")->Route);
}

}  // namespace
