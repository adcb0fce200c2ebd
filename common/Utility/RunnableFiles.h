#pragma once
// Whether opening a file would run something. Every program of the installation that hands a file to
// the desktop asks here first. Stateless; any thread.
#include "base/CString.h"

namespace CommonCall {

// Whether opening the file would run something: a program, a script or a desktop entry, by its
// extension, its execute bits, its first bytes ("#!", ELF) or the content type by which the desktop
// picks its program (a Windows program or a Java Web Start file whatever its name).
bool WouldRunIfOpened(const CString& path);

}  // namespace CommonCall
