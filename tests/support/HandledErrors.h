#pragma once

// Errors that a window hands on to the application-wide error handler, made by the real database and observed as
// the report service and the user meet them: a trigger that refuses writes with a chosen message, and a run of the
// window's work inside the application's own loop that records what the handler did meanwhile.

#include <QString>
#include <QStringList>
#include <functional>

namespace testsupport {

// What the client library says when the connection to the database server is gone.
inline const QString kLostConnectionMessage = QStringLiteral("Error writing data to the connection.");

// While it lives, the database refuses `event` ("INSERT", "UPDATE", "INSERT OR UPDATE", "DELETE", ...) on `table`:
// a trigger raises an exception whose text is `message`. Uses the shared connection; one at a time.
class TRefusedWrites
{
public:
    TRefusedWrites(const QString& table, const QString& event, const QString& message);
    ~TRefusedWrites();
    TRefusedWrites(const TRefusedWrites&) = delete;
    TRefusedWrites& operator=(const TRefusedWrites&) = delete;
};

// What the error handler did while `work` ran.
struct THandledError
{
    QStringList Reports;    // the message texts of the reports queued
    QStringList Boxes;      // the texts of the plain message boxes shown
    bool LoopEnded = false; // the user-interface loop was ended (the program would end)
};

// Runs `work` inside the application's own loop, as the program runs a window's work, and answers what the error
// handler did. Unattended, so that neither a box nor the error window waits for an answer.
THandledError RunHandlingErrors(const std::function<void()>& work);

} // namespace testsupport
