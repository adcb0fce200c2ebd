/*
 * Defines the program's shared text constants, grouped by namespace, and at the end the clipboard
 * format and window message ids that the system hands out at run time. The same constant name can
 * stand for different texts in different groups: kFile is "File" in MsgItemType and "File.db" in
 * StoreFile, so the namespace belongs to the meaning and two groups pulled in together can clash.
 * A namespace-level const is private to its file unless an extern declaration comes first, so the
 * declarations in the header must stay in step with the names here.
 */
#include "common/Constants.h"

#include "platform/win32/Clipboard.h"
#include "platform/win32/Window.h"

namespace NoneText {
const CString kEmpty = u"";
const CString kNoString = u"";
const CString kNoName = u"";
}  // namespace NoneText

namespace MsgItemType {
const CString kText = u"Text";
const CString kImage = u"Image";
const CString kEmoticon = u"Emoticon";
// Written in lower case throughout, unlike its neighbours; ChatViewKind::kShortVideo has the same
// spelling, and the two have to change together to stay equal.
const CString kShortVideo = u"shortvideo";
const CString kVoice = u"Voice";
const CString kFile = u"File";
const CString kFolder = u"Folder";
// A value of its own beside "File"; a search for "File" inside the text would match both, so
// compare the whole text.
const CString kMsgFile = u"MsgFile";
const CString kError = u"Error";
const CString kFont = u"Font";
const CString kLayout = u"Layout";
const CString kNews = u"News";
const CString kRedPacket = u"RedPacket";
const CString kCustomMsgType = u"CustomMsgType";
const CString kFunction = u"Function";
}  // namespace MsgItemType

namespace MsgFontAttr {
const CString kFontSize = u"FontSize";
const CString kFontFace = u"FontFace";
const CString kFontBold = u"FontBold";
const CString kFontItalic = u"FontItalic";
const CString kFontUnderline = u"FontUnderline";
const CString kFontColor = u"FontColor";
}  // namespace MsgFontAttr

namespace MsgFileKind {
const CString kOffline = u"Offline";
const CString kChatRoom = u"ChatRoom";
const CString kSession = u"Session";
}  // namespace MsgFileKind

namespace MsgSeparator {
// A line feed alone: splitting text with Windows line ends at this separator leaves a carriage
// return at the end of each piece.
const CString kLineFeed = u"\n";
const CString kNone = u"";
}  // namespace MsgSeparator

namespace PresenceShow {
const CString kAvailable = u"available";
// "away", "chat", "dnd" and "xa" are the four values XMPP defines for a presence's show element,
// where case matters.
const CString kAway = u"away";
const CString kChat = u"chat";
const CString kDnd = u"dnd";
const CString kUnavailable = u"unavailable";
const CString kXa = u"xa";
const CString kNone = u"";
}  // namespace PresenceShow

namespace StoreFile {
// Bare file names without a folder; whoever opens one has to put the path in front.
const CString kAvatar = u"Avatar.db";
const CString kConv = u"Conv.db";
// This name and "lang.db" begin in lower case, which makes a difference on a file system that
// respects case.
const CString kEmoticon = u"emoticon.db";
const CString kFile = u"File.db";
const CString kFileTransfer = u"FileTransfer.db";
const CString kGroup = u"Group.db";
const CString kLang = u"lang.db";
const CString kLocalContacts = u"LocalContacts.db";
const CString kOrg = u"Org.db";
const CString kApplication = u"Application.db";
const CString kBFrd = u"BFrd.db";
const CString kCall = u"Call.db";
const CString kCmnConv = u"CmnConv.db";
const CString kConf = u"Conf.db";
const CString kImMsg = u"ImMsg.db";
const CString kNotify = u"Notify.db";
}  // namespace StoreFile

namespace ImTable {
const CString kLocalInfo = u"LocalInfo";
const CString kCustomerInfo = u"CustomerInfo";
const CString kFailReadMsg = u"FailReadMsg";
// Spelled with a capital R, while kUnreadIm below has a small one; a case-sensitive search for one
// spelling misses the other.
const CString kUnReadCount = u"UnReadCount";
const CString kDelayRead = u"DelayRead";
const CString kUnfinishedIm = u"UnfinishedIm";
const CString kReadFailingIm = u"ReadFailingIm";
const CString kImState = u"ImState";
const CString kUnreadIm = u"UnreadIm";
}  // namespace ImTable

