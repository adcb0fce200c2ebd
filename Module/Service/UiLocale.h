#pragma once
// The user interface's language and scale: one rule each, shared by the translator, the presenters
// creating their windows and the web views.
#include "base/CString.h"

namespace UiLocale {

constexpr int kSimplifiedChinese = 0;
constexpr int kTraditionalChinese = 1;
constexpr int kEnglish = 2;

// A value of "AppInfo.Language", compared exactly: "TW" Traditional Chinese, "EN" English, anything else
// (also "tw" or empty) Simplified Chinese.
int LanguageIndexOf(const CString& setting);
// The setting as the public settings file holds it now (default "CN"); Simplified Chinese without one.
int LanguageIndex();

// The language's tag as pages and servers name it: "zh-TW", "en-US", else "zh-CN".
const char16_t* LanguageTag(int languageIndex);

// A page of the web folder in the language: "main" → "main.html", "main_tw.html" or "main_en.html".
CString PageFile(const char16_t* base, int languageIndex);

// A display scale factor (pixels per logical inch / 96) stepped down to a percentage: 100 below 1.25,
// 125 from 1.25, 150 from 1.5, 175 from 1.75, 200 from 2.0 on.
int ScalePercentOf(double factor);

}  // namespace UiLocale
