#pragma once

#include "NovaupSession.h"
#include "WebUpdate.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QCheckBox;

// The updater's wizard: welcome → source → progress → closing. The progress page holds up to two runs of the
// engine: the updater's own phase, then the product's. Object names of the controls are their test handles.
class TNovaupWizard : public QWidget
{
public:
    enum TPage
    {
        pgWelcome,
        pgSource,
        pgProgress,
        pgClosing,
    };

    // skipQuery: started as a freshly replaced updater ("SkipNovaupQuery").
    TNovaupWizard(const QString& updaterFolder, bool skipQuery);
    ~TNovaupWizard() override;

    // Logs the start, reads the settings; false (with the error shown) when Novaup.ini is missing: exit code 1.
    bool Prepare();
    int ExitCode() const { return fExitCode; }

    TPage Page() const;
    void PressNext();
    void PressCancel();
    TNovaupSession& Session() { return fSession; }

    // The first choice of the source box renamed after the folder text (or the web choice selected).
    void FolderTextChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPage(TPage page);
    void EnterSource();
    void SourceNext();
    bool SourceCheck();
    void ProductPhase();
    void StartRun(const QString& text);
    void RunEngine();
    void EndOfRun();
    void ShowClosing();
    void EndProgram();
    void Wire();

    TNovaupSession fSession;
    TWebUpdate fEngine;
    bool fSkipQuery;
    bool fRestartStarted = false;
    bool fEnding = false;
    int fExitCode = 0;

    QTabWidget* fTabs = nullptr;
    QStackedWidget* fPages = nullptr;
    QLabel* fCaption = nullptr;
    QComboBox* fKind = nullptr;
    QComboBox* fFolderBox = nullptr;
    QComboBox* fAddressBox = nullptr;
    QPushButton* fChoose = nullptr;
    QLabel* fProgressText = nullptr;
    QLabel* fFileLabel = nullptr;
    QLabel* fSoFarLabel = nullptr;
    QLabel* fTotalLabel = nullptr;
    QLabel* fFilesLabel = nullptr;
    QProgressBar* fFileBar = nullptr;
    QProgressBar* fTotalBar = nullptr;
    QLabel* fClosingText = nullptr;
    QLabel* fRefusalText = nullptr;
    QLabel* fUnsignedText = nullptr;
    QPlainTextEdit* fLogView = nullptr;
    QCheckBox* fVerbose = nullptr;
    QPushButton* fBack = nullptr;
    QPushButton* fNext = nullptr;
    QPushButton* fCancel = nullptr;
};
