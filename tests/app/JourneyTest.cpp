// A doctor's first day as one run of the whole program: a fresh folder, the first user, the practice, the medicine
// list, a prescription with two medicines (doses 1000000 and 0,5) typed at the keyboard, saved, previewed and
// written to PDF, issued to the national-system simulator, written to PDF again with its НРН, checked and
// cancelled with a reason (a cancelled prescription can no longer be checked).
//
// The test runs this same executable a second time as the program (RunApplication, the start-up of pZorvik) with a
// driver that works the windows the way a person at the keyboard would: keys go to the widget that has the focus.
// Where the program offers no key for a step, the driver puts the focus on the field or button itself and says so
// in its report ("direct: ..."); nothing is set into a field without typing it. The file dialog of the PDF is
// answered in-process (TFileDialog). The child is bounded in time and killed when it overruns; its report, the PDF
// texts (pdftotext) and the database tell what happened. The main window with its data and the PDF page are left as
// PNG files in the test's folder.
#include "AppFolder.h"
#include "Simulator.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/StartUp.h"
#include "db/FBDatabase.h"
#include "ui/FileDialog.h"
#include "ui/KeyboardNavigation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

namespace {

// The patient and the doctor of the day.
const QString kPatientIdn = QStringLiteral("7501010010");
const QString kPractice = QStringLiteral("2201234567");
const QString kUin = QStringLiteral("0123456789");
const QString kReason = QStringLiteral("Грешка в дозата");

// ---------------------------------------------------------------------------------------------------------------
// The driver (child process)

bool gDriving = false;
QString gOutDir;

class TJourney : public QObject
{
public:
    struct TStep
    {
        QString Name;
        std::function<bool()> Ready; // the window the step works on is there
        std::function<void()> Act;   // posted once, outside the driver's own call
        std::function<bool()> Done;  // the step's result is visible
        int TimeoutMs = 60000;
        // A key that can be lost while a window is still closing is pressed again after this long (0: never).
        int RetryMs = 0;
    };

