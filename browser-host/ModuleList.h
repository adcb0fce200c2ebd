#pragma once
// Fills the module table of Tessiv: the timer service alone.
namespace tessiv {
void RegisterStaticModules();
}  // namespace tessiv
