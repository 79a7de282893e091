#include "server/RequestAssembler.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Garbage runs on until something that opens a value, so one line of text that is no JSON gets one reply.
bool StartsValue(char c)
{
    return c == '{' || c == '[' || c == '"';
}

} // namespace

TRequestAssembler::TRequestAssembler(qsizetype maxBytes) : fMaxBytes(maxBytes)
{
}

void TRequestAssembler::Reset()
{
    fState = TState::Idle;
    fDepth = 0;
    fInString = false;
    fEscape = false;
    fTooLarge = false;
    fBuffer.clear();
}

void TRequestAssembler::Append(char c, std::vector<TValue>& values)
{
    if (fTooLarge)
        return;
    if (fBuffer.size() >= fMaxBytes) {
        fTooLarge = true;
        fBuffer = QByteArray();
        values.push_back(TValue{{}, true});
        return;
    }
    fBuffer.append(c);
}

void TRequestAssembler::Complete(std::vector<TValue>& values)
{
    if (!fTooLarge)
        values.push_back(TValue{fBuffer, false});
    Reset();
}

void TRequestAssembler::Begin(char c, std::vector<TValue>& values)
{
    Append(c, values);
    switch (c) {
    case '{':
    case '[':
        fState = TState::Nested;
        fDepth = 1;
        break;
    case '"':
        // A top-level string: complete at its closing quote, at depth 0.
        fState = TState::Nested;
        fDepth = 0;
        fInString = true;
        break;
    case '}':
    case ']':
        // A stray closing bracket is a value of its own: the parser refuses it.
        Complete(values);
        break;
    default:
        fState = TState::Bare;
        break;
    }
}

std::vector<TRequestAssembler::TValue> TRequestAssembler::Feed(const QByteArray& data)
{
    std::vector<TValue> values;
    for (const char c : data) {
        switch (fState) {
        case TState::Idle:
            if (!IsSpace(c))
                Begin(c, values);
            break;
        case TState::Bare:
            if (StartsValue(c)) {
                Complete(values);
                Begin(c, values);
            } else {
                Append(c, values);
            }
            break;
        case TState::Nested:
            Append(c, values);
            if (fInString) {
                if (fEscape)
                    fEscape = false;
                else if (c == '\\')
                    fEscape = true;
                else if (c == '"') {
                    fInString = false;
                    if (fDepth == 0)
                        Complete(values);
                }
            } else if (c == '"') {
                fInString = true;
            } else if (c == '{' || c == '[') {
                ++fDepth;
            } else if (c == '}' || c == ']') {
                if (--fDepth == 0)
                    Complete(values);
            }
            break;
        }
    }
    // Nothing marks the end of a bare token but what follows it; a sender that waits for its reply sends nothing
    // more, so the end of the read ends it.
    if (fState == TState::Bare)
        Complete(values);
    return values;
}
