/*
 * Writes a crash report file when the process dies of a fatal signal or an uncaught exception, and
 * reads such files back at the next start. InstallCrashHandler must run first: it fixes the report
 * path and version in static buffers, warms up backtrace(), sets the alternate stack and registers
 * OnFatalSignal and OnTerminate. Both handlers share gReportWritten, so only the first of them
 * writes. Both write the same header and stack layout through OpenReport, PutTail and
 * PutCallerFrames. ReadCrashReport parses that layout, resolves raw frames with ResolveStack and
 * scrubs secrets; PendingCrashReports and SetCrashReportAside list and retire the files.
 */
#include "CrashReport.h"

#include "common/AppPath.h"
#include "common/Errors.h"
#include "common/InstallPaths.h"
#include "services/ErrorHandling.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signals the handler takes: each gets the same action on installation and its default action
// back on uninstallation.
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// backtrace keeps the innermost frames, so a deeper stack is cut to the 64 nearest the crash.
constexpr int kMaxFrames = 64;

// Everything the signal handler needs is prepared here beforehand: it may not allocate, format or look anything up.
char gReportPath[4096];
// At most 63 bytes of version text plus the terminating NUL; InstallCrashHandler cuts longer text.
char gVersion[64];
// The handler runs on this stack (SA_ONSTACK), so a report can still be written when the crash
// came from exhausting the normal stack.
alignas(16) char gAltStack[64 * 1024];
// Guards the terminate hook: set_terminate runs only on the first install, and uninstalling acts
// once per install.
std::atomic<bool> gInstalled{false};
// Set once a report of this process is written, so that the abort after an uncaught exception does not replace it.
volatile sig_atomic_t gReportWritten = 0;
// The terminate handler found at the first installation, put back by UninstallCrashHandler.
std::terminate_handler gPreviousTerminate = nullptr;

// Returns static strings only, so the handler can print a name without formatting. Any other
// number gets "signal", and the number itself follows in the report.
const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// Loops because write() may take only part of the text. It stops silently on an error or a
// zero-byte write, which leaves the report cut short.
void Put(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// Formats without allocating, filling a stack buffer from its end. 255 in base 16 gives "ff", then
// "0x" is put in front, so "0xff" is printed; 1234 in base 10 prints "1234". Digits above 9 are
// lowercase letters.
void PutNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    int i = int(sizeof digits);
    digits[--i] = '\0';
    do {
        const unsigned d = unsigned(value % base);
        digits[--i] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && i > 2);
    if (base == 16) {
        digits[--i] = 'x';
        digits[--i] = '0';
    }
    Put(fd, digits + i);
}

// The common head of both kinds of report; answers the open file or -1.
int OpenReport()
{
    // Empty when InstallCrashHandler never succeeded or UninstallCrashHandler cleared it; no
    // report is then written.
    if (gReportPath[0] == '\0')
        return -1;
    // O_CLOEXEC keeps the descriptor out of child processes, and O_TRUNC starts from an empty
    // file.
    const int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The stack and the message may name a patient: owner only, whatever the umask made of the mode above.
    ::fchmod(fd, 0600);
    // ReadCrashReport accepts a file only when its first line is exactly this text.
    Put(fd, "Zorvik crash report\n");
    return fd;
}

// The time goes out as raw seconds since the epoch, which ReadCrashReport turns into a local date.
// The marker line must read exactly "Stack:" for the reader to find where the frames start.
void PutTail(int fd)
{
    Put(fd, "Time: ");
    PutNumber(fd, static_cast<unsigned long long>(::time(nullptr)), 10);
    Put(fd, "\nVersion: ");
    Put(fd, gVersion);
    Put(fd, "\nPid: ");
    PutNumber(fd, static_cast<unsigned long long>(::getpid()), 10);
    Put(fd, "\nStack:\n");
}

