#pragma once

#include "accounts/UserInfo.h"

// The logged-in doctor of one run of the program: whose patients the lists show, who signs and sends, whose
// practice prints. The application owns one (its runtime, app/AppRuntime.h) from before the login to the end of
// the run; the windows that change it are given it, every other reader reads it through ActiveSession().
//
// Its user is replaced in one place only: LogIn, called by a successful login (the login window, the first user
// of a new installation, a remote login of the integration server). Everything else that changes it goes through a
// named operation that keeps the user who he is and ignores a record of another account, so a window that was
// opened for one doctor cannot write its data into the session of the doctor who logged in meanwhile.
class TUserSession
{
public:
    // The first session alive is the application's: ActiveSession() answers it until it ends.
    TUserSession();
    ~TUserSession();
    TUserSession(const TUserSession&) = delete;
    TUserSession& operator=(const TUserSession&) = delete;

    const TUserInfo& User() const { return fUser; }
    bool LoggedIn() const { return fUser.ID > 0; }

    // A successful login: `account` becomes the session's user (a prescription counter of 0, never used, reads 1).
    void LogIn(TUserInfo account);
    // The end of the run: nobody is logged in.
    void LogOut();

    // The practice form stored the registration data of `stored` (accounts/PracticeStore.h): the practice and the
    // doctor's registration fields are taken over. False, nothing taken, when `stored` is another account.
    bool UpdatePractice(const TUserInfo& stored);
    // The practice form found the fund's code of the user's speciality: taken into the record at once.
    void TakeNhifCode(const QString& nhifCode);
    // The user-name and password window stored the login of `stored` (SaveLogin): its login name and password
    // text are taken over. False, nothing taken, when `stored` is another account.
    bool UpdateLogin(const TUserInfo& stored);
    // The number the next prescription proposes.
    int NextRecipeNumber() const { return fUser.NextRecipeNumber; }
    // A prescription was saved: the counter advances by one and is stored at once (database errors are raised,
    // the counter then stays).
    void AdvanceRecipeNumber();

private:
    friend const TUserSession& ActiveSession();
    // The empty session ActiveSession() answers while none is open; never the application's.
    struct TDetached
    {
    };
    explicit TUserSession(TDetached) {}

    TUserInfo fUser;
};

// The application's session, read-only; an empty one (nobody logged in) while none is open.
const TUserSession& ActiveSession();
