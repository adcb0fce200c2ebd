/*
 * Ties an outgoing IQ to its caller: the completion waits under a fresh id, and the carrier brings
 * that id back with the answer.
 */
#include "Module/MappedIq.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace MappedIq {

AsyContext* Carrier(int id) { return new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(id))); }

int Send(IVizClient* viz, CallbackMap& replies, CallbackMap::Callback completion, AsyContext* context,
         const CString& text, IVizClient::ReplyFn reply, int timeoutMs, int sends, const MakeCarrier& makeCarrier,
         IVizClient::PrepareFn prepare) {
    const int id = RequestCounter::Next();
    // This must precede the sending, because without a client the reply function runs inside this
    // call and may already look the id up.
    replies.Add(id, context, completion);
    AsyContext* carrier = makeCarrier(id);
    if (viz) {
        viz->SendIqPrepared(text, std::move(prepare), reply, carrier, timeoutMs, sends);
        return id;
    }
    const std::unique_ptr<AsyContext> owned(carrier);
    IqResult failed;  // answered as a lost connection would be
    failed.code = -1;
    failed.reason = IqResult::kReasonDisconnected;
    reply(carrier, &failed);
    return id;
}

}  // namespace MappedIq