namespace VCardField {
// The spelling of these keys follows no single pattern: "englishName", "full_py", "orgunit" and
// "callNumSIP" stand side by side. Use the constants instead of typing a key from memory.
const CString kName = u"name";
const CString kEnglishName = u"englishName";
const CString kAvatar = u"avatar";
const CString kGender = u"gender";
const CString kSignature = u"signature";
const CString kFullPy = u"full_py";
const CString kShortPy = u"short_py";
const CString kMobile = u"mobile";
const CString kEmail = u"email";
const CString kSipAccount = u"sipAccount";
const CString kStatus = u"status";
const CString kType = u"type";
const CString kPublicAccountJid = u"publicAccountJID";
const CString kClientEnabled = u"clientEnabled";
const CString kOrg = u"org";
const CString kOrgUnit = u"orgunit";
const CString kPosition = u"position";
const CString kTelephone = u"telephone";
const CString kExtTelephone = u"extTelephone";
const CString kWorkEmail = u"workEmail";
const CString kJobNumber = u"jobNumber";
const CString kMemberStatus = u"memberStatus";
const CString kIcon = u"icon";
const CString kDn = u"dn";
const CString kCategory = u"category";
const CString kCallNum = u"callNum";
const CString kCallNumSip = u"callNumSIP";
const CString kCallNumGsm = u"callNumGSM";
const CString kUrl = u"url";
const CString kShowMode = u"showMode";
const CString kOrder = u"order";
const CString kPresetItem = u"presetItem";
const CString kEditable = u"editable";
const CString kRequired = u"required";
}  // namespace VCardField

namespace VCardValue {
const CString kInactive = u"inactive";
const CString kDelete = u"delete";
const CString kVisitor = u"visitor";
// The underscores at both ends are part of the value.
const CString kGroupNoticeId = u"__GROUP_NOTICE_ID__";
}  // namespace VCardValue

namespace SoundFile {
// The sound paths are relative, without a leading separator, so they must be joined to a folder or
// they resolve against the current directory.
const CString kMessage = u"res/voice/msg.wav";
const CString kKey = u"res/voice/key.wav";
// The network sound comes in a "cn" and an "en" variant only; there is none for "tw", the third
// language name UIApplication::LoadLanguage uses.
const CString kNetworkCn = u"res/voice/network_cn.wav";
const CString kNetworkEn = u"res/voice/network_en.wav";
}  // namespace SoundFile

namespace TraySkin {
const CString kOfflineIcon = u"OfflineIcon";
const CString kOnlineIcon = u"OnlineIcon";
const CString kBusyIcon = u"BusyIcon";
const CString kAwayIcon = u"AwayIcon";
}  // namespace TraySkin

namespace MsgBoxButtons {
const CString kYes = u"Yes";
const CString kNo = u"No";
// One value for the pair of buttons, not a list. "Yes" is also the start of "YesNo", as "Ok" is of
// "OkCancel", so only a comparison of the whole text tells them apart.
const CString kYesNo = u"YesNo";
const CString kOk = u"Ok";
const CString kCancel = u"Cancel";
const CString kOkCancel = u"OkCancel";
}  // namespace MsgBoxButtons

namespace BrowserCallback {
const CString kTitleChange = u"OnTitleChange";
const CString kLoadEnd = u"OnLoadEnd";
const CString kLoadError = u"OnLoadError";
// The three names above equal the handler methods that report the same events; this one differs
// from the handler's OnDownloadUpdated.
const CString kFileDownloadUpdate = u"OnFileDownloadUpdate";
}  // namespace BrowserCallback

