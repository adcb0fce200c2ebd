#pragma once
// The fixed words of the client's XMPP traffic: resources, the domain words of special addresses, the
// server's services and the namespaces of its extensions. Created by static initialisation and never
// changed, so any thread may read them once main() has started.
#include "base/CString.h"

namespace VizDefine {

// Resources (the part after "/" in a full JID).
extern const CString kResourcePc;      // "kx": this desktop client
extern const CString kResourceMobile;  // "KX_Mobile"
extern const CString kResourceIos;     // "tn_iOS"

// The first label of the domain of a special address.
extern const CString kDomainChatRoom;       // "xqconference"
extern const CString kDomainPublicAccount;  // "dururodi"
extern const CString kDomainApp;            // "raroz"
extern const CString kDomainVisitor;        // "xqvisitor"

// Namespaces of message content.
extern const CString kNsRichMsg;    // "xq:x:richMsg"
extern const CString kNsCustomMsg;  // "xq:x:customMsg"

// Services: the name before "." and the session's domain in an IQ's "to".
extern const CString kServiceOrganization;
extern const CString kServiceSubscribe;
extern const CString kServicePrivacy;
extern const CString kServicePrivateContact;
extern const CString kServiceMessage;
extern const CString kServiceChatRoom;
extern const CString kServiceFile;
extern const CString kServicePublic;
extern const CString kServiceCti;
extern const CString kServiceUtils;
extern const CString kServiceVersion;
extern const CString kServiceApp;
extern const CString kServiceVisitor;

// The common start of the http namespaces: "http://" and the host of the server vendor's namespaces.
// The host is the one value to change for a server that expects another.
extern const CString kNsBase;

// Namespaces of the xqExtension element of requests and replies and of the xqEvent element of pushes:
// kNsBase followed by a path, or a URN that stands whole.
extern const CString kNsOrganization;       // /viz/organization
extern const CString kNsOrg;                // xq:viz:org
extern const CString kNsSubscribe;          // /viz/subscribe
extern const CString kNsPrivacy;            // /viz/privacy
extern const CString kNsPrivileges;         // /viz/privacy/privileges
extern const CString kNsTopContact;         // /viz/topContact
extern const CString kNsMessage;            // /viz/xqmessage
extern const CString kNsChatRoom;           // /viz/chatRoom
extern const CString kNsFileSystem;         // /viz/filesystem
extern const CString kNsPublic;             // /viz/public
extern const CString kNsCti;                // /viz/cti
extern const CString kNsUtils;              // /viz/utils
extern const CString kNsVersion;            // /viz/version
extern const CString kNsSimpleService;      // /viz/simpleservice
extern const CString kNsOnlineFile;         // /viz/client/onlineFile: peer files, claimed by the bridge
extern const CString kNsRemoteAssist;       // /viz/client/remoteassist: remote assistance, claimed by the bridge
extern const CString kNsFriend;             // xq:viz:friend
extern const CString kNsPromotionPlatform;  // xq:viz:promotionPlatform
extern const CString kNsMessageState;       // /viz/xqmessage/state
extern const CString kNsXqIm;               // /viz/xqim: HTML message bodies
extern const CString kNsIm;                 // xq:viz:im: public-account broadcasts
extern const CString kNsApp;                // xq:viz:app
extern const CString kNsVisitor;            // xq:viz:visitor
extern const CString kNsEmoticon;           // xq:viz:emoticon
extern const CString kNsLocalContacts;      // xq:x:localContacts
extern const CString kNsClientConfig;       // xq:x:client:config
extern const CString kNsNotice;             // xq:x:notice
extern const CString kNsArchives;           // xq:viz:archives

}  // namespace VizDefine
