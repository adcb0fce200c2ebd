#pragma once
// Names that the server defines, translated by its language packs (ILangCtrl): the text of the user
// interface's language, else that of the company's platform language, else empty (the caller then
// shows the server's own name). And the name and number of a personal contact. User-interface thread;
// nothing is cached.
#include "base/CString.h"

namespace CommonCall {

// The pack text of `key`: in GetLanguageTag's language, else (absent or empty) in GetPlatformLang's;
// empty when no pack has the key.
CString GetLangText(const CString& key);

// GetLangText of the prefix and the id; ids of public accounts and applications are cut before their
// last "@", so that "x@domain" and "x" look up the same text.
CString TrPublicAccountName(const CString& id);    // "publicAccount.name."
CString TrAppName(const CString& id);              // "app.name."
CString TrSessionExtItemName(const CString& id);   // "app.sessionExtItem.name."
CString TrMsgExtItemName(const CString& id);       // "app.msgExtItem.name."
CString TrTenementName(const CString& id);         // "org.tenement.name."
CString TrTenementShortName(const CString& id);    // "org.tenement.shortName."
CString TrPersonalVCardField(const CString& key);  // "vcard.personal."
CString TrTenementVCardField(const CString& key);  // "vcard.tenement."
// "vcard.tenement.ext." + tenement id + "_" + key.
CString TrTenementVCardExtField(const CString& tenementId, const CString& key);

// The company's platform language ("zh-CN", "zh-TW" or "en-US"); empty without the directory.
CString GetPlatformLang();

// The personal contact of that id: its name and its number; empty for an unknown id.
CString GetLocalContactName(const CString& id);
CString GetLocalContactNumber(const CString& id);

}  // namespace CommonCall
