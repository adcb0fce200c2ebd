#pragma once
// The login as the main presenter runs it. Until the login window is part of the client the run has
// nothing to show and ends as a cancelled login; tests put a runner of their own in place.
#include <functional>

class LoginPresenter {
public:
    // Mode 1 may sign in automatically with the remembered account, mode 0 never does. Returns when
    // the login ends: 1 signed in, 0 failed or cancelled; 0 at once while a login runs already.
    static int Run(int mode);
    // True while a login runs.
    static bool Exists();

    using Runner = std::function<int(int mode)>;
    // Null puts the stand-in back.
    static void SetRunnerForTesting(Runner runner);
};
