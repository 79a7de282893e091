// What remembering the raising point costs an error, measured on a throw and catch through a few frames.
//
// ours:     EError, which records the return addresses of its stack when it is made.
// baseline: the same error without the record (a std::exception carrying the same text).
// A first line shows the cost of turning the record into procedure names and lines, which the error handler pays
// once per reported error: a later lookup against the first one.
//
// Usage: bench_error_capture [throws]   (default 20000)
#include "common/Errors.h"
#include "services/ErrorHandling.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRounds = 5;

class TPlainError : public std::exception
{
public:
    explicit TPlainError(QString message) : fMessage(std::move(message)), fUtf8(fMessage.toUtf8()) {}
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
};

template <class E> [[gnu::noinline]] void Raise(int depth)
{
    if (depth == 0)
        throw E(QStringLiteral("'abc' is not a valid integer value"));
    Raise<E>(depth - 1);
}

template <class E> double MicrosPerThrow(int throws)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < throws; ++i) {
            try {
                Raise<E>(8);
            } catch (const std::exception&) {
            }
        }
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / throws);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int throws = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;

    // The first lookup reads the debug information; later ones reuse it.
    QString resolved;
    double resolvingMs[2] = {};
    for (double& ms : resolvingMs) {
        const auto start = std::chrono::steady_clock::now();
        try {
            Raise<EError>(8);
        } catch (const EError& e) {
            resolved = RaisedStackText(e.RaisedStack());
        }
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("resolve raising stack (ms), later vs first: ours=%.3f baseline=%.3f ratio=%.3f\n", resolvingMs[1],
                resolvingMs[0], resolvingMs[1] / resolvingMs[0]);

    const double ours = MicrosPerThrow<EError>(throws);
    const double baseline = MicrosPerThrow<TPlainError>(throws);
    std::printf("throw and catch through 8 frames (us per error): ours=%.3f baseline=%.3f ratio=%.2f\n", ours, baseline,
                ours / baseline);
    return resolved.isEmpty() ? 1 : 0;
}
