#pragma once
// The non-text block: one image, voice or file in an "x" element of the non-text namespace, with a layout
// item chosen by the item's type.
#include "Module/Component/ImContentParser.h"

class ImXNodeParser : public ImContentParser {
public:
    // Looks at the first "x" child only. Declines a block without "mimeType" (CItems already emptied).
    int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
