#pragma once
#include <vector>

#include "base/CString.h"

namespace ProcessHelper {

// Starts the program with the given arguments (each passed whole, never through a command line) and
// waits until a process of that program's name shows up in the process list: 0 when seen, -1 when
// it could not start or was not seen within 50 looks 20 ms apart. Never waits for it to end.
int StartProcess(const CString& program, const std::vector<CString>& arguments);

}  // namespace ProcessHelper
