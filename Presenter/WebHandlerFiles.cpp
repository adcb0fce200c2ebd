// The page requests that move files: a picture of the user's as a data URL, and downloads opened with
// the desktop's program for their type.
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Module/File/IFileCtrl.h"
#include "Presenter/Base/LargeImages.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/SortOrders.h"
#include "Presenter/WebHandler.h"
#include "base/Base64.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "common/Utility/JsonHelper.h"
#include "platform/soui/FileDialog.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kFilesTag = "WebHandler";
// Requested picture extensions longer than this are refused by IsExtensionText, while download
// extensions are cut to it by LettersAndDigits.
constexpr int kMaxExtensionLength = 16;
constexpr const char16_t* kDefaultImageTypes = u"bmp,png,jpg,gif,jpeg";
// ClearDownloads deletes whatever lies in this folder, so nothing that must outlive a download
// belongs there.
constexpr const char16_t* kDownloadFolderName = u"kestrix-web-files";

bool IsExtensionChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Accepts 1 to 16 ASCII letters or digits. A dot, a blank or a pattern character such as * or [
// fails the whole text, so the page cannot widen the chooser's patterns: "jpg" passes, "*" and
// "tar.gz" do not.
bool IsExtensionText(const CString& text) {
    if (text.IsEmpty() || text.GetLength() > kMaxExtensionLength) return false;
    for (char16_t c : text.View())
        if (!IsExtensionChar(c)) return false;
    return true;
}

// "png" → "*.[pP][nN][gG]": the desktop's chooser matches patterns with the case they have.
CString AnyCasePattern(const CString& extension) {
    CString pattern = u"*.";
    for (char16_t c : extension.View()) {
        // ASCII cases lie 32 apart. A digit comes out the same both ways and is added bare, so
        // "mp3" becomes "*.[mM][pP]3".
        const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        if (lower == upper) {
            pattern += lower;
        } else {
            pattern += u'[';
            pattern += lower;
            pattern += upper;
            pattern += u']';
        }
    }
    return pattern;
}

// Only the text is lowered, so the part must be passed in lower case or it cannot match a letter.
bool PathContainsNoCase(const CString& text, const char16_t* part) {
    CString lower = text;
    lower.MakeLower();
    return lower.Find(part) >= 0;
}

WebResult FileFailure(int code, const CString& message) {
    WebResult result;
    result.result = false;
    result.errCode = code;
    result.errMsg = message;
    return result;
}

}  // namespace

// False only when the argument is not a JSON object. A member that is missing or of another type
// leaves the parameter's own default, and OnChooseImg ignores the result, so a bad argument still
// opens the chooser with defaults.
bool WebHandler::ParseChooseImage(const CString& argument, ChooseImageParam& param) {
    Json::Value request;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), request) || !request.isObject()) return false;
    auto intMember = [&](const char* name, int& out) {
        // The type is tested first because asInt throws on a value it cannot convert.
        if (request[name].isInt()) out = request[name].asInt();
    };
    auto stringMember = [&](const char* name, CString& out) {
        if (request[name].isString()) out = StringHelper::Utf8ToCString(request[name].asCString());
    };
    intMember("quality", param.quality);
    intMember("target", param.target);
    stringMember("targetType", param.targetType);
    stringMember("actionType", param.actionType);
    stringMember("extType", param.extType);
    intMember("maxSizeKb", param.maxSizeKb);
    return true;
}

// Builds the readable filter name and the matching patterns side by side, in the order asked for.
// "png,tar.gz" drops the second entry and gives the name "*.png" with the pattern
// "*.[pP][nN][gG]".
void WebHandler::ImageFilter(const CString& extType, CString& name, std::vector<CString>& patterns) {
    std::vector<CString> parts, extensions;
    StringHelper::Split(u",", extType, parts);
    for (const CString& part : parts) {
        if (!IsExtensionText(part)) {
            KLOG_WARN(kFilesTag, u"left out the extension \"%s\" of a picture request", part);
            continue;
        }
        extensions.push_back(part);
    }
    // When no usable extension is left, the default types stand in, so the filter is not left
    // without a pattern.
    if (extensions.empty()) StringHelper::Split(u",", kDefaultImageTypes, extensions);
    name.Empty();
    patterns.clear();
    for (const CString& extension : extensions) {
        if (!name.IsEmpty()) name += u"; ";
        name += u"*." + extension;
        patterns.push_back(AnyCasePattern(extension));
    }
}

