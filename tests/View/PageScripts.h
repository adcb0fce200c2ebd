#pragma once
// What the page-window tests read of a window's page calls: the single-quoted string literals of a
// script text, decoded as JavaScript decodes them (\n, \r, \t, \uXXXX and the escaped character itself).
#include <string>
#include <vector>

#include "tests/support/Text.h"

namespace viewtest {

inline std::vector<std::string> ScriptLiterals(const std::u16string& script) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != u'\'') continue;
        std::u16string text;
        for (++i; i < script.size() && script[i] != u'\''; ++i) {
            char16_t c = script[i];
            if (c == u'\\' && i + 1 < script.size()) {
                c = script[++i];
                if (c == u'n') c = u'\n';
                else if (c == u'r') c = u'\r';
                else if (c == u't') c = u'\t';
                else if (c == u'u') {
                    c = static_cast<char16_t>(std::stoi(std::string(script.begin() + i + 1, script.begin() + i + 5), nullptr, 16));
                    i += 4;
                }
            }
            text += c;
        }
        out.push_back(U(CString(text)));
    }
    return out;
}

}  // namespace viewtest
