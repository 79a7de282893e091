/*
 * Shows every account in a tree window where the accept button switches the selected user between
 * active and deactivated. The constructor hides both buttons and installs the column-text and
 * build callbacks. UpdateAcceptButton records the toggle for the selected node, and AcceptPressed
 * applies it. Both OpenView and AcceptPressed call SetSql with an empty string to load the list.
 */
#include "app/Users.h"

#include "accounts/AccountStore.h"
#include "accounts/UserSession.h"
#include "common/Errors.h"
#include "ui/MessageBox.h"

#include <QLabel>
#include <QPushButton>

TUsers::TUsers(QWidget* parent) : TTreeBox(parent)
{
    setObjectName(QStringLiteral("Users"));
    setWindowTitle(QStringLiteral("Потребители"));
    OverlayButton()->hide();
    AcceptButton()->hide();
    // Column 0 has no case and shows only the node text, which is the user ID. Columns 1 to 3 come
    // from the stored TBaseUserInfo.
    Tree()->SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* user = data.As<TBaseUserInfo>();
        if (!user)
            return {};
        switch (column) {
        case 1:
            return user->Name;
        case 2:
            return user->UserName;
        case 3:
            return user->Value ? QStringLiteral("( Активен )") : QStringLiteral("( Деактивиран )");
        default:
            return {};
        }
    });
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });
}

void TUsers::Build(TNodeTreeView& tree)
{
    tree.ClearNodes();
    tree.SetColumnsHeader({{QStringLiteral("Идентификатор"), 100, Qt::AlignLeft},
                           {QStringLiteral("Потребител"), 250, Qt::AlignLeft},
                           {QStringLiteral("Потребителско име"), 200, Qt::AlignHCenter},
                           {QStringLiteral("Статус"), 120, Qt::AlignHCenter}});
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("Потребители"));
    const std::vector<TBaseUserInfo> users = ListUsers();
    for (const TBaseUserInfo& user : users)
        tree.AddNode(root, QString::number(user.ID), TNodeData::Of(user));
    // The per-node data size matches the TBaseUserInfo stored with each node.
    tree.SetDataSize(int(sizeof(TBaseUserInfo)));
    tree.LoadFilters();
    tree.ExpandNode(nullptr, true);
    tree.SelectNode(root);
    // With no accounts, the count label is cleared instead of showing zero.
    if (!users.empty())
        ShowLoadedCount(int(users.size()));
    else
        CountLabel()->clear();
}

void TUsers::UpdateAcceptButton(TNodeTree* node)
{
    const TBaseUserInfo* user = node ? node->Data().As<TBaseUserInfo>() : nullptr;
    // The caption, visibility, confirmation text and new state all come from the toggle
    // UserToggleFor builds from the selected user and the logged-in user's ID. A null node gives a
    // null user.
    fToggle = UserToggleFor(user, ActiveSession().User().ID);
    // Kept alongside the toggle, so AcceptPressed acts on the user selected when the button was
    // last updated. It is 0 when nothing is selected.
    fToggleUserId = user ? user->ID : 0;
    AcceptButton()->setText(fToggle.Caption);
    AcceptButton()->setEnabled(fToggle.Visible);
    AcceptButton()->setVisible(fToggle.Visible);
}

void TUsers::AcceptPressed()
{
    // A declined confirmation changes nothing.
    if (!fToggle.Visible || !Confirm(fToggle.Confirmation))
        return;
    AcceptButton()->hide();
    // A failure is reported, but the toggle is still reset and the list reloaded.
    try {
        SetUserActive(fToggleUserId, fToggle.NewActive);
    } catch (const EError& e) {
        TMessageBox::Error(this, e.Message());
    }
    fToggle = {};
    Tree()->SetSql(QString());
}

void TUsers::OpenView(QWidget* parent)
{
    TUsers users(parent);
    // If the first load fails, the error is shown and the window never opens.
    try {
        users.Tree()->SetSql(QString());
    } catch (const EError& e) {
        TMessageBox::Error(parent, e.Message());
        return;
    }
    users.Execute();
}
