/*
 * Turns a route into the four addresses of a chat file, and turns sessions and routes into compact
 * JSON arrays and back. A session array is nested as the first element of its route's array, and
 * its type number decides the layout of the rest, so EncodeRoute and DecodeRoute must branch
 * alike. Encoding casts by session type with no runtime check, while decoding tests the shape
 * before it reads an element and answers null at the first mismatch. The numbers of
 * ChatSession::Type are part of the written text, so changing one changes how stored routes are
 * read.
 */
#include "Module/ChatSession/Codec/ChatSessionCodec.h"

#include "Module/Service/IData_UserSession.h"
#include "base/Logger.h"

namespace ChatSessionCodec {

namespace {

constexpr const char* kChatSessionCodecTag = "ChatSession";

// Passing the allocator makes rapidjson copy the characters, so the value may outlive the CString.
// EncodeSession relies on this when it passes the temporary returned by GetId().
Json16::Value Text(const CString& text, Json16::Allocator& allocator) {
    return Json16::Value(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()), allocator);
}

// Element i of an array when it is a string / an int.
bool StringAt(const Json16::Value& array, rapidjson::SizeType i, CString& out) {
    // The bound is tested first because rapidjson asserts on an index past the end. A failed test
    // leaves out as it was.
    if (i >= array.Size() || !array[i].IsString()) return false;
    out = Json16::GetString(array[i]);
    return true;
}

// IsInt holds only for whole numbers that fit an int, so 2.0 or 3000000000 is refused rather than
// converted.
bool IntAt(const Json16::Value& array, rapidjson::SizeType i, int& out) {
    if (i >= array.Size() || !array[i].IsInt()) return false;
    out = array[i].GetInt();
    return true;
}

}  // namespace

void SessionInfoFromRoute(const ChatRoute& route, FileSessionInfo& info) {
    SessionInfoFromRoute(route, info, GetUserFolders());
}

void SessionInfoFromRoute(const ChatRoute& route, FileSessionInfo& info, const CurrentUserInfo& user) {
    // Outside consultations, the user's side keeps its resource when sending and is bare when
    // receiving. The resource matters when users write to another of their own clients: the bare
    // JIDs are then equal, and FileSessionInfo::GetDirection decides by From.resource.
    const FullJid ownPair = user.jid;
    const FullJid ownBare(user.jid.bare, CString());
    const bool received = route.GetDirection() == ChatRoute::kReceived;
    const ChatSession& session = route.GetSession();
    switch (session.GetType()) {
        case ChatSession::kUser:
        case ChatSession::kWeChatAssociate: {
            // Two separate classes hold the JID, so the type picks the cast. A message received
            // from bob@d/m gives From bob@d/m and To the user's bare JID.
            const FullJid& jid = session.GetType() == ChatSession::kUser
                                     ? static_cast<const UserSession&>(session).GetJid()
                                     : static_cast<const WeChatAssociateSession&>(session).GetJid();
            info.From = received ? jid : ownPair;
            info.To = received ? ownBare : jid;
            break;
        }
        case ChatSession::kGroup: {
            const FullJid room = FullJid::Parse(session.GetId());
            // A received room message has the member in From and the room in FromAs, where
            // GetSessionId looks first. A sent one has the room in To, which GetSessionId reaches
            // through direction 2.
            if (received) {
                info.From = static_cast<const GroupRoute&>(route).GetSender();
                info.FromAs = room;
                info.To = ownBare;
            } else {
                info.From = ownPair;
                info.To = room;
            }
            break;
        }
        case ChatSession::kApp:
        case ChatSession::kPublicAccount: {
            const FullJid id = FullJid::Parse(session.GetId());
            info.From = received ? id : ownPair;
            info.To = received ? ownBare : id;
            break;
        }
        case ChatSession::kPublicAccountAssociate: {
            const auto& consultation = static_cast<const PublicAccountAssociateSession&>(session);
            const FullJid account = FullJid::Parse(consultation.GetAccountId());
            // The account stands on the user's side: in ToAs for a message received, in FromAs for
            // one sent. GetSessionId therefore gives the same id both ways, for example
            // acc@p~bob@d.
            if (received) {
                info.From = consultation.GetAssociate();
                info.To = ownBare;
                info.ToAs = account;
            } else {
                info.From = ownBare;
                info.FromAs = account;
                info.To = consultation.GetAssociate();
            }
            break;
        }
        // An unknown type leaves the addresses as the caller passed them.
        default:
            break;
    }
}

// The type number goes first because DecodeSession chooses the class by it. A user session for
// bob@d/pc becomes [0,"bob@d"], so it decodes without its resource.
void EncodeSession(const ChatSession& session, Json16::Value& out, Json16::Allocator& allocator) {
    out.SetArray();
    out.PushBack(session.GetType(), allocator);
    switch (session.GetType()) {
        case ChatSession::kUser:
            out.PushBack(Text(static_cast<const UserSession&>(session).GetJid().bare, allocator), allocator);
            break;
        case ChatSession::kWeChatAssociate:
            out.PushBack(Text(static_cast<const WeChatAssociateSession&>(session).GetJid().bare, allocator), allocator);
            break;
        case ChatSession::kPublicAccountAssociate: {
            const auto& consultation = static_cast<const PublicAccountAssociateSession&>(session);
            // GetId() would join the two with "~"; as separate elements they need no splitting
            // when decoded.
            out.PushBack(Text(consultation.GetAccountId(), allocator), allocator);
            out.PushBack(Text(consultation.GetAssociate().bare, allocator), allocator);
            break;
        }
        default:
            out.PushBack(Text(session.GetId(), allocator), allocator);
            break;
    }
}

