#pragma once

#include <QByteArray>
#include <vector>

// Cuts the bytes of one connection into requests: a request ends where its JSON value ends, however the bytes
// were split over reads and however many values one read carries. It only scans structure — strings, escapes,
// bracket depth — and never parses, so each byte is looked at once. Text that is not valid JSON still comes out
// as a value (the parser rejects it later): top-level text that is no object, array or string runs until an
// opening bracket or quote or the end of the read.
//
// Works on the bytes of any code page that keeps ASCII as single bytes (windows-1251, UTF-8): the structural
// characters never occur inside a multi-byte character there.
class TRequestAssembler
{
public:
    struct TValue
    {
        QByteArray bytes;
        // The value grew beyond the size limit: its bytes are dropped, the rest of it is skipped silently.
        bool tooLarge = false;
    };

    explicit TRequestAssembler(qsizetype maxBytes);

    // The values completed by these bytes, in order. An oversize value is reported once, at the moment it
    // crosses the limit.
    std::vector<TValue> Feed(const QByteArray& data);

    // A value has begun and is not complete yet.
    bool InValue() const { return fState != TState::Idle; }
    // The incomplete value was already reported as too large.
    bool Reported() const { return fTooLarge; }
    // The bytes of the incomplete value held so far.
    qsizetype Buffered() const { return fBuffer.size(); }
    // Forgets the incomplete value.
    void Reset();

private:
    enum class TState
    {
        Idle,
        Bare,
        Nested,
    };

    void Begin(char c, std::vector<TValue>& values);
    void Append(char c, std::vector<TValue>& values);
    void Complete(std::vector<TValue>& values);

    qsizetype fMaxBytes;
    TState fState = TState::Idle;
    int fDepth = 0;
    bool fInString = false;
    bool fEscape = false;
    bool fTooLarge = false;
    QByteArray fBuffer;
};
