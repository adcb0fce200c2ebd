/*
 * Holds a person's card as flat lists and converts it to and from the stored JSON, and from XML.
 * An attribute carries a key, a qualifier (empty for the person's own fields, otherwise a tenement
 * id) and a value; metas such as show mode or order are tied to it by key and tenement id. Both
 * readers append to the card they are given, so a card that already has content keeps it.
 * ToStoreJson puts attributes and metas into one "Ext" array, and FromStoreJson tells them apart
 * by their first string, so the two must change together.
 */
#include "Module/VCardCodec.h"

#include <tinyxml.h>

#include <algorithm>

#include "base/Json16.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Constants.h"

namespace {

// The getters return references, so "not found" needs an object that outlives the call.
const CString& Empty() {
    static const CString empty;
    return empty;
}

// These names are reserved: a stored entry that starts with one is read back as a meta, so no
// attribute may use them as its key.
bool IsMetaNameView(std::u16string_view name) {
    using namespace VCardField;
    for (const CString* meta : {&kShowMode, &kDn, &kCategory, &kOrder, &kPresetItem, &kEditable, &kRequired})
        if (name == meta->View()) return true;
    return false;
}

// Points into the JSON document and is valid just as long as that document is.
std::u16string_view View(const Json16::Value& text) { return {text.GetString(), text.GetStringLength()}; }

CString Utf8(const char* text) { return text ? StringHelper::Utf8ToCString(text) : CString(); }

// The attribute {element's name, tenement, its text} when the text is not empty, then one meta per
// non-empty XML attribute of the element.
void AddField(VCard& card, const TiXmlElement& element, const CString& tenementId) {
    const CString key = Utf8(element.Value());
    const CString text = Utf8(element.GetText());
    if (!text.IsEmpty()) card.AddAttr(key, tenementId, text);
    // Runs even when the element has no text, so a field without a value can still bring its
    // metas.
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        const CString value = Utf8(a->Value());
        if (!value.IsEmpty()) card.Metas().push_back(VCardMeta{Utf8(a->Name()), tenementId, key, value});
    }
}

}  // namespace

std::unique_ptr<VCard> VCard::Clone() const {
    auto copy = std::make_unique<VCard>();
    copy->Id = Id;
    copy->Version = Version;
    copy->MainVersion = MainVersion;
    copy->m_attrs = m_attrs;
    copy->m_metas = m_metas;
    return copy;
}

void VCard::Reserve(std::size_t n) {
    // Expects about two metas per attribute: 40 makes room for 20 attributes and 40 metas.
    m_attrs.reserve(n / 2);
    m_metas.reserve(n);
}

// ---- attributes

const CString& VCard::GetAttr(const CString& key, const CString& qualifier) const {
    // An empty qualifier matches any entry here, so the first one with the key wins, whether it is
    // the person's own or a tenement's. The reference points into the card and must not be kept
    // across a change of its attributes.
    for (const VCardAttr& a : m_attrs)
        if (a.key == key && (qualifier.IsEmpty() || a.qualifier == qualifier)) return a.value;
    return Empty();
}

std::vector<CString> VCard::GetAttrValues(const CString& key, const CString& qualifier) const {
    // Unlike in GetAttr, an empty qualifier selects just the person's own values. They come in
    // card order, duplicates included.
    std::vector<CString> values;
    for (const VCardAttr& a : m_attrs)
        if (a.key == key && a.qualifier == qualifier) values.push_back(a.value);
    return values;
}

// Ids come in order of first appearance; the person's own attributes have no qualifier and add
// none.
std::vector<CString> VCard::GetTenementIds() const {
    std::vector<CString> ids;
    for (const VCardAttr& a : m_attrs)
        if (!a.qualifier.IsEmpty() && std::find(ids.begin(), ids.end(), a.qualifier) == ids.end())
            ids.push_back(a.qualifier);
    return ids;
}

// What remains of a tenement's attributes once the fixed company fields are taken out. FromXml
// stores both kinds alike, so the key is what separates them.
std::vector<VCardAttr> VCard::GetTenementExtAttrs(const CString& tenementId) const {
    std::vector<VCardAttr> attrs;
    for (const VCardAttr& a : m_attrs)
        if (a.qualifier == tenementId && !VCardCodec::IsCompanyField(a.key)) attrs.push_back(a);
    return attrs;
}

void VCard::RemoveAttr(const CString& key, const CString& qualifier) {
    // Removes all entries with this key and exactly this qualifier; an empty one touches the
    // person's own entries and leaves the tenements' alone.
    std::erase_if(m_attrs, [&](const VCardAttr& a) { return a.key == key && a.qualifier == qualifier; });
}

void VCard::AddAttr(const CString& key, const CString& qualifier, const CString& value) {
    m_attrs.push_back(VCardAttr{key, qualifier, value});
}

// Leaves exactly one own value for the key, however many there were, and moves it to the end of
// the list.
void VCard::ReplaceOwn(const CString& key, const CString& value) {
    RemoveAttr(key, CString());
    AddAttr(key, CString(), value);
}

