#include "DatePicker.h"

#include <QDate>

// Filled in with the editor.
bool PickDate(QWidget*, QDate&)
{
    return false;
}
