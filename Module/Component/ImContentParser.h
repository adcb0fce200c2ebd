#pragma once
// One content dialect's reader of a received message stanza.
#include "Module/Component/ImMsg.h"

class TiXmlElement;

class ImContentParser {
public:
    // Nonzero when the parser took the message. A parser that declines may already have emptied CItems
    // and SItems; the next parser of the chain rebuilds them.
    virtual int Parse(ImMsg& msg, const TiXmlElement* message) = 0;

protected:
    ~ImContentParser() = default;
};
