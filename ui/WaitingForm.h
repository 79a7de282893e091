#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>

class QLabel;
class QMovie;

// Where the picture and the text of a waiting window go, and the window's size: the picture at (20, 20),
// the label right of it, vertically centred on the picture; 80 pixels of margin around both.
struct TWaitingFormLayout
{
    QRect picture;
    QRect label;
    QSize window;
};
TWaitingFormLayout ComputeWaitingFormLayout(QSize picture, QSize label);

// The small "please wait" window shown while long work runs. The caller shows it, may change its title
// (the title then carries the progress text) and must let the user interface repaint after each change.
class TWaitingForm : public QDialog
{
    Q_OBJECT

public:
    TWaitingForm(const QString& text, const QString& picturePath, QWidget* parent);
    ~TWaitingForm() override;

    QLabel* TextLabel() const { return fLabel; }
    QLabel* PictureLabel() const { return fPicture; }
    QMovie* Movie() const { return fMovie; }

private:
    QLabel* fPicture = nullptr;
    QLabel* fLabel = nullptr;
    QMovie* fMovie = nullptr;
};

// Builds the waiting window (not shown), centred over the main window and kept above the other windows.
TWaitingForm* GetWaitingForm(const QString& text, const QString& picturePath);
// Stops the animation, lets pending paint work run once and destroys the window.
void FreeWaitingForm(TWaitingForm* form);
