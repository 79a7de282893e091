#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// Every message of the updater goes through here: its own modal box with the caption "Съветник \"Zorvik\"" and
// Bulgarian button texts. An unattended run (one policy chosen at start) answers each box with its first button
// without showing it; tests queue their answers.
class TNovaupDialogs
{
public:
    enum TKind
    {
        dkWarning,
        dkError,
        dkInformation,
        dkQuestion,
    };

    static QMessageBox::StandardButton Show(QWidget* parent, TKind kind, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static bool Ask(QWidget* parent, const QString& question)
    {
        return Show(parent, dkQuestion, question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    static void SetUnattended(bool unattended) { sUnattended = unattended; }
    static bool Unattended() { return sUnattended; }
    // The next box answers this without showing.
    static void QueueAnswer(QMessageBox::StandardButton answer) { sAnswers.append(answer); }
    // The texts of the boxes asked for, oldest first.
    static QStringList& Shown() { return sShown; }

    // The text laid out as the boxes show it: a one-line text between empty lines, a two-line text with one below.
    static QString Layout(const QString& text);

private:
    static inline bool sUnattended = false;
    static inline QList<QMessageBox::StandardButton> sAnswers;
    static inline QStringList sShown;
};
