#pragma once
// The custom dialect, read: an "x" of namespace "xq:x:customMsg" with an optional "type" and a "data"
// payload becomes one content item of type "CustomMsgType".
#include "Module/Component/ImContentParser.h"

class ImXqCustomParser : public ImContentParser {
public:
    // Declines only a missing or foreign first "x"; SItems are left as they are.
    int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
