#pragma once
// A public account's pushed text: a "pushMessage" of type "text" in the public namespace's xqEvent.
#include "Module/Component/ImContentParser.h"

class ImPubAccBroadcastParser : public ImContentParser {
public:
    // Other push types are declined after CItems and SItems were emptied.
    int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
