#pragma once
// Readers of attribute values as the layouts write them: integers (decimal or "0x" hexadecimal), flags,
// lists of integers, and lengths in pixels or "dp" (pixels at scale 100).
#include <vector>

#include "platform/soui/SouiBase.h"

namespace SOUI {

// False for text that is not a whole integer.
bool ParseInt(const SStringW& text, int& out);
// "1", "true", "yes" (any case) are true; "0", "false", "no" false; anything else leaves `out`.
bool ParseBool(const SStringW& text, bool& out);
// Comma-separated integers (each may carry "dp"); at most `max`; returns how many were read.
int ParseIntList(const SStringW& text, int* out, int max, bool* dp = nullptr);

// A length: a number with an optional "dp" (scaled) or "px" unit.
struct SLength {
    float value = 0;
    bool dp = false;
    int ToPixels(int scale) const { return dp ? static_cast<int>(value * scale / 100.0f + (value >= 0 ? 0.5f : -0.5f))
                                              : static_cast<int>(value); }
};
bool ParseLength(const SStringW& text, SLength& out);
int ScaleValue(int value, int scale);  // value * scale / 100, rounded

}  // namespace SOUI
