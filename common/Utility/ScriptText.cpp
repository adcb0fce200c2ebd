/*
 * Turns texts into JavaScript source for the pages: Call writes the brackets, commas and quotes of
 * a function call, and Escape makes each argument fit between its quotes.
 */
#include "common/Utility/ScriptText.h"

namespace ScriptText {

CString Escape(const CString& text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(text.Str().size() + 8);
    for (char16_t c : text.Str()) {
        switch (c) {
            case u'\\': out += u"\\\\"; break;
            case u'\'': out += u"\\'"; break;
            case u'"': out += u"\\\""; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            case 0x2028: out += u"\\u2028"; break;
            case 0x2029: out += u"\\u2029"; break;
            default:
                // Two hex digits suffice because each character caught here is below 0x80: "<" is
                // 0x3C, high half 3 and low half C, so \x3C.
                if (c < 0x20 || c == 0x7F || c == u'<') {
                    out += u"\\x";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return CString(std::move(out));
}

// The function name goes in unescaped, so it must not come from outside text.
CString Call(const char16_t* function, std::initializer_list<CString> args) {
    CString script(function);
    script += u'(';
    bool first = true;
    for (const CString& a : args) {
        if (!first) script += u", ";
        first = false;
        script += u'\'';
        script += Escape(a);
        script += u'\'';
    }
    script += u')';
    return script;
}

}  // namespace ScriptText
