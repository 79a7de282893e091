// A program that installs the crash handler and then dies the way its second argument names: "segv" (a write
// through a null pointer), "abort", or "throw" (an exception of the program's own nobody catches).
#include "common/Errors.h"
#include "services/CrashReport.h"

#include <QString>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

[[gnu::noinline]] void WriteThroughNullPointer()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}

[[gnu::noinline]] void RaiseUncaught()
{
    throw EError(QStringLiteral("Връзката падна; password=hunter2"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // No core file from an intended crash.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (!InstallCrashHandler(QString::fromLocal8Bit(argv[1]), QStringLiteral("2.03")))
        return 3;
    if (std::strcmp(argv[2], "segv") == 0)
        WriteThroughNullPointer();
    else if (std::strcmp(argv[2], "abort") == 0)
        std::abort();
    else if (std::strcmp(argv[2], "throw") == 0)
        RaiseUncaught();
    return 0;
}