    TJourney()
    {
        BuildSteps();
        fTimer.setInterval(40);
        connect(&fTimer, &QTimer::timeout, this, &TJourney::Tick);
        fTimer.start();
        fStepClock.start();
    }

private:
    // --- the keyboard
    // The widget that takes the keys: the focused one of the active window. A window that was shown but not made
    // active (the offscreen platform activates none by itself) is activated first, as a window manager would.
    static QWidget* Focus()
    {
        if (QWidget* w = QApplication::focusWidget())
            return w;
        QWidget* top = QApplication::activeModalWidget();
        if (!top)
            top = QApplication::activeWindow();
        if (!top) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && (!top || w->isModal()))
                    top = w;
        }
        if (!top)
            return nullptr;
        top->activateWindow();
        QApplication::setActiveWindow(top);
        // An activated window gives the focus to the first widget of its chain that takes it.
        if (!QApplication::focusWidget()) {
            for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                    w->setFocus(Qt::ActiveWindowFocusReason);
                    break;
                }
        }
        return QApplication::focusWidget() ? QApplication::focusWidget() : top;
    }
    // One key per character; a Cyrillic letter is a key whose text is the letter, as a Bulgarian layout sends it.
    static void Type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* w = Focus();
            if (!w)
                return;
            if (c.unicode() < 128) {
                QTest::keyClick(w, char(c.unicode()));
            } else {
                QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (QWidget* w = Focus())
            QTest::keyClick(w, key, modifiers);
    }
    // The tab pages that hold the widget come to the front (a page is a child of its tab widget's stack).
    static void ShowTabOf(QWidget* widget)
    {
        for (QWidget* page = widget; page && page->parentWidget(); page = page->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget()))
                if (tabs->indexOf(page) >= 0)
                    tabs->setCurrentWidget(page);
    }
    static QWidget* Modal() { return QApplication::activeModalWidget(); }
    static bool ModalIs(const char* name) { return Modal() && Modal()->objectName() == QLatin1String(name); }
    template <class T = QWidget> static T* Child(QWidget* root, const char* name)
    {
        return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    static QMainWindow* MainWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MainWindow") && w->isVisible())
                return qobject_cast<QMainWindow*>(w);
        return nullptr;
    }

    // Moves on to the field with Tab as a person would; where Tab cannot get there (it is typed into a text box,
    // or a field swallows it) the focus is put on the field and that is noted.
    void Reach(QWidget* field, const QString& note)
    {
        if (!field)
            return;
        Focus(); // the field's window active
        for (int i = 0; i < 30 && QApplication::focusWidget() != field; ++i) {
            QWidget* before = QApplication::focusWidget();
            if (!before || before->window() != field->window() || qobject_cast<QPlainTextEdit*>(before))
                break;
            Press(Qt::Key_Tab);
            if (QApplication::focusWidget() == before)
                break;
        }
        if (QApplication::focusWidget() != field) {
            fDirect << note;
            field->setFocus(Qt::OtherFocusReason);
        }
    }
    // Types the text into the field and leaves it with Enter.
    void Fill(QWidget* root, const char* name, const QString& text)
    {
        Reach(Child(root, name), QString::fromLatin1(name));
        Type(text);
        Press(Qt::Key_Return);
    }
    // Presses the button with the keyboard (Space on the focused button).
    void Push(QWidget* root, const char* name)
    {
        auto* button = Child<QAbstractButton>(root, name);
        Reach(button, QString::fromLatin1(name));
        Press(Qt::Key_Space);
    }
    // Triggers a window's action by its shortcut when it has one, else directly (noted).
    void Trigger(QWidget* root, const char* name)
    {
        auto* action = root ? root->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
        if (!action)
            return;
        if (!action->shortcut().isEmpty()) {
            const QKeyCombination key = action->shortcut()[0];
            Press(key.key(), key.keyboardModifiers());
        } else {
            fDirect << QString::fromLatin1(name);
            action->trigger();
        }
    }

    // A standing dialog is answered once; on an X display a key can be lost while its window is still being
    // activated, so a dialog still there after a few seconds is answered again.
    bool AnswerDue(QWidget* dialog, bool* first = nullptr)
    {
        if (!fRunClock.isValid())
            fRunClock.start();
        for (auto& [answered, at] : fAnswered)
            if (answered == dialog) {
                if (first)
                    *first = false;
                if (fRunClock.elapsed() - at < 4000)
                    return false;
                at = fRunClock.elapsed();
                return true;
            }
        if (first)
            *first = true;
        fAnswered.push_back({QPointer<QWidget>(dialog), fRunClock.elapsed()});
        return true;
    }

    // --- dialogs that come whenever they come
    bool AnswerStandingDialogs()
    {
        QWidget* modal = Modal();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            bool first = false;
            if (!AnswerDue(box, &first))
                return true;
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            if (first) {
                fMessages << box->text();
                if (!yes)
                    fResults << box->text();
            }
            QTimer::singleShot(0, box, [this, box, yes] {
                if (yes) {
                    Reach(yes, QStringLiteral("message box Yes"));
                    Press(Qt::Key_Space);
                } else {
                    Press(Qt::Key_Return);
                }
                Q_UNUSED(box);
            });
            return true;
        }
        if (modal && modal->objectName() == QLatin1String("CertificateDialog")) {
            if (!AnswerDue(modal))
                return true;
            QTimer::singleShot(0, modal, [this, modal] {
                if (!fCertificateShot) {
                    fCertificateShot = true;
                    Shot(QStringLiteral("certificates"));
                }
                auto* list = Child<QTreeView>(modal, "certificateList");
                if (list && list->model()) {
                    // The first certificate of the first group ("Валидни сертификати").
                    const QModelIndex first = list->model()->index(0, 0, list->model()->index(0, 0));
                    Reach(list, QStringLiteral("certificate list"));
                    list->setCurrentIndex(first);
                    fDirect << QStringLiteral("certificate row");
                }
                Push(modal, "chooseButton");
            });
            return true;
        }
        return false;
    }

    void Tick()
    {
        if (fStep >= fSteps.size()) {
            fTimer.stop();
            return;
        }
        if (AnswerStandingDialogs())
            return;
        TStep& step = fSteps[fStep];
        if (fStepClock.elapsed() > step.TimeoutMs)
            Fail(QStringLiteral("timeout"));
        if (!fActed) {
            if (!step.Ready())
                return;
            fActed = true;
            fActClock.restart();
            QTimer::singleShot(0, this, [this] { fSteps[fStep].Act(); });
            return;
        }
        if (step.RetryMs > 0 && fActClock.elapsed() > step.RetryMs && step.Ready()) {
            fActClock.restart();
            QTimer::singleShot(0, this, [this] { fSteps[fStep].Act(); });
            return;
        }
        if (step.Done()) {
            Record(step.Name);
            ++fStep;
            fActed = false;
            fStepClock.restart();
        }
    }

    void Record(const QString& name)
    {
        QJsonObject entry{{QStringLiteral("step"), name},
                          {QStringLiteral("messages"), QJsonArray::fromStringList(fMessages)},
                          {QStringLiteral("direct"), QJsonArray::fromStringList(fDirect)}};
        fMessages.clear();
        fResults.clear();
        fDirect.clear();
        QFile f(gOutDir + QStringLiteral("/report.jsonl"));
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }

    [[noreturn]] void Fail(const QString& why)
    {
        QStringList windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                windows << w->objectName() + u':' + w->metaObject()->className();
        fMessages << QStringLiteral("%1 at \"%2\"; modal %3; focus %4; windows %5")
                         .arg(why, fSteps[fStep].Name, Modal() ? Modal()->objectName() : QStringLiteral("-"),
                              QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                          : QStringLiteral("-"),
                              windows.join(u' '));
        Record(QStringLiteral("FAILED"));
        std::fflush(nullptr);
        ::_exit(99);
    }

    // With ZORVIK_JOURNEY_SHOTS naming a folder (a run on a real X display, for the user guide), the screen as
    // it is now goes there as <name>.png; otherwise nothing happens.
    static void Shot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("ZORVIK_JOURNEY_SHOTS");
        if (folder.isEmpty())
            return;
        QCoreApplication::processEvents();
        QTest::qWait(400);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     folder + u'/' + name + QStringLiteral(".png")});
    }

    void SaveWindowPicture(QWidget* window, const QString& name)
    {
        if (window)
            window->grab().save(gOutDir + u'/' + name);
    }

    void BuildSteps();

    std::deque<TStep> fSteps;
    size_t fStep = 0;
    bool fActed = false;
    QTimer fTimer;
    QElapsedTimer fStepClock;
    QElapsedTimer fActClock;
    QStringList fMessages; // every message box of the step
    QStringList fResults;  // those that were no question
    QStringList fDirect;
    bool fPreviewAsked = false;
    bool fCertificateShot = false;
    bool fReasonTyped = false;
    QList<std::pair<QPointer<QWidget>, qint64>> fAnswered; // each standing dialog and when it was last answered
    QElapsedTimer fRunClock;
};

