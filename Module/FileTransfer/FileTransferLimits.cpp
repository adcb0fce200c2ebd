/*
 * Turns one named server property into a typed field. Apply compares names exactly and sends
 * numbers through ParseWhole, while text values are copied as they come; the result tells the
 * caller whether a field was set.
 */
#include "Module/FileTransfer/FileTransferLimits.h"

#include <charconv>
#include <string>

#include "base/StringHelper.h"

namespace {

// The whole text (spaces around it allowed) as a decimal integer of T.
template <class T>
bool ParseWhole(const CString& text, T& out) {
    // The parse below skips no leading spaces, so they must go first; the caller's text stays as
    // it was.
    CString trimmed = text;
    trimmed.Trim();
    const std::string utf8 = StringHelper::CStringToUtf8(trimmed);
    T value{};
    const char* end = utf8.data() + utf8.size();
    auto [ptr, ec] = std::from_chars(utf8.data(), end, value);
    // Requiring the parse to stop at the very end refuses trailing characters: "50MB" yields 50
    // but stops at "M", so it fails. For an int field 3000000000 is out of range and fails too.
    // `out` is written only after these checks.
    if (utf8.empty() || ec != std::errc() || ptr != end) return false;
    out = value;
    return true;
}

}  // namespace

bool FileTransferLimits::Apply(const CString& name, const CString& value) {
    if (name == u"plugin.viz.virtualFS.temp.maxUploadFileSize") return ParseWhole(value, TempMaxUploadSize);
    if (name == u"plugin.viz.virtualFS.image.maxUploadFileSize") return ParseWhole(value, ImageMaxUploadSize);
    if (name == u"plugin.viz.virtualFS.offline.maxUploadFileSize") return ParseWhole(value, OfflineMaxUploadSize);
    if (name == u"plugin.viz.virtualFS.chatRoomShared.maxUploadFileSize")
        return ParseWhole(value, ChatRoomSharedMaxUploadSize);
    if (name == u"plugin.viz.virtualFS.maxTransmittingConnections")
        return ParseWhole(value, MaxTransmittingConnections);
    if (name == u"client.viz.virtualFS.pc.fastSendFileSize") return ParseWhole(value, FastSendFileSize);
    if (name == u"client.viz.virtualFS.pc.sendAbortFileNumber") return ParseWhole(value, SendAbortFileNumber);
    // Text settings have no format check, so an empty value is stored and counts as success; null
    // here means that no name matched.
    CString* text = name == u"client.log.bakbox.upload.url"  ? &LogBakboxUploadUrl
                    : name == u"client.log.error.upload.url" ? &LogErrorUploadUrl
                    : name == u"client.oauth.userIdentify"   ? &UserIdentify
                                                             : nullptr;
    if (!text) return false;
    *text = value;
    return true;
}
