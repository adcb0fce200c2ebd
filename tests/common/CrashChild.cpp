// A client that crashes on purpose: "crash" (handler installed), "removed" (installed, then removed).
// Its standard error goes to the file named second, so the test can read the box's text.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "Module/Service/IModule.h"
#include "Module/Service/MyApp.h"
#include "common/CrashHandler.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    struct rlimit noCore = {0, 0};  // the test looks at our dump, not at a core file
    ::setrlimit(RLIMIT_CORE, &noCore);
    int err = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return 2;
    ModuleSingleton<CMyApp>::Get()->Init(u"");
    InitCrashHandler();
    if (std::strcmp(argv[1], "removed") == 0) RemoveCrashHandler();
    volatile int* nowhere = nullptr;
    *nowhere = 42;
    return 0;
}
