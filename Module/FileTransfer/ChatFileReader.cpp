/*
 * Turns one XML element of an archived file message into a NormalFile with a route. Both entry
 * points first read the shared attributes through ReadCommon, then choose the route: by comparing
 * the sender with the signed-in user for an offline file, or from uploader and room for a shared
 * one.
 */
#include "Module/FileTransfer/ChatFileReader.h"

#include <tinyxml.h>

#include "Module/Service/IData_UserSession.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace FTRAN {

namespace {

using XmlHelper::Attribute;

// The fields both kinds share.
std::unique_ptr<NormalFile> ReadCommon(const TiXmlElement* element) {
    auto file = std::make_unique<NormalFile>();
    file->Id = Attribute(element, "id");
    // One "id" attribute serves as record key, service id and message id.
    file->FileId = file->Id;
    file->MsgId = file->Id;
    file->Name = Attribute(element, "name");
    // The name comes from the message, so it is made a valid file name before anyone builds a path
    // from it.
    FileHelper::MakeValidFileName(file->Name);
    file->Size = StringHelper::CStringToInt64(Attribute(element, "size"));
    file->Digest = Attribute(element, "digest");
    file->Addr = Attribute(element, "accessableURL");
    file->CreateTime = VizHelper::SvrFmtTimeToLocalTime(Attribute(element, "creationDate"));
    return file;
}

}  // namespace

std::unique_ptr<NormalFile> MakeOfflineChatFile(const TiXmlElement* element, const CString& resource) {
    auto file = ReadCommon(element);
    file->IsExistOnServer = Attribute(element, "status") != u"dead";
    const CString& own = GetUserFolders().jid.bare;
    FullJid sender = FullJid::Parse(Attribute(element, "sender"));
    FullJid receiver = FullJid::Parse(Attribute(element, "receiver"));
    // The gaps are filled before the direction is chosen: an element naming neither side becomes a
    // file sent by the user from `resource` to the user's own bare JID.
    if (sender.bare.IsEmpty()) sender = FullJid(own, resource);
    if (receiver.bare.IsEmpty()) receiver = FullJid(own, CString());
    // Only the bare JIDs are compared, so a file sent from another of the user's clients also
    // counts as sent.
    if (sender.bare == own) {
        file->Route = std::make_unique<UserRoute>(ChatRoute::kSent, sender.resource, receiver);
    } else {
        file->Route = std::make_unique<UserRoute>(ChatRoute::kReceived, sender.resource, sender);
    }
    return file;
}

std::unique_ptr<NormalFile> MakeRoomSharedChatFile(const TiXmlElement* element, const CString& roomJid) {
    auto file = ReadCommon(element);
    const CString room = roomJid.IsEmpty() ? Attribute(element, "chatRoomJID") : roomJid;
    file->Route = std::make_unique<GroupRoute>(FullJid::Parse(Attribute(element, "uploader")), room);
    return file;
}

}  // namespace FTRAN
