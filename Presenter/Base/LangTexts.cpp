/*
 * Builds language pack keys from a fixed prefix and an id and resolves them all through
 * GetLangText, which tries the interface language and then the platform language. The contact
 * lookups at the end are separate and ask the local contacts module. A module that is not there
 * gives an empty text, like an unknown key or id, so callers test only for empty.
 */
#include "Presenter/Base/LangTexts.h"

#include "Module/Lang/ILangCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"

namespace {

// The id before its last "@", or the whole id without one.
CString BeforeLastAt(const CString& id) {
    // "a@b@c" gives "a@b"; an id that starts with its only "@" gives an empty text, since position
    // 0 counts as found.
    const int at = id.ReverseFind(u'@');
    return at < 0 ? id : id.Left(at);
}

// The entry's text in `tag`; empty when it has none.
CString TextIn(const LangEntry& entry, const CString& tag) {
    auto it = entry.Langs.find(tag);
    return it == entry.Langs.end() ? CString() : it->second;
}

}  // namespace

namespace CommonCall {

CString GetLangText(const CString& key) {
    ILangCtrl* langs = GetModule<ILangCtrl>();
    const LangEntry* entry = langs ? langs->GetText(key) : nullptr;
    // Null stands for a missing module as well as an unknown key.
    if (!entry) return CString();
    CString text = TextIn(*entry, GetLanguageTag());
    // An empty translation counts as absent, so a pack with a blank entry still falls back. The
    // directory is asked for its language only in this case.
    if (text.IsEmpty()) text = TextIn(*entry, GetPlatformLang());
    return text;
}

CString TrPublicAccountName(const CString& id) { return GetLangText(u"publicAccount.name." + BeforeLastAt(id)); }
CString TrAppName(const CString& id) { return GetLangText(u"app.name." + BeforeLastAt(id)); }
// Unlike the two above, the id goes in whole here and below, with any "@" part.
CString TrSessionExtItemName(const CString& id) { return GetLangText(u"app.sessionExtItem.name." + id); }
CString TrMsgExtItemName(const CString& id) { return GetLangText(u"app.msgExtItem.name." + id); }
CString TrTenementName(const CString& id) { return GetLangText(u"org.tenement.name." + id); }
CString TrTenementShortName(const CString& id) { return GetLangText(u"org.tenement.shortName." + id); }
CString TrPersonalVCardField(const CString& key) { return GetLangText(u"vcard.personal." + key); }
CString TrTenementVCardField(const CString& key) { return GetLangText(u"vcard.tenement." + key); }
CString TrTenementVCardExtField(const CString& tenementId, const CString& key) {
    // Tenement "t1" and key "fax" look up "vcard.tenement.ext.t1_fax".
    return GetLangText(u"vcard.tenement.ext." + tenementId + u"_" + key);
}

CString GetPlatformLang() {
    CString tag;
    if (IOrgCtrl* org = GetModule<IOrgCtrl>()) org->GetPlatformLang(tag);
    return tag;
}

CString GetLocalContactName(const CString& id) {
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    const LocalContact* contact = contacts ? contacts->FindContactById(id) : nullptr;
    // Returns a copy of the name, so the caller never holds the module's contact pointer.
    return contact ? contact->Name : CString();
}

CString GetLocalContactNumber(const CString& id) {
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    const LocalContact* contact = contacts ? contacts->FindContactById(id) : nullptr;
    return contact ? contact->Number : CString();
}

}  // namespace CommonCall
