#pragma once

class QDate;
class QWidget;

// The date picker: a small modal calendar starting at `date` (today when `date` is not valid). True and the
// chosen date in `date` when the user chose one.
bool PickDate(QWidget* parent, QDate& date);
