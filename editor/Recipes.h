#pragma once

#include "editor/RecipeRules.h"
#include "editor/RecipeStore.h"
#include "erecipe/AddRecipeParams.h"
#include "nomenclatures/MedicineQueries.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolBar;
class TDataCheck;
class TDataCombo;
class TDataEdit;
class TDataMemo;
class TNodeTreeView;
class TSharedActions;
class TUserSession;

// The prescription editor "e-Рецепти": header, patient and medicine lines of one white prescription. The lines
// live in memory until "Запиши", which writes header and lines in one transaction (RecipeStore.h); the rules of
// modes, descriptions and identifiers are in RecipeRules.h. Object names of the fields are their handles in
// tests.
class TRecipes : public QDialog
{
    Q_OBJECT

public:
    // Opens the editor modally for the prescription |id| (0: a new one) of the session's doctor, whose
    // prescription counter a save advances. True when the user saved; usedIdn then holds the patient identifier
    // that was saved. The window is gone when the call returns.
    static bool Run(TUserSession& session, int id, QString& usedIdn, bool enableEditing, QWidget* parent = nullptr);
    // Opens the editor for a new prescription of a patient handed over by another program.
    static bool RunDS(TUserSession& session, const TAddRecipeParams& params, QString& usedIdn, bool enableEditing,
                      QWidget* parent = nullptr);

    // For tests and the entry points: a window set up (and loaded) without being shown.
    static TRecipes* Create(TUserSession& session, int id, bool enableEditing, QWidget* parent = nullptr);
    static TRecipes* CreateDS(TUserSession& session, const TAddRecipeParams& params, bool enableEditing,
                              QWidget* parent = nullptr);

    // The user's actions, as the buttons and toolbar run them.
    void NewLine();
    void EditLine();
    void SaveLine();
    void DeleteLine();
    void CancelLine();
    // "Запиши": true when everything was saved (the window then closes with Accepted).
    bool SaveRecipeAndClose();
    // Filters the line list by the search box's text.
    void SearchLines();

    int RecipteRecordID() const { return fRecipteRecordID; }
    TModeState ModeState() const { return fModeState; }
    const std::vector<TRecipeItem>& RecipeItems() const { return fRecipeItems; }
    TSharedActions& Actions() const { return *fActions; }
    TNodeTreeView* ItemsList() const { return fItemsList; }
    // Selects the n-th shown line (0-based); false when there is none.
    bool SelectShownLine(int index);
    QString PatientIdn() const;
    // Whether anything differs from what the window opened with (a line panel being written counts).
    bool HasUnsavedChanges() const;

