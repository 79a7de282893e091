/*
 * Builds one set of toolbar actions for a window. MakeAction gives each action an object name and
 * a caption, plus a hint and a shortcut when they are given, and parents it to the TSharedActions
 * object, so the actions live as long as that set. DisableAll walks All(), so that list decides
 * which actions a window resets.
 */
#include "SharedActions.h"

#include <QAction>
#include <QKeySequence>

namespace {

// An empty hint or shortcut leaves that property unset. The last five actions pass an empty hint
// and no shortcut, so they show only their caption.
QAction* MakeAction(QObject* parent, const QString& objectName, const QString& caption, const QString& hint,
                    const QKeySequence& shortcut = {})
{
    auto* action = new QAction(caption, parent);
    action->setObjectName(objectName);
    // The same hint serves as both the tool tip and the status-bar text.
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // A window's shortcuts must not fire in a modal dialog opened over it.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

} // namespace

// Members are created in declaration order, which this list follows. Each hint repeats its
// shortcut in words, such as Ins or Ctrl + S, so changing a key sequence means changing its hint
// too.
TSharedActions::TSharedActions(QObject* parent)
    : QObject(parent), act_New(MakeAction(this, QStringLiteral("act_New"), QStringLiteral("Нов"),
                                          QStringLiteral("Създава нов запис (Ins)"), QKeySequence(Qt::Key_Insert))),
      act_Edit(MakeAction(this, QStringLiteral("act_Edit"), QStringLiteral("Редактиране"),
                          QStringLiteral("Редактира текущия (F2)"), QKeySequence(Qt::Key_F2))),
      act_Delete(MakeAction(this, QStringLiteral("act_Delete"), QStringLiteral("Изтриване"),
                            QStringLiteral("Изтрива текущия (Ctrl + Del)"), QKeySequence(Qt::CTRL | Qt::Key_Delete))),
      act_Save(MakeAction(this, QStringLiteral("act_Save"), QStringLiteral("Запис"),
                          QStringLiteral("Записва промените (Ctrl + S)"), QKeySequence(Qt::CTRL | Qt::Key_S))),
      act_Cancel(MakeAction(this, QStringLiteral("act_Cancel"), QStringLiteral("Отказ"),
                            QStringLiteral("Отменя промените (Esc)"), QKeySequence(Qt::Key_Escape))),
      act_Select(MakeAction(this, QStringLiteral("act_Select"), QStringLiteral("Избор"),
                            QStringLiteral("Избира стойност за полето (F12)"), QKeySequence(Qt::Key_F12))),
      act_Print(MakeAction(this, QStringLiteral("act_Print"), QStringLiteral("На бял лист"),
                           QStringLiteral("Печат (Ctrl + W)"), QKeySequence(Qt::CTRL | Qt::Key_W))),
      act_PrintPreview(MakeAction(this, QStringLiteral("act_PrintPreview"), QStringLiteral("Преглед на печата"), {})),
      act_Copy(MakeAction(this, QStringLiteral("act_Copy"), QStringLiteral("Копиране"), {})),
      act_PDFExport(MakeAction(this, QStringLiteral("act_PDFExport"), QStringLiteral("Експорт в PDF"), {})),
      act_ChangeSignatureCertificate(
          MakeAction(this, QStringLiteral("act_ChangeSignatureCertificate"), QStringLiteral("Промяна на подпис"), {})),
      act_Help(MakeAction(this, QStringLiteral("act_Help"), QStringLiteral("Помощ"), {}))
{
}

void TSharedActions::DisableAll()
{
    for (QAction* action : All())
        action->setEnabled(false);
}

// DisableAll skips any action missing from this list, so a new member belongs here too; the order
// matches the declarations.
QList<QAction*> TSharedActions::All() const
{
    return {act_New,
            act_Edit,
            act_Delete,
            act_Save,
            act_Cancel,
            act_Select,
            act_Print,
            act_PrintPreview,
            act_Copy,
            act_PDFExport,
            act_ChangeSignatureCertificate,
            act_Help};
}
