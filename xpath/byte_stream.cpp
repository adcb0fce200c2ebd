/*
 * Copies the expression, so the caller's buffer need not outlive it.
 */
#include "xpath/byte_stream.h"

byte_stream::byte_stream(const char* expression) : m_bytes(expression ? expression : "") {
    m_more = !m_bytes.empty();
}