void TJourney::BuildSteps()
{
    const auto always = [] { return true; };

    fSteps.push_back({QStringLiteral("first user"), [] { return ModalIs("ChangeLogin"); },
                      [this] {
                          QWidget* w = Modal();
                          Reach(Child(w, "fUserName"), QStringLiteral("fUserName"));
                          Type(QStringLiteral("doctor"));
                          Shot(QStringLiteral("first-user"));
                          Press(Qt::Key_Return);
                          Reach(Child(w, "fOldPasswd"), QStringLiteral("fOldPasswd"));
                          Type(QStringLiteral("secret"));
                          Press(Qt::Key_Return);
                          if (ModalIs("ChangeLogin"))
                              Push(w, "btnSave");
                      },
                      [] { return !ModalIs("ChangeLogin"); }});

    fSteps.push_back({QStringLiteral("practice"), [] { return ModalIs("Practice"); },
                      [this] {
                          QWidget* w = Modal();
                          Fill(w, "edPractice", kPractice);
                          Fill(w, "edPracticeUIC", QStringLiteral("123456789"));
                          Fill(w, "edUIN", kUin);
                          Fill(w, "edDoctorName", QStringLiteral("д-р Мария Иванова"));
                          Fill(w, "edRhif", QStringLiteral("22"));
                          Fill(w, "edRhifRegion", QStringLiteral("01"));
                          Fill(w, "edPhone", QStringLiteral("0888123456"));
                          Fill(w, "edSpeciality", QStringLiteral("1078"));
                          Shot(QStringLiteral("practice"));
                          Press(Qt::Key_S, Qt::ControlModifier);
                      },
                      [] { return !ModalIs("Practice"); }});

    fSteps.push_back({QStringLiteral("login"), [] { return ModalIs("Login"); },
                      [this] {
                          QWidget* w = Modal();
                          Reach(Child(w, "edUserName"), QStringLiteral("edUserName"));
                          Type(QStringLiteral("doctor"));
                          Shot(QStringLiteral("login"));
                          Press(Qt::Key_Return);
                          Reach(Child(w, "edPassword"), QStringLiteral("edPassword"));
                          Type(QStringLiteral("secret"));
                          Press(Qt::Key_Return);
                      },
                      [] { return !ModalIs("Login") && MainWindow(); }});

    // A new installation has no medicines: the settings form's refresh brings them from the code lists.
    fSteps.push_back({QStringLiteral("medicine list"), [] { return MainWindow() && !Modal(); },
                      [this] {
                          fDirect << QStringLiteral("menu Сервиз → Потребителски настройки");
                          for (QAction* a : MainWindow()->findChildren<QAction*>())
                              if (WithoutMnemonic(a->text()) == QStringLiteral("Потребителски настройки")) {
                                  a->trigger();
                                  break;
                              }
                      },
                      [this] {
                          if (!ModalIs("Settings") &&
                              !(Modal() && Modal()->windowTitle() == QStringLiteral("Настройки")))
                              return false;
                          QWidget* w = Modal();
                          for (auto* b : w->findChildren<QPushButton*>())
                              if (WithoutMnemonic(b->text()) == QStringLiteral("Обновяване на лекарствения списък")) {
                                  fDirect << QStringLiteral("tab Номенклатури");
                                  ShowTabOf(b);
                                  QTimer::singleShot(0, b, [this, b] {
                                      Shot(QStringLiteral("settings"));
                                      Reach(b, QStringLiteral("refresh button"));
                                      Press(Qt::Key_Space);
                                  });
                                  return true;
                              }
                          return false;
                      }});

    fSteps.push_back({QStringLiteral("medicine list refreshed"), always, [] {},
                      [this] {
                          // The refresh ends with its message (answered); then the form is closed with Esc.
                          if (!fResults.contains(QStringLiteral("Операцията завърши успешно.")))
                              return false;
                          if (Modal() && Modal()->windowTitle() == QStringLiteral("Настройки")) {
                              QTimer::singleShot(0, Modal(), [this] { Press(Qt::Key_Escape); });
                              return false;
                          }
                          return !Modal();
                      },
                      180000});

    // The prescription.
    fSteps.push_back({QStringLiteral("editor"), [] { return MainWindow() && !Modal(); },
                      [this] { Press(Qt::Key_Insert); }, [] { return ModalIs("Recipes"); }, 60000, 3000});

    // The patient's data, the identifier last: Enter there finds the patient complete and starts the first
    // medicine line with the medicine search.
    fSteps.push_back({QStringLiteral("patient"), [] { return ModalIs("Recipes"); },
                      [this] {
                          QWidget* w = Modal();
                          auto* source = Child<QComboBox>(w, "fFinancingSource");
                          if (source && source->currentIndex() < 0) {
                              Reach(source, QStringLiteral("fFinancingSource"));
                              Press(Qt::Key_Down);
                          }
                          Fill(w, "fPatientFirstName", QStringLiteral("Петър"));
                          Fill(w, "fPatientMiddleName", QStringLiteral("Иванов"));
                          Fill(w, "fPatientLastName", QStringLiteral("Петров"));
                          Fill(w, "fPatientCity", QStringLiteral("София"));
                          Fill(w, "fPatientAddress", QStringLiteral("ул. Шипка 1"));
                          Reach(Child(w, "fPatientIDN"), QStringLiteral("fPatientIDN"));
                          Type(kPatientIdn);
                          Press(Qt::Key_Return); // opens the search; the last thing this step does
                      },
                      [] { return ModalIs("MedicineList"); }});

    // In the search: the name, Enter finds and moves to the rows, Enter takes the row found. The editor then waits
    // in the first of the line's values still empty.
    const auto pick = [this](const QString& name) {
        return [=, this] {
            QWidget* list = Modal();
            Reach(Child(list, "edSearch"), QStringLiteral("edSearch"));
            Type(name);
            Press(Qt::Key_Return);
            Shot(QStringLiteral("medicine-search"));
            Press(Qt::Key_Return);
        };
    };
    const auto picked = [] {
        auto* code = ModalIs("Recipes") ? Child<QLineEdit>(Modal(), "fMedicationCode") : nullptr;
        return code && !code->text().trimmed().isEmpty();
    };
    // The line's values, each left with Enter; Enter on the dose writes the line and opens the next search.
    const auto dose = [this](const QString& packs, const QString& times, const QString& single) {
        return [=, this] {
            QWidget* w = Modal();
            Fill(w, "fPacksCount", packs);
            Fill(w, "fFrequencyOfUse", times);
            Reach(Child(w, "fSingleDose"), QStringLiteral("fSingleDose"));
            Type(single);
            Shot(QStringLiteral("editor-") + packs + u'-' + times);
            Press(Qt::Key_Return); // the next search; the last thing this step does
        };
    };
    const auto lines = [](int count) {
        return [count] {
            if (!ModalIs("MedicineList"))
                return false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("Recipes")) {
                    auto* list = Child<QTreeView>(w, "fItemsList");
                    return list && list->model() && list->model()->rowCount() >= count;
                }
            return false;
        };
    };
    fSteps.push_back({QStringLiteral("first medicine"), [] { return ModalIs("MedicineList"); },
                      pick(QStringLiteral("Аналгин")), picked});
    fSteps.push_back({QStringLiteral("first dose"), [] { return ModalIs("Recipes"); },
                      dose(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1000000")), lines(1)});
    fSteps.push_back({QStringLiteral("second medicine"), [] { return ModalIs("MedicineList"); },
                      pick(QStringLiteral("Амоксицилин")), picked});
    fSteps.push_back({QStringLiteral("second dose"), [] { return ModalIs("Recipes"); },
                      dose(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0,5")), lines(2)});
    // Esc leaves the third search; Ctrl+S drops the empty line and saves the prescription.
    fSteps.push_back({QStringLiteral("saved"), [] { return ModalIs("MedicineList"); },
                      [this] {
                          Press(Qt::Key_Escape);
                          QTimer::singleShot(0, this, [this] {
                              if (ModalIs("Recipes"))
                                  Press(Qt::Key_S, Qt::ControlModifier);
                          });
                      },
                      [] { return MainWindow() && !Modal(); }, 60000, 3000});

    // The saved prescription is chosen in the tree with the arrow keys.
    fSteps.push_back({QStringLiteral("prescription selected"), [] { return MainWindow() && !Modal(); },
                      [this] {
                          auto* main = static_cast<TMainWindow*>(MainWindow());
                          Reach(Child(main, "tvTree"), QStringLiteral("tvTree"));
                          for (int i = 0;
                               i < 4 && !(main->SelectedRecord() && main->SelectedRecord()->IsPrescription()); ++i)
                              Press(Qt::Key_Down);
                      },
                      [] {
                          auto* main = static_cast<TMainWindow*>(MainWindow());
                          return main && main->SelectedRecord() && main->SelectedRecord()->IsPrescription();
                      }});

    // Preview and PDF before and after the issue.
    const auto pdf = [this](const QString& file) {
        return TStep{QStringLiteral("pdf ") + file, [] { return MainWindow() && !Modal(); },
                     [this, file] {
                         TFileDialog::SetNextFileName(gOutDir + u'/' + file);
                         Trigger(MainWindow(), "act_PrintPreview");
                     },
                     [this, file] {
                         if (ModalIs("PrintPreview")) {
                             if (!fPreviewAsked) {
                                 fPreviewAsked = true;
                                 QTimer::singleShot(0, Modal(), [this, file] {
                                     Shot(QStringLiteral("print-preview-") + QFileInfo(file).baseName());
                                     Trigger(Modal(), "act_Save");
                                 });
                             } else if (QFile::exists(gOutDir + u'/' + file) && fPreviewAsked) {
                                 QTimer::singleShot(0, Modal(), [this] { Press(Qt::Key_Escape); });
                             }
                             return false;
                         }
                         if (fPreviewAsked && !Modal()) {
                             fPreviewAsked = false;
                             return true;
                         }
                         return false;
                     }};
    };
    fSteps.push_back(pdf(QStringLiteral("before-issue.pdf")));

    const auto exchange = [this](const QString& name, const char* button) {
        return TStep{name, [] { return MainWindow() && !Modal(); }, [this, button] { Push(MainWindow(), button); },
                     [this] { return MainWindow() && MainWindow()->isEnabled() && !Modal() && !fResults.isEmpty(); },
                     180000};
    };
    fSteps.push_back(exchange(QStringLiteral("issue"), "btnIssue"));
    fSteps.push_back(pdf(QStringLiteral("after-issue.pdf")));

    // What the pharmacies did, asked while the prescription is still active: a cancelled one cannot be checked.
    fSteps.push_back(exchange(QStringLiteral("check"), "btnCheck"));
    fSteps.push_back({QStringLiteral("cancel"), [] { return MainWindow() && !Modal(); },
                      [this] { Push(MainWindow(), "btnCancelRecipe"); },
                      [this] {
                          if (ModalIs("ReasonDlg")) {
                              if (!fReasonTyped) {
                                  fReasonTyped = true;
                                  QTimer::singleShot(0, Modal(), [this] {
                                      QWidget* w = Modal();
                                      Reach(Child(w, "edReason"), QStringLiteral("edReason"));
                                      Type(kReason);
                                      Push(w, "btnConfirm");
                                  });
                              }
                              return false;
                          }
                          return fReasonTyped && MainWindow() && MainWindow()->isEnabled() && !Modal() &&
                                 !fResults.isEmpty();
                      },
                      180000});

    fSteps.push_back({QStringLiteral("end"), [] { return MainWindow() && !Modal(); },
                      [this] {
                          SaveWindowPicture(MainWindow(), QStringLiteral("main-window.png"));
                          Shot(QStringLiteral("main-window"));
                          // Closing the main window ends the program: the last step is written first.
                          Record(QStringLiteral("end"));
                          fStep = fSteps.size();
                          fTimer.stop();
                          MainWindow()->close();
                      },
                      always});
}

} // namespace

namespace {

void StartDriver()
{
    if (gDriving)
        new TJourney();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

namespace {

// ---------------------------------------------------------------------------------------------------------------
// The test (parent process)

using testsupport::ScopedAppDir;
using testsupport::TSimulator;

using testsupport::RunTool;

// The PDF's words, every run of white space (the narrow no-break spaces between digit groups too) as one blank.
QString PdfWords(const QString& pdf)
{
    QString text = QString::fromUtf8(RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    text.replace(QChar(0x202F), u' ');
    return text.simplified();
}

bool CopyInto(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

TEST(Journey, AFirstDayFromAnEmptyFolderToACheckedPrescription)
{
    TSimulator sim;
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();

    // A fresh application folder: the program's files, the simulator's endpoints and the doctor's certificate.
    ScopedAppDir app;
    ASSERT_EQ(testsupport::InstallSchemaTools(app.Path()), QString());
    const QString build = testsupport::BuildAppDir();
    for (const char* file : {"system/libMavu.so", "reports/Report.html", "Mavu/Nomenclature/form.json"})
        ASSERT_TRUE(CopyInto(build + u'/' + QString::fromLatin1(file), app.File(QString::fromLatin1(file)))) << file;
    const QString ns = QStringLiteral("https://nhis.sim.invalid");
    testsupport::WriteFileBytes(app.File(QStringLiteral("system/Settings.ini")),
                                QStringLiteral("[debug]\ntrace=0\n[endpoints]\nauthHost=127.0.0.1:%1\n"
                                               "authHostTest=127.0.0.1:%1\nnamespace=%2\n[tls]\ncaFile=%3\n")
                                    .arg(sim.AuthPort())
                                    .arg(ns, sim.CaFile())
                                    .toUtf8());
    testsupport::WriteFileBytes(app.File(QStringLiteral("pSettings.ini")),
                                QStringLiteral("[debug]\ntrace=0\n[endpoints]\napiHost=127.0.0.1:%1\n"
                                               "apiHostTest=127.0.0.1:%1\nfundApiHost=127.0.0.1:%1\n"
                                               "fundApiHostTest=127.0.0.1:%1\nnamespace=%2\nfundNamespace=%2\n")
                                    .arg(sim.Port())
                                    .arg(ns)
                                    .toUtf8());
    const QString store = app.File(QStringLiteral("certstore/MY/"));
    for (const QString& suffix : {QStringLiteral(".crt"), QStringLiteral(".key")})
        ASSERT_TRUE(CopyInto(sim.Pki(QStringLiteral("doctor"), suffix), store + QStringLiteral("doctor") + suffix));
    QFile::setPermissions(store + QStringLiteral("doctor.key"), QFile::ReadOwner | QFile::WriteOwner);

    const QString out = testsupport::TestTempRoot() + QStringLiteral("/journey");
    QDir(out).removeRecursively();
    QDir().mkpath(out);

    QProcessEnvironment env = apptest::ProgramEnvironment(app);
    env.insert(QStringLiteral("ZORVIK_CERTSTORE"), app.File(QStringLiteral("certstore")));
    env.insert(QStringLiteral("HOME"), app.File(QStringLiteral("home")));
    // A run for the guide's pictures: on the X display of the caller instead of offscreen.
    if (qEnvironmentVariableIsSet("ZORVIK_JOURNEY_SHOTS") && qEnvironmentVariableIsSet("DISPLAY"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("--journey-app"), out, apptest::ConnectivityOption(true)});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The whole day is bounded: a window that never comes is a failure, not a hang.
    const bool ended = child.waitForFinished(420000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray output = child.readAll();
    EXPECT_TRUE(ended) << "the program did not end in time";

    // The driver's report: each step reached, with the messages shown on the way and where it had to put the
    // focus itself.
    QStringList steps;
    QMap<QString, QStringList> messages;
    for (const QByteArray& line : testsupport::ReadFileBytes(out + QStringLiteral("/report.jsonl")).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString step = entry.value(QStringLiteral("step")).toString();
        steps << step;
        for (const QJsonValue& m : entry.value(QStringLiteral("messages")).toArray())
            messages[step] << m.toString();
        QStringList direct;
        for (const QJsonValue& d : entry.value(QStringLiteral("direct")).toArray())
            direct << d.toString();
        std::cout << "step " << step.toStdString() << (direct.isEmpty() ? "" : "; direct: ")
                  << direct.join(QStringLiteral(", ")).toStdString() << std::endl;
    }
    const QStringList expected{QStringLiteral("first user"),
                               QStringLiteral("practice"),
                               QStringLiteral("login"),
                               QStringLiteral("medicine list"),
                               QStringLiteral("medicine list refreshed"),
                               QStringLiteral("editor"),
                               QStringLiteral("patient"),
                               QStringLiteral("first medicine"),
                               QStringLiteral("first dose"),
                               QStringLiteral("second medicine"),
                               QStringLiteral("second dose"),
                               QStringLiteral("saved"),
                               QStringLiteral("prescription selected"),
                               QStringLiteral("pdf before-issue.pdf"),
                               QStringLiteral("issue"),
                               QStringLiteral("pdf after-issue.pdf"),
                               QStringLiteral("check"),
                               QStringLiteral("cancel"),
                               QStringLiteral("end")};
    EXPECT_EQ(steps, expected) << messages.value(QStringLiteral("FAILED")).join(u'\n').toStdString() << "\n"
                               << output.right(4000).toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.right(4000).toStdString();

    // The issue names its НРН; the PDF carries the prescription as item 1 of the work asks.
    QString nrn;
    for (const QString& m : messages.value(QStringLiteral("issue"))) {
        const auto match = QRegularExpression(QStringLiteral("Е-рецептата е издадена с НРН (\\w+)\\.")).match(m);
        if (match.hasMatch())
            nrn = match.captured(1);
    }
    EXPECT_FALSE(nrn.isEmpty()) << messages.value(QStringLiteral("issue")).join(u'\n').toStdString();

    const QString before = PdfWords(out + QStringLiteral("/before-issue.pdf"));
    const QString after = PdfWords(out + QStringLiteral("/after-issue.pdf"));
    for (const QString& expectedText :
         {QStringLiteral("1 000 000"), QStringLiteral("0,5"), kPatientIdn, QStringLiteral("№ 1"),
          QStringLiteral("Петър Иванов Петров"), QStringLiteral("д-р Мария Иванова")}) {
        EXPECT_TRUE(before.contains(expectedText)) << expectedText.toStdString() << "\n--- in ---\n"
                                                   << before.toStdString();
        EXPECT_TRUE(after.contains(expectedText)) << expectedText.toStdString();
    }
    EXPECT_FALSE(before.contains(QStringLiteral("НРН"))) << before.toStdString();
    if (!nrn.isEmpty()) {
        EXPECT_TRUE(after.contains(QStringLiteral("НРН: ") + nrn)) << after.toStdString();
    }
    for (const QString& absent : {QStringLiteral("1000000"), QStringLiteral("e+06"), QStringLiteral("0.5")})
        EXPECT_FALSE(after.contains(absent)) << absent.toStdString();

    // What the national system received: the issue, the dispensing check, the cancel with its reason.
    QStringList endpoints;
    QString reasonSent;
    for (const QJsonObject& e : sim.Journal()) {
        const QString endpoint = e.value(QStringLiteral("endpoint")).toString();
        if (endpoint == QStringLiteral("issue") || endpoint == QStringLiteral("cancel") ||
            endpoint == QStringLiteral("fetchdispense"))
            endpoints << endpoint;
        if (endpoint == QStringLiteral("cancel") && e.value(QStringLiteral("body")).toString().contains(kReason))
            reasonSent = kReason;
    }
    EXPECT_EQ(endpoints,
              (QStringList{QStringLiteral("issue"), QStringLiteral("fetchdispense"), QStringLiteral("cancel")}));
    EXPECT_EQ(reasonSent, kReason);
    // The check tells what the pharmacies did (nothing yet).
    const QString checked = messages.value(QStringLiteral("check")).join(u'\n');
    EXPECT_TRUE(checked.contains(QStringLiteral("Рецепта %1: ").arg(nrn))) << checked.toStdString();
    EXPECT_TRUE(
        messages.value(QStringLiteral("check")).join(u'\n').contains(QStringLiteral("Не е изпълнявана в аптека.")))
        << messages.value(QStringLiteral("check")).join(u'\n').toStdString();

    // Pictures for a person to look at.
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-singlefile"),
             out + QStringLiteral("/after-issue.pdf"), out + QStringLiteral("/pdf-page")});
    for (const char* picture : {"/main-window.png", "/pdf-page.png"}) {
        EXPECT_TRUE(QFileInfo(out + QString::fromLatin1(picture)).size() > 0) << picture;
        std::cout << "picture: " << (out + QString::fromLatin1(picture)).toStdString() << std::endl;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--journey-app") == 0) {
        gDriving = true;
        gOutDir = QString::fromLocal8Bit(argv[2]);
        std::vector<char*> args{argv[0]};
        for (int i = 3; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        int count = int(args.size()) - 1;
        PrepareTerminationSignals();
        const int code = RunApplication(count, args.data());
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
