/*
 * Turns plain text and ready-made page fragments into the text of a JavaScript call. Plain texts
 * pass through Quote, which puts the result of Escape in single quotes; fragments are copied
 * between single quotes unchanged, so their builder must already have made them fit there.
 * CallWithFragment sizes a buffer with CallWithFragmentSize and lets AppendCallWithFragment fill
 * it. No function keeps state between calls.
 */
#include "common/Utility/JsString.h"

#include <string>

namespace JsString {

CString Escape(const CString& text) {
    static const char16_t kHex[] = u"0123456789abcdef";
    const std::u16string_view in = text.View();
    std::u16string out;
    out.reserve(in.size() + in.size() / 8);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        switch (c) {
        case u'\\': out += u"\\\\"; break;
        case u'\'': out += u"\\'"; break;
        case u'"': out += u"\\\""; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        case u'/':
            // The slash is escaped only right after a less-than sign, so "a/b" stays as it is; i >
            // 0 keeps the look back inside the text.
            out += i > 0 && in[i - 1] == u'<' ? u"\\/" : u"/";
            break;
        default:
            if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
                out += u"\\u";
                // Four hex digits, highest first: 0x2028 gives 2028 and 0x1F gives 001f.
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
            } else {
                out += c;
            }
        }
    }
    return CString(std::move(out));
}

CString Quote(const CString& text) { return u"'" + Escape(text) + u"'"; }

CString Call(const char16_t* function, std::initializer_list<CString> args) {
    CString script(function);
    script += u'(';
    bool first = true;
    for (const CString& a : args) {
        if (!first) script += u", ";
        first = false;
        script += Quote(a);
    }
    script += u')';
    return script;
}

CString CallWithFragment(const char16_t* function, std::initializer_list<CString> args, const CString& fragment) {
    std::u16string script;
    script.reserve(CallWithFragmentSize(function, args, fragment));
    AppendCallWithFragment(script, function, args, fragment);
    return CString(std::move(script));
}

void AppendCallWithFragment(std::u16string& script, std::u16string_view function, std::initializer_list<CString> args,
                            const CString& fragment) {
    script += function;
    script += u'(';
    for (const CString& text : args) {
        script += Quote(text).Str();
        script += u", ";
    }
    script += u'\'';
    script += fragment.Str();
    script += u"')";
}

std::size_t CallWithFragmentSize(std::u16string_view function, std::initializer_list<CString> args, const CString& fragment) {
    // The 4 covers the opening bracket, the quote before the fragment, and the quote and bracket
    // after it. A text adds two quotes, a comma and a space: f with the text a and the fragment
    // xyz gives 1 + 3 + 4 + 1 + 4 = 13, the length of f('a', 'xyz').
    std::size_t size = function.size() + static_cast<std::size_t>(fragment.GetLength()) + 4;
    for (const CString& text : args) size += static_cast<std::size_t>(text.GetLength()) + 4;
    return size;
}

CString CallWithFragments(const char16_t* function, std::initializer_list<CString> fragments) {
    std::u16string script(function);
    script += u'(';
    bool first = true;
    for (const CString& fragment : fragments) {
        script += first ? u"'" : u", '";
        script += fragment.Str();
        script += u'\'';
        first = false;
    }
    script += u')';
    return CString(std::move(script));
}

}  // namespace JsString
