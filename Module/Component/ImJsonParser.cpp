/*
 * Fills a message record from JSON text by looking up fixed keys in the parsed document. Parse
 * settles first that the text is a JSON object and touches the record only after that. The Read
 * helpers then copy one value each and leave the target as it was when the key is missing or has
 * another type, so a caller's earlier values can show through, while the lists are replaced. The
 * keys must match ImJsonSerializer letter for letter, lower-case "fromOri", "id" and "sType"
 * included.
 */
#include "Module/Component/ImJsonParser.h"

#include "base/Json16.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"

namespace ImJsonParser {

namespace {

constexpr const char* kImJsonParserTag = "JsonParser";

// The object must be a JSON object, as RapidJSON's member lookup requires. The pointer leads into
// the document and lasts no longer than it does.
const Json16::Value* Find(const Json16::Value& object, const char16_t* key) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

void ReadText(const Json16::Value& object, const char16_t* key, CString& field) {
    const Json16::Value* v = Find(object, key);
    if (v && v->IsString()) field = Json16::GetString(*v);
}

// IsInt holds only for whole numbers that fit an int, so 1.5 or 3000000000 leaves the field alone.
void ReadInt(const Json16::Value& object, const char16_t* key, int& field) {
    const Json16::Value* v = Find(object, key);
    if (v && v->IsInt()) field = v->GetInt();
}

ImItem ReadItem(const Json16::Value& object) {
    ImItem item;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        // Assignment through operator[] lets the last of several equal names win.
        if (m->value.IsString()) item[Json16::GetString(m->name)] = Json16::GetString(m->value);
    }
    return item;
}

// The items of an array member; absent or not an array reads as none.
std::vector<ImItem> ReadItems(const Json16::Value& object, const char16_t* key) {
    std::vector<ImItem> items;
    const Json16::Value* array = Find(object, key);
    if (!array || !array->IsArray()) return items;
    items.reserve(array->Size());
    for (const Json16::Value& element : array->GetArray()) {
        // Skipped elements leave no gap: an object, the number 5 and another object give two
        // items. An empty object still counts as an item.
        if (element.IsObject()) items.push_back(ReadItem(element));
    }
    return items;
}

}  // namespace

bool Parse(ImMsg& msg, const CString& text) {
    Json16::Document doc;
    if (int error = Json16::Parse(doc, text)) {
        KLOG_ERROR(kImJsonParserTag, u"Json parse error : %d", error);
        return false;
    }
    // Valid JSON such as [] or 5 gets this far, and the member lookups below need an object.
    if (!doc.IsObject()) {
        KLOG_ERROR(kImJsonParserTag, u"Json parse error : %d", static_cast<int>(rapidjson::kParseErrorValueInvalid));
        return false;
    }
    ReadText(doc, u"Id", msg.Id);
    ReadText(doc, u"From", msg.From);
    ReadText(doc, u"FromAs", msg.FromAs);
    ReadText(doc, u"FromRs", msg.FromRs);
    ReadText(doc, u"fromOri", msg.fromOri);
    ReadText(doc, u"To", msg.To);
    ReadText(doc, u"ToAs", msg.ToAs);
    ReadText(doc, u"ToRs", msg.ToRs);
    ReadText(doc, u"SessionId", msg.SessionId);
    ReadInt(doc, u"MsgType", msg.MsgType);
    ReadInt(doc, u"NeedAck", msg.NeedAck);
    ReadInt(doc, u"SetRead", msg.SetRead);
    if (const Json16::Value* time = Find(doc, u"DateTime")) {
        // Also true for numbers that would fit an int. A numeric string is accepted as well;
        // another type keeps the record's present time.
        if (time->IsInt64()) {
            msg.DateTime = TimeHelper::ToTime(time->GetInt64());
        } else if (time->IsString()) {
            msg.DateTime = TimeHelper::ToTime(StringHelper::CStringToInt64(Json16::GetString(*time)));
        }
    }
    msg.CItems = ReadItems(doc, u"CItems");
    msg.SItems = ReadItems(doc, u"SItems");
    // Cleared before the lookup, so a reused record keeps no old groups when the key is absent.
    msg.NewsItems.clear();
    const Json16::Value* groups = Find(doc, u"RjNewsItems");
    if (groups && groups->IsArray()) {
        for (const Json16::Value& group : groups->GetArray()) {
            if (!group.IsObject()) continue;
            ImNews news;
            ReadText(group, u"id", news.Id);
            ReadText(group, u"sType", news.SType);
            news.Items = ReadItems(group, u"NewsItems");
            if (!news.Items.empty()) msg.NewsItems.push_back(std::move(news));
        }
    }
    return true;
}

}  // namespace ImJsonParser