// The raw frames of the code that led here, without this function's frame and that of its caller (the handler or
// the terminate hook); async-signal-safe once backtrace() has been loaded. Never inlined: the count of frames to
// skip depends on it.
[[gnu::noinline]] void PutCallerFrames(int fd)
{
    // This function's frame and its caller's; skipping both starts the listing at the code that
    // crashed or threw.
    constexpr int kOwnFrames = 2;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    if (count > kOwnFrames)
        ::backtrace_symbols_fd(frames + kOwnFrames, count - kOwnFrames, fd);
}

// Runs on the alternate stack for every signal in kSignals. The first signal of the process writes
// the report; a later one only raises the signal again.
void OnFatalSignal(int sig, siginfo_t* info, void*)
{
    // open and write below may change errno, so it is restored for the interrupted code.
    const int savedErrno = errno;
    if (!gReportWritten) {
        gReportWritten = 1;
        const int fd = OpenReport();
        if (fd >= 0) {
            Put(fd, "Signal: ");
            Put(fd, SignalName(sig));
            Put(fd, " (");
            PutNumber(fd, static_cast<unsigned long long>(sig), 10);
            Put(fd, ")\n");
            // si_addr has no fault location for SIGABRT, so it is left out. For the other signals
            // it is the faulting address, for SIGSEGV the memory that was touched.
            if (sig != SIGABRT && info) {
                Put(fd, "Address: ");
                PutNumber(fd, reinterpret_cast<uintptr_t>(info->si_addr), 16);
                Put(fd, "\n");
            }
            PutTail(fd);
            PutCallerFrames(fd);
            ::fsync(fd);
            ::close(fd);
        }
    }
    errno = savedErrno;
    // SA_RESETHAND gave the signal its default action back: raised again it ends the process as it would have
    // (with a core dump where the system keeps them) once this handler returns.
    ::raise(sig);
}

// An exception nobody caught: its class and message, and for the program's own errors the stack where it was
// raised. This runs as ordinary code (not inside a signal handler), so it may format and look names up.
void OnTerminate()
{
    // Set before any work, so that the SIGABRT from abort() below, or a crash while formatting,
    // does not start a second report.
    if (!gReportWritten) {
        gReportWritten = 1;
        QString what = QStringLiteral("std::terminate without an exception");
        QString stack;
        // current_exception() is null when terminate was called with no exception in flight, which
        // leaves the default text.
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                // Rethrowing inside try is the only portable way to learn the exception's type and
                // message.
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                what = ErrorClassName(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
                // EError carries the stack captured where it was raised, which is more telling
                // than the stack inside terminate. Other exceptions fall back to the caller frames
                // below.
                if (const auto* error = dynamic_cast<const EError*>(&e))
                    stack = RaisedStackText(error->RaisedStack());
            } catch (...) {
                what = QStringLiteral("an exception of an unknown kind");
            }
        }
        const int fd = OpenReport();
        if (fd >= 0) {
            Put(fd, "Exception: ");
            // simplified() folds line breaks and runs of spaces, so the message stays on the one
            // "Exception:" line that ReadCrashReport takes as What.
            Put(fd, what.simplified().toUtf8().constData());
            Put(fd, "\n");
            PutTail(fd);
            if (!stack.isEmpty()) {
                // The resolved stack uses CR LF, while the reader splits on LF, so CRs are dropped
                // here to keep each frame a clean line.
                Put(fd, stack.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8().constData());
                Put(fd, "\n");
            } else {
                PutCallerFrames(fd);
            }
            ::fsync(fd);
            ::close(fd);
        }
    }
    // With the default action restored, the SIGABRT from abort() ends the process directly instead
    // of entering OnFatalSignal.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

