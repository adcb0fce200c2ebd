/*
 * Converts a full JID between text and parts: "a@b/c/d" splits into "a@b/c" and "d", and joins
 * back the same.
 */
#include "Module/Service/VizRecords.h"

FullJid FullJid::Parse(const CString& text) {
    int slash = text.ReverseFind(u'/');
    if (slash < 0) return FullJid(text, CString());
    return FullJid(text.Left(slash), text.Mid(slash + 1));
}

FullJid FullJid::FromText(const char16_t* text) { return Parse(CString(text)); }

CString FullJid::ToString() const { return resource.IsEmpty() ? bare : bare + u"/" + resource; }
