#pragma once
// The real library, over gloox (the only code that includes it).
#include <memory>

#include "platform/parvim/Parvim.h"

namespace parvim {

// Each instance keeps its own listeners; ending it ends their sessions.
std::unique_ptr<IParvim> CreateGlooxParvim();

}  // namespace parvim
