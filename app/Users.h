#pragma once

#include "ui/TreeBox.h"

// One line of the users window.
struct TBaseUserInfo
{
    int ID = 0;
    QString Name;
    QString UserName;
    bool Value = false; // active
};

// What the accept button of the users window offers for a user (null: no user, e.g. the root).
struct TUserToggle
{
    bool Visible = false;
    QString Caption;      // "Деактивиране" / "Активиране"
    QString Confirmation; // "Потвърдете Деактивирането на този потребител" ...
    int NewActive = 0;    // the value "Active" gets
};
// Nothing is offered for the logged-in user: nobody changes his own state.
TUserToggle UserToggleFor(const TBaseUserInfo* user, int currentUserId);

// The users window: every account with its state; the accept button activates or deactivates the clicked user.
class TUsers : public TTreeBox
{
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