// Checks the size limit, re-encodes where needed, scales, then packs the scaled file into a data
// URL. The chosen file is only read; each step writes to a new file in the temporary folder.
ChooseImageResult WebHandler::ChooseImage(const ChooseImageParam& param, const CString& path) {
    ChooseImageResult result;
    // The intermediate pictures go once the reply holds what it needs.
    CString compressed = path, scaled;
    // Holds references, so it sees the names assigned later and cleans up on every return. It is
    // declared after the strings and so destroyed before them. While compressed still equals the
    // source, it names the user's own picture and must not be removed. The error_code overloads
    // keep the destructor from throwing.
    struct Cleanup {
        const CString& source;
        const CString& compressed;
        const CString& scaled;
        ~Cleanup() {
            std::error_code error;
            if (compressed != source) std::filesystem::remove(StringHelper::CStringToUtf8(compressed), error);
            if (!scaled.IsEmpty()) std::filesystem::remove(StringHelper::CStringToUtf8(scaled), error);
        }
    } cleanup{path, compressed, scaled};
    // Replaces only the WebResult part. The picture members are filled after the last possible
    // failure, so a failed result carries their defaults.
    auto fail = [&](int code, const CString& message) {
        static_cast<WebResult&>(result) = FileFailure(code, message);
        return result;
    };
    // Zero means no limit. The product is taken in 64 bits, since an int would overflow from
    // 2097152 kb on. With a limit of 100, a file of 102400 bytes passes and one of 102401 is
    // refused.
    if (param.maxSizeKb != 0 && FileHelper::GetFileSize(path) > std::int64_t{param.maxSizeKb} * 1024) {
        CString message;
        message.Format(u"图片原始大小超过[%d]kb", param.maxSizeKb);
        return fail(kTooLargeOrNoProgram, message);
    }
    const CString temp = FileHelper::GetTempDir();
    if (temp.IsEmpty()) return fail(kCompressFailed, u"图片压缩失败");
    // Clamped before the cast, as a negative quality would otherwise turn into a huge unsigned
    // number.
    const unsigned long quality = static_cast<unsigned long>(std::clamp(param.quality, 0, 100));
    const auto compress = [&] {
        // The name is set before the encoding starts, so a partly written file is removed too.
        compressed = temp + Utility::NewGuidString();
        return CommonCall::SaveAsJpeg(path, compressed, quality);
    };
    const bool reencoded =
        PathContainsNoCase(path, u".png") || PathContainsNoCase(path, u".jpg") || PathContainsNoCase(path, u".jpeg");
    // A JPEG comes out of a re-encoding at quality 100 as it went in, and the scaling encodes it anew:
    // it is scaled straight from the chosen file, decoded once. Only a picture that then fails is
    // re-encoded, to tell which of the two steps it fails at.
    const bool direct = reencoded && quality >= 100 && ImageHelper::GetImageType(path) == ImageHelper::kTypeJpeg;
    // Where this step is skipped, compressed still names the chosen file, and the size and scaling
    // below work on that.
    if (reencoded && !direct && !compress()) return fail(kCompressFailed, u"图片压缩失败");
    int width = 0, height = 0;
    if (!ImageHelper::GetImageSize(compressed, width, height) || width <= 0 || height <= 0)
        return direct ? fail(kCompressFailed, u"图片压缩失败") : fail(kScaleFailed, u"图片缩放失败");
    if (param.target > 0) {
        // The longer side is measured against the target, the width when both are equal, unless
        // targetType names a side.
        bool byWidth = height <= width;
        if (param.targetType == u"width") byWidth = true;
        else if (param.targetType == u"height") byWidth = false;
        const int side = byWidth ? width : height;
        // Pictures are only shrunk, never enlarged; one that already fits still passes through
        // ResizeToJpeg at its own size.
        if (side > param.target) {
            // For 4000x3000 and a target of 800, the ratio is 5 by width, giving 800x600. By
            // height it is 3.75, giving 1066x800.
            const double ratio = static_cast<double>(side) / param.target;
            // the other side is cut toward zero, but a picture keeps at least one pixel
            if (byWidth) {
                width = param.target;
                height = std::max(1, static_cast<int>(height / ratio));
            } else {
                height = param.target;
                width = std::max(1, static_cast<int>(width / ratio));
            }
        }
    }
    scaled = temp + Utility::NewGuidString();
    // The height goes before the width in this call.
    if (!CommonCall::ResizeToJpeg(compressed, scaled, static_cast<unsigned>(height), static_cast<unsigned>(width))) {
        // This late re-encoding serves only to choose the error code; its output is not used.
        if (direct && !compress()) return fail(kCompressFailed, u"图片压缩失败");
        return fail(kScaleFailed, u"图片缩放失败");
    }

    std::string bytes;
    {
        std::ifstream in(StringHelper::CStringToUtf8(scaled), std::ios::binary);
        const std::int64_t size = FileHelper::GetFileSize(scaled);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) bytes.clear();
        // An empty file or a short read is refused here, so a truncated picture does not reach the
        // page.
        if (size <= 0 || static_cast<std::int64_t>(bytes.size()) < size) return fail(kImageChoiceFailed, u"图片选择失败");
    }
    // The label follows the scaled file, not the chosen one, and anything but JPEG or BMP is
    // called png.
    const int type = ImageHelper::GetImageType(scaled);
    const char* format = type == ImageHelper::kTypeJpeg ? "jpg" : type == ImageHelper::kTypeBmp ? "bmp" : "png";
    result.imgData = StringHelper::Utf8ToCString(
        (std::string("data:image:/") + format + ";base64," +
         Base64::EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            .c_str());
    // The quality goes back as requested, not as clamped: 150 is returned as 150 although 100 was
    // used.
    result.quality = param.quality;
    CString folder;
    FileHelper::SplitFolderAndName(path, folder, result.name);
    // The type keeps its case and describes the chosen file, so it can differ from the format in
    // the data URL.
    const int dot = path.ReverseFind(u'.');
    if (dot >= 0) result.imgType = path.Mid(dot + 1);
    // An unreadable size is reported as 0x0 and does not fail the choice.
    if (!ImageHelper::GetImageSize(scaled, result.width, result.height)) result.width = result.height = 0;
    return result;
}

