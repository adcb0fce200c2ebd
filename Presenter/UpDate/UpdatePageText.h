#pragma once
// The update page's calls, as the window runs them (View/UpDate/UpDateDlg) and its recording double
// records them: plain texts as quoted script literals, the change log as a list fragment whose every
// line is escaped (HtmlListBuilder::MakeTextList).
#include "Presenter/UpDate/IUpDateView.h"
#include "base/CString.h"

namespace UpdatePageText {

// "InitUpdateInfo('true', current, new, '<li><span>…</span></li>…')" with a newer version, else
// "InitUpdateInfo('false', current, latestText, '')".
CString InitUpdateInfo(const UpdateViewInfo& info, const CString& latestText);
// "UpdateDownloadResult('false', failedText)" for a failure, else "UpdateDownloadResult('true', '')".
CString DownloadResult(int failed, const CString& failedText);
// "UpdateDownloadProgress('40')".
CString DownloadProgress(int percent);
// "UpdateInstallRefused(text)".
CString InstallRefused(const CString& text);
// "UpdateInstallFailed(text)".
CString InstallFailed(const CString& text);

}  // namespace UpdatePageText
