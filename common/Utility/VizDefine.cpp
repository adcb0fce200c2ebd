/*
 * Holds the XMPP words as string objects, built once at program start from top to bottom. The
 * include is needed for linking: a const at namespace scope stays private to its source file
 * unless an extern declaration comes first. The order between source files is not fixed, so a
 * global elsewhere must not be initialised from these.
 */
#include "common/Utility/VizDefine.h"

namespace VizDefine {

const CString kResourcePc = u"kx";
const CString kResourceMobile = u"KX_Mobile";
const CString kResourceIos = u"tn_iOS";

// Some of these words, such as "xqconference" and "raroz", stand again among the services below as
// separate literals; changing one leaves the other as it was.
const CString kDomainChatRoom = u"xqconference";
const CString kDomainPublicAccount = u"dururodi";
const CString kDomainApp = u"raroz";
const CString kDomainVisitor = u"xqvisitor";

const CString kNsRichMsg = u"xq:x:richMsg";
const CString kNsCustomMsg = u"xq:x:customMsg";

const CString kServiceOrganization = u"xqorganization";
const CString kServiceSubscribe = u"xqsubscribe";
const CString kServicePrivacy = u"ruzirezad";
const CString kServicePrivateContact = u"xqprivatecontact";
const CString kServiceMessage = u"xqmessage";
const CString kServiceChatRoom = u"xqconference";
const CString kServiceFile = u"zadoz";
const CString kServicePublic = u"dururodi";
const CString kServiceCti = u"cti";
const CString kServiceUtils = u"xqutils";
const CString kServiceVersion = u"xqversion";
const CString kServiceApp = u"raroz";
const CString kServiceVisitor = u"xqvisitor";

// Defined before the namespaces below, which are built from it in this file's order of initialisation.
const CString kNsBase = u"http://www.kestrix.net";

// kNsBase ends without a slash, so each path brings its own.
const CString kNsOrganization = kNsBase + u"/viz/organization";
// A URN does not follow a change of kNsBase, and it is a different namespace from the organization
// one above.
const CString kNsOrg = u"xq:viz:org";
const CString kNsSubscribe = kNsBase + u"/viz/subscribe";
const CString kNsPrivacy = kNsBase + u"/viz/privacy";
// Begins with the whole of kNsPrivacy, so a test by prefix would take one for the other;
// kNsMessage and kNsMessageState are such a pair too.
const CString kNsPrivileges = kNsBase + u"/viz/privacy/privileges";
const CString kNsTopContact = kNsBase + u"/viz/topContact";
const CString kNsMessage = kNsBase + u"/viz/xqmessage";
const CString kNsChatRoom = kNsBase + u"/viz/chatRoom";
const CString kNsFileSystem = kNsBase + u"/viz/filesystem";
const CString kNsPublic = kNsBase + u"/viz/public";
const CString kNsCti = kNsBase + u"/viz/cti";
const CString kNsUtils = kNsBase + u"/viz/utils";
const CString kNsVersion = kNsBase + u"/viz/version";
const CString kNsSimpleService = kNsBase + u"/viz/simpleservice";
const CString kNsOnlineFile = kNsBase + u"/viz/client/onlineFile";
const CString kNsRemoteAssist = kNsBase + u"/viz/client/remoteassist";
const CString kNsFriend = u"xq:viz:friend";
const CString kNsPromotionPlatform = u"xq:viz:promotionPlatform";
const CString kNsMessageState = kNsBase + u"/viz/xqmessage/state";
const CString kNsXqIm = kNsBase + u"/viz/xqim";
const CString kNsIm = u"xq:viz:im";
const CString kNsApp = u"xq:viz:app";
const CString kNsVisitor = u"xq:viz:visitor";
const CString kNsEmoticon = u"xq:viz:emoticon";
const CString kNsLocalContacts = u"xq:x:localContacts";
const CString kNsClientConfig = u"xq:x:client:config";
const CString kNsNotice = u"xq:x:notice";
const CString kNsArchives = u"xq:viz:archives";

}  // namespace VizDefine
