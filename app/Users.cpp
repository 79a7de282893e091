#include "app/Users.h"

#include "app/UserInfo.h"
#include "common/Errors.h"
#include "db/Sql.h"
#include "ui/MessageBox.h"

#include <QLabel>
#include <QPushButton>

TUserToggle UserToggleFor(const TBaseUserInfo* user, int currentUserId)
{
    TUserToggle toggle;
    if (!user || user->ID == currentUserId)
        return toggle;
    toggle.Visible = true;
    toggle.Caption = user->Value ? QStringLiteral("Деактивиране") : QStringLiteral("Активиране");
    toggle.Confirmation = QStringLiteral("Потвърдете %1 на този потребител")
                              .arg(user->Value ? QStringLiteral("Деактивирането") : QStringLiteral("Активирането"));
    toggle.NewActive = user->Value ? 0 : 1;
    return toggle;
}

TUsers::TUsers(QWidget* parent) : TTreeBox(parent)
{
    setObjectName(QStringLiteral("Users"));
    setWindowTitle(QStringLiteral("Потребители"));
    OverlayButton()->hide();
    AcceptButton()->hide();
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
    int count = 0;
    auto q =
        OpenQuery(QStringLiteral("SELECT ID, FULL_NAME, LOGIN, \"Active\" FROM ACCOUNT\r\n ORDER BY ID"), std::nullopt);
    for (; !q->Eof(); q->Next()) {
        TBaseUserInfo user;
        user.ID = q->Field(0).toInt();
        user.Name = q->Field(1).toString();
        user.UserName = q->Field(2).toString();
        user.Value = q->Field(3).toInt() > 0;
        tree.AddNode(root, QString::number(user.ID), TNodeData::Of(user));
        ++count;
    }
    q->Release(true);
    tree.SetDataSize(int(sizeof(TBaseUserInfo)));
    tree.LoadFilters();
    tree.ExpandNode(nullptr, true);
    tree.SelectNode(root);
    if (count > 0)
        ShowLoadedCount(count);
    else
        CountLabel()->clear();
}

void TUsers::UpdateAcceptButton(TNodeTree* node)
{
    const TBaseUserInfo* user = node ? node->Data().As<TBaseUserInfo>() : nullptr;
    fToggle = UserToggleFor(user, CurrentUser().ID);
    fToggleUserId = user ? user->ID : 0;
    AcceptButton()->setText(fToggle.Caption);
    AcceptButton()->setEnabled(fToggle.Visible);
    AcceptButton()->setVisible(fToggle.Visible);
}

void TUsers::AcceptPressed()
{
    if (!fToggle.Visible || !Confirm(fToggle.Confirmation))
        return;
    AcceptButton()->hide();
    try {
        ExecQuery(QStringLiteral("UPDATE ACCOUNT SET \"Active\" = :ACTIVE WHERE ID = :ID"),
                  TParamList{{QStringLiteral("ACTIVE"), fToggle.NewActive}, {QStringLiteral("ID"), fToggleUserId}});
    } catch (const EError& e) {
        TMessageBox::Error(this, e.Message());
    }
    fToggle = {};
    Tree()->SetSql(QString());
}

void TUsers::OpenView(QWidget* parent)
{
    TUsers users(parent);
    try {
        users.Tree()->SetSql(QString());
    } catch (const EError& e) {
        TMessageBox::Error(parent, e.Message());
        return;
    }
    users.Execute();
}
