#pragma once

#include <QObject>

class QAction;

// What the Delete action asks before it deletes, in every window.
inline const QString kDeleteQuestion = QStringLiteral("Сигурни ли сте, че желаете да изтриете записа?");

// The toolbar actions that the main window and the prescription editor share: one caption, hint and
// shortcut for each, so both windows speak the same way. Each window makes its own set and connects its
// own handlers; the set belongs to the window (its parent).
class TSharedActions : public QObject
{
    Q_OBJECT

public:
    explicit TSharedActions(QObject* parent);

    // Every action disabled, as a window does before it enables those its state allows.
    void DisableAll();
    QList<QAction*> All() const;

    QAction* act_New;
    QAction* act_Edit;
    QAction* act_Delete;
    QAction* act_Save;
    QAction* act_Cancel;
    QAction* act_Select;
    QAction* act_Print;
    QAction* act_PrintPreview;
    QAction* act_Copy;
    QAction* act_PDFExport;
    QAction* act_ChangeSignatureCertificate;
    QAction* act_Help;
};