const CString& VCard::GetName() const { return GetAttr(VCardField::kName); }
const CString& VCard::GetAvatar() const { return GetAttr(VCardField::kAvatar); }
const CString& VCard::GetGender() const { return GetAttr(VCardField::kGender); }
const CString& VCard::GetMobile() const { return GetAttr(VCardField::kMobile); }
const CString& VCard::GetStatus() const { return GetAttr(VCardField::kStatus); }
bool VCard::IsVisitor() const { return GetAttr(VCardField::kType) == VCardValue::kVisitor; }
// Enabled unless the field says exactly "false"; a card without the field counts as enabled.
bool VCard::IsClientEnabled() const { return GetAttr(VCardField::kClientEnabled) != u"false"; }

void VCard::SetName(const CString& value) { ReplaceOwn(VCardField::kName, value); }
void VCard::SetEnglishName(const CString& value) { ReplaceOwn(VCardField::kEnglishName, value); }
void VCard::SetAvatar(const CString& value) { ReplaceOwn(VCardField::kAvatar, value); }
void VCard::SetGender(const CString& value) { ReplaceOwn(VCardField::kGender, value); }
void VCard::SetFullPy(const CString& value) { ReplaceOwn(VCardField::kFullPy, value); }
void VCard::SetShortPy(const CString& value) { ReplaceOwn(VCardField::kShortPy, value); }
void VCard::SetMobile(const CString& value) { ReplaceOwn(VCardField::kMobile, value); }
void VCard::SetSipAccount(const CString& value) { ReplaceOwn(VCardField::kSipAccount, value); }
void VCard::SetClientEnabled(const CString& value) { ReplaceOwn(VCardField::kClientEnabled, value); }
void VCard::SetStatus(const CString& value) { ReplaceOwn(VCardField::kStatus, value); }

// Joins the extensions of all tenements, testing each against the show mode of its own tenement.
// With 801 shown, 802 hidden and 803 shown the result is "801,803".
CString VCard::GetExtTelephone() const {
    CString joined;
    for (const VCardAttr& a : m_attrs) {
        if (a.key != VCardField::kExtTelephone || a.value.IsEmpty() ||
            GetShowMode(VCardField::kExtTelephone, a.qualifier) != kShow)
            continue;
        if (!joined.IsEmpty()) joined += u",";
        joined += a.value;
    }
    return joined;
}

// ---- metas

const CString& VCard::GetMeta(const CString& metaName, const CString& attrKey, const CString& tenementId) const {
    // All three parts must match, with no wildcard as in GetAttr: an empty tenement id finds metas
    // of the person's own fields.
    for (const VCardMeta& m : m_metas)
        if (m.metaName == metaName && m.attrKey == attrKey && m.tenementId == tenementId) return m.value;
    return Empty();
}

const CString& VCard::GetDn(const CString& attrKey, const CString& tenementId) const {
    return GetMeta(VCardField::kDn, attrKey, tenementId);
}

int VCard::GetShowMode(const CString& attrKey, const CString& tenementId) const {
    const CString& mode = GetMeta(VCardField::kShowMode, attrKey, tenementId);
    if (mode == u"mask") return kMask;
    if (mode == u"hide") return kHide;
    // A missing or unknown mode means shown, so a field is held back just when its meta says so.
    return kShow;
}

bool VCard::IsShown(const VCardAttr& attr) const {
    const int mode = GetShowMode(attr.key, attr.qualifier);
    return mode != kMask && mode != kHide;
}

bool VCard::IsEditable(const CString& attrKey, const CString& tenementId) const {
    // The default is the opposite of the show mode's: without a meta the field is not editable.
    return GetMeta(VCardField::kEditable, attrKey, tenementId) == u"true";
}

bool VCard::IsRequired(const CString& attrKey, const CString& tenementId) const {
    return GetMeta(VCardField::kRequired, attrKey, tenementId) == u"true";
}

