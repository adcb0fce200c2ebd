#pragma once
// The custom dialect, written: a whole message stanza carrying the first content item's "CustomType"
// and "CustomData", escaped. Stateless; reentrant.
#include "Module/Component/ImSerializer.h"
#include "base/CString.h"

class ImXqCustomSerializer : public ImSerializer {
public:
    // Declines: messages go out through SerializeContent.
    int Serialize(const ImMsg& msg, CString& out) override;
    // False unless the first content item is of type "CustomMsgType" (further items are not written);
    // out is assigned only on success.
    bool SerializeContent(const ImMsg& msg, CString& out);
};
