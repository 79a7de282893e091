#pragma once

#include <QDate>
#include <optional>

class QWidget;

// The date picker: a small modal calendar starting at `date` (today when `date` is not valid). True and the
// chosen date in `date` when the user chose one. Unattended, it counts as cancelled.
bool PickDate(QWidget* parent, QDate& date);

// The next PickDate is not shown: it answers `answer` at once (nullopt: cancelled). For tests.
void SetNextPickedDate(const std::optional<QDate>& answer);
