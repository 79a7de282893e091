#pragma once

#include "app/MainRules.h"
#include "common/AppVersion.h"
#include "mavu/include/Mavu.h"
#include "server/ServerHost.h"

#include <QMainWindow>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class TNodeListView;
class TNodeTree;
class TNodeTreeView;
class TSharedActions;
class TUserSession;
class TWindowMessageReceiver;

// Whether the application folder holds a training setup: pSettings.ini [training] enabled above 0 (written by
// `make run` when it points the program at the national-system simulator).
bool IsTrainingSetup();

// The three exchanges of the bottom group as the window calls them (the e-prescription operations by default).
// Each answers whether the national system accepted it, with the error or warning text for the user.
struct TExchangeOperations
{
    std::function<bool(int id, const QString& serial, QString& error, QString& warning)> Issue;
    std::function<bool(int id, const QString& nrn, const QString& reason, const QString& serial, QString& error,
                       QString& warning)>
        Cancel;
    std::function<bool(int id, const QString& nrn, const QString& serial, QString& error, QString& warning)> Check;
    // The signing certificate's serial number; empty when none was chosen.
    std::function<QString()> Certificate;
};

// The e-prescription operations, and the certificate chosen in this run (asked for on first use).
TExchangeOperations StandardExchangeOperations();

// The main window: the doctor's patients on the left, the selected patient's prescriptions with their medicines on
// the right, the prescription actions in the toolbar, the exchanges with the national system at the bottom, the
// service and user menus. Its information line shows "Учебна среда" (label TrainingInfo) in a training setup and
// the database facts (label DatabaseInfo). Everything it shows is rebuilt from the database after each change; only
// the selected patient's identifier is kept between rebuilds.
class TMainWindow : public QMainWindow, public IServerHost
{
    Q_OBJECT

public:
    // The window of the session's doctor, whose lists it shows and whose prescriptions it makes. In server mode
    // the window only says that it waits for commands until a remote login; otherwise, with a user logged in, it
    // runs the after-login steps at once.
    explicit TMainWindow(TUserSession& session, QWidget* parent = nullptr, bool serverMode = false);
    ~TMainWindow() override;

    // IServerHost
    void RemoteLogin(TUserInfo account) override;
    bool DSAddRecipe(const TAddRecipeParams& params) override;

    // Enables the user menus, reads the lists anew, starts the messages service and looks for an update.
    void RunAfterLogin();

    // Rebuilds the patient list, keeping the selected identifier selected (else the first line).
    void Refresh();
    // Selects the patient line with the identifier (the tree follows); false when the list has none.
    bool SelectPatient(const QString& idn);
    QString SelectedPatient() const;
    // The record of the selected tree node, or null.
    const TLoadRecord* SelectedRecord() const;
    // Selects the tree node of the prescription or medicine line with that ID and applies the click rules; false when
    // there is none.
    bool SelectTreeRecord(TTreeRowKind kind, int id);

    // The actions and the buttons (also the handles of the tests).
    void New();
    void Edit();
    void Delete();
    void Copy();
    void PrintPreview();
    void ChangeCertificate();
    void Issue();
    void Cancel();
    void Check();
    void SearchPatients();
    void SearchTree();
    // "Копиране на НРН" for the selected node: its second column to the clipboard.
    void CopyNrn();

    void SetExchangeOperations(TExchangeOperations operations) { fExchange = std::move(operations); }

    TSharedActions& Actions() const { return *fActions; }
    TNodeListView* Patients() const { return lvPatients; }
    TNodeTreeView* Tree() const { return tvTree; }
    QLineEdit* PatientSearch() const { return fPatientSearch; }
    QPushButton* IssueButton() const { return fIssue; }
    QPushButton* CancelButton() const { return fCancel; }
    QPushButton* CheckButton() const { return fCheck; }
    QMenu* ServiceMenu() const { return fServiceMenu; }
    QMenu* UserMenu() const { return fUserMenu; }
    QLabel* UpdateNotice() const { return fUpdateNotice; }
    QLabel* InfoLine1() const { return fInfo1; }
    QWidget* PatientSearchPanel() const { return fPatientSearchPanel; }
    QSplitter* Splitter() const { return fSplitter; }

    // The update notice: the server's announcement of a newer version than `version`, empty when there is none
    // (off-line, no update host configured, nothing newer). The information read is kept for the update run.
    static QString CheckForNewVersion(const TAppVersion& version);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildCentre();
    void BuildExchangeGroup();
    void SetMenusEnabled(bool enabled);

    void BuildPatients(TNodeListView& list);
    void BuildTree(TNodeTreeView& tree);
    void PatientSelectionChanged();
    void ApplyGeneralRule();
    void ApplyTreeClickRule();
    void ApplyStates(const TActionStates& states, bool exchangeButtons);
    void TreeContextMenu(const QPoint& pos);

    void Detach();
    void Attach();
    // Connectivity, the certificate, the window disabled while `operation` runs, the result shown; true on success.
    bool RunExchange(const std::function<bool(const QString& serial, QString& error, QString& warning)>& operation);

    void OpenSettingsForm();
    void OpenPracticeForm(bool newUser);
    void ChangePassword();
    void OpenUsers();
    void StartSupport();
    void AskForUpdate();
    // Service menu entries; each is filled in by the service it opens.
    void OpenBackup();
    void OpenRestore();
    void RunUpdateCheck();
    // The messages service: started after login and after a backup or restore, stopped before them
    // (it must release the database); the viewer behind the "Съобщения" entry.
    void StartMessages();
    void StopMessages();
    void OpenMessages();

    TUserSession& fSession;
    TAppVersion fAppVersion;
    TCertificateInfo fCertificate{};
    bool fServerMode = false;
    TExchangeOperations fExchange;

    TSharedActions* fActions = nullptr;
    QToolBar* fToolBar = nullptr;
    QMenu* fServiceMenu = nullptr;
    QMenu* fUserMenu = nullptr;
    QAction* fServiceEntry = nullptr;
    QAction* fUserEntry = nullptr;
    QAction* fMessagesEntry = nullptr;
    QMenu* fTreePopup = nullptr;
    QLabel* fUpdateNotice = nullptr;
    QLabel* fVersion = nullptr;
    QLabel* fInfo1 = nullptr;
    QLabel* fInfo2 = nullptr;
    QWidget* fPatientSearchPanel = nullptr;
    QLineEdit* fPatientSearch = nullptr;
    QLineEdit* fTreeSearch = nullptr;
    QSplitter* fSplitter = nullptr;
    TNodeListView* lvPatients = nullptr;
    TNodeTreeView* tvTree = nullptr;
    QGroupBox* fExchangeGroup = nullptr;
    QPushButton* fIssue = nullptr;
    QPushButton* fCancel = nullptr;
    QPushButton* fCheck = nullptr;
    QString fShownPatient; // the identifier whose prescriptions the tree holds
    // Takes the messages library's window messages (the number of new messages).
    TWindowMessageReceiver* fMessagesReceiver = nullptr;
    int fNewMessages = 0;
};
