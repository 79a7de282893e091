#pragma once

#include "accounts/UserInfo.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;
class TDataEdit;
class TDataMemo;
class TUserSession;

// The practice form "Лекарска практика": the practice's and the doctor's registration data that every
// prescription carries. It edits the record of one account, taken when the form opens, and stores it in PRACTICES
// and ACCOUNT: the logged-in doctor's (a save then updates the session) or a new account's.
class TPractice : public QDialog
{
    Q_OBJECT

public:
    // The logged-in doctor's data. practiceExists: "Отказ" is offered (a new installation must save its
    // practice). A save updates the session (UpdatePractice), unless another doctor logged in meanwhile.
    TPractice(TUserSession& session, bool practiceExists, QWidget* parent = nullptr);
    // A new account that joins the practice of its record: the practice number and company code are shown
    // read-only. A save updates `account`.
    TPractice(TUserInfo& account, bool practiceExists, QWidget* parent = nullptr);
    ~TPractice() override;

    // The form for the logged-in doctor (newUser false), or for a new account of the same practice (newUser true):
    // `createAccount` (the user-name and password window) makes the account in the record it is given, and the form
    // follows for it; the session keeps its doctor throughout. True when the form was saved. Unattended
    // (ui/Interaction.h) the form announces itself and is not shown: the step of a first start passes without
    // storing anything (the form then opens at the next interactive login), adding a user does not.
    static bool OpenPractice(TUserSession& session, bool newUser, bool practiceExists,
                             const std::function<bool(TUserInfo& account)>& createAccount, QWidget* parent = nullptr);

    // "Запис" and Ctrl+S: the required-field check, the record, the statements. True when the form closed with OK.
    bool Save();

    // Leaving the fields (the checks and the look-up), as the focus does it.
    void PracticeNumberLeft();
    void UinCheckLeft();
    void SpecialityLeft();
    // The double-clicks: practice name from the national system, the region picker, the speciality picker.
    void AskPracticeName();
    void PickRhif();
    void PickSpeciality();

    QWidget* FieldPanel() const { return fPanel; }
    TDataEdit* PracticeEdit() const { return fPractice; }
    TDataEdit* PracticeNameEdit() const { return fPracticeName; }
    TDataEdit* PracticeUicEdit() const { return fPracticeUIC; }
    TDataEdit* ManagerEdit() const { return fManager; }
    TDataEdit* BankEdit() const { return fBank; }
    TDataEdit* IbanEdit() const { return fIBAN; }
    TDataEdit* BicEdit() const { return fBIC; }
    TDataEdit* UinEdit() const { return fUIN; }
    TDataEdit* DoctorNameEdit() const { return fDoctorName; }
    TDataEdit* RhifEdit() const { return fRhif; }
    TDataEdit* RhifRegionEdit() const { return fRhifRegion; }
    TDataEdit* PhoneEdit() const { return fPhone; }
    TDataEdit* SpecialityEdit() const { return fSpeciality; }
    TDataEdit* NhifCodeEdit() const { return fNhifCode; }
    TDataEdit* SpecialityNameEdit() const { return fSpecialityName; }
    QPushButton* SaveButton() const { return fSave; }
    QPushButton* CancelButton() const { return fCancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TPractice(const TUserInfo& record, bool practiceExists, bool joinPractice, QWidget* parent);
    TDataEdit* AddEdit(const QString& label, const QString& name, int maxLength, bool centred, bool required);
    void LoadRecord();
    void ShowSpecialityName(const QString& code);

    // The account the form edits, as it was when the form opened; where a save goes besides the database.
    TUserInfo fRecord;
    TUserSession* fSession = nullptr;
    TUserInfo* fAccount = nullptr;
    QWidget* fPanel = nullptr;
    TDataEdit* fPractice = nullptr;
    TDataEdit* fPracticeName = nullptr;
    TDataEdit* fPracticeUIC = nullptr;
    TDataEdit* fManager = nullptr;
    TDataEdit* fBank = nullptr;
    TDataEdit* fIBAN = nullptr;
    TDataEdit* fBIC = nullptr;
    TDataEdit* fUIN = nullptr;
    TDataEdit* fDoctorName = nullptr;
    TDataEdit* fRhif = nullptr;
    TDataEdit* fRhifRegion = nullptr;
    TDataEdit* fPhone = nullptr;
    TDataEdit* fSpeciality = nullptr;
    TDataEdit* fNhifCode = nullptr;
    TDataEdit* fSpecialityName = nullptr;
    TDataMemo* fNote = nullptr;
    QPushButton* fSave = nullptr;
    QPushButton* fCancel = nullptr;
    int fRow = 0;
    // ACCOUNT.NOTE's length: the note is a memo without a length limit of its own.
    int fNoteLength = 0;
};

inline const QString kInvalidPracticeNumber = QStringLiteral("Невалиден номер на практика!");
inline const QString kInvalidUin = QStringLiteral("Невалиден УИН!");
inline const QString kAskPracticeName = QStringLiteral("Желаете ли, да извлечете информацията за лечебно заведение?");
