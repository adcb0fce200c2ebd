#pragma once
// Records of semicolon-separated fields, with double-quoted fields that may hold ";" and line ends.
#include <vector>

#include "base/CString.h"

namespace CsvHelper {

// Empties `fields`, reads one record from the start of the text and returns the position just after
// it (after its line end, CR LF counting as one).
int ReadRecord(std::vector<CString>& fields, const CString& text);

}  // namespace CsvHelper
