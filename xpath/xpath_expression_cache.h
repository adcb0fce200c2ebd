#pragma once
// Decoded expressions by their text. The protocol modules evaluate a few fixed expressions over and
// over, and tokenizing and decoding are most of the work of a short one; the evaluation itself reads
// the action list only, so one decoded list serves every evaluation of its text, on any thread.
// Bounded: past kCapacity texts the one used least recently goes, and texts longer than kMaxLength
// (never one of the fixed expressions) are not kept. Expressions that do not decode are not kept
// either (each evaluation reports its own error).
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xpath/xpath_action_list.h"

class xpath_expression_cache {
public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::size_t kMaxLength = 1024;

    // The process-wide cache the processor uses.
    static xpath_expression_cache& instance();

    explicit xpath_expression_cache(std::size_t capacity = kCapacity) : m_capacity(capacity) {}

    // The decoded list of `expression`, null when it is not kept.
    std::shared_ptr<const xpath_action_list> find(std::string_view expression);
    // Keeps the decoded list of `expression` (unless it is too long) and returns it (the one already
    // kept, when another thread was first).
    std::shared_ptr<const xpath_action_list> store(const std::string& expression, xpath_action_list actions);

    std::size_t size() const;
    void clear();

private:
    struct Entry {
        std::string expression;
        std::shared_ptr<const xpath_action_list> actions;
    };

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;  // keys view m_entries' texts
};
