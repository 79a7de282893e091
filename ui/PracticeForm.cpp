/*
 * Builds and runs the practice dialog. One private constructor lays out labelled TDataEdit fields
 * and a note memo, lowers their length limits to the database's column sizes, and fills them from
 * a copy of the account record. The two public constructors delegate to it, then remember where a
 * save must also go: the session or a caller's account. An event filter on the fields turns Enter
 * into a move to the next field, double click or F12 into pickers and look-ups, and leaving a
 * field into its check. Save stores a new record built from the fields, and only then updates the
 * copy, the session or the account.
 */
#include "ui/PracticeForm.h"

#include "accounts/PracticeStore.h"
#include "accounts/UserSession.h"
#include "common/Errors.h"
#include "common/Identifiers.h"
#include "common/TextUtils.h"
#include "db/ColumnLengths.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/SwitchLang.h"
#include "ui/CodeListPickers.h"
#include "ui/DataFields.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MessageBox.h"
#include "ui/UserExchange.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// A focus change inside the window, not a switch to another window or a pop-up (a message box of the check
// itself would otherwise trigger the check again).
bool LeftWithinWindow(QEvent* event)
{
    // Only a focus-out counts; every other event, focus-in included, answers false.
    if (event->type() != QEvent::FocusOut)
        return false;
    // The cast holds only because the event type was checked as FocusOut just above.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

// Delegates with joinPractice false, so the practice number and company code stay editable. The
// delegated constructor has already run LoadRecord, which may have filled fRecord.nhifCode from
// the code list.
TPractice::TPractice(TUserSession& session, bool practiceExists, QWidget* parent)
    : TPractice(session.User(), practiceExists, false, parent)
{
    fSession = &session;
    // fRecord starts as a copy of the session's user, so a difference here can only come from
    // LoadRecord deriving the fund's code from the speciality. The session takes that code at
    // once, before any save.
    if (fRecord.nhifCode != session.User().nhifCode)
        session.TakeNhifCode(fRecord.nhifCode);
}

// Delegates with joinPractice true, so the practice number and company code are read-only for the
// account that joins.
TPractice::TPractice(TUserInfo& account, bool practiceExists, QWidget* parent)
    : TPractice(account, practiceExists, true, parent)
{
    // This is set after the delegated constructor has finished, so only Save writes through this
    // pointer; the caller's record must outlive the form.
    fAccount = &account;
}

// Edits happen only in the fields; fRecord stays as given until Save builds a new record from
// them.
TPractice::TPractice(const TUserInfo& record, bool practiceExists, bool joinPractice, QWidget* parent)
    : QDialog(parent), fRecord(record)
{
    setObjectName(QStringLiteral("Practice"));
    setWindowTitle(QStringLiteral("Лекарска практика"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* main = new QVBoxLayout(this);
    main->addWidget(MakeFormHeading(QStringLiteral("Данни за лекарската практика"), this));

    fPanel = new QWidget(this);
    fPanel->setObjectName(QStringLiteral("pnlFields"));
    auto* grid = new QGridLayout(fPanel);
    grid->setColumnStretch(1, 1);
    main->addWidget(fPanel, 1);

    // AddEdit puts each label and field in the next grid row, so the order of these calls is the
    // order on screen. A maxLength of 0 leaves the limit to the database lengths set below.
    fPractice = AddEdit(QStringLiteral("Номер на практика"), QStringLiteral("Practice"), 10, true, true);
    fPracticeName = AddEdit(QStringLiteral("Практика"), QStringLiteral("PracticeName"), 0, false, false);
    fPracticeUIC = AddEdit(QStringLiteral("БУЛСТАТ"), QStringLiteral("PracticeUIC"), 10, true, true);
    fManager = AddEdit(QStringLiteral("Управител"), QStringLiteral("Manager"), 0, false, false);
    fBank = AddEdit(QStringLiteral("Банка"), QStringLiteral("Bank"), 0, false, false);
    fIBAN = AddEdit(QStringLiteral("IBAN"), QStringLiteral("IBAN"), 22, false, false);
    fBIC = AddEdit(QStringLiteral("BIC"), QStringLiteral("BIC"), 11, true, false);
    fUIN = AddEdit(QStringLiteral("УИН/ЛПК на лекаря"), QStringLiteral("UIN"), 10, true, true);
    fDoctorName = AddEdit(QStringLiteral("Имена на лекаря"), QStringLiteral("DoctorName"), 0, false, true);
    fRhif = AddEdit(QStringLiteral("РЗОК"), QStringLiteral("Rhif"), 2, true, true);
    fRhifRegion = AddEdit(QStringLiteral("РЗОК район"), QStringLiteral("RhifRegion"), 2, true, true);
    fPhone = AddEdit(QStringLiteral("Телефон"), QStringLiteral("Phone"), 0, false, true);
    fSpeciality = AddEdit(QStringLiteral("Код на специалност ( НЗИС )"), QStringLiteral("Speciality"), 4, true, true);
    fNhifCode = AddEdit(QStringLiteral("Код на специалност ( НЗОК )"), QStringLiteral("NhifCode"), 2, true, false);
    fSpecialityName =
        AddEdit(QStringLiteral("Медицинска специалност"), QStringLiteral("SpecialityName"), 0, false, false);
    // This field is for display only. Its value follows from the speciality code through
    // ShowSpecialityName, SpecialityLeft or the picker.
    fSpecialityName->setReadOnly(true);

    auto* noteLabel = new QLabel(QStringLiteral("Бележка"), fPanel);
    noteLabel->setObjectName(QStringLiteral("lblNote"));
    fNote = new TDataMemo(fPanel);
    fNote->setObjectName(QStringLiteral("mmNote"));
    fNote->setFixedHeight(70);
    grid->addWidget(noteLabel, fRow, 0, Qt::AlignTop);
    // The row counter is shared with AddEdit, so the note takes the row after the last field.
    grid->addWidget(fNote, fRow++, 1);

    auto* buttons = new QHBoxLayout;
    fSave = new QPushButton(QStringLiteral("Запис"), this);
    fSave->setObjectName(QStringLiteral("btnSave"));
    // With auto-default off, no button becomes the dialog's default, so Enter does not save from
    // wherever the focus is.
    fSave->setAutoDefault(false);
    fCancel = new QPushButton(QStringLiteral("Отказ"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    fCancel->setAutoDefault(false);
    // Without an existing practice there is nothing to go back to, so the form can only close by
    // saving.
    fCancel->setEnabled(practiceExists);
    buttons->addStretch(1);
    buttons->addWidget(fSave);
    buttons->addWidget(fCancel);
    main->addLayout(buttons);

    connect(fSave, &QPushButton::clicked, this, &TPractice::Save);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(save, &QShortcut::activated, this, &TPractice::Save);
    // Clearing the speciality also clears the fund's code. SpecialityLeft fills only an empty
    // fund's code, so it looks the code up again for the next speciality typed.
    connect(fSpeciality, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            fNhifCode->clear();
    });
    for (QWidget* field :
         std::initializer_list<QWidget*>{fPracticeName, fManager, fBank, fDoctorName, fSpecialityName, fNote})
        UseBulgarianKeyboard(field);
    // fPracticeName is listed for its double click. The loop below also installs the filter on
    // every TDataEdit of the panel, which includes these fields.
    for (QWidget* field :
         std::initializer_list<QWidget*>{fPractice, fUIN, fRhif, fRhifRegion, fSpeciality, fPracticeName, fNhifCode})
        field->installEventFilter(this);
    // Every data field of the panel passes through eventFilter, so Enter moves on from each of
    // them.
    for (TDataEdit* field : fPanel->findChildren<TDataEdit*>())
        field->installEventFilter(this);

    // A doctor who joins a practice cannot change the practice's identity.
    fPractice->setReadOnly(joinPractice);
    fPracticeUIC->setReadOnly(joinPractice);

    // Every field takes no more than its column stores: the form's own limits where it has them, otherwise the
    // lengths the database declares (a longer name would only fail in the database).
    const QHash<QString, int> practiceColumns = TextColumnLengths(QStringLiteral("PRACTICES"));
    const QHash<QString, int> accountColumns = TextColumnLengths(QStringLiteral("ACCOUNT"));
    const struct
    {
        TDataEdit* field;
        const QHash<QString, int>& table;
        const char* column;
    } columns[] = {
        {fPractice, practiceColumns, "PRACTICE"},
        {fPracticeName, practiceColumns, "NAME"},
        {fPracticeUIC, practiceColumns, "PRACTICE_UIC"},
        {fManager, practiceColumns, "PRACTICE_MANAGER"},
        {fBank, practiceColumns, "PRACTICE_BANK"},
        {fIBAN, practiceColumns, "PRACTICE_BANK_ACCOUNT"},
        {fBIC, practiceColumns, "PRACTICE_BANK_ACCOUNT_BIC"},
        {fUIN, accountColumns, "UIN"},
        {fDoctorName, accountColumns, "FULL_NAME"},
        {fRhif, accountColumns, "RHIF"},
        {fRhifRegion, accountColumns, "RHIF_REGION"},
        {fPhone, accountColumns, "PHONE"},
        {fSpeciality, accountColumns, "SPECILAITY"},
        {fNhifCode, accountColumns, "NHIF_CODE"},
    };
    for (const auto& c : columns) {
        // A column the table lacks yields 0 and leaves the field as it is. A limit is only ever
        // lowered: fPractice's 10 stays 10 against a column of 12 and becomes 8 against a column
        // of 8.
        const int length = c.table.value(QString::fromLatin1(c.column), 0);
        if (length > 0 && c.field->maxLength() > length)
            c.field->setMaxLength(length);
    }
    // This is 0 when ACCOUNT declares no NOTE length; Save then skips the note's length check.
    fNoteLength = accountColumns.value(QStringLiteral("NOTE"), 0);

    // The keyboard: the name of the speciality is shown, not typed; Tab leaves the note; F12 opens a field's picker
    // as a double click does; Enter on a button presses it; every field is named by its label.
    fSpecialityName->setFocusPolicy(Qt::ClickFocus);
    // Tab in the memo moves the focus instead of inserting a tab character.
    fNote->setTabChangesFocus(true);
    noteLabel->setBuddy(fNote);
    for (TDataEdit* pickable : {fRhif, fRhifRegion, fSpeciality, fNhifCode})
        pickable->setToolTip(QStringLiteral("Избор от списък: двоен клик или F12"));
    NameFieldsByLabels(this);
    ClickButtonsOnEnter(this);
    AssignMnemonics(this);

    // The record is loaded after the limits are set. setText on a line edit cuts a value to its
    // maximum length.
    LoadRecord();
    // The width is fixed at 560 with the height the layout needs. The window is centred only when
    // a primary screen exists.
    resize(560, sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TPractice::~TPractice() = default;

// Adds one label and edit at row fRow, then advances the row. The edit's field info records its
// name, caption, required flag and the label's object name.
TDataEdit* TPractice::AddEdit(const QString& label, const QString& name, int maxLength, bool centred, bool required)
{
    auto* lbl = new QLabel(label, fPanel);
    lbl->setObjectName(QStringLiteral("lbl") + name);
    auto* edit = new TDataEdit(fPanel);
    edit->setObjectName(QStringLiteral("ed") + name);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    if (centred)
        edit->setAlignment(Qt::AlignHCenter);
    TFieldInfo info;
    info.FieldName = name;
    info.FieldCaption = label;
    info.Visible = true;
    info.Required = required;
    info.Linked = lbl->objectName();
    info.CtrlDataType = cdt_Text;
    edit->SetFieldInfo(info);
    lbl->setBuddy(edit);
    // The panel's layout is the grid the constructor created, so this cast holds only because
    // AddEdit runs after it.
    auto* grid = static_cast<QGridLayout*>(fPanel->layout());
    grid->addWidget(lbl, fRow, 0);
    grid->addWidget(edit, fRow++, 1);
    return edit;
}

void TPractice::LoadRecord()
{
    TUserInfo& user = fRecord;
    // Only an empty fund's code is derived, and only when the code list returns one; a stored code
    // is never replaced.
    if (user.nhifCode.isEmpty() && !user.Speciality.isEmpty()) {
        // The fund's code of the speciality is taken into the record at once when the code list knows it.
        const QString nhif = ReadNhifSpecInfo(user.Speciality).second;
        if (!nhif.isEmpty())
            user.nhifCode = nhif;
    }
    fPractice->setText(user.Practice);
    fPracticeName->setText(user.PracticeName);
    fPracticeUIC->setText(user.PracticeUIC);
    fManager->setText(user.PracticeManager);
    fBank->setText(user.PracticeBank);
    fIBAN->setText(user.PracticeBankAccount);
    fBIC->setText(user.PracticeBankAccountBIC);
    fUIN->setText(user.UIN);
    fDoctorName->setText(user.Name);
    fRhif->setText(user.rhif);
    fRhifRegion->setText(user.rhifRegion);
    fPhone->setText(user.Phone);
    fSpeciality->setText(user.Speciality);
    fNhifCode->setText(user.nhifCode);
    fNote->setPlainText(user.Note);
    ShowSpecialityName(user.Speciality);
}

void TPractice::ShowSpecialityName(const QString& code)
{
    // An empty code shows no name rather than being looked up.
    fSpecialityName->setText(code.isEmpty() ? QString() : ReadNhifSpecInfo(code).first);
}

bool TPractice::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter in any data field moves to the next field and is consumed, so the dialog never
        // sees it.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && qobject_cast<TDataEdit*>(watched)) {
            focusNextChild();
            return true;
        }
    }
    // F12 counts only without modifiers, so Shift+F12 and similar keys pass through.
    const bool pickerKey = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F12 &&
                           static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
    // These events are not consumed: after the picker or look-up they still go on to
    // QDialog::eventFilter.
    if (event->type() == QEvent::MouseButtonDblClick || pickerKey) {
        if (watched == fPracticeName)
            AskPracticeName();
        else if (watched == fRhif || watched == fRhifRegion)
            PickRhif();
        else if (watched == fSpeciality || watched == fNhifCode)
            PickSpeciality();
    }
    // Each leave check runs only for the fields listed with it; a failed check puts the focus back
    // on the field it checked.
    if (LeftWithinWindow(event)) {
        if (watched == fPractice)
            PracticeNumberLeft();
        else if (watched == fUIN || watched == fRhif || watched == fRhifRegion)
            UinCheckLeft();
        else if (watched == fSpeciality)
            SpecialityLeft();
    }
    return QDialog::eventFilter(watched, event);
}

void TPractice::PracticeNumberLeft()
{
    const QString number = fPractice->text();
    // An empty number passes here; whether one is required is left to Save's required-field check.
    if (number.isEmpty() || IsValidRegNo(number))
        return;
    TMessageBox::Warning(this, kInvalidPracticeNumber);
    fPractice->setFocus();
}

void TPractice::UinCheckLeft()
{
    const QString uin = fUIN->text();
    if (uin.isEmpty() || IsValidUIN(uin))
        return;
    TMessageBox::Warning(this, kInvalidUin);
    fUIN->setFocus();
}

void TPractice::SpecialityLeft()
{
    const QString code = fSpeciality->text();
    // Only a full 4-character code is looked up, and only while the fund's code is empty, so a
    // fund's code typed by hand is kept.
    if (code.length() != 4 || !fNhifCode->text().isEmpty())
        return;
    const auto [name, nhifCode] = ReadNhifSpecInfo(code);
    fNhifCode->setText(nhifCode);
    fSpecialityName->setText(name);
}

void TPractice::AskPracticeName()
{
    const QString number = fPractice->text().trimmed();
    // The national system is asked only for a number that passes IsValidRegNo, and only after the
    // user confirms.
    if (!IsValidRegNo(number) || !Confirm(kAskPracticeName))
        return;
    TExchangeContext context = UserExchangeContext(fRecord);
    if (context.Requester.UIN.isEmpty()) {
        // The request needs a sender; a practice without a doctor yet asks as one with an empty UIN.
        context.Requester.Sender = QStringLiteral("1");
        context.Requester.UIN = QStringLiteral("0000000000");
    }
    const QString name = RequestToMedicalPractice(number, context);
    // An empty answer keeps the name already in the field.
    if (!name.isEmpty())
        fPracticeName->setText(name);
}

void TPractice::PickRhif()
{
    // The picker opens on both codes joined: "22" and "01" give "2201". A result whose code is not
    // 4 characters long, as when nothing is chosen, changes no field.
    const TRhifInfo rhif = TRhifView::OpenView(fRhif->text().trimmed() + fRhifRegion->text().trimmed(), this);
    if (rhif.Code.length() != 4)
        return;
    fRhif->setText(rhif.Rhif);
    fRhifRegion->setText(rhif.RhifRegion);
}

void TPractice::PickSpeciality()
{
    const TSpecialityInfo speciality = TSpecialityView::OpenView(fSpeciality->text(), this);
    // As with the region, a result without a 4-character code changes nothing. A chosen speciality
    // sets both codes and its name together.
    if (speciality.Code.length() != 4)
        return;
    fSpeciality->setText(speciality.Code);
    fNhifCode->setText(speciality.NhifCode);
    ShowSpecialityName(speciality.Code);
}

bool TPractice::Save()
{
    // Stops before anything is built when a required field is empty.
    if (!CheckRequiredFields(fPanel))
        return false;
    // The memo has no limit of its own, so its length is checked here. With a limit of 500, a note
    // of 501 characters keeps the form open with the focus on the note.
    if (fNoteLength > 0 && fNote->toPlainText().size() > fNoteLength) {
        TMessageBox::Warning(this, QStringLiteral("Полето „Бележка“ е по-дълго от %1 знака.").arg(fNoteLength));
        fNote->setFocus();
        return false;
    }
    // The new record starts as a copy of fRecord, so record fields the form does not show keep
    // their values.
    TUserInfo updated = fRecord;
    updated.Practice = fPractice->text();
    updated.PracticeName = fPracticeName->text();
    updated.PracticeUIC = fPracticeUIC->text();
    updated.PracticeManager = fManager->text();
    updated.PracticeBank = fBank->text();
    updated.PracticeBankAccount = fIBAN->text();
    updated.PracticeBankAccountBIC = fBIC->text();
    updated.UIN = fUIN->text();
    updated.Name = fDoctorName->text();
    updated.rhif = fRhif->text();
    updated.rhifRegion = fRhifRegion->text();
    updated.Phone = fPhone->text();
    updated.Speciality = fSpeciality->text();
    updated.nhifCode = fNhifCode->text();
    updated.Note = fNote->toPlainText();
    // Sender is derived from the speciality code on every save, not edited.
    updated.Sender = InterpretSpecialityAsSender(updated.Speciality);
    // On an error nothing is taken into the record: the form stays open with what was typed.
    if (!RunGuarded(this, [&updated] { StorePractice(updated); }))
        return false;
    // This runs only after the store succeeded. Each constructor sets at most one of fSession and
    // fAccount, so at most one of them is updated.
    fRecord = updated;
    if (fSession)
        fSession->UpdatePractice(updated);
    if (fAccount)
        *fAccount = updated;
    accept();
    return true;
}

bool TPractice::OpenPractice(TUserSession& session, bool newUser, bool practiceExists,
                             const std::function<bool(TUserInfo& account)>& createAccount, QWidget* parent)
{
    // Unattended, a first-start step reports success without a form, while adding a user reports
    // failure.
    if (IsUnattended()) {
        AnnounceDialog(QStringLiteral("Practice"));
        return !newUser;
    }
    if (!newUser) {
        TPractice form(session, practiceExists, parent);
        return form.exec() == QDialog::Accepted;
    }

    // The new doctor joins the practice of the doctor who adds him.
    const TUserInfo inviting = session.User();
    TUserInfo added;
    // A missing callback, a refusal, or an account without a positive ID ends here with false and
    // no form.
    if (!createAccount || !createAccount(added) || added.ID <= 0)
        return false;
    // PracticeID is copied along with the visible practice fields, so the store links the new
    // account to the inviting doctor's practice.
    added.PracticeID = inviting.PracticeID;
    added.Practice = inviting.Practice;
    added.PracticeName = inviting.PracticeName;
    added.PracticeUIC = inviting.PracticeUIC;
    added.PracticeManager = inviting.PracticeManager;
    added.PracticeBank = inviting.PracticeBank;
    added.PracticeBankAccount = inviting.PracticeBankAccount;
    added.PracticeBankAccountBIC = inviting.PracticeBankAccountBIC;
    // The account constructor makes the practice identity read-only. A save writes back into
    // `added`, which exists only for this call.
    TPractice form(added, practiceExists, parent);
    return form.exec() == QDialog::Accepted;
}
