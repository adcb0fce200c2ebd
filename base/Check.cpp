/*
 * Reports a failed check on stderr, flushing explicitly because std::abort need not flush open
 * streams.
 */
#include "base/Check.h"

#include <cstdio>
#include <cstdlib>

namespace check_detail {

void Fail(const char* file, int line, const char* condition, const char* message) {
    std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace check_detail
