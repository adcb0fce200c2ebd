#pragma once
// The base of every object that carries a request across threads and through reply maps. Whoever
// finishes the request deletes its context (the completion step, the reply map, or the timer service;
// the dispatcher, for a step that will never run).
#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "base/CString.h"
#include "base/FastDelegate.h"

class AsyContext {
public:
    explicit AsyContext(void* user = nullptr) : m_user(reinterpret_cast<std::intptr_t>(user)) {}
    virtual ~AsyContext() = default;

    // The requesting object, or a request number.
    std::intptr_t m_user;
    int RequestId() const { return static_cast<int>(m_user); }
    template <class T>
    T* UserAs() const {
        return reinterpret_cast<T*>(m_user);
    }
};

// The requester keeps it; to cancel it sets the flag and forgets the context; the completion then stops.
class CancelContext : public AsyContext {
public:
    using AsyContext::AsyContext;
    int m_cancel = 0;
};

class StrContext : public AsyContext {
public:
    explicit StrContext(void* user = nullptr, CString text = CString()) : AsyContext(user), m_str(std::move(text)) {}
    CString m_str;
};

class IdContext : public AsyContext {
public:
    IdContext(void* user, CString id) : AsyContext(user), m_id(std::move(id)) {}
    CString m_id;
};

// A completion delegate (context, argument word) and a user value.
class CbContext : public AsyContext {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, void*)>;
    CbContext(void* user, Callback callback, int value = 0) : AsyContext(user), m_callback(callback), m_value(value) {}
    Callback m_callback;
    int m_value;
};

// Ends a request the common way: the caller's completion (when set) runs once with its context and the
// result, then the context is deleted.
template <class Completion, class Result>
void CompleteRequest(const Completion& completion, AsyContext* context, Result* result) {
    if (!completion.empty()) completion(context, result);
    delete context;
}

class TimeContext : public AsyContext {
public:
    explicit TimeContext(void* user = nullptr, Poco::LocalDateTime time = Poco::LocalDateTime())
        : AsyContext(user), m_time(time) {}
    Poco::LocalDateTime m_time;
};
