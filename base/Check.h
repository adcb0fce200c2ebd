#pragma once
// Debug checks: a programming error (a broken contract, code on the wrong thread) stops the program
// with its place and the condition that failed. They are on in debug builds and wherever
// KX_DCHECK_ALWAYS_ON is defined (the default configuration, so that the tests run them); otherwise the
// condition is not even evaluated.
#if !defined(NDEBUG) || defined(KX_DCHECK_ALWAYS_ON)
#define KX_DCHECK_IS_ON 1
#else
#define KX_DCHECK_IS_ON 0
#endif

namespace check_detail {
// Writes "file:line: check failed: condition: message" to stderr and aborts.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const char* message);
}  // namespace check_detail

#if KX_DCHECK_IS_ON
#define KX_DCHECK(condition, message) \
    ((condition) ? static_cast<void>(0) : ::check_detail::Fail(__FILE__, __LINE__, #condition, message))
#else
#define KX_DCHECK(condition, message) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
