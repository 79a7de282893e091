/*
 * The updater's main window: a stack of four pages (welcome, source, progress, closing) under a
 * bold caption, a log tab, and Back/Next/Cancel buttons. PressNext dispatches on the current page.
 * The source page stores the choice and runs the updater's own phase, or goes straight to the
 * product phase when fSkipQuery is set. Each run configures the shared TWebUpdate engine through
 * the session, installs fresh callbacks and starts it from a zero-delay timer; EndOfRun then
 * chains into the product phase, ends the program, or shows the closing page. The session's
 * status, which only falls during a run, decides cancelling, restarting and the closing text.
 */
#include "NovaupWizard.h"

#include "NovaupDialogs.h"
#include "ZorvikVersion.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Indexed by TPage in ShowPage, so the order must match the order in which the constructor adds
// pages to fPages.
const char* const kCaptions[] = {"Добре дошли", "Източник за обновяването", "Прогрес на обновяването",
                                 "Приключване на актуализацията"};

QLabel* WrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A text to accept (news or licence): read-only, 400 × 400, the buttons of the control file.
bool AcceptTextDialog(QWidget* parent, const QString& kind, const QString& caption, const QString& text,
                      const QStringList& buttons)
{
    // In unattended mode the text counts as accepted without any window.
    if (TNovaupDialogs::Unattended())
        return true;
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.resize(400, 400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(text, &dialog);
    view->setReadOnly(true);
    layout->addWidget(view);
    QRadioButton* accept = nullptr;
    // For "eula" buttons[0] is the push button and buttons[1]/[2] are the accept/decline radios;
    // otherwise buttons[0] accepts and buttons[1] rejects. QStringList::value yields an empty
    // caption for a missing index.
    if (kind == QStringLiteral("eula")) {
        accept = new QRadioButton(buttons.value(1), &dialog);
        auto* decline = new QRadioButton(buttons.value(2), &dialog);
        // Decline is preselected, so pressing the push button without choosing counts as refusal.
        decline->setChecked(true);
        layout->addWidget(accept);
        layout->addWidget(decline);
    }
    auto* box = new QDialogButtonBox(&dialog);
    box->addButton(buttons.value(0), QDialogButtonBox::AcceptRole);
    if (!accept)
        box->addButton(buttons.value(1), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    // True only when the dialog was accepted and, for a licence, the accept radio was chosen.
    return dialog.exec() == QDialog::Accepted && (!accept || accept->isChecked());
}

// The SHA-256 of a file in hexadecimal; "?" when it cannot be read.
QString ProgramDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the whole file through the device and returns false when reading fails, which
    // also yields "?".
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QStringLiteral("?");
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Builds every widget up front. Pages are added in TPage order, and Page() and kCaptions both rely
// on that order.
TNovaupWizard::TNovaupWizard(const QString& updaterFolder, bool skipQuery)
    : fSession(updaterFolder), fSkipQuery(skipQuery)
{
    setObjectName(QStringLiteral("NovaupWizard"));
    auto* root = new QVBoxLayout(this);
    fTabs = new QTabWidget(this);
    root->addWidget(fTabs);

    auto* main = new QWidget(fTabs);
    auto* mainLayout = new QVBoxLayout(main);
    fCaption = new QLabel(main);
    fCaption->setObjectName(QStringLiteral("caption"));
    QFont bold = fCaption->font();
    bold.setBold(true);
    fCaption->setFont(bold);
    mainLayout->addWidget(fCaption);
    fPages = new QStackedWidget(main);
    mainLayout->addWidget(fPages, 1);

    auto* welcome = new QWidget(fPages);
    auto* w = new QVBoxLayout(welcome);
    for (const char* text :
         {"Добре дошли в програмата за актуализиране на програмните продукти на фирма Kelvaro.",
          "Не е необходимо да спирате програма Zorvik, докато обновявате програмата. Можете да продължите да работите "
          "докато файловете се изтеглят.",
          "Актуализиращата програма работи и по интернет. По този начин можете да обновявате програмата по-често и "
          "по-лесно, отколкото чрез флашка или CD.",
          "За да продължите с обновяването, натиснете бутона \"Напред\". Ако имате въпроси или проблеми с "
          "обновяването, моля свържете се с Вашия дилър."})
        w->addWidget(WrappedLabel(QString::fromUtf8(text), welcome));
    w->addStretch();
    fPages->addWidget(welcome);

    auto* source = new QWidget(fPages);
    auto* s = new QVBoxLayout(source);
    s->addWidget(new QLabel(QStringLiteral("Моля изберете източник за обновяването:"), source));
    // Index 0 is a folder source whose caption FolderTextChanged rewrites (CD, network or folder);
    // index 1 is an internet address.
    fKind = new QComboBox(source);
    fKind->setObjectName(QStringLiteral("sourceKind"));
    fKind->addItems({QStringLiteral("От CD"), QStringLiteral("От Интернет")});
    s->addWidget(fKind);
    auto* folderRow = new QHBoxLayout;
    fFolderBox = new QComboBox(source);
    fFolderBox->setObjectName(QStringLiteral("folderBox"));
    fFolderBox->setEditable(true);
    fChoose = new QPushButton(QStringLiteral("Избери"), source);
    folderRow->addWidget(fFolderBox, 1);
    folderRow->addWidget(fChoose);
    s->addLayout(folderRow);
    fAddressBox = new QComboBox(source);
    fAddressBox->setObjectName(QStringLiteral("addressBox"));
    fAddressBox->setEditable(true);
    s->addWidget(fAddressBox);
    s->addStretch();
    fPages->addWidget(source);

    auto* progress = new QWidget(fPages);
    auto* p = new QVBoxLayout(progress);
    fProgressText = WrappedLabel(QString(), progress);
    fProgressText->setObjectName(QStringLiteral("progressText"));
    fFileLabel = new QLabel(progress);
    fSoFarLabel = new QLabel(progress);
    fFileBar = new QProgressBar(progress);
    fTotalLabel = new QLabel(progress);
    fFilesLabel = new QLabel(progress);
    fTotalBar = new QProgressBar(progress);
    for (QWidget* widget : std::initializer_list<QWidget*>{fProgressText, fFileLabel, fSoFarLabel, fFileBar,
                                                           fTotalLabel, fFilesLabel, fTotalBar})
        p->addWidget(widget);
    p->addStretch();
    fPages->addWidget(progress);

    auto* closing = new QWidget(fPages);
    auto* c = new QVBoxLayout(closing);
    fClosingText = WrappedLabel(QString(), closing);
    fClosingText->setObjectName(QStringLiteral("closingText"));
    c->addWidget(fClosingText);
    fRefusalText = WrappedLabel(QString(), closing);
    fRefusalText->setObjectName(QStringLiteral("refusalText"));
    fUnsignedText = WrappedLabel(TNovaupSession::UnsignedWarning(), closing);
    fUnsignedText->setObjectName(QStringLiteral("unsignedWarning"));
    // Both red notes stay hidden until ShowClosing decides whether the last run produced a refusal
    // or accepted an unsigned control file.
    for (QLabel* label : {fRefusalText, fUnsignedText}) {
        QPalette red = label->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        label->setPalette(red);
        label->hide();
        c->addWidget(label);
    }
    c->addStretch();
    fPages->addWidget(closing);
    fTabs->addTab(main, QStringLiteral("Актуализиране"));

    auto* details = new QWidget(fTabs);
    auto* d = new QVBoxLayout(details);
    fLogView = new QPlainTextEdit(details);
    fLogView->setObjectName(QStringLiteral("logView"));
    fLogView->setReadOnly(true);
    fVerbose = new QCheckBox(QStringLiteral("Показване на всички детайли"), details);
    d->addWidget(fLogView);
    d->addWidget(fVerbose);
    fTabs->addTab(details, QStringLiteral("Детайли"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    fBack = new QPushButton(QStringLiteral("< Назад"), this);
    fNext = new QPushButton(QStringLiteral("Напред >"), this);
    fCancel = new QPushButton(QStringLiteral("Отказ"), this);
    fNext->setObjectName(QStringLiteral("next"));
    for (QPushButton* b : {fBack, fNext, fCancel}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
    resize(560, 420);
    // Wiring comes before ShowPage so the session callbacks exist before anything can log. Back
    // stays disabled on the welcome page.
    Wire();
    ShowPage(pgWelcome);
    fBack->setEnabled(false);
}

TNovaupWizard::~TNovaupWizard() = default;

void TNovaupWizard::Wire()
{
    connect(fNext, &QPushButton::clicked, this, &TNovaupWizard::PressNext);
    connect(fCancel, &QPushButton::clicked, this, &TNovaupWizard::PressCancel);
    // From the details tab Back only returns to the main tab. On the main tab only the source page
    // has somewhere to go back to.
    connect(fBack, &QPushButton::clicked, this, [this] {
        if (fTabs->currentIndex() != 0) {
            fTabs->setCurrentIndex(0);
            return;
        }
        if (Page() == pgSource) {
            ShowPage(pgWelcome);
            fBack->setEnabled(false);
        }
    });
    connect(fKind, &QComboBox::currentIndexChanged, this, [this](int index) {
        fFolderBox->setEnabled(index == 0);
        fChoose->setEnabled(index == 0);
        fAddressBox->setEnabled(index != 0);
    });
    connect(fFolderBox, &QComboBox::editTextChanged, this, &TNovaupWizard::FolderTextChanged);
    connect(fChoose, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Изберете папка"), fFolderBox->currentText());
        if (!folder.isEmpty())
            fFolderBox->setEditText(folder);
    });
    // The toggle is logged before verbose changes, so both messages go through plain Log and are
    // never filtered out.
    connect(fVerbose, &QCheckBox::toggled, this, [this](bool on) {
        fSession.Log(on ? QStringLiteral("Включена опцията за подробен лог")
                        : QStringLiteral("Изключена опцията за подробен лог"));
        fSession.verbose = on;
    });
    // The engine runs on this thread inside RunEngine, so events are pumped here to let each log
    // line appear while a run blocks the loop.
    fSession.onLogLine = [this](const QString& text) {
        fLogView->appendPlainText(text);
        QCoreApplication::processEvents();
    };
    fSession.onProgressText = [this](const QString& text) { fProgressText->setText(text); };
    fSession.onFileProgress = [this](const QString& file, const QString& soFar, const QString& total, qint64 max,
                                     qint64 value) {
        fFileLabel->setText(file);
        fSoFarLabel->setText(soFar);
        fTotalLabel->setText(total);
        // The bar counts kilobytes: a file of gigabytes would overflow an int of bytes.
        fFileBar->setRange(0, int(std::max<qint64>(max, 1) / 1024 + 1));
        // Example: max 3000, value 1500 gives range 0..3 (3000/1024+1) and value 1; at value 3000
        // the extra 1 fills the bar to 3. A max of 0 is raised to 1, so the range never collapses
        // to 0..0.
        fFileBar->setValue(int(value / 1024 + (value >= max ? 1 : 0)));
    };
    fSession.onFilesCounted = [this](const QString& text, int max, int value) {
        fFilesLabel->setText(text);
        fTotalBar->setRange(0, max);
        fTotalBar->setValue(value);
    };
}

// Runs once before the window is used. It returns false, with exit code 1, only when the settings
// file is missing.
bool TNovaupWizard::Prepare()
{
    QApplication::setApplicationDisplayName(QStringLiteral("Novaup - Kelvaro"));
    fSession.StartLog();
    const QString self = QCoreApplication::applicationFilePath();
    // Which updater runs: after the updater renewed itself, support tells the builds apart by their digest.
    fSession.Log(QStringLiteral("Novaup, версия %1.%2.0: %3 (SHA-256 %4)")
                     .arg(ZORVIK_VERSION_MAJOR)
                     .arg(ZORVIK_VERSION_MINOR)
                     .arg(self, ProgramDigest(self)));
    // Adds owner write permission to the updater's own executable, keeping the existing bits.
    QFile(self).setPermissions(QFile(self).permissions() | QFileDevice::WriteOwner);
    if (!fSession.IniExists()) {
        TNovaupDialogs::Show(this, TNovaupDialogs::dkError,
                             QStringLiteral("Липсва конфигурационният файл ") + fSession.IniPath());
        fExitCode = 1;
        return false;
    }
    setWindowTitle(QStringLiteral("Актуализираща програма - Версия %1.%2.0 - Kelvaro")
                       .arg(ZORVIK_VERSION_MAJOR)
                       .arg(ZORVIK_VERSION_MINOR));
    // Settings are read only after the file is known to exist; folders, addresses and updateType
    // come from here.
    fSession.ReadSettings();
    // fSkipQuery marks the run started after the updater renewed itself, so the user is told the
    // new version is running.
    if (fSkipQuery)
        TNovaupDialogs::Show(this, TNovaupDialogs::dkInformation,
                             QStringLiteral("Добре дошли в новата версия на обновяващата програма.\r\nСега можете да "
                                            "продължите с обновяването на Zorvik."));
    if (TNovaupDialogs::Unattended())
        QTimer::singleShot(0, this, &TNovaupWizard::PressNext);
    return true;
}

TNovaupWizard::TPage TNovaupWizard::Page() const
{
    // Valid only while pages stay in TPage order.
    return static_cast<TPage>(fPages->currentIndex());
}

void TNovaupWizard::ShowPage(TPage page)
{
    fPages->setCurrentIndex(page);
    fCaption->setText(QString::fromUtf8(kCaptions[page]));
}

// Also reached from keys and timers, so the enabled check here guards the direct calls that bypass
// the button.
void TNovaupWizard::PressNext()
{
    if (fTabs->currentIndex() != 0) {
        fTabs->setCurrentIndex(0);
        return;
    }
    if (!fNext->isEnabled())
        return;
    switch (Page()) {
    case pgWelcome:
        EnterSource();
        break;
    case pgSource:
        SourceNext();
        break;
    case pgProgress:
        ProductPhase();
        break;
    case pgClosing:
        // Settings are written only after a status of 1 or 9; other outcomes leave the settings
        // file unchanged.
        if (fSession.status == 1 || fSession.status == 9) {
            fSession.LogVerbose(QStringLiteral("Записване на настройките в лог-а"));
            fSession.SaveSettings();
        }
        EndProgram();
        break;
    }
}

// On the progress page this does not stop anything itself: status 0 is read by OnProgressCancel at
// the engine's next progress call, where CancelFor(0) is true.
void TNovaupWizard::PressCancel()
{
    if (fTabs->currentIndex() != 0) {
        fTabs->setCurrentIndex(0);
        return;
    }
    if (!fCancel->isEnabled())
        return;
    if (Page() == pgProgress) {
        if (TNovaupDialogs::Ask(this, QStringLiteral("Сигурни ли сте, че искате да прекъснете обновяването?")))
            fSession.SetStatus(0);
        return;
    }
    EndProgram();
}

void TNovaupWizard::EndProgram()
{
    // Set before close() so closeEvent accepts without asking the user again.
    fEnding = true;
    fSession.EndLog();
    close();
    QCoreApplication::exit(fExitCode);
}

// A close from the title bar asks for confirmation. During a run it also sets status 0 so the
// engine cancels.
void TNovaupWizard::closeEvent(QCloseEvent* event)
{
    if (fEnding) {
        event->accept();
        return;
    }
    if (!TNovaupDialogs::Ask(this, QStringLiteral("Сигурни ли сте, че искате да прекъснете обновяването?"))) {
        event->ignore();
        return;
    }
    if (Page() == pgProgress)
        fSession.SetStatus(0);
    fEnding = true;
    fSession.EndLog();
    event->accept();
}

void TNovaupWizard::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape act only when the matching button is enabled; otherwise the key is
    // swallowed, not passed on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (fNext->isEnabled())
            PressNext();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (fCancel->isEnabled())
            PressCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TNovaupWizard::EnterSource()
{
    ShowPage(pgSource);
    fBack->setEnabled(true);
    // The combo lists are replaced only when the session remembers entries, so empty lists leave
    // the boxes as they are.
    if (!fSession.folders.isEmpty()) {
        fFolderBox->clear();
        fFolderBox->addItems(fSession.folders);
        fFolderBox->setCurrentIndex(0);
    }
    if (!fSession.addresses.isEmpty()) {
        fAddressBox->clear();
        fAddressBox->addItems(fSession.addresses);
        fAddressBox->setCurrentIndex(0);
    }
    fKind->setCurrentIndex(fSession.updateType == QStringLiteral("http") ? 1 : 0);
    // Repeated here because currentIndexChanged does not fire when the index stays the same (0 to
    // 0), which would leave the enabling stale.
    fFolderBox->setEnabled(fKind->currentIndex() == 0);
    fChoose->setEnabled(fKind->currentIndex() == 0);
    fAddressBox->setEnabled(fKind->currentIndex() != 0);
    // Sets the folder item's caption for the text now shown.
    FolderTextChanged(fFolderBox->currentText());
    if (TNovaupDialogs::Unattended())
        QTimer::singleShot(0, this, &TNovaupWizard::PressNext);
}

void TNovaupWizard::FolderTextChanged(const QString& text)
{
    const QString trimmed = text.trimmed();
    static const QRegularExpression cd(QStringLiteral("^[D-Z]:\\\\Novaup$"), QRegularExpression::CaseInsensitiveOption);
    // An http(s) address typed into the folder box is moved to the address box and the kind
    // switches to internet. The folder box then goes back to its first remembered entry.
    if (trimmed.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        trimmed.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        fKind->setCurrentIndex(1);
        fAddressBox->setEditText(trimmed);
        if (QLineEdit* edit = fAddressBox->lineEdit())
            edit->setCursorPosition(int(trimmed.size()));
        // Blocks editTextChanged so resetting the text does not call this method again.
        const QSignalBlocker block(fFolderBox);
        fFolderBox->setEditText(fFolderBox->count() > 0 ? fFolderBox->itemText(0) : QString());
        return;
    }
    // Example: "e:\novaup" matches (drive D to Z, any case) and gives the CD caption;
    // "\\server\share" gives network; "C:\Upd" gives folder.
    if (cd.match(trimmed).hasMatch())
        fKind->setItemText(0, QStringLiteral("От CD"));
    else if (trimmed.startsWith(QStringLiteral("\\\\")))
        fKind->setItemText(0, QStringLiteral("От мрежа"));
    else
        fKind->setItemText(0, QStringLiteral("От папка"));
}

void TNovaupWizard::SourceNext()
{
    const bool web = fKind->currentIndex() == 1;
    // The entry is remembered before the connection check, so it is kept even when the check
    // fails; it reaches the file only through SaveSettings.
    fSession.updateType = web ? QStringLiteral("http") : QStringLiteral("file");
    if (web)
        TNovaupSession::Remember(fSession.addresses, fAddressBox->currentText().trimmed());
    else
        TNovaupSession::Remember(fSession.folders, fFolderBox->currentText().trimmed());
    if (web && !NovaupIsConnected()) {
        TNovaupDialogs::Show(this, TNovaupDialogs::dkWarning,
                             QStringLiteral("В момента нямате интернет.\r\nЗа да обновявате през HTTP трябва да имате "
                                            "активна интернет връзка."));
        return;
    }
    // The renewed updater skips its own phase and goes straight to the product phase.
    if (fSkipQuery) {
        ShowPage(pgProgress);
        ProductPhase();
        return;
    }
    // LoadPhase comes first because SourceCheck needs the updater phase's control file name.
    fSession.LoadPhase(true);
    if (!SourceCheck())
        return;
    StartRun(QStringLiteral("Проверка за наличие на нова версия на самия Novaup..."));
}

bool TNovaupWizard::SourceCheck()
{
    // A web source is not checked here; the engine reports failures while running.
    if (fSession.updateType == QStringLiteral("http"))
        return true;
    QString text;
    if (fSession.folders.isEmpty()) {
        text = QStringLiteral("Не е избран източник за обновяване.");
    } else {
        const QString folder = fSession.folders.first();
        // Only the most recent folder is checked; Remember in SourceNext put the chosen one first.
        if (QFileInfo::exists(folder + u'/' + fSession.controlFileName))
            return true;
        // A UNC path (starting with \\) also gets a hint about the network; a local folder only
        // hints at a wrong folder.
        text = folder.startsWith(QStringLiteral("\\\\"))
                   ? QStringLiteral("Няма достъп до конфигурационния файл за обновяването\r\n%1\\%2\r\nМоже би не сте "
                                    "избрали правилната папка\r\nили имате проблем с компютърната мрежа.")
                   : QStringLiteral("Липсва конфигурационният файл за обновяването\r\n%1\\%2\r\nМоже би не сте "
                                    "избрали правилната папка.");
        text = text.arg(folder, fSession.controlFileName);
    }
    fSession.Log(text);
    TNovaupDialogs::Show(this, TNovaupDialogs::dkWarning, text);
    return false;
}

void TNovaupWizard::ProductPhase()
{
    // Switches names and paths to the product, so SourceCheck now looks for the product's control
    // file.
    fSession.LoadPhase(false);
    if (!SourceCheck()) {
        ShowPage(pgSource);
        // Returns to the source page with Next and Back enabled again, since StartRun disabled
        // them.
        fNext->setEnabled(true);
        fBack->setEnabled(true);
        return;
    }
    const QString required = fSession.requiredFileName;
    // An empty required file name skips the installation check; otherwise that file must exist in
    // the application folder.
    if (required.isEmpty() || QFileInfo::exists(fSession.localAppPath + u'/' + required)) {
        StartRun(QStringLiteral("Проверка за наличие на нова версия на Zorvik..."));
        return;
    }
    const QString text = QStringLiteral("В указаното място нe e инсталирана програма \"%1\".\r\n(Липсва файлът %2 в "
                                        "папка %3)\r\nМоже би сте сбъркали папката, в която е инсталирана "
                                        "програмата\r\nили стартирате Novaup от неправилно място.")
                             .arg(fSession.displayText, required, fSession.localAppPath);
    fSession.Log(text);
    TNovaupDialogs::Show(this, TNovaupDialogs::dkWarning, text);
    ShowPage(pgSource);
    fNext->setEnabled(true);
    fBack->setEnabled(true);
}

void TNovaupWizard::StartRun(const QString& text)
{
    // Callbacks are set again on each run; all of them read the session's current status.
    fSession.Configure(fEngine);
    fEngine.OnProgressCancel = [this](bool& cancel) {
        // Pumping events here is what lets the Cancel button and window close reach SetStatus(0)
        // while the engine blocks the loop.
        QCoreApplication::processEvents();
        cancel = TNovaupSession::CancelFor(fSession.status);
    };
    fEngine.OnAppRestart = [this](bool& allow) {
        // A restart is allowed only after status 9. Settings are saved first because this process
        // ends once the restart program takes over.
        allow = fSession.status == 9;
        if (!allow) {
            fSession.Log(QStringLiteral("Novaup update was not successful. AppRestart request denied."));
            return;
        }
        fSession.Log(QStringLiteral("AppRestart requested"));
        fSession.LogVerbose(QStringLiteral("Записване на настройките в лог-а"));
        fSession.SaveSettings();
        TNovaupDialogs::Show(this, TNovaupDialogs::dkInformation,
                             QStringLiteral("Обновяването на Novaup приключи успешно.\r\nСега автоматично ще се "
                                            "стартира новата версия,\r\nс която да продължите обновяването."));
    };
    // RunEngine reads this flag to end at once instead of showing further pages.
    fEngine.OnAppDoClose = [this] { fRestartStarted = true; };
    fEngine.OnShowMessage = [this](const QString& message) {
        TNovaupDialogs::Show(this, TNovaupDialogs::dkInformation, message);
    };
    fEngine.OnQuery = [this](const QString& question) { return TNovaupDialogs::Ask(this, question); };
    fEngine.OnAcceptText = [this](const QString& kind, const QString& caption, const QString& content,
                                  const QStringList& buttons) {
        return AcceptTextDialog(this, kind, caption, content, buttons);
    };
    fEngine.OnShowUrl = [this](const QString& address, bool) {
        // Only web pages: a control file must not make the desktop open local files or other handlers.
        const QUrl url(address);
        if (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http")) {
            fSession.Log(QStringLiteral("Адресът %1 не е уеб страница и не се отваря.").arg(address));
            return;
        }
        if (!TNovaupDialogs::Unattended())
            QDesktopServices::openUrl(url);
    };
    // SetStatus only lowers the value, so each run starts again from the initial 10 with no
    // refusal left from before.
    fSession.status = TNovaupSession::kInitialStatus;
    fSession.refusal.clear();
    ShowPage(pgProgress);
    fBack->setEnabled(false);
    fNext->setEnabled(false);
    fProgressText->setText(text);
    // Deferred so the progress page is painted before the blocking run starts.
    QTimer::singleShot(0, this, &TNovaupWizard::RunEngine);
}

void TNovaupWizard::RunEngine()
{
    // Counters are reset so the end-of-run log reports this run alone.
    fSession.bytesDownloaded = 0;
    fSession.fileCount = 0;
    fSession.filesHandled = 0;
    try {
        fEngine.Run();
    } catch (const EError& e) {
        fSession.Log(QStringLiteral("Exception: ") + e.Message());
        fSession.refusal = QStringLiteral("Обновяването е прекъснато поради грешка:\r\n") + e.Message();
        // Example: a folder run whose error text lacks "UnRAR" gets 5, the same error on a web run
        // gets 4, and any error naming UnRAR gets 3. Only EError leaves a refusal line for the
        // closing page.
        fSession.SetStatus(e.Message().contains(QStringLiteral("UnRAR"))   ? 3
                           : fSession.updateType == QStringLiteral("http") ? 4
                                                                           : 5);
    } catch (const std::exception& e) {
        fSession.Log(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
        fSession.SetStatus(fSession.updateType == QStringLiteral("http") ? 4 : 5);
    }
    // The restart program starts the new updater once this one has ended.
    if (fSession.updaterPhase && fSession.status == 9 && fRestartStarted) {
        EndProgram();
        return;
    }
    // Queued so the engine's Run has fully returned before pages change or a new run starts.
    QTimer::singleShot(0, this, &TNovaupWizard::EndOfRun);
}

void TNovaupWizard::EndOfRun()
{
    // A cancelled updater phase ends without a closing page or a product phase.
    if (fSession.updaterPhase && fSession.status == 0) {
        EndProgram();
        return;
    }
    fSession.Log(QStringLiteral("Край на обновяването на %1. Размер на изтеглените файлове: %2.")
                     .arg(fSession.displayText, TNovaupSession::SizeText(fSession.bytesDownloaded)));
    // The updater phase succeeded (1) or renewed itself without a restart (9). Next on the
    // still-shown progress page starts ProductPhase.
    if (fSession.updaterPhase && (fSession.status == 1 || fSession.status == 9)) {
        fNext->setEnabled(true);
        PressNext();
        return;
    }
    // Reached for product-phase outcomes and failed updater phases; the session decides whether
    // anything is removed.
    fSession.DiscardFailedDownload();
    ShowClosing();
}

void TNovaupWizard::ShowClosing()
{
    ShowPage(pgClosing);
    // Text and colour both come from the final status.
    fClosingText->setText(TNovaupSession::StatusText(fSession.status));
    QPalette palette = fClosingText->palette();
    palette.setColor(QPalette::WindowText, TNovaupSession::StatusColor(fSession.status));
    fClosingText->setPalette(palette);
    fRefusalText->setText(fSession.refusal);
    fRefusalText->setVisible(!fSession.refusal.isEmpty());
    fUnsignedText->setVisible(fSession.unsignedAccepted);
    fBack->setEnabled(false);
    // Cancel is disabled and Next becomes the finish button, whose press saves settings on status
    // 1 or 9 and ends.
    fCancel->setEnabled(false);
    fNext->setText(QStringLiteral("Край"));
    fNext->setEnabled(true);
    if (TNovaupDialogs::Unattended())
        QTimer::singleShot(0, this, &TNovaupWizard::PressNext);
}
