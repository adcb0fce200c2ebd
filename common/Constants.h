#pragma once
// The shared vocabulary of the client: process-wide constant texts, created before start-up and
// never changed. Equal texts in different groups are separate objects.
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// Empty texts returned by reference as "none".
namespace NoneText {
extern const CString kEmpty;
extern const CString kNoString;
extern const CString kNoName;
}  // namespace NoneText

// Message model: content item types.
namespace MsgItemType {
extern const CString kText;
extern const CString kImage;
extern const CString kEmoticon;
extern const CString kShortVideo;
extern const CString kVoice;
extern const CString kFile;
extern const CString kFolder;
extern const CString kMsgFile;
extern const CString kError;
extern const CString kFont;
extern const CString kLayout;
extern const CString kNews;
extern const CString kRedPacket;
extern const CString kCustomMsgType;
extern const CString kFunction;
}  // namespace MsgItemType

// Message model: font attributes.
namespace MsgFontAttr {
extern const CString kFontSize;
extern const CString kFontFace;
extern const CString kFontBold;
extern const CString kFontItalic;
extern const CString kFontUnderline;
extern const CString kFontColor;
}  // namespace MsgFontAttr

// Message model: file kinds.
namespace MsgFileKind {
extern const CString kOffline;
extern const CString kChatRoom;
extern const CString kSession;
}  // namespace MsgFileKind

// Message model: separators.
namespace MsgSeparator {
extern const CString kLineFeed;
extern const CString kNone;
}  // namespace MsgSeparator

// Presence show values (the empty text: a presence without show).
namespace PresenceShow {
extern const CString kAvailable;
extern const CString kAway;
extern const CString kChat;
extern const CString kDnd;
extern const CString kUnavailable;
extern const CString kXa;
extern const CString kNone;
}  // namespace PresenceShow

// Database file names of the stores.
namespace StoreFile {
extern const CString kAvatar;
extern const CString kConv;
extern const CString kEmoticon;
extern const CString kFile;
extern const CString kFileTransfer;
extern const CString kGroup;
extern const CString kLang;
extern const CString kLocalContacts;
extern const CString kOrg;
extern const CString kApplication;
extern const CString kBFrd;
extern const CString kCall;
extern const CString kCmnConv;
extern const CString kConf;
extern const CString kImMsg;
extern const CString kNotify;
}  // namespace StoreFile

// Tables of the message database.
namespace ImTable {
extern const CString kLocalInfo;
extern const CString kCustomerInfo;
extern const CString kFailReadMsg;
extern const CString kUnReadCount;
extern const CString kDelayRead;
extern const CString kUnfinishedIm;
extern const CString kReadFailingIm;
extern const CString kImState;
extern const CString kUnreadIm;
}  // namespace ImTable

// Member card field names.
namespace VCardField {
extern const CString kName;
extern const CString kEnglishName;
extern const CString kAvatar;
extern const CString kGender;
extern const CString kSignature;
extern const CString kFullPy;
extern const CString kShortPy;
extern const CString kMobile;
extern const CString kEmail;
extern const CString kSipAccount;
extern const CString kStatus;
extern const CString kType;
extern const CString kPublicAccountJid;
extern const CString kClientEnabled;
extern const CString kOrg;
extern const CString kOrgUnit;
extern const CString kPosition;
extern const CString kTelephone;
extern const CString kExtTelephone;
extern const CString kWorkEmail;
extern const CString kJobNumber;
extern const CString kMemberStatus;
extern const CString kIcon;
extern const CString kDn;
extern const CString kCategory;
extern const CString kCallNum;
extern const CString kCallNumSip;
extern const CString kCallNumGsm;
extern const CString kUrl;
extern const CString kShowMode;
extern const CString kOrder;
extern const CString kPresetItem;
extern const CString kEditable;
extern const CString kRequired;
}  // namespace VCardField

// Member card states, kind and the group-notice id.
namespace VCardValue {
extern const CString kInactive;
extern const CString kDelete;
extern const CString kVisitor;
extern const CString kGroupNoticeId;
}  // namespace VCardValue

