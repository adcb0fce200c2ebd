#pragma once
// A writer of a message record: a whole stanza, or the stored JSON object.
#include "Module/Component/ImMsg.h"
#include "base/CString.h"

class ImSerializer {
public:
    // Nonzero when the text was written into out.
    virtual int Serialize(const ImMsg& msg, CString& out) = 0;

protected:
    ~ImSerializer() = default;
};
