/*
 * Holds the logged-in user, and keeps in a file-level pointer the session that ActiveSession()
 * answers. The first default-constructed session registers itself and unregisters when destroyed.
 * The detached constructor never registers, so the static empty session cannot become the active
 * one.
 */
#include "accounts/UserSession.h"

#include "accounts/AccountStore.h"

namespace {

const TUserSession* gActive = nullptr;

} // namespace

TUserSession::TUserSession()
{
    // A later session does not replace the first one; ActiveSession() keeps answering the first
    // until it is destroyed.
    if (!gActive)
        gActive = this;
}

TUserSession::~TUserSession()
{
    if (gActive == this)
        gActive = nullptr;
}

void TUserSession::LogIn(TUserInfo account)
{
    fUser = std::move(account);
    // A counter never used yet proposes 1, as the account store reads it.
    if (fUser.NextRecipeNumber == 0)
        fUser.NextRecipeNumber = 1;
}

void TUserSession::LogOut()
{
    fUser = TUserInfo{};
}

bool TUserSession::UpdatePractice(const TUserInfo& stored)
{
    // Even for the same account, ID, login name, password text and the prescription counter stay
    // untouched here.
    if (stored.ID != fUser.ID)
        return false;
    fUser.PracticeID = stored.PracticeID;
    fUser.Practice = stored.Practice;
    fUser.PracticeName = stored.PracticeName;
    fUser.PracticeUIC = stored.PracticeUIC;
    fUser.PracticeManager = stored.PracticeManager;
    fUser.PracticeBank = stored.PracticeBank;
    fUser.PracticeBankAccount = stored.PracticeBankAccount;
    fUser.PracticeBankAccountBIC = stored.PracticeBankAccountBIC;
    fUser.UIN = stored.UIN;
    fUser.Name = stored.Name;
    fUser.rhif = stored.rhif;
    fUser.rhifRegion = stored.rhifRegion;
    fUser.Phone = stored.Phone;
    fUser.Speciality = stored.Speciality;
    fUser.nhifCode = stored.nhifCode;
    fUser.Note = stored.Note;
    fUser.Sender = stored.Sender;
    return true;
}

void TUserSession::TakeNhifCode(const QString& nhifCode)
{
    fUser.nhifCode = nhifCode;
}

bool TUserSession::UpdateLogin(const TUserInfo& stored)
{
    if (stored.ID != fUser.ID)
        return false;
    fUser.LoginName = stored.LoginName;
    fUser.Passwd = stored.Passwd;
    return true;
}

void TUserSession::AdvanceRecipeNumber()
{
    const int next = fUser.NextRecipeNumber + 1;
    // The new value is stored first, so if the update throws, the counter in memory is not
    // advanced and still equals the row.
    StoreNextRecipeNumber(fUser.ID, next);
    fUser.NextRecipeNumber = next;
}

const TUserSession& ActiveSession()
{
    static const TUserSession kNobody{TUserSession::TDetached{}};
    return gActive ? *gActive : kNobody;
}
