#pragma once
// The delivery-receipt answerer: it has no operations; as a registered module it answers every received
// message that asks for a delivery receipt.
class IProto_Others {
protected:
    virtual ~IProto_Others() = default;
};
