/*
 * Pure decisions behind the main window: which actions a selected node allows, where each tree row
 * hangs, age in years, status colours and the texts that end an exchange. No widget is touched;
 * the window applies what these functions return.
 */
#include "app/MainRules.h"

#include <cmath>

TSelectedNode SelectedNodeOf(const TLoadRecord* record, bool hasChildren)
{
    TSelectedNode node;
    // A medicine line, the root or no node yields all-false facts, so the rules below enable no
    // prescription action for it.
    if (!record || !record->IsPrescription())
        return node;
    node.Prescription = true;
    node.Issued = !record->NRN.isEmpty();
    node.Status = record->Status;
    node.HasChildren = hasChildren;
    return node;
}

TActionStates GeneralActionStates(const TSelectedNode& node)
{
    TActionStates states;
    states.New = true;
    // Issue, Cancel and Check keep their false defaults here; the window applies this rule without
    // touching the exchange buttons.
    states.Edit = states.Delete = states.Copy = states.PrintPreview = node.Prescription;
    states.ChangeCertificate = true;
    states.Help = true;
    return states;
}

TActionStates TreeClickActionStates(const TSelectedNode& node)
{
    TActionStates states = GeneralActionStates(node);
    const bool p = node.Prescription;
    const bool i = node.Issued;
    states.Edit = states.PrintPreview = states.Copy = p;
    states.Delete = p && !i;
    // For example, status 0, no NRN and at least one medicine line enables Issue; the same
    // prescription without lines does not.
    states.Issue = p && !i && node.Status < 1 && node.HasChildren;
    states.Cancel = states.Check = p && i && node.Status < 4;
    return states;
}

std::vector<int> PlaceTreeRows(const std::vector<TLoadRecord>& rows)
{
    // Prescriptions keep -1 and so hang under the root.
    std::vector<int> parents(rows.size(), -1);
    int lastAdded = -1;
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!rows[row].IsPrescription()) {
            const int wanted = rows[row].PrescriptionID;
            int node = lastAdded;
            // Rows [P1, L1a, L1b, P2, L2a]: for L1b the walk starts at L1a, a line, then moves to
            // its parent P1, which matches. For L2a it starts at P2 and matches at once. A parent
            // is always an earlier row.
            while (node >= 0 && !(rows[size_t(node)].IsPrescription() && rows[size_t(node)].PrescriptionID == wanted))
                node = parents[size_t(node)];
            parents[row] = node;
        }
        lastAdded = int(row);
    }
    return parents;
}

int AgeOn(const QDate& birth, const QDate& today)
{
    if (!birth.isValid() || !today.isValid())
        return 0;
    // 8766 days gives 24.0, so 24; one day fewer gives 23.997, so 23.
    return int(std::floor(double(birth.daysTo(today)) / 365.25));
}

std::optional<QColor> StatusColor(int status, const QColor& buttonFace)
{
    // Statuses outside 1 to 7 get no colour, and the tree keeps its default text colour.
    switch (status) {
    case 1:
        return QColor(Qt::blue);
    case 2:
        return QColor(0, 0, 128); // navy
    case 3:
        return QColor(0, 128, 0); // green
    case 4:
        return QColor(128, 128, 128); // grey
    case 5:
        return QColor(Qt::red);
    case 6:
        return QColor(128, 0, 128); // purple
    case 7:
        return buttonFace;
    default:
        return std::nullopt;
    }
}

QString TreeNodeCaption(const TLoadRecord& record)
{
    // Prescription rows carry a formatted date; medicine rows have none and show their description
    // text.
    return record.Date.isEmpty() ? record.Patient : record.Date;
}

QString ExchangeResultText(bool success, const QString& errorText, const QString& warningText)
{
    // Success prefers the operation's warning text, and a failure its error text; each falls back
    // to a fixed sentence only when that text is empty.
    if (success)
        return warningText.isEmpty() ? kOperationSucceeded : warningText;
    return errorText.isEmpty() ? kUnknownProblem : errorText;
}

QString IssuedText(const QString& nrn, const QString& warningText)
{
    // Without an НРН only the warning is answered. If that is empty too, ExchangeResultText later
    // substitutes the fixed success text.
    if (nrn.trimmed().isEmpty())
        return warningText;
    const QString issued = QStringLiteral("Е-рецептата е издадена с НРН %1.").arg(nrn.trimmed());
    return warningText.isEmpty() ? issued : issued + u'\n' + warningText;
}