// Returns the symbol unchanged when it is not a valid mangled name (status non-zero);
// "_ZN3foo3barEv" becomes "foo::bar()".
QString Demangled(const QString& symbol)
{
    int status = 0;
    const QByteArray raw = symbol.toUtf8();
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw.constData(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? QString::fromUtf8(name.get()) : symbol;
}

// addr2line's function and file:line for offsets into one module; empty entries where it cannot tell.
std::vector<QString> LookUp(const QString& module, const QStringList& offsets)
{
    // One slot per offset, all empty until filled, so the caller can index by position even when
    // the tool fails.
    std::vector<QString> out(size_t(offsets.size()));
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    // When addr2line is not on the PATH or the module file no longer exists, every slot stays
    // empty and ResolveStack keeps the raw line.
    if (tool.isEmpty() || !QFileInfo::exists(module))
        return out;
    QProcess p;
    p.start(tool, QStringList{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), module} + offsets);
    // Waits at most 10 s; on a timeout the process is killed and no name is used.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return out;
    }
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size() && size_t(i / 2) < out.size(); i += 2) {
        const QString function = lines.at(i).trimmed();
        const QString place = lines.at(i + 1).trimmed();
        QString text;
        if (function != QLatin1String("??"))
            text = function;
        if (!place.startsWith(QLatin1String("??")))
            text += QStringLiteral(" (%1)").arg(place);
        out[size_t(i / 2)] = text.trimmed();
    }
    return out;
}

// Lines written by backtrace_symbols_fd: "module(symbol+0xoff) [0xaddress]" or "module(+0xoff) [0xaddress]".
QStringList ResolveStack(const QStringList& lines)
{
    // Captures the module, the text in parentheses and the absolute address. Lines of any other
    // form, such as a stack OnTerminate took from an EError, are kept unchanged.
    static const QRegularExpression frame(QStringLiteral(R"(^(.*)\(([^()]*)\)\s*\[(0x[0-9a-fA-F]+)\]$)"));
    QStringList out = lines;
    std::map<QString, std::vector<std::pair<qsizetype, QString>>> byModule;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto m = frame.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        const QString module = m.captured(1);
        const QString inside = m.captured(2);
        // An anonymous frame gives only an offset into its module. Offsets are grouped by module,
        // so addr2line runs once per module rather than once per frame.
        if (inside.startsWith(QLatin1String("+0x"))) {
            bool ok = false;
            const qulonglong offset = inside.mid(3).toULongLong(&ok, 16);
            // One is subtracted because a return address points past the call: offset 0x1a2b is
            // looked up as 0x1a2a, inside the calling line. A zero or unparsable offset leaves the
            // line raw.
            if (ok && offset > 0)
                byModule[module].emplace_back(i, QStringLiteral("0x%1").arg(offset - 1, 0, 16));
        } else if (!inside.isEmpty()) {
            const qsizetype plus = inside.lastIndexOf(u'+');
            const QString symbol = plus < 0 ? inside : inside.left(plus);
            // A named frame is rewritten at once, without addr2line: "lib.so(_ZN3foo3barEv+0x10)
            // [0x7f00]" becomes "0x7f00 foo::bar()+0x10 (lib.so)".
            out[i] = QStringLiteral("%1 %2%3 (%4)")
                         .arg(m.captured(3), Demangled(symbol), plus < 0 ? QString() : inside.mid(plus),
                              QFileInfo(module).fileName());
        }
    }
    for (const auto& [module, entries] : byModule) {
        QStringList offsets;
        for (const auto& e : entries)
            offsets << e.second;
        // entries and names share indices, because LookUp returns one slot per offset, in order.
        const std::vector<QString> names = LookUp(module, offsets);
        for (size_t k = 0; k < entries.size(); ++k) {
            if (!names[k].isEmpty())
                out[entries[k].first] = QStringLiteral("%1 %2 [%3+%4]")
                                            .arg(frame.match(lines.at(entries[k].first)).captured(3), names[k],
                                                 QFileInfo(module).fileName(), entries[k].second);
        }
    }
    return out;
}

} // namespace

QString CrashReportFolder()
{
    return CrashFolder();
}