    // Esc, "Затвори" and the window's close button: a prescription with unsaved changes is discarded only when
    // the user says so. (reject() itself does not ask: the end of the program closes dialogs that way.)
    void CloseAsked();

protected:
    TRecipes(TUserSession& session, QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildHeaderGroup(QGroupBox* group);
    void BuildPatientGroup(QGroupBox* group);
    void BuildLinePanel(QWidget* panel);
    void BindFieldInfos();
    void HoldFieldsToColumns();
    void PresetFinancing();
    void LoadLists();

    void SetRecipeId(int id);
    void KeepOpenedState();
    // True when nothing would be lost, or the user agrees to lose it.
    bool MayDiscard();
    void SetUpKeyboard();
    // Where the keyboard starts: the patient identifier, or "Затвори" when nothing can be edited.
    void FocusFirstField();
    void SetEnableEditing(bool enable);
    // The notice of a medicine table never refreshed, shown while the prescription can be edited.
    void UpdateMedicinesNotice();
    void PresetNew();
    void ShowHeader(const TRecipeHeader& header);
    void ShowPatient(const TRecipePatient& patient);
    void FillFromRequest(const TAddRecipeParams& params);
    TRecipeHeader ReadHeader() const;

    void SetModeState(TModeState mode);
    void UpdateActions();
    void RefreshList(int selectIndex);
    int SelectedItemIndex() const;
    void ClearLinePanel();
    void FillLinePanel(const TRecipeItem& item);
    void WriteLinePanel(TRecipeItem& item) const;

    void IdnTypeChanged();
    void IdnLeft();
    void LookUpPatient(const QString& idn);
    void CountryCodeChanged();
    void CountryCodeLeft();
    void PickCountry();
    void PickCity();
    void PickSupplement();
    void PickMedicine();
    void PickDosageForm();
    void PickDateInto(QLineEdit* field);
    void MedicationCodeChanged();
    void DosageFormChanged();
    void RebuildDescription();
    void ClearMedicine();

    // The keyboard's way through a prescription: identifier, Enter, the medicine search, Enter, the dose, Enter, the
    // next line; Ctrl+S saves.
    void EnterOnIdentifier();
    void EnterOnDose();
    // A new line (when none is being written) and the medicine picker for it.
    void StartMedicineLine();
    // The medicine picker; after a choice the focus goes to the first dose field still empty.
    void PickMedicineAndGoOn();
    // Ctrl+S: the line being written (an empty new line is dropped), then the prescription.
    void SaveWithKeyboard();
    // The value picker of a field (F12, or a double click); false for a field without one.
    bool OpenPickerOf(QObject* field, bool byKeyboard);

    int fRecipteRecordID = 0;
    TModeState fModeState = ms_View;
    std::vector<TRecipeItem> fRecipeItems;
    // The prescription as the window opened it, to tell whether closing loses anything.
    TRecipeHeader fOpenedHeader;
    std::vector<TRecipeItem> fOpenedItems;
    bool fLoading = false;
    TUserSession& fSession;
    // The identifier kind and text last checked on leaving the field: leaving it again unchanged checks nothing and
    // does not look the patient up anew (which would overwrite what was typed since).
    QString fCheckedIdn;
    // The identifier column's length: the limit of the kinds that have no length of their own.
    int fIdnColumnLength = 32767;
    bool fEnableEditing = true;
    // The product of the line panel's code field.
    std::optional<TMedicineListInfo> fMedicine;

    TSharedActions* fActions = nullptr;

    TDataEdit* fNRN = nullptr;
    QLineEdit* fStatus = nullptr;
    QLabel* fIssuedLine = nullptr;
    QWidget* fMedicinesNotice = nullptr;
    QGroupBox* fHeaderGroup = nullptr;
    QGroupBox* fPatientGroup = nullptr;

    TDataEdit* fNumber = nullptr;
    TDataEdit* fDate = nullptr;
    TDataCombo* fFinancingSource = nullptr;
    TDataEdit* fAllocationsCount = nullptr;
    TDataEdit* fComment = nullptr;
    TDataMemo* fSupplements = nullptr;

    TDataCombo* fIDNType = nullptr;
    TDataEdit* fPatientIDN = nullptr;
    TDataEdit* fPatientBirthday = nullptr;
    TDataCombo* fPatientGender = nullptr;
    TDataEdit* fPatientFirstName = nullptr;
    TDataEdit* fPatientMiddleName = nullptr;
    TDataEdit* fPatientLastName = nullptr;
    TDataEdit* fPatientCountryCode = nullptr;
    QLineEdit* fPatientCountry = nullptr;
    TDataCombo* fPatientArea = nullptr;
    TDataEdit* fPatientCity = nullptr;
    TDataEdit* fPatientAddress = nullptr;

    QToolBar* fToolBar = nullptr;
    QLineEdit* fSearch = nullptr;
    QTabWidget* fTabs = nullptr;
    TNodeTreeView* fItemsList = nullptr;
    QWidget* fLinePanel = nullptr;

    TDataEdit* fMedicationCode = nullptr;
    TDataEdit* fDescription = nullptr;
    QLabel* fDivisibility = nullptr;
    TDataEdit* fPharmaceuticalForm = nullptr;
    QLineEdit* fPharmaceuticalFormName = nullptr;
    TDataEdit* fDosageForm = nullptr;
    QLineEdit* fDosageFormName = nullptr;
    TDataEdit* fPacksCount = nullptr;
    TDataEdit* fFrequencyOfUse = nullptr;
    TDataEdit* fSingleDose = nullptr;
    TDataEdit* fPeriod = nullptr;
    TDataCombo* fPeriodUnit = nullptr;
    TDataEdit* fBoundsDuration = nullptr;
    TDataEdit* fNotes = nullptr;
    TDataCheck* fGenericReplacement = nullptr;

    QPushButton* fSaveButton = nullptr;
    QPushButton* fCloseButton = nullptr;
};
