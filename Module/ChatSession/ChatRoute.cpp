/*
 * Tells whether the signed-in user, and more narrowly this client, sent a message.
 */
#include "Module/ChatSession/ChatRoute.h"

#include "Module/Service/IData_UserSession.h"
#include "common/Utility/VizDefine.h"

bool DirectRoute::IsFromThisClient() const { return m_direction == kSent && m_resource == VizDefine::kResourcePc; }

bool SenderRoute::IsOutgoing() const { return m_sender.bare == GetUserFolders().jid.bare; }

// The user's other devices share the bare JID but differ in resource, so they give false.
bool SenderRoute::IsFromThisClient() const {
    const FullJid& own = GetUserFolders().jid;
    return m_sender.bare == own.bare && m_sender.resource == own.resource;
}
