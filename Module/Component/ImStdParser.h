#pragma once
// The plain XMPP "body": one text item and a "Warp" layout. The last resort of the parser chain.
#include "Module/Component/ImContentParser.h"

class ImStdParser : public ImContentParser {
public:
    // Takes any stanza with a "body" child, an empty one too.
    int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
