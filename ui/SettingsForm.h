#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TNodeListView;

// The settings form "Настройки": the keyboard layouts of the automatic switching, the code-list renewal period, the
// medicine table refresh and browser, the code-list browser and their new download, the backup tool's settings.
// "Запис" stores; "Затвори" closes without storing.
class TSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TSettings(QWidget* parent = nullptr);
    ~TSettings() override;

    // Shows the form modally. Unattended (ui/Interaction.h) it announces itself and is not shown.
    static void OpenView(QWidget* parent = nullptr);

    // "Запис": the layouts, the renewal period and the preferred-medicines filter; true when stored.
    bool Save();
    // "Обновяване на лекарствения списък": the medicine table from the code lists, when on-line.
    void RefreshMedicines();
    // "Сваляне на всички НЗИС номенклатури", when on-line.
    void DownloadAllNomenclatures();
    // Enter in the search box and the search button.
    void SearchNomenclatures();
    // "Преглед на номенклатурата" and a double-click: the selected list's viewer.
    void ViewSelectedNomenclature();
    // The code of the selected row; empty when none.
    QString SelectedNomenclature() const;

    QTabWidget* Tabs() const { return fTabs; }
    QLineEdit* PeriodEdit() const { return fPeriod; }
    QCheckBox* PreferredFilterCheck() const { return fPreferredFilter; }
    TNodeListView* NomenclatureList() const { return fList; }
    QLineEdit* NomenclatureSearch() const { return fSearch; }
    QPushButton* ViewButton() const { return fView; }

    // The codes of the lists the form shows, in order (the lists downloaded together).
    static QStringList ShownNomenclatures();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildKeyboardTab();
    QWidget* BuildNomenclatureTab();
    QWidget* BuildBackupTab();
    void UpdateViewButton();

    QTabWidget* fTabs = nullptr;
    QComboBox* fSwitchLayout = nullptr;
    QComboBox* fBulgarianLayout = nullptr;
    QLineEdit* fPeriod = nullptr;
    QCheckBox* fPreferredFilter = nullptr;
    QLineEdit* fSearch = nullptr;
    TNodeListView* fList = nullptr;
    QPushButton* fView = nullptr;
};

inline const QString kSettingsSaved = QStringLiteral("Данните са обновени успешно.");
inline const QString kEmptyRenewalPeriod =
    QStringLiteral("Въведете периода на обновяване на номенклатурите ( в дни ) като цяло число.");
