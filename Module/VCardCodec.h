#pragma once
// A person's card in the organisation directory, and its two formats: the store JSON that Org.db keeps
// in its Content column, and the XML of the organisation service's vCard replies.
//
// A card holds the person's JID and versions, ordered attributes {key, qualifier, value} (the qualifier
// is empty for the person's own fields and a tenement id for a field of one company), the display rules
// of those fields (metas) and the tag and company entries of a reply. Keys, qualifiers, meta names and
// tenement ids are compared exactly. Accessors that return a text return the stored value or one shared
// empty text; they never fail. A value type, used on one thread at a time.
#include <memory>
#include <span>
#include <vector>

#include "base/CString.h"

class TiXmlElement;

struct VCardAttr {
    CString key;
    CString qualifier;  // empty: the person's own field; else a tenement id
    CString value;
    bool operator==(const VCardAttr&) const = default;
};

// The rule `metaName` of the attribute `attrKey` within tenement `tenementId` (empty for the person's
// own fields) has the text `value`.
struct VCardMeta {
    CString metaName;
    CString tenementId;
    CString attrKey;
    CString value;
    bool operator==(const VCardMeta&) const = default;
};

// A tag ("tag") or company ("tenement") entry of a reply; never stored.
struct VCardTag {
    CString kind;
    CString tenementId;
    CString id;
    CString name;
    bool operator==(const VCardTag&) const = default;
};

class VCard {
public:
    // 1 show, 2 mask, 3 hide (GetShowMode).
    enum ShowMode { kShow = 1, kMask = 2, kHide = 3 };

    VCard() = default;
    // Copies everything, the user value and the tags included.
    VCard(const VCard&) = default;
    VCard& operator=(const VCard&) = default;
    VCard(VCard&&) noexcept = default;
    VCard& operator=(VCard&&) noexcept = default;

    // A copy of the JID, versions, attributes and metas; the user value 0 and no tags.
    std::unique_ptr<VCard> Clone() const;
    // Room for n / 2 attributes and n metas (the store JSON reader, n = its number of entries).
    void Reserve(std::size_t n);

    // ---- attributes
    // The first attribute with the key and, when `qualifier` is not empty, that qualifier.
    const CString& GetAttr(const CString& key, const CString& qualifier = CString()) const;
    // The values of every attribute whose key and qualifier both equal the arguments, in order.
    std::vector<CString> GetAttrValues(const CString& key, const CString& qualifier) const;
    // The distinct non-empty qualifiers, in the order of their first attribute.
    std::vector<CString> GetTenementIds() const;
    // Copies of the tenement's attributes, without its standard company fields (org to memberStatus).
    std::vector<VCardAttr> GetTenementExtAttrs(const CString& tenementId) const;
    // Removes every attribute whose key and qualifier both equal the arguments.
    void RemoveAttr(const CString& key, const CString& qualifier);
    void AddAttr(const CString& key, const CString& qualifier, const CString& value);

    const CString& GetName() const;
    const CString& GetAvatar() const;
    const CString& GetGender() const;
    const CString& GetMobile() const;
    const CString& GetStatus() const;
    // "type" is "visitor".
    bool IsVisitor() const;
    // "clientEnabled" is anything but "false" (absent: enabled).
    bool IsClientEnabled() const;
    // Each replaces the person's own entry of its key, which moves to the end; tenement entries of the
    // same key stay.
    void SetName(const CString& value);
    void SetEnglishName(const CString& value);
    void SetAvatar(const CString& value);
    void SetGender(const CString& value);
    void SetFullPy(const CString& value);
    void SetShortPy(const CString& value);
    void SetMobile(const CString& value);
    void SetSipAccount(const CString& value);
    void SetClientEnabled(const CString& value);
    void SetStatus(const CString& value);
    // The non-empty "extTelephone" values shown in their tenement (show mode 1), joined by ",".
    CString GetExtTelephone() const;

    // ---- metas (an empty tenement id matches only empty)
    const CString& GetMeta(const CString& metaName, const CString& attrKey, const CString& tenementId) const;
    const CString& GetDn(const CString& attrKey, const CString& tenementId) const;
    // "show" or empty 1, "mask" 2, "hide" 3, anything else 1.
    int GetShowMode(const CString& attrKey, const CString& tenementId) const;
    // Neither masked nor hidden in the attribute's own tenement.
    bool IsShown(const VCardAttr& attr) const;
    bool IsEditable(const CString& attrKey, const CString& tenementId) const;
    bool IsRequired(const CString& attrKey, const CString& tenementId) const;
    // The "order" meta as a decimal number; 0 when absent or empty.
    int GetOrder(const CString& attrKey, const CString& tenementId) const;

    std::vector<VCardAttr>& Attrs() { return m_attrs; }
    const std::vector<VCardAttr>& Attrs() const { return m_attrs; }
    std::vector<VCardMeta>& Metas() { return m_metas; }
    const std::vector<VCardMeta>& Metas() const { return m_metas; }
    std::vector<VCardTag>& Tags() { return m_tags; }
    const std::vector<VCardTag>& Tags() const { return m_tags; }

    CString Id;           // the person's JID
    CString Version;      // set by the server
    CString MainVersion;  // set by the server
    // Kept for the card's users; no codec or store reads or writes it.
    int UserData = 0;

private:
    void ReplaceOwn(const CString& key, const CString& value);

    std::vector<VCardAttr> m_attrs;
    std::vector<VCardMeta> m_metas;
    std::vector<VCardTag> m_tags;
};

namespace VCardCodec {

// The standard company fields: "org", "orgunit", "position", "telephone", "extTelephone", "workEmail",
// "jobNumber" and "memberStatus".
bool IsCompanyField(const CString& key);

// The seven meta names by which the store JSON tells a meta from an attribute.
bool IsMetaName(const CString& name);

// {"Ext": [[key, qualifier, value]..., [metaName, attrKey, value, tenementId]...]}, written compactly;
// the JID, versions, user value and tags are not part of it.
void ToStoreJson(const VCard& card, CString& out);
// Appends the attributes and metas of the text; with `keys`, only the attributes of those keys and the
// metas of those attribute keys. False, with the card unchanged, when the text does not parse (logged),
// is beyond the JSON limits, or has no "Ext" array. Entries that are not arrays of at least three strings
// are skipped, as are non-meta entries of more than three.
bool FromStoreJson(VCard& card, const CString& json, std::span<const CString> keys = {});
// Appends the attributes, metas and tags found among the children of a reply's vCard element (null:
// nothing). The caller sets the JID and versions from the enclosing user element.
void FromXml(VCard& card, const TiXmlElement* vcard);

}  // namespace VCardCodec
