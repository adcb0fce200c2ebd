/*
 * Converts the input box's items, one by one and in their order, into the content items of a
 * message, then joins neighbouring texts. Pictures, stickers and files each have a builder that
 * picks the outgoing type from the file or from the sticker's data, and what no builder takes goes
 * out as text. The sticker check runs the same builder as the conversion, so both give the same
 * answer. The counting functions work on plain item lists, before or after conversion, and compare
 * exact type names.
 */
#include "Presenter/Base/ChatInputItems.h"

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Image/ImagePresenter.h"
#include "base/FileHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "base/media/MediaHelper.h"
#include "platform/win32/Files.h"

namespace {

constexpr char16_t kImageText[] = u"[图片]";

bool IsShortVideo(const CString& path) {
    // The size is read for MP4 files alone, and a file of exactly the limit still counts as a
    // short video.
    return MediaHelper::IsMp4(path) && FileHelper::GetFileSize(path) <= CommonCall::kShortVideoMaxBytes;
}

ImItem FileContentItem(const CString& path) {
    // The folder test comes first, so a directory is never examined as a video, whatever its name
    // ends in.
    const char16_t* type = FileHelper::IsDirectory(path) ? ImType::kFolder
                           : IsShortVideo(path)           ? ImType::kShortVideo
                                                          : ImType::kFile;
    return {{ImField::kLocalPath, path}, {ImField::kType, type}};
}

// A picture the image layer refuses (too many bytes or pixels, or none it can load) travels as a file.
ImItem ImageContentItem(const ImItem& input) {
    const CString& path = input.GetField(u"Path");
    // The file item points at the user's own path: no copy is made, and no size or name is set.
    if (ImagePresenter::IsImageTooLarge(path)) return {{ImField::kLocalPath, path}, {ImField::kType, ImType::kFile}};
    // The id is left empty while online preview is enabled; otherwise the input's id is carried
    // over.
    ImItem item{{ImField::kId, CommonCall::IsOnlinePreviewEnabled() ? CString() : input.GetId()},
                {ImField::kType, ImType::kImage},
                {ImField::kText, kImageText},
                {u"UserData", input.GetField(u"UserData")}};
    CString folder, name;
    FileHelper::SplitFolderAndName(path, folder, name);
    item[ImField::kName] = name;
    CString copy;
    // Turning the picture upright writes to the file, so it is done on the copy and the user's
    // picture stays as it was. If copying fails, the original path is sent without being turned.
    if (CommonCall::CopyImageToTempFolder(path, copy)) {
        ImageHelper::NormalizeOrientation(copy, copy);
        item[ImField::kLocalPath] = copy;
    } else item[ImField::kLocalPath] = path;
    // Measured after the turn, so that width and height describe the stored picture: a sideways
    // 400 x 300 photo gives 300 x 400. A picture that does not load leaves both at 0.
    int width = 0, height = 0;
    CommonCall::GetImageSize(item.GetField(ImField::kLocalPath), width, height);
    item[ImField::kWidth].Format(u"%d", width);
    item[ImField::kHeight].Format(u"%d", height);
    return item;
}

// A sticker's content item: one of a package the user has, by its id; else one that came in a message
// (copied from the history and pasted), which carries its package and its name ("[name]") itself.
bool EmoticonContentItem(const ImItem& input, ImItem& out) {
    IEmoticonCtrl* emoticons = GetModule<IEmoticonCtrl>();
    const EmoticonItem* emoticon = emoticons ? emoticons->FindEmoticon(input.GetId()) : nullptr;
    CString packageId, content;
    if (emoticon) {
        packageId = emoticon->PackageId;
        content = emoticon->Content;
    } else {
        packageId = input.GetField(ImField::kPackageId);
        content = input.GetText();
        // At least two characters are needed, or a lone "[" or "]" would go on to the cutting
        // step. "[smile]" becomes "smile"; "[]" becomes empty and is refused below.
        if (content.GetLength() >= 2 && content.Left(1) == u"[" && content.Right(1) == u"]")
            content = content.Mid(1, content.GetLength() - 2);
        if (input.GetId().IsEmpty() || packageId.IsEmpty() || content.IsEmpty()) return false;
    }
    CString text;
    // The brackets go back on for the text field, so both sources give the same form: content
    // "smile", text "[smile]".
    text.Format(u"[%s]", content);
    out = {{ImField::kType, ImType::kEmoticon},
           {ImField::kId, input.GetId()},
           {ImField::kPackageId, packageId},
           {ImField::kText, text},
           {ImField::kContent, content}};
    // the picture the input showed, for the sender's own copy
    for (const char16_t* field : {u"Path", u"UserData"})
        if (!input.GetField(field).IsEmpty()) out[field] = input.GetField(field);
    return true;
}

int CountOfType(const std::vector<ImItem>& items, const char16_t* type) {
    int count = 0;
    for (const ImItem& item : items)
        if (item.GetType() == type) ++count;
    return count;
}

}  // namespace