// Sounds under the program folder.
namespace SoundFile {
extern const CString kMessage;
extern const CString kKey;
// The network tone of a call that cannot start (Chinese and English).
extern const CString kNetworkCn;
extern const CString kNetworkEn;
}  // namespace SoundFile

// Tray icon skins.
namespace TraySkin {
extern const CString kOfflineIcon;
extern const CString kOnlineIcon;
extern const CString kBusyIcon;
extern const CString kAwayIcon;
}  // namespace TraySkin

// Message box button sets.
namespace MsgBoxButtons {
extern const CString kYes;
extern const CString kNo;
extern const CString kYesNo;
extern const CString kOk;
extern const CString kCancel;
extern const CString kOkCancel;
}  // namespace MsgBoxButtons

// Page callbacks of the browser view.
namespace BrowserCallback {
extern const CString kTitleChange;
extern const CString kLoadEnd;
extern const CString kLoadError;
extern const CString kFileDownloadUpdate;
}  // namespace BrowserCallback

// Rich-edit content objects and attribute.
namespace RichEditObj {
extern const CString kContentTimestamp;
extern const CString kContentMessage;
extern const CString kContentFetchMore;
extern const CString kContentSeperator;
extern const CString kFetchMoreMessageOle;
extern const CString kVoiceOle;
extern const CString kFileOle;
extern const CString kExtMsgOle;
extern const CString kImageOle;
extern const CString kPathAttr;
}  // namespace RichEditObj

// Chat view: element kinds.
namespace ChatViewKind {
extern const CString kText;
extern const CString kSmiley;
extern const CString kEmojiSmiley;
extern const CString kBaseSmiley;
extern const CString kEmoticon;
extern const CString kImage;
extern const CString kVoice;
extern const CString kShortVideo;
extern const CString kFile;
extern const CString kNews;
extern const CString kTips;
extern const CString kResend;
extern const CString kFont;
extern const CString kAt;
extern const CString kFunction;
}  // namespace ChatViewKind

// Chat view: attribute names.
namespace ChatViewAttr {
extern const CString kPath;
extern const CString kVoiceLength;
extern const CString kIsRead;
extern const CString kState;
extern const CString kName;
extern const CString kSize;
extern const CString kIcon;
extern const CString kIsOffline;
extern const CString kComplete;
extern const CString kDirect;
extern const CString kTitle;
extern const CString kDesc;
extern const CString kContinue;
extern const CString kRate;
extern const CString kExpireTime;
extern const CString kFailReason;
extern const CString kIsOnlinePreview;
}  // namespace ChatViewAttr

// Chat view: attribute values.
namespace ChatViewValue {
extern const CString kTrue;
extern const CString kFalse;
extern const CString kIn;
extern const CString kOut;
extern const CString kPeerSend;
extern const CString kBefore;
extern const CString kPrepare;
extern const CString kTransfer;
extern const CString kSuccess;
extern const CString kCancel;
extern const CString kNormal;
extern const CString kPlay;
extern const CString kFileRemoved;
extern const CString kCanceled;
extern const CString kFileNotFound;
extern const CString kEmpty;
}  // namespace ChatViewValue

// Numbers the system gives for registered names at start-up.
namespace Registered {
// Clipboard formats of the web bridge.
extern const UINT kCfMozUrl;              // "text/x-moz-url"
extern const UINT kCfHtml;                // "HTML Format"
extern const UINT kCfFileGroupDescriptor; // "FileGroupDescriptorW"
extern const UINT kCfFileContents;        // "FileContents"
// Clipboard formats of the rich-edit control.
extern const UINT kCfRichEditHtml;        // "HTML Format"
extern const UINT kCfSoRichEdit;          // "So_RichEdit_Format"
// Sent when the taskbar is created anew.
extern const UINT kMsgTaskbarCreated;     // "TaskbarCreated"
}  // namespace Registered

