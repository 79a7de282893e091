#pragma once

// The main window's decisions apart from any widget: which actions and exchange buttons the selected node allows,
// how the rows of the prescription tree find their parents, the patient's age, the status colours and the texts
// that close an exchange. The window only shows what these answer.

#include "ui/LoadRecord.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <optional>
#include <vector>

// What the rules need to know of the selected tree node.
struct TSelectedNode
{
    bool Prescription = false; // a node whose record is a prescription
    bool Issued = false;       // its NRN is not empty
    int Status = 0;
    bool HasChildren = false;
};

// The facts of a node's record (null: no node, or a node without a record such as the root).
TSelectedNode SelectedNodeOf(const TLoadRecord* record, bool hasChildren);

// Which of the window's actions are enabled.
struct TActionStates
{
    bool New = false;
    bool Edit = false;
    bool Delete = false;
    bool Copy = false;
    bool PrintPreview = false;
    bool ChangeCertificate = false;
    bool Help = false;
    bool Issue = false;
    bool Cancel = false;
    bool Check = false;

    friend bool operator==(const TActionStates&, const TActionStates&) = default;
};

// After a refresh and after the editor closes: New, certificate change and help; the prescription actions when a
// prescription node is selected. The exchange buttons are not touched by this rule (they keep their state).
TActionStates GeneralActionStates(const TSelectedNode& node);

// After a click on the tree: the prescription actions and the three exchange buttons for the node. An issued
// prescription can be neither deleted nor issued again; an empty one cannot be issued; cancel and the dispensing
// check need an NRN and a status below 4.
TActionStates TreeClickActionStates(const TSelectedNode& node);

// The parent of each row of the prescription tree, as an index into rows (-1: the root). A prescription goes under
// the root; a medicine line's parent is searched by walking up from the row added last, the first prescription of
// the line's PrescriptionID; the root when none is found.
std::vector<int> PlaceTreeRows(const std::vector<TLoadRecord>& rows);

// Whole years from birth to today counted with years of 365.25 days; 0 without a birth date.
int AgeOn(const QDate& birth, const QDate& today);

// The colour of a node of status 1 to 7 (7 is the palette's button face, passed in); none for other statuses.
std::optional<QColor> StatusColor(int status, const QColor& buttonFace);

// The caption of a tree node: the date, or the patient text when there is no date.
QString TreeNodeCaption(const TLoadRecord& record);

// What the window shows after an exchange: its message, or the fixed texts when the operation gave none.
QString ExchangeResultText(bool success, const QString& errorText, const QString& warningText);

// What the window shows after an issue: "Е-рецептата е издадена с НРН <nrn>." and the warning text on the next
// line; only the warning (or the fixed text) when no НРН was stored.
QString IssuedText(const QString& nrn, const QString& warningText);

// The new width of the patient search panel after the splitter between the list and the tree moved.
inline int PatientSearchWidth(int splitterLeft)
{
    return splitterLeft + 3;
}

inline const QString kNoInternet = QStringLiteral("В момента нямате Internet.");
inline const QString kOperationSucceeded = QStringLiteral("Операцията завърши успешно.");
inline const QString kOperationFailed = QStringLiteral("Операцията завърши с грешки");
inline const QString kUnknownProblem =
    QStringLiteral("По време на извършване на операцията, възникна проблем с неустановен характер!");
inline const QString kEmptyCancelReason = QStringLiteral("Не може да се анулира е-рецепта без основание.");
inline const QString kCancelQuestion = QStringLiteral("Наистина ли желаете да анулирате тази е-рецепта ?");
inline const QString kCopyQuestion = QStringLiteral("Наистина ли желаете да копирате тази рецепта ?");
