#pragma once
// Notify.db: the notification type of each conversation of the signed-in account (see ICtrl_Notify for
// what the types mean). GetAll and Set run on the stores' thread (3) only; the controller posts them there.
#include <map>

#include "base/CString.h"
#include "base/Signal.h"

class IStorage_Notify {
public:
    // The file was opened for a signed-in account (user-interface thread); requests may follow.
    Signal<> Opened;

    // Replaces the map's contents by every stored id and its type; of two rows with one id the first read
    // stays. After a failure the map holds the rows read before it.
    virtual void GetAll(std::map<CString, int>& types) = 0;
    // Stores the type of the conversation (an id is a value, whatever it holds): 1 on success, 0 when the
    // store is closed or SQLite failed.
    virtual int Set(const CString& id, int type) = 0;

protected:
    virtual ~IStorage_Notify() = default;
};