namespace RichEditObj {
const CString kContentTimestamp = u"ContentTimestamp";
const CString kContentMessage = u"ContentMessage";
const CString kContentFetchMore = u"ContentFetchMore";
const CString kContentSeperator = u"ContentSeperator";
const CString kFetchMoreMessageOle = u"FetchMoreMessageOle";
const CString kVoiceOle = u"VoiceOle";
const CString kFileOle = u"FileOle";
const CString kExtMsgOle = u"ExtMsgOle";
const CString kImageOle = u"ImageOle";
// Lower case here, whereas ChatViewAttr::kPath is "Path"; under a case-sensitive lookup the two
// are not interchangeable.
const CString kPathAttr = u"path";
}  // namespace RichEditObj

namespace ChatViewKind {
// Several kinds are spelled as in MsgItemType, such as "Text", "Image" and "News", but neither
// group contains the other: "Tips" and "At" exist only here, "Folder" and "RedPacket" only there.
const CString kText = u"Text";
const CString kSmiley = u"Smiley";
const CString kEmojiSmiley = u"EmojiSmiley";
const CString kBaseSmiley = u"BaseSmiley";
const CString kEmoticon = u"Emoticon";
const CString kImage = u"Image";
const CString kVoice = u"Voice";
const CString kShortVideo = u"shortvideo";
const CString kFile = u"File";
const CString kNews = u"News";
const CString kTips = u"Tips";
const CString kResend = u"Resend";
const CString kFont = u"Font";
const CString kAt = u"At";
const CString kFunction = u"Function";
}  // namespace ChatViewKind

namespace ChatViewAttr {
const CString kPath = u"Path";
const CString kVoiceLength = u"VoiceLength";
const CString kIsRead = u"IsRead";
const CString kState = u"State";
const CString kName = u"Name";
const CString kSize = u"Size";
const CString kIcon = u"Icon";
const CString kIsOffline = u"IsOffline";
const CString kComplete = u"Complete";
const CString kDirect = u"Direct";
const CString kTitle = u"Title";
const CString kDesc = u"Desc";
const CString kContinue = u"Continue";
const CString kRate = u"Rate";
const CString kExpireTime = u"ExpireTime";
const CString kFailReason = u"FailReason";
const CString kIsOnlinePreview = u"IsOnlinePreview";
}  // namespace ChatViewAttr

namespace ChatViewValue {
// Texts, not booleans: "False" is a non-empty string, so a flag has to be compared with one of
// these two.
const CString kTrue = u"True";
const CString kFalse = u"False";
const CString kIn = u"In";
const CString kOut = u"Out";
const CString kPeerSend = u"PeerSend";
const CString kBefore = u"Before";
const CString kPrepare = u"Prepare";
const CString kTransfer = u"Transfer";
const CString kSuccess = u"Success";
// Distinct from kCanceled below: "Cancel" and "Canceled" are two separate values, and a test for
// one does not cover the other.
const CString kCancel = u"Cancel";
const CString kNormal = u"Normal";
const CString kPlay = u"Play";
const CString kFileRemoved = u"FileRemoved";
const CString kCanceled = u"Canceled";
const CString kFileNotFound = u"FileNotFound";
const CString kEmpty = u"";
}  // namespace ChatViewValue

namespace Registered {
// The ids are obtained while the program's static objects are being set up. They are therefore no
// compile-time constants and cannot serve as case labels, and another file's static initializer
// must not rely on them, since the order between files is not fixed. A failed registration gives
// 0.
const UINT kCfMozUrl = RegisterClipboardFormatW(u"text/x-moz-url");
const UINT kCfHtml = RegisterClipboardFormatW(u"HTML Format");
// The shell uses this format together with "FileContents": the descriptor lists the files and the
// other format delivers the data of each by its index.
const UINT kCfFileGroupDescriptor = RegisterClipboardFormatW(u"FileGroupDescriptorW");
const UINT kCfFileContents = RegisterClipboardFormatW(u"FileContents");
// The same name as kCfHtml, and the system returns the same id for the same name, so the two
// compare equal; a branch testing kCfRichEditHtml after kCfHtml is never reached.
const UINT kCfRichEditHtml = RegisterClipboardFormatW(u"HTML Format");
const UINT kCfSoRichEdit = RegisterClipboardFormatW(u"So_RichEdit_Format");
// The shell broadcasts this message to top-level windows when it creates the taskbar, for instance
// after Explorer restarts; tray icons are gone by then and have to be added again.
const UINT kMsgTaskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
}  // namespace Registered

