/*
 * Splits one record into fields in a single pass, with a flag telling whether separators and line
 * ends are plain text; a caller reads on by passing the rest of the text.
 */
#include "base/CsvHelper.h"

namespace CsvHelper {

int ReadRecord(std::vector<CString>& fields, const CString& text) {
    fields.clear();
    CString field;
    bool quoted = false;
    const int n = text.GetLength();
    for (int i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" gives a"b.
            if (c == u'"' && i + 1 < n && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted part only while the field is empty; later it is ordinary text.
        if (c == u'"' && field.IsEmpty()) {
            quoted = true;
        } else if (c == u';') {
            fields.push_back(field);
            field.Empty();
        } else if (c == u'\r' || c == u'\n') {
            fields.push_back(field);
            bool pair = i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n');
            return i + (pair ? 2 : 1);
        } else {
            field += c;
        }
    }
    // Even an empty text gives one empty field.
    fields.push_back(field);
    return n;
}

}  // namespace CsvHelper
