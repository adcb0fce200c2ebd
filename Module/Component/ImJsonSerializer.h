#pragma once
// The message record as the message store keeps it: one compact JSON object (UTF-16) with the record's
// texts, MsgType, NeedAck, SetRead, DateTime (microseconds since 1970 UTC) and the items, style items
// and news groups. The in-memory flags SystemNotify, ShowInRecent and Resend are not written.
// Read back with ImJsonParser::Parse. Stateless; reentrant.
#include "Module/Component/ImSerializer.h"
#include "base/CString.h"

class ImJsonSerializer : public ImSerializer {
public:
    // Always nonzero.
    int Serialize(const ImMsg& msg, CString& out) override;
};