void EncodeRoute(const ChatRoute& route, Json16::Value& out, Json16::Allocator& allocator) {
    out.SetArray();
    Json16::Value session;
    EncodeSession(route.GetSession(), session, allocator);
    // PushBack moves the value and leaves session null, so it must not be read afterwards. Its
    // strings live in the allocator, which has to outlast out.
    out.PushBack(session, allocator);
    const int type = route.GetSession().GetType();
    // A room route stores no direction: its element 1 is the sender, where the other layouts have
    // the direction.
    if (type == ChatSession::kGroup) {
        out.PushBack(Text(static_cast<const GroupRoute&>(route).GetSender().ToText(), allocator), allocator);
        return;
    }
    // Any type other than a room is taken to be a DirectRoute, so a new session type needs a route
    // derived from it or its own branch above.
    const auto& direct = static_cast<const DirectRoute&>(route);
    out.PushBack(direct.GetDirection(), allocator);
    out.PushBack(Text(direct.GetResource(), allocator), allocator);
    if (type == ChatSession::kPublicAccountAssociate) {
        out.PushBack(Text(static_cast<const PublicAccountAssociateRoute&>(route).AgentJid.ToText(), allocator),
                     allocator);
    }
}

CString EncodeRouteToJson(const ChatRoute& route) {
    Json16::Document doc;
    // The document is the root value and also owns the allocator its strings are copied into.
    EncodeRoute(route, doc, doc.GetAllocator());
    Json16::Buffer buffer;
    Json16::Writer writer(buffer);
    doc.Accept(writer);
    return Json16::ToCString(buffer);
}

std::unique_ptr<ChatSession> DecodeSession(const Json16::Value& array) {
    int type = -1;
    CString id;
    // Elements 0 and 1 are required for each type; elements beyond those a type uses are ignored.
    if (!array.IsArray() || !IntAt(array, 0, type) || !StringAt(array, 1, id)) return nullptr;
    switch (type) {
        case ChatSession::kUser:
            return std::make_unique<UserSession>(FullJid::Parse(id));
        case ChatSession::kGroup:
            return std::make_unique<GroupSession>(id);
        case ChatSession::kApp:
            return std::make_unique<AppSession>(id);
        case ChatSession::kPublicAccount:
            return std::make_unique<PublicAccountSession>(id);
        case ChatSession::kPublicAccountAssociate: {
            CString associate;
            if (!StringAt(array, 2, associate)) return nullptr;
            return std::make_unique<PublicAccountAssociateSession>(id, FullJid::Parse(associate));
        }
        case ChatSession::kWeChatAssociate:
            return std::make_unique<WeChatAssociateSession>(FullJid::Parse(id));
        default:
            return nullptr;
    }
}

std::unique_ptr<ChatRoute> DecodeRoute(const Json16::Value& array) {
    // An empty array has to be refused here, because rapidjson asserts on array[0] below.
    if (!array.IsArray() || array.Empty()) return nullptr;
    std::unique_ptr<ChatSession> session = DecodeSession(array[0]);
    if (!session) return nullptr;
    if (session->GetType() == ChatSession::kGroup) {
        CString sender;
        if (!StringAt(array, 1, sender)) return nullptr;
        return std::make_unique<GroupRoute>(FullJid::Parse(sender), session->GetId());
    }
    int direction = 0;
    CString resource;
    // The resource may be an empty string, but the element must be present.
    if (!IntAt(array, 1, direction) || !StringAt(array, 2, resource)) return nullptr;
    switch (session->GetType()) {
        case ChatSession::kUser:
            return std::make_unique<UserRoute>(direction, resource, static_cast<UserSession&>(*session).GetJid());
        case ChatSession::kApp:
            return std::make_unique<AppRoute>(direction, resource, session->GetId());
        case ChatSession::kPublicAccount:
            return std::make_unique<PublicAccountRoute>(direction, resource, session->GetId());
        case ChatSession::kWeChatAssociate:
            return std::make_unique<WeChatAssociateRoute>(direction, resource,
                                                          static_cast<WeChatAssociateSession&>(*session).GetJid());
        case ChatSession::kPublicAccountAssociate: {
            CString agent;
            if (!StringAt(array, 3, agent)) return nullptr;
            // The decoded session is passed as an rvalue because nothing uses it afterwards. A
            // whole consultation route looks like [[4,"acc@p","bob@d"],1,"pc","eve@d/kx"].
            return std::make_unique<PublicAccountAssociateRoute>(
                direction, resource, FullJid::Parse(agent),
                std::move(static_cast<PublicAccountAssociateSession&>(*session)));
        }
        default:
            return nullptr;
    }
}

std::unique_ptr<ChatRoute> DecodeRouteFromJson(const CString& json) {
    Json16::Document doc;
    if (int error = Json16::Parse(doc, json)) {
        KLOG_ERROR(kChatSessionCodecTag, u"Json parse error : %d", error);
        return nullptr;
    }
    std::unique_ptr<ChatRoute> route = DecodeRoute(doc);
    // Valid JSON of another shape is only a warning, and the text can be long, so at most 256
    // characters are logged.
    if (!route) KLOG_WARN(kChatSessionCodecTag, u"Unknown route : %s", json.Left(256));
    return route;
}

}  // namespace ChatSessionCodec