// The picture members are written for failures as well, so the page gets the same shape of reply
// either way.
WebReply WebHandler::WriteImageReply(const ChooseImageResult& result) {
    Json::Value extra(Json::objectValue);
    extra["quality"] = result.quality;
    extra["imgData"] = StringHelper::CStringToUtf8(result.imgData);
    extra["name"] = StringHelper::CStringToUtf8(result.name);
    extra["imgType"] = StringHelper::CStringToUtf8(result.imgType);
    extra["imgWidth"] = result.width;
    extra["imgHeight"] = result.height;
    return WriteReply(result, &extra);
}

// Owns the context and deletes it after the reply has run. The reply gets a pointer to a local
// WebReply, so it must keep neither of them.
void WebHandler::OnChooseImg(const CString& argument, ReplyFn reply, AsyContext* context) {
    ChooseImageParam param;
    ParseChooseImage(argument, param);
    SOUI::FileDialogRequest request;
    request.kind = SOUI::FileDialogRequest::OpenFile;
    SOUI::FileDialogFilter filter;
    ImageFilter(param.extType, filter.name, filter.patterns);
    request.filters.push_back(filter);
    SOUI::SStringW path;
    ChooseImageResult result;
    if (!SOUI::FileDialogs().Run(request, path)) {
        static_cast<WebResult&>(result) = FileFailure(kCancelled, u"用户取消选择");
    } else {
        result = ChooseImage(param, path);
    }
    WebReply written = WriteImageReply(result);
    if (!reply.empty()) reply(context, &written);
    delete context;
}

