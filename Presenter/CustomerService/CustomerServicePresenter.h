#pragma once
// The visitor search of a customer-service public account, one window per account. Until that window is
// part of the client, Open only logs what it was asked; tests put a recorder in its place.
// User-interface thread only.
#include <functional>

#include "base/CString.h"

class CustomerServicePresenter {
public:
    using OpenFn = std::function<void(const CString& accountId)>;

    // Opens the visitor search of the account `accountId`, or brings its open window to the front.
    static void Open(const CString& accountId);
    // An empty function puts the window back.
    static void SetOpenForTesting(OpenFn open);
};
