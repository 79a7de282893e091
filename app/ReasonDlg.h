#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The reason of a cancellation: a title, a bold label and a text box; "Потвърди" answers OK, "Откажи" cancel.
class TReasonDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TReasonDlg(QWidget* parent = nullptr);

    QString Title() const { return windowTitle(); }
    void SetTitle(const QString& title) { setWindowTitle(title); }
    QString LabelCaption() const;
    void SetLabelCaption(const QString& caption);
    // The box's text when the answer was OK, empty otherwise.
    QString Reason() const;

    QPlainTextEdit* ReasonEdit() const { return fReason; }
    QPushButton* ConfirmButton() const { return fConfirm; }
    QPushButton* CancelButton() const { return fCancel; }

    // Shows the dialog centred over the parent; the reason, or empty when cancelled. Unattended: empty.
    static QString Ask(QWidget* parent);
    // The next Ask shows nothing and answers `reason` at once (tests; empty: as cancelled).
    static void SetNextReason(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* fLabel = nullptr;
    QPlainTextEdit* fReason = nullptr;
    QPushButton* fConfirm = nullptr;
    QPushButton* fCancel = nullptr;
};
