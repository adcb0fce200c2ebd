#pragma once
// The records of the server's language packs: each text id with its text per language tag, and the
// version of the pack that last filled a pack id's texts.
#include <map>

#include "base/CString.h"

struct LangEntry {
    CString Id;
    std::map<CString, CString> Langs;  // language tag ("zh-CN", "en-US", ...) -> text, tags in ordinal order
};

struct LangVersionEntry {
    CString Id;
    CString Version;
};
