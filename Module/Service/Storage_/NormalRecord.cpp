/*
 * Turns a record into one line of text and back: tagged fields parted by ^, with a colon between
 * tag and value. ToText writes five fields and FromText restores four, because the object keeps
 * the record number its constructor drew.
 */
#include "Module/Service/Storage_/NormalRecord.h"

#include <atomic>
#include <vector>

#include "base/StringHelper.h"
#include "base/TimeHelper.h"

namespace {
std::atomic<int> g_nextRecordId{1};

// Any other type is written as a member, so a Type of 2 comes back from FromText as 0.
const char16_t* KindName(int type) {
    switch (type) {
        case NormalRecord::kPrivateContact: return u"PRIVATECONTACT_ID";
        case NormalRecord::kChatGroup: return u"CHATGROUP_ID";
        default: return u"MEMBER_ID";
    }
}
}  // namespace

NormalRecord::NormalRecord() : RecordId(g_nextRecordId++), TopTime(TimeHelper::kEpoch) {}

CString NormalRecord::ToText() const {
    return CString(FormatW(u"<recordId>%s%d%s<idType>%s%s%s<id>%s%s%s<endTime>%s%I64d%s<originalName>%s%s", u":",
                           RecordId, u"^", u":", KindName(Type), u"^", u":", Id, u"^", u":", EndTime, u"^", u":", Name));
}

void NormalRecord::FromText(const CString& text) {
    std::vector<CString> fields;
    StringHelper::Split(u"^", text, fields);
    for (const CString& field : fields) {
        // Only the first colon divides, so "<id>:a:b" gives the value "a:b".
        int colon = field.Find(u':');
        CString tag = colon < 0 ? field : field.Left(colon);
        CString value = colon < 0 ? CString() : field.Mid(colon + 1);
        if (tag.CompareNoCase(u"<idType>") == 0) {
            // An unknown kind leaves Type as it was.
            if (value.CompareNoCase(u"MEMBER_ID") == 0) Type = kMember;
            else if (value.CompareNoCase(u"CHATGROUP_ID") == 0) Type = kChatGroup;
            else if (value.CompareNoCase(u"PRIVATECONTACT_ID") == 0) Type = kPrivateContact;
        } else if (tag.CompareNoCase(u"<id>") == 0) {
            Id = value;
        } else if (tag.CompareNoCase(u"<endTime>") == 0) {
            EndTime = StringHelper::CStringToInt64(value);
        } else if (tag.CompareNoCase(u"<originalName>") == 0) {
            Name = value;
        }
    }
}
