/*
 * Works out the direction and conversation id of a message from its four addresses, recognising
 * rooms and public accounts by a domain word found anywhere in the bare JID.
 */
#include "Module/ChatSession/Codec/FileSessionInfo.h"

#include "common/Utility/VizDefine.h"

namespace {

bool IsRoom(const FullJid& jid) { return jid.bare.Find(VizDefine::kDomainChatRoom) >= 0; }
bool IsPublicAccount(const FullJid& jid) { return jid.bare.Find(VizDefine::kDomainPublicAccount) >= 0; }

}  // namespace

int FileSessionInfo::GetDirection(const CString& own) const {
    if (From.bare != own) return 1;
    if (From.bare != To.bare) return 2;
    if (IsRoom(FromAs)) return 2;
    if (IsPublicAccount(ToAs)) return 1;
    return From.resource != VizDefine::kResourcePc ? 1 : 2;
}

CString FileSessionInfo::GetSessionId(const CString& own) const {
    // Rooms are tested first, so a message with the user at both ends still belongs to its room.
    if (IsRoom(FromAs)) return FromAs.ToText();
    if (IsRoom(ToAs)) return ToAs.ToText();
    if (IsPublicAccount(FromAs)) return FromAs.bare + u"~" + To.bare;
    if (IsPublicAccount(ToAs)) return ToAs.bare + u"~" + From.bare;
    return GetDirection(own) == 2 ? To.bare : From.bare;
}
