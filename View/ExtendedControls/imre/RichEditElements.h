#pragma once
// The elements that the chat writes for the embedded objects of the message rich edit: pictures, short
// videos, files, voice, extension cards and @ mentions. Every value is escaped for XML, so that what a
// message or a user brings cannot add elements or attributes of its own.
#include "base/CString.h"

namespace SOUI {

// <img name id subid type skin path encoding/>, with max-size="side,side" when maxSide is above 0.
CString MakeImageXml(const CString& name, const CString& id, const CString& subId, const CString& type, const CString& skin,
                     const CString& path, const CString& encoding, int maxSide = 0);
// The side in pixels of an emoji drawn in running text of that font size (points) at that display scale:
// about a line of the text. A message of one emoji alone shows it twice as large.
int EmojiSide(int fontPoints, int scalePercent, bool alone = false);
// <shortvideo id videoURL videoDigest length imageId previewpath imageWidth imageHeight/>
CString MakeVideoXml(const CString& id, const CString& url, const CString& digest, const CString& length,
                     const CString& imageId, const CString& previewPath, const CString& width, const CString& height);
// <file name="FileOle" .../>: links are the FileLink bits.
CString MakeFileXml(const CString& fileName, const CString& icon, const CString& size, int showLightning, int result,
                    const CString& description, int links);
// <voice name="VoiceOle" length new/>: length in milliseconds.
CString MakeVoiceXml(int lengthMs, int isNew);
// <extMsg name="ExtMsgOle" icon title desc funcName/>
CString MakeExtMsgXml(const CString& icon, const CString& title, const CString& desc, const CString& funcName);
// An @ mention as a block of its own: the text in #006efe at the given height and font size.
CString MakeReminderXml(const CString& text, int height, int fontSize);

// The link bits of a file message.
namespace FileLink {
constexpr int kSave = 1, kSaveAs = 2, kCancel = 4, kOpen = 8, kOpenFolder = 16, kContinue = 32, kToOnline = 64,
              kToOffline = 128, kPreview = 256;
}  // namespace FileLink

}  // namespace SOUI
