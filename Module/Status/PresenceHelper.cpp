/*
 * Translates between the library's presence codes, the client's show values and the show texts,
 * decides which received presences count, and sends subscription requests. The two numberings
 * differ, so a library code must pass through LibraryCodeToShowValue before it is used as a show
 * value. The filter and the sender both take the domain from the current session at each call.
 */
#include "Module/Status/PresenceHelper.h"

#include <cstdint>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "common/Constants.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"

namespace PresenceHelper {
namespace {

// Show values in order 0..5 and their texts.
const char16_t* const kShowTexts[] = {u"unavailable", u"available", u"chat", u"away", u"dnd", u"xa"};
// Follows the table's length, now 6. A text's index is its show value, so the table must stay in
// the order of the kShow constants.
constexpr int kShowCount = sizeof kShowTexts / sizeof kShowTexts[0];

}  // namespace

CString ShowValueToText(int value) {
    // The range check keeps a stray number from reading outside the table: 6 or -1 gives
    // "available".
    return value >= 0 && value < kShowCount ? CString(kShowTexts[value]) : CString(kShowTexts[kShowAvailable]);
}

int ShowTextToValue(const CString& text) {
    for (int i = 0; i < kShowCount; ++i) {
        if (text == kShowTexts[i]) return i;
    }
    return kShowAvailable;
}

int LibraryCodeToShowValue(int code) {
    switch (code) {
        case parvim::kPresenceAway: return kShowAway;
        case parvim::kPresenceChat: return kShowChat;
        case parvim::kPresenceDnd: return kShowDnd;
        case parvim::kPresenceUnavailable: return kShowOffline;
        case parvim::kPresenceXa: return kShowXa;
        default: return kShowAvailable;
    }
}

// Unlike LibraryCodeToShowValue, an unknown code is not taken as available: 9 gives an empty text
// here but 1 there.
CString LibraryCodeToShowText(int code) {
    switch (code) {
        case parvim::kPresenceAvailable: return PresenceShow::kAvailable;
        case parvim::kPresenceAway: return PresenceShow::kAway;
        case parvim::kPresenceChat: return PresenceShow::kChat;
        case parvim::kPresenceDnd: return PresenceShow::kDnd;
        case parvim::kPresenceUnavailable: return PresenceShow::kUnavailable;
        case parvim::kPresenceXa: return PresenceShow::kXa;
        default: return PresenceShow::kNone;
    }
}

bool IsWatchedPresence(const CString& bareJid, int libraryCode) {
    // Relies on the presence states being the unbroken range 1 to 6, so 0 and 7 are refused.
    if (libraryCode < parvim::kPresenceAvailable || libraryCode > parvim::kPresenceXa) return false;
    IData_UserSession* session = GetModule<IData_UserSession>();
    const CString domain = session ? session->GetUserFolders().domain : CString();
    CString user, jidDomain, resource;
    VizHelper::SplitJid(bareJid, user, jidDomain, resource);
    return !domain.IsEmpty() && !user.IsEmpty() && bareJid.Find(u'@') > 0 && resource.IsEmpty() &&
           jidDomain.CompareNoCase(domain) == 0;
}

const CString& ClientInfoNs() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const CString ns = VizDefine::kNsBase + u"/viz/client-info";
    return ns;
}

void SendSubscriptionIq(IVizClient* viz, CallbackMap& replies, const CString& body, CallbackMap::Callback reply,
                        CallbackMap::Callback completion, AsyContext* context) {
    constexpr int kTimeoutMs = 20000;
    constexpr int kSends = 3;
    IData_UserSession* session = GetModule<IData_UserSession>();
    const CString domain = session ? session->GetUserFolders().domain : CString();
    // `completion` and `reply` have the same type, so swapping them would still compile:
    // `completion` is the caller's function kept in `replies`, `reply` handles the raw answer.
    MappedIq::Send(viz, replies, completion, context,
                   VizHelper::FormatIq(u"set", VizDefine::kServiceSubscribe, domain, VizDefine::kNsSubscribe, body),
                   reply, kTimeoutMs, kSends);
}

}  // namespace PresenceHelper
