/*
 * Builds the script calls that carry the update state to the page, each returned as text for the
 * caller to run. Plain texts are quoted by JsString; only the change log goes in as ready-made
 * markup.
 */
#include "Presenter/UpDate/UpdatePageText.h"

#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"

namespace UpdatePageText {

CString InitUpdateInfo(const UpdateViewInfo& info, const CString& latestText) {
    const bool newer = info.hasNew != 0;
    // the fragment is fit for a quoted literal already: every character of every line escaped
    const CString log = newer ? HtmlListBuilder::MakeTextList(info.versionLog) : CString();
    // The log gets bare quotes, not JsString::Quote, because MakeTextList has already escaped it
    // and a second pass would escape it twice.
    return u"InitUpdateInfo(" + JsString::Quote(JsString::Bool(newer)) + u", " + JsString::Quote(info.currentVersion) +
           u", " + JsString::Quote(newer ? info.newVersion : latestText) + u", '" + log + u"')";
}

CString DownloadResult(int failed, const CString& failedText) {
    // Any non-zero `failed` gives 'false' with the text; the code itself is not passed on.
    return JsString::Call(u"UpdateDownloadResult", {JsString::Bool(failed == 0), failed ? failedText : CString()});
}

CString DownloadProgress(int percent) {
    CString text;
    text.Format(u"%d", percent);
    return JsString::Call(u"UpdateDownloadProgress", {text});
}

CString InstallRefused(const CString& text) { return JsString::Call(u"UpdateInstallRefused", {text}); }

CString InstallFailed(const CString& text) { return JsString::Call(u"UpdateInstallFailed", {text}); }

}  // namespace UpdatePageText
