#include "Application.h"

#include "common/Errors.h"
#include "ui/MessageBox.h"

TZorvikApplication::TZorvikApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZorvikApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EError& e) {
        ShowUnhandledError(e.Message());
    } catch (const std::exception& e) {
        ShowUnhandledError(QString::fromUtf8(e.what()));
    }
    return false;
}

void ShowUnhandledError(const QString& message)
{
    TMessageBox::Error(QApplication::activeWindow(), message);
}
