/*
 * Streams a message record straight into a text buffer as one JSON object, without building a
 * document first. Serialize writes the keys in a fixed order; the helpers each write a key
 * followed by its value, an alternation the writer depends on, as it does on each start having its
 * end. The key names are a contract with ImJsonParser and must change on both sides together.
 */
#include "Module/Component/ImJsonSerializer.h"

#include "base/Json16.h"
#include "base/TimeHelper.h"

namespace {

// The length is passed along, so a zero code unit inside the text does not end it early.
void String(Json16::Writer& writer, const CString& text) {
    writer.String(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()));
}

void Member(Json16::Writer& writer, const char16_t* key, const CString& text) {
    writer.Key(key);
    String(writer, text);
}

void Member(Json16::Writer& writer, const char16_t* key, int value) {
    writer.Key(key);
    writer.Int(value);
}

// Fields come out in the map's sorted order, for example "Id", "Text", "Type", so equal items give
// equal JSON.
void Item(Json16::Writer& writer, const ImItem& item) {
    writer.StartObject();
    for (const auto& [name, value] : item.GetFields()) {
        writer.Key(name.GetString(), static_cast<rapidjson::SizeType>(name.GetLength()));
        String(writer, value);
    }
    writer.EndObject();
}

// An empty list is written as an empty array; the key is still there.
void Items(Json16::Writer& writer, const char16_t* key, const std::vector<ImItem>& items) {
    writer.Key(key);
    writer.StartArray();
    for (const ImItem& item : items) Item(writer, item);
    writer.EndArray();
}

}  // namespace

int ImJsonSerializer::Serialize(const ImMsg& msg, CString& out) {
    Json16::Buffer buffer;
    Json16::Writer writer(buffer);
    writer.StartObject();
    Member(writer, u"Id", msg.Id);
    Member(writer, u"From", msg.From);
    Member(writer, u"FromAs", msg.FromAs);
    Member(writer, u"FromRs", msg.FromRs);
    Member(writer, u"fromOri", msg.fromOri);
    Member(writer, u"To", msg.To);
    Member(writer, u"ToAs", msg.ToAs);
    Member(writer, u"ToRs", msg.ToRs);
    Member(writer, u"SessionId", msg.SessionId);
    Member(writer, u"MsgType", msg.MsgType);
    Member(writer, u"NeedAck", msg.NeedAck);
    Member(writer, u"SetRead", msg.SetRead);
    writer.Key(u"DateTime");
    // Needs 64 bits: one hour is already 3600000000 microseconds, beyond the int range.
    writer.Int64(TimeHelper::ToTimestamp(msg.DateTime));
    Items(writer, u"CItems", msg.CItems);
    Items(writer, u"SItems", msg.SItems);
    writer.Key(u"RjNewsItems");
    writer.StartArray();
    for (const ImNews& news : msg.NewsItems) {
        writer.StartObject();
        Member(writer, u"id", news.Id);
        Member(writer, u"sType", news.SType);
        Items(writer, u"NewsItems", news.Items);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    out = Json16::ToCString(buffer);
    return 1;
}
