#pragma once
// The rich dialect, written: a whole message stanza whose content items become typed "item" elements of
// one "x" in namespace "xq:x:richMsg". Every value is XML-escaped. Stateless; reentrant.
#include "Module/Component/ImSerializer.h"
#include "base/CString.h"

class ImXqRichSerializer : public ImSerializer {
public:
    // Declines: messages go out through SerializeContent.
    int Serialize(const ImMsg& msg, CString& out) override;
    // False for a message without content items; out is assigned only on success. Text items carry the
    // style of the first "Font" style item (built-in defaults when there is none); types without an
    // item form of their own (news, red packets, …) go out as short text items.
    bool SerializeContent(const ImMsg& msg, CString& out);
};
