#pragma once
// Routes to message addresses, and sessions and routes to and from their JSON form (the file store keeps
// the route of every chat file as this text). Each object is a compact JSON array:
//   session: [type, id] — [4, account, associate's bare JID] for a consultation (its resource is lost);
//   room route: [session, sender's full JID];
//   consultation route: [session, direction, resource, agent's full JID];
//   other routes: [session, direction, resource].
#include <memory>

#include "Module/ChatSession/ChatRoute.h"
#include "Module/ChatSession/ChatSession.h"
#include "Module/ChatSession/Codec/FileSessionInfo.h"
#include "base/CString.h"
#include "base/Json16.h"

struct CurrentUserInfo;

namespace ChatSessionCodec {

// Fills the addresses the route determines (from the signed-in user's side) and leaves the others.
void SessionInfoFromRoute(const ChatRoute& route, FileSessionInfo& info);
// The same from `user`'s side (a copy taken on the UI thread, for reading off it).
void SessionInfoFromRoute(const ChatRoute& route, FileSessionInfo& info, const CurrentUserInfo& user);

CString EncodeRouteToJson(const ChatRoute& route);
// Set out to the array of the route or session; strings are copied into the allocator.
void EncodeRoute(const ChatRoute& route, Json16::Value& out, Json16::Allocator& allocator);
void EncodeSession(const ChatSession& session, Json16::Value& out, Json16::Allocator& allocator);

// Null for a text that is not JSON (logged), and for an array of another shape: an unknown type, too
// few elements, or an element of the wrong JSON type.
std::unique_ptr<ChatRoute> DecodeRouteFromJson(const CString& json);
std::unique_ptr<ChatRoute> DecodeRoute(const Json16::Value& array);
std::unique_ptr<ChatSession> DecodeSession(const Json16::Value& array);

}  // namespace ChatSessionCodec
