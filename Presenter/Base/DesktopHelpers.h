#pragma once
// Desktop and language decisions that many windows share: the user-interface language as an index, a
// tag and a URL parameter; the display scale as a percentage; starting with the desktop session;
// writing an e-mail; control characters out of a text. User-interface thread.
#include "base/CString.h"

// The user-interface language of "AppInfo.Language" now: 0 Simplified Chinese, 1 Traditional Chinese,
// 2 English. Presenters create their views with it.
int GetLanguageIndex();
// The display scale of IApp::GetAppPaths stepped to 100, 125, 150, 175 or 200.
int GetDpiScalePercent();

namespace CommonCall {

// "zh-CN", "zh-TW" or "en-US", after GetLanguageIndex.
CString GetLanguageTag();
// Sets the URL's query parameter "_lang" to GetLanguageTag, replacing a value it has.
void SetUrlLanguage(CString& url);

// Whether the client starts with the desktop session: the Run key holds a text under the auto-start
// name (AppPaths::autoRunRegKey).
bool IsAutoRun();
// Writes the running program's path under the auto-start name (enable) or removes it; true when the
// Run key could be opened for writing, whatever the write did.
bool SetAutoRun(bool enable);

// Opens a new message to `address` in the desktop's mail composer, else hands "mailto:" and the address
// to the program set for mailto: addresses. Only one plain address gets there: anything else (a second
// address, "?", "&", "%", a line break, a leading "-", a scheme) is refused and logged, so that a page
// cannot add headers, recipients or attachments. False when refused or when no program could take it.
bool SendMailTo(const CString& address);
// The name of the program set for mailto: addresses; false when there is none.
bool HasMailClient(CString& name);
// The composer (xdg-email) with a new message to the plain address; false when it could not start.
bool SendMailByMapi(const CString& address);

// Removes U+0001 to U+0008, U+000B, U+000C, U+000E to U+001F and U+007F; tab, line feed and carriage
// return stay. Returns true.
bool RemoveControlChars(CString& text);

}  // namespace CommonCall