// An "&ext=" parameter wins over the text after the last dot: "get?id=1&ext=PDF&n=2" gives "pdf",
// and "a/b.Zip" gives "zip". With neither, the result is empty.
CString WebHandler::DownloadExtension(const CString& url) {
    CString lower = url;
    lower.MakeLower();
    CString extension;
    const int ext = lower.Find(u"&ext=");
    if (ext >= 0) {
        extension = lower.Mid(ext + 5);
        const int amp = extension.Find(u'&');
        if (amp >= 0) extension = extension.Left(amp);
    } else {
        const int dot = lower.ReverseFind(u'.');
        if (dot >= 0) extension = lower.Mid(dot + 1);
    }
    return LettersAndDigits(extension);
}

CString WebHandler::LettersAndDigits(const CString& text) {
    CString kept = text;
    CommonCall::KeepLettersAndDigits(kept);
    // The cut comes after the filtering, so dropped characters do not count towards the 16.
    return kept.Left(kMaxExtensionLength);
}

CString WebHandler::DownloadFolder() {
    const CString temp = FileHelper::GetTempDir();
    // The parts are joined as they are, so the temporary folder's path must end in a separator.
    // Callers append file names directly and cut the last slash off for MakeUserOwnFolder.
    return temp.IsEmpty() ? CString() : temp + kDownloadFolderName + u"/";
}

void WebHandler::ClearDownloads() {
    const CString folder = DownloadFolder();
    // Nothing is deleted unless the folder could be made or confirmed as the user's own.
    if (!win32::MakeUserOwnFolder(folder.Left(folder.GetLength() - 1))) return;
    std::error_code error;
    // A folder that cannot be listed gives an empty loop, and an entry that cannot be removed is
    // passed over.
    for (const auto& entry : std::filesystem::directory_iterator(StringHelper::CStringToUtf8(folder), error))
        std::filesystem::remove_all(entry.path(), error);
}

// A refused request is answered here at once; otherwise OnDownloadDone answers when the transfer
// ends. The extension is appended as given, so a dot must already be part of it.
void WebHandler::Download(const CString& url, const CString& extension, ReplyFn reply, AsyContext* context) {
    const CString folder = DownloadFolder();
    if (!UrlHelper::IsWebUrl(url) || !m_fileCtrl || !win32::MakeUserOwnFolder(folder.Left(folder.GetLength() - 1))) {
        KLOG_WARN(kFilesTag, u"no download of %s", url);
        Send(reply, context, FileFailure(kDownloadFailed, u"文件下载失败"));
        return;
    }
    FileReceiveRequest request;
    // The fresh id also names the file, so two downloads of one URL do not collide and no text of
    // the URL enters the file name.
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kPlainHttp;
    request.Url = url;
    request.Path = folder + request.Id + extension;
    request.Transient = true;
    m_fileCtrl->Receive(&request, IFileCtrl::FileCallback(this, &WebHandler::OnDownloadDone),
                        new CallBackContent(reply, context));
}

void WebHandler::OnDownloadDone(AsyContext* data, FileResult* result) {
    auto* carried = static_cast<CallBackContent*>(data);
    // Taken out of the record first, because each of the exits below passes it to Send.
    AsyContext* context = carried->context;
    carried->context = nullptr;  // the reply's; the file controller deletes the record
    if (!FileSucceeded(result)) {
        Send(carried->reply, context, FileFailure(kDownloadFailed, u"文件下载失败"));
        return;
    }
    const CString path = result->file->Path;
    std::error_code error;
    // Replacing the permissions drops any execute bit before the file is opened; a failure to do
    // so is ignored.
    std::filesystem::permissions(StringHelper::CStringToUtf8(path),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    const WebResult noProgram = FileFailure(kTooLargeOrNoProgram, u"无法预览，比如没有合适的程序打开文件");
    // This test must come before the open. The page gets the same answer as for a missing program,
    // and only the log tells the two apart.
    if (CommonCall::WouldRunIfOpened(path)) {
        KLOG_WARN(kFilesTag, u"refused to open a downloaded file that would run: %s", path);
        Send(carried->reply, context, noProgram);
        return;
    }
    // ShellExecute reports success with a value above 32; lower values are error codes.
    const std::intptr_t opened = ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, SW_SHOW);
    Send(carried->reply, context, opened > 32 ? WebResult() : noProgram);
}
