/*
 * Lays out and manages the wait window. The constructor loads the animation and sizes the label.
 * It places both with ComputeWaitingFormLayout, fixes the window size and centres the window.
 * GetWaitingForm picks the parent, and FreeWaitingForm winds it down.
 */
#include "WaitingForm.h"

#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QScreen>

TWaitingFormLayout ComputeWaitingFormLayout(QSize picture, QSize label)
{
    TWaitingFormLayout layout;
    layout.picture = QRect(QPoint(20, 20), picture);
    // Example: a 32×32 picture and a 100×16 label put the label at (62, 28) and size the window
    // 180×112.
    layout.label = QRect(QPoint(picture.width() + 30, (picture.height() - label.height()) / 2 + 20), label);
    layout.window = QSize(picture.width() + label.width() + 80, picture.height() + 80);
    return layout;
}

TWaitingForm::TWaitingForm(const QString& text, const QString& picturePath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("WaitingForm"));
    setWindowTitle(QStringLiteral("Моля, изчакайте ..."));

    fPicture = new QLabel(this);
    fPicture->setObjectName(QStringLiteral("WaitingPicture"));
    fMovie = new QMovie(picturePath, QByteArray(), this);
    // Stays QSize() (-1 by -1) when the movie can't be read, so the layout simply shifts by one
    // pixel.
    QSize pictureSize;
    if (fMovie->isValid()) {
        // Frame 0 is loaded first so that currentImage() has a size before playback starts.
        fMovie->jumpToFrame(0);
        pictureSize = fMovie->currentImage().size();
        // Plays at 300 percent of normal speed.
        fMovie->setSpeed(300);
        fPicture->setMovie(fMovie);
    }

    fLabel = new QLabel(text, this);
    fLabel->setObjectName(QStringLiteral("WaitingText"));
    // The label is adjusted first so that size() matches the text before the layout uses it.
    fLabel->adjustSize();

    const TWaitingFormLayout layout = ComputeWaitingFormLayout(pictureSize, fLabel->size());
    fPicture->setGeometry(layout.picture);
    fLabel->setGeometry(layout.label);
    setFixedSize(layout.window);

    // Centring must follow setFixedSize, because rect() gives the final size only then.
    if (parent) {
        move(parent->frameGeometry().center() - rect().center());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    if (fMovie->isValid())
        fMovie->start();
}

TWaitingForm::~TWaitingForm() = default;

namespace {

QWidget* MainWindow()
{
    // The active window's top-level widget comes first, then any visible QMainWindow; with
    // neither, the form is centred on the screen.
    if (QWidget* active = QApplication::activeWindow())
        return active->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMainWindow"))
            return w;
    return nullptr;
}

} // namespace

TWaitingForm* GetWaitingForm(const QString& text, const QString& picturePath)
{
    return new TWaitingForm(text, picturePath, MainWindow());
}

void FreeWaitingForm(TWaitingForm* form)
{
    if (!form)
        return;
    // The movie is stopped first so that no new frame is queued. Pending events run once without
    // user input, and only then is the form deleted.
    form->Movie()->stop();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    delete form;
}
