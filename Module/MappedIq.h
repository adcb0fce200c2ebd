#pragma once
// An IQ whose answer reaches its caller through a reply map: the module keeps the caller's completion and
// context under a new request id, sends the IQ with a carrier context that holds the id, and its reply
// function reads the answer and hands it on with CallbackMap::Take(id). Thread 2 only, as SendIq.
#include <functional>

#include "Module/IVizClient.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

namespace MappedIq {

// The carrier for a request id: owned by whoever it is handed to.
using MakeCarrier = std::function<AsyContext*(int id)>;

// A carrier holding only the id, in m_user.
AsyContext* Carrier(int id);
// The request id a carrier holds.
inline int RequestId(const AsyContext* carrier) { return static_cast<int>(carrier->m_user); }

// Takes a new request id, keeps (context, completion) under it in `replies` and sends `text` with the
// carrier makeCarrier(id) returns; `reply` reads the answer. Without a client, `reply` runs at once with
// the failure a lost connection gives, and the carrier is deleted after it. With `prepare`, the answer is
// read off thread 2 first (IVizClient::SendIqPrepared). The request id.
int Send(IVizClient* viz, CallbackMap& replies, CallbackMap::Callback completion, AsyContext* context,
         const CString& text, IVizClient::ReplyFn reply, int timeoutMs, int sends,
         const MakeCarrier& makeCarrier = Carrier, IVizClient::PrepareFn prepare = {});

}  // namespace MappedIq
