#pragma once
// The legacy recent-conversation record, kept for the text form earlier versions stored.
#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "base/CString.h"

class NormalRecord {
public:
    enum IdType { kMember = 0, kPrivateContact = 1, kChatGroup = 3 };

    // Numbers the record from a process-wide counter (the first record is 1); copies keep the number.
    NormalRecord();
    NormalRecord(const NormalRecord&) = default;
    NormalRecord& operator=(const NormalRecord&) = default;
    virtual ~NormalRecord() = default;

    // "<recordId>:n^<idType>:KIND^<id>:ID^<endTime>:T^<originalName>:NAME"; nothing inside is escaped.
    virtual void FromText(const CString& text);
    virtual CString ToText() const;

    Poco::LocalDateTime GetDate() const { return Date; }
    CString GetName() const { return Name; }
    Poco::LocalDateTime GetTopTime() const { return TopTime; }
    CString GetContent() const { return Content; }

    int RecordId;
    int Type = kMember;
    CString Id;
    CString InnerId;
    int IsTop = 0;
    Poco::LocalDateTime TopTime;
    std::int64_t EndTime = 0;
    Poco::LocalDateTime Date;
    CString Name;
    CString Content;
};
