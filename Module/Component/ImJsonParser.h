#pragma once
// Reads the stored JSON of ImJsonSerializer back into a record.
#include "Module/Component/ImMsg.h"
#include "base/CString.h"

namespace ImJsonParser {

// False, logging the parser's code and leaving the record unchanged, when the text is not JSON or is
// beyond the JSON limits (base/Json16.h). Otherwise the keys present overwrite the record's texts and
// numbers, and the three lists are rebuilt from the arrays present (emptied in any case). Values of
// another JSON type than written are taken as absent: a non-string item field, a number out of the
// int range, an array element that is not an object; news groups without items are dropped.
bool Parse(ImMsg& msg, const CString& text);

}  // namespace ImJsonParser