namespace CommonCall {

int InputItemsToIm(const ChatInput& input, ImMsg& msg) {
    msg.SessionId = input.sessionId;
    for (const ImItem& in : input.items) {
        const CString& type = in.GetType();
        if (type == ImType::kImage) msg.CItems.push_back(ImageContentItem(in));
        else if (type == u"Smiley") msg.CItems.push_back({{ImField::kType, ImType::kText}, {ImField::kText, in.GetText()}});
        else if (type == ImType::kEmoticon) {
            ImItem sticker;
            if (EmoticonContentItem(in, sticker)) msg.CItems.push_back(std::move(sticker));
        } else if (type == ImType::kFile) msg.CItems.push_back(FileContentItem(in.GetField(u"Path")));
        else {
            // Types without a branch of their own, such as "At", end here as their text. The
            // cleaning changes the string in place, so it works on a copy and the input stays as
            // it was.
            CString text = in.GetText();
            RemoveControlChars(text);
            msg.CItems.push_back({{ImField::kType, ImType::kText}, {ImField::kText, text}});
        }
    }
    // adjacent texts become one
    std::vector<ImItem>& items = msg.CItems;
    // The left text is put in front of the right one and the left item erased. The index then
    // stays, because the next item has moved into its place: "a", "b", "c" becomes "ab", "c" and
    // then "abc". The pass covers the whole list, including items the message held before the
    // call.
    for (std::size_t i = 1; i < items.size();) {
        if (items[i].GetType() == ImType::kText && items[i - 1].GetType() == ImType::kText) {
            items[i].TextRef() = items[i - 1].GetText() + items[i].GetText();
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) - 1);
        } else ++i;
    }
    return 1;
}

bool IsSendableEmoticon(const ImItem& input) {
    // A trial run of the builder used for sending; the built item is thrown away.
    ImItem unused;
    return EmoticonContentItem(input, unused);
}

int CountImageItems(const std::vector<ImItem>& items, int& count) {
    count = CountOfType(items, ImType::kImage);
    return 1;
}

int CountFileItems(const std::vector<ImItem>& items, int& count) {
    count = CountOfType(items, ImType::kFile);
    return 1;
}

int CountTextLength(const std::vector<ImItem>& items, int& length) {
    // Starts from 0, so the caller's old value does not count. In input items, smileys and
    // mentions have types of their own and add nothing.
    length = 0;
    for (const ImItem& item : items)
        if (item.GetType() == ImType::kText) length += item.GetText().GetLength();
    return 1;
}

int CountImImageItems(const ImMsg& msg, int& count) {
    count = CountOfType(msg.CItems, ImType::kImage);
    return 1;
}

int CountImFileItems(const ImMsg& msg, int& count) {
    // Short videos have their own type and are not in this sum.
    count = CountOfType(msg.CItems, ImType::kFile) + CountOfType(msg.CItems, ImType::kMsgFile) +
            CountOfType(msg.CItems, ImType::kFolder);
    return 1;
}

int MakeAtDisplayItem(const CString& sessionId, ImItem& item) {
    item.TypeRef() = u"At";
    item.TextRef().Format(u"@%s", GetSessionName(sessionId));
    return 1;
}

int ImagePathsToDisplayItems(const std::vector<CString>& paths, std::vector<ImItem>& items) {
    // Each picture gets a fresh id, so the same path picked twice gives two distinct items. Items
    // already in the list stay.
    for (const CString& path : paths)
        items.push_back({{ImField::kId, Utility::NewGuidString()}, {ImField::kType, ImType::kImage}, {u"Path", path}});
    return 1;
}

bool CopyImageToTempFolder(const CString& path, CString& newPath) {
    CString folder, name;
    FileHelper::SplitFolderAndName(path, folder, name);
    // The unique path keeps a second picture of the same name from replacing the first.
    const CString target = FileHelper::GetUniqueFilePath(GetUserFolders().imageTempFolder + FileHelper::SafeFileName(name));
    if (!CopyFileW(path, target, FALSE)) return false;
    // Set after a successful copy, so a failure leaves the caller's value alone.
    newPath = target;
    return true;
}

bool GetImageSize(const CString& path, int& width, int& height) { return ImageHelper::GetImageSize(path, width, height); }

}  // namespace CommonCall