bool InstallCrashHandler(const QString& folder, const QString& versionText)
{
    if (!QDir().mkpath(folder))
        return false;
    // The name holds the start time and the pid, so runs never share a file and name order is time
    // order, which PendingCrashReports relies on.
    const QString file =
        QDir(folder).filePath(QStringLiteral("crash-%1-%2.txt")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                  .arg(qint64(::getpid())));
    const QByteArray path = QFile::encodeName(file);
    const QByteArray version = versionText.toUtf8();
    // A path that would fill the buffer is refused, so the copy below always keeps a terminating
    // NUL.
    if (size_t(path.size()) >= sizeof gReportPath)
        return false;
    std::memset(gReportPath, 0, sizeof gReportPath);
    std::memcpy(gReportPath, path.constData(), size_t(path.size()));
    std::memset(gVersion, 0, sizeof gVersion);
    // The memset leaves the bytes after the copy zero, so the cut version text stays terminated.
    std::memcpy(gVersion, version.constData(), std::min(sizeof gVersion - 1, size_t(version.size())));
    // Each installation may write one report again, even when an earlier report has been written.
    gReportWritten = 0;

    // backtrace() loads the unwinder on its first call; that must not happen inside the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    // Under POSIX the alternate stack belongs to the calling thread, so it serves signals taken on
    // the thread that installs the handler.
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    ::sigaltstack(&alt, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO gives the handler si_addr, SA_ONSTACK uses the stack set above, and SA_RESETHAND
    // restores the default action on entry, so the handler's own raise() ends the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    // Only the first install replaces the terminate handler, so a later call cannot save
    // OnTerminate as the previous one.
    if (!gInstalled.exchange(true))
        gPreviousTerminate = std::set_terminate(OnTerminate);
    return true;
}

void UninstallCrashHandler()
{
    // Returns at once unless installed; a second call does nothing.
    if (!gInstalled.exchange(false))
        return;
    for (const int sig : kSignals)
        std::signal(sig, SIG_DFL);
    std::set_terminate(gPreviousTerminate);
    // An empty path makes OpenReport refuse, so nothing is written afterwards.
    gReportPath[0] = '\0';
}

QStringList PendingCrashReports(const QString& folder)
{
    const QDir dir(folder);
    QStringList out;
    // Names begin with yyyyMMdd-HHmmss, so sorting by name is sorting by time.
    for (const QString& name : dir.entryList({QStringLiteral("crash-*.txt")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

bool ReadCrashReport(const QString& file, TCrashReport& report)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Empty lines are skipped, so blank lines anywhere in the file do not matter.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.first() != QLatin1String("Zorvik crash report"))
        return false;
    report = TCrashReport{};
    QStringList head;
    qsizetype i = 1;
    // Header lines run up to the "Stack:" marker. Without a marker, i reaches the end and the
    // stack comes out empty.
    for (; i < lines.size() && lines.at(i) != QLatin1String("Stack:"); ++i) {
        const QString& line = lines.at(i);
        // The "Signal:" or "Exception:" line becomes What, and the file is rejected below when
        // neither is present.
        if (line.startsWith(QLatin1String("Signal: ")) || line.startsWith(QLatin1String("Exception: ")))
            report.What = line;
        if (line.startsWith(QLatin1String("Time: "))) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(line.mid(6).toLongLong());
            head << QStringLiteral("Time: ") + at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        } else {
            head << line;
        }
    }
    if (report.What.isEmpty())
        return false;
    const QStringList stack = ResolveStack(lines.mid(i + 1));
    report.What = ScrubSecrets(report.What);
    // The header, the marker and the resolved frames are joined with CR LF. Scrubbing comes after
    // resolution, so secrets inside resolved names are masked as well.
    report.Trace = ScrubSecrets((head + QStringList{QStringLiteral("Stack:")} + stack).join(QStringLiteral("\r\n")));
    return true;
}

// QFile::rename does not overwrite, so an older copy in the subfolder is removed first. When the
// folder or the move fails, the report is deleted so it is not offered again; the result tells
// whether the report is gone from its original place.
bool SetCrashReportAside(const QString& file, const QString& aside)
{
    const QFileInfo info(file);
    const QString target = info.dir().filePath(aside);
    if (QDir().mkpath(target)) {
        const QString to = QDir(target).filePath(info.fileName());
        QFile::remove(to);
        if (QFile::rename(file, to))
            return true;
    }
    QFile::remove(file);
    return !QFileInfo::exists(file);
}