int VCard::GetOrder(const CString& attrKey, const CString& tenementId) const {
    const CString& order = GetMeta(VCardField::kOrder, attrKey, tenementId);
    const std::int64_t value = StringHelper::CStringToInt64(order.GetString());
    // Clamped because a plain cast would wrap: an order of 3000000000 becomes 2147483647 instead
    // of a negative number that would sort first.
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// ---- codecs

namespace VCardCodec {

bool IsCompanyField(const CString& key) {
    using namespace VCardField;
    for (const CString* field : {&kOrg, &kOrgUnit, &kPosition, &kTelephone, &kExtTelephone, &kWorkEmail,
                                 &kJobNumber, &kMemberStatus})
        if (key == *field) return true;
    return false;
}

bool IsMetaName(const CString& name) { return IsMetaNameView(name.View()); }

void ToStoreJson(const VCard& card, CString& out) {
    // Kept per thread: a store writes thousands of cards in a row, each about as long as the last.
    thread_local Json16::Buffer buffer;
    // The buffer still holds the previous card's text; clearing drops that but keeps the memory
    // for reuse.
    buffer.Clear();
    Json16::Writer writer(buffer);
    auto string = [&](const CString& text) {
        writer.String(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()));
    };
    writer.StartObject();
    writer.Key(u"Ext");
    writer.StartArray();
    // An attribute is written as exactly three strings: key, qualifier, value.
    for (const VCardAttr& a : card.Attrs()) {
        writer.StartArray();
        string(a.key);
        string(a.qualifier);
        string(a.value);
        writer.EndArray();
    }
    // A meta is written as four strings with the tenement id last, which differs from the field
    // order of VCardMeta. The reader picks them by position.
    for (const VCardMeta& m : card.Metas()) {
        writer.StartArray();
        string(m.metaName);
        string(m.attrKey);
        string(m.value);
        string(m.tenementId);
        writer.EndArray();
    }
    writer.EndArray();
    writer.EndObject();
    out = Json16::ToCString(buffer);
}

// An empty key list keeps everything. On false the card is unchanged, since nothing is added
// before the outer shape has been checked; a malformed single entry is skipped and does not fail
// the rest.
bool FromStoreJson(VCard& card, const CString& json, std::span<const CString> keys) {
    Json16::Document doc;
    if (const int error = Json16::Parse(doc, json)) {
        KLOG_ERROR("VCardDecoder", u"Json parse error : %d", error);
        return false;
    }
    if (!doc.IsObject()) return false;
    const auto ext = doc.FindMember(u"Ext");
    if (ext == doc.MemberEnd() || !ext->value.IsArray()) return false;
    // What an entry is: an attribute, a meta, or skipped (not well formed, or of a key not asked for).
    enum Kind { kSkip, kAttr, kMeta };
    auto kindOf = [&](const Json16::Value& entry) {
        if (!entry.IsArray() || entry.Size() < 3) return kSkip;
        const auto& e = entry.GetArray();
        if (!e[0].IsString() || !e[1].IsString() || !e[2].IsString()) return kSkip;
        const bool meta = IsMetaNameView(View(e[0]));
        // An attribute has exactly three strings, so a four-string entry whose first string is not
        // a known meta name is dropped rather than taken for an attribute.
        if (!meta && e.Size() != 3) return kSkip;
        // A meta is filtered by the attribute it describes, not by its own name, so asking for one
        // key brings that attribute together with its metas.
        const std::u16string_view key = View(meta ? e[1] : e[0]);
        if (!keys.empty() && std::none_of(keys.begin(), keys.end(), [&](const CString& k) { return k.View() == key; }))
            return kSkip;
        return meta ? kMeta : kAttr;
    };
    // Room for exactly what is kept: a card lives long in the caches and the search index.
    const auto& entries = ext->value.GetArray();
    // The first pass just counts and the second one stores; both use kindOf, so the counts match
    // what is added.
    std::size_t attrs = 0, metas = 0;
    for (const Json16::Value& entry : entries) {
        const Kind kind = kindOf(entry);
        attrs += kind == kAttr;
        metas += kind == kMeta;
    }
    // Adds the current size because entries are appended to what the card already holds.
    card.Attrs().reserve(card.Attrs().size() + attrs);
    card.Metas().reserve(card.Metas().size() + metas);
    for (const Json16::Value& entry : entries) {
        const Kind kind = kindOf(entry);
        if (kind == kSkip) continue;
        const auto& e = entry.GetArray();
        if (kind == kMeta) {
            // A meta of three strings has no tenement id and belongs to the person's own field.
            CString tenementId = e.Size() > 3 ? Json16::GetString(e[3]) : CString();
            card.Metas().push_back(VCardMeta{Json16::GetString(e[0]), std::move(tenementId), Json16::GetString(e[1]),
                                             Json16::GetString(e[2])});
        } else {
            card.AddAttr(Json16::GetString(e[0]), Json16::GetString(e[1]), Json16::GetString(e[2]));
        }
    }
    return true;
}

// A null element leaves the card as it is. Children of the card fall into three groups: tenements,
// tags, and everything else, which becomes an own field.
void FromXml(VCard& card, const TiXmlElement* vcard) {
    if (!vcard) return;
    for (const TiXmlElement* child = vcard->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string name = child->ValueStr();
        if (name == "tenement") {
            const CString tenementId = Utf8(child->Attribute("id"));
            for (const TiXmlElement* c = child->FirstChildElement(); c; c = c->NextSiblingElement()) {
                const std::string inner = c->ValueStr();
                if (inner == "ext") {
                    // Fields inside ext get the same tenement id as those directly below the
                    // tenement, so the nesting is not kept in the card.
                    for (const TiXmlElement* x = c->FirstChildElement(); x; x = x->NextSiblingElement())
                        AddField(card, *x, tenementId);
                } else if (inner == "tag") {
                    card.Tags().push_back(VCardTag{u"tenement", tenementId, tenementId, Utf8(child->Attribute("name"))});
                } else {
                    AddField(card, *c, tenementId);
                }
            }
        } else if (name == "tag") {
            card.Tags().push_back(VCardTag{u"tag", CString(), Utf8(child->Attribute("id")), Utf8(child->Attribute("name"))});
        } else {
            // The empty qualifier is what marks the field as the person's own.
            AddField(card, *child, CString());
        }
    }
}

}  // namespace VCardCodec
