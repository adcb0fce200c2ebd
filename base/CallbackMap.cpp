/*
 * Holds pending contexts and completions in two separate maps, one keyed by number and one by
 * text. An added entry belongs to the map until its id is taken, which runs the completion, or the
 * map is destroyed.
 */
#include "base/CallbackMap.h"

CallbackMap::~CallbackMap() {
    for (auto& [id, entry] : m_numbers) delete entry.context;
    for (auto& [id, entry] : m_texts) delete entry.context;
}

bool CallbackMap::Add(int id, AsyContext* context, Callback callback) {
    CheckThread();
    // emplace leaves an existing entry alone, so after false the caller still owns context.
    return m_numbers.emplace(id, Entry{context, callback}).second;
}

bool CallbackMap::AddStr(const CString& id, AsyContext* context, Callback callback) {
    CheckThread();
    return m_texts.emplace(id, Entry{context, callback}).second;
}

bool CallbackMap::Finish(Entry entry, void* argument) {
    // The completion receives the context, so deletion waits until it returns; the completion must
    // not delete it.
    if (!entry.callback.empty()) entry.callback(entry.context, argument);
    delete entry.context;
    return true;
}

bool CallbackMap::Take(int id, void* argument) {
    CheckThread();
    auto it = m_numbers.find(id);
    if (it == m_numbers.end()) return false;
    Entry e = it->second;
    m_numbers.erase(it);
    return Finish(e, argument);
}

bool CallbackMap::RenameStr(const CString& from, const CString& to) {
    CheckThread();
    auto it = m_texts.find(from);
    // Renaming a waiting id to itself also fails, because the target is then taken.
    if (it == m_texts.end() || m_texts.count(to)) return false;
    const Entry e = it->second;
    m_texts.erase(it);
    m_texts.emplace(to, e);
    return true;
}

bool CallbackMap::TakeStr(const CString& id, void* argument) {
    CheckThread();
    auto it = m_texts.find(id);
    if (it == m_texts.end()) return false;
    Entry e = it->second;
    m_texts.erase(it);
    return Finish(e, argument);
}
