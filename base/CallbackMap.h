#pragma once
// Requests waiting for their reply: id → (context, completion). Take() removes the entry, runs the
// completion and then deletes the context. Used on one thread only (the user-interface thread): the
// first use binds the map to its thread, and debug builds check every later use (base/ThreadChecker.h).
#include <map>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/ThreadChecker.h"

class CallbackMap {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, void*)>;

    CallbackMap() = default;
    CallbackMap(const CallbackMap&) = delete;
    CallbackMap& operator=(const CallbackMap&) = delete;
    // Contexts still waiting are deleted; their completions are not called.
    ~CallbackMap();

    // False (and the context is not taken) when the id is already waiting.
    bool Add(int id, AsyContext* context, Callback callback);
    bool AddStr(const CString& id, AsyContext* context, Callback callback);
    // False when the id is not waiting. The entry is removed before the completion runs, so the
    // completion may add a new entry under the same id.
    bool Take(int id, void* argument);
    bool TakeStr(const CString& id, void* argument);
    // Moves the entry of `from` to `to`; false (nothing changes) when `from` is not waiting or `to` is.
    bool RenameStr(const CString& from, const CString& to);

    bool Contains(int id) const {
        CheckThread();
        return m_numbers.count(id) != 0;
    }
    bool ContainsStr(const CString& id) const {
        CheckThread();
        return m_texts.count(id) != 0;
    }

private:
    struct Entry {
        AsyContext* context;
        Callback callback;
    };
    static bool Finish(Entry entry, void* argument);
    void CheckThread() const { KX_DCHECK(m_thread.CalledOnValidThread(), "a reply map is used on one thread only"); }

    std::map<CString, Entry> m_texts;
    std::map<int, Entry> m_numbers;
    ThreadChecker m_thread;
};
