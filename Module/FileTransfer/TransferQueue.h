#pragma once
// How many transfers of one handler run at once: an id holds a slot or waits in line; a released slot
// goes to the first waiting id, which is announced through Admitted. User-interface thread only.
#include <deque>
#include <set>

#include "base/CString.h"
#include "base/Signal.h"

class TransferQueue {
public:
    Signal<const CString*> Admitted;

    void SetLimit(int limit) { m_limit = limit; }
    int Limit() const { return m_limit; }
    // True when the id holds a slot (already, or now); otherwise it is put in line.
    bool TryAcquire(const CString& id);
    // Frees the id's slot and admits waiting ids while slots are free.
    void Release(const CString& id);
    // Takes the id out of the line.
    void RemoveWaiting(const CString& id);
    bool IsWaiting(const CString& id) const;
    std::size_t Running() const { return m_running.size(); }

private:
    int m_limit = 5;
    std::set<CString> m_running;
    std::deque<CString> m_waiting;
};
