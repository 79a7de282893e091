#pragma once

#include "accounts/AccountRules.h"
#include "ui/TreeBox.h"

// The users window: every account with its state; the accept button activates or deactivates the clicked user.
class TUsers : public TTreeBox
{
    Q_OBJECT

public:
    explicit TUsers(QWidget* parent = nullptr);

    static void OpenView(QWidget* parent = nullptr);

protected:
    void UpdateAcceptButton(TNodeTree* node) override;
    void AcceptPressed() override;

private:
    void Build(TNodeTreeView& tree);
    TUserToggle fToggle;
    int fToggleUserId = 0;
};
