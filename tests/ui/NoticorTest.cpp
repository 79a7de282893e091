// The messages windows over a real database: the notification's texts and its slide, wait and fade, the viewer's
// threads, styles and per-user reading, the message dialog's links, and the binding delivering the library's
// count on the UI thread.

#include "services/Noticor.h"

#include "AppFolder.h"
#include "GuiWait.h"
#include "Simulator.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/NoticorNotification.h"
#include "ui/NoticorView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

// Takes the addresses the desktop would open.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Q_INVOKABLE so that QDesktopServices can call it by the name "open" given with the handler.
    Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
    std::vector<QUrl> opened;
};

namespace {

// One NOTICOR row. A parent of 0 makes a top-level message; any other value is the ID of the
// message answered.
struct TMessageRow
{
    int id;
    const char* topic;
    int type;
    int parent;
};

// Rows are inserted in the order given, each dated one day after the one before. The message text
// is the topic with a fixed prefix in front.
void AddMessages(const std::vector<TMessageRow>& rows)
{
    int day = 1;
    for (const TMessageRow& row : rows)
        ExecQuery(QStringLiteral("INSERT INTO NOTICOR (ID, SERVER_TIME, TOPIC, MESSAGE, MESSAGE_TYPE, PARENT_ID) "
                                 "VALUES (:ID, :SERVER_TIME, :TOPIC, :MESSAGE, :MESSAGE_TYPE, :PARENT_ID)"),
                  TParamList{{QStringLiteral("ID"), row.id},
                             {QStringLiteral("SERVER_TIME"), QDateTime(QDate(2024, 3, day++), QTime(9, 0))},
                             {QStringLiteral("TOPIC"), QString::fromUtf8(row.topic)},
                             {QStringLiteral("MESSAGE"), QStringLiteral("Текст на ") + QString::fromUtf8(row.topic)},
                             {QStringLiteral("MESSAGE_TYPE"), row.type},
                             {QStringLiteral("PARENT_ID"), row.parent}});
}

// Counts the read marks one user has for one message. The reading test expects 1 even after the
// message is read twice.
int ReadRows(int messageId, int userId)
{
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR_USERS WHERE NOTICOR_ID = :M AND USER_ID = :U"),
                          TParamList{{QStringLiteral("M"), messageId}, {QStringLiteral("U"), userId}})
        .toInt();
}

// The notification's states from now until it is gone, with the text shown when each began.
struct TNotificationLife
{
    // Actions and Texts grow together, one entry for each state change.
    std::vector<int> Actions;
    std::vector<QString> Texts;

    explicit TNotificationLife(TNoticorNotification* window)
    {
        // The window is the connection's context, so the lambda is dropped when the window is
        // destroyed.
        QObject::connect(window, &TNoticorNotification::ActionChanged, window, [this, window](int action) {
            Actions.push_back(action);
            Texts.push_back(window->MessageText());
        });
    }
    // Waits up to 30 s for the single instance to be freed after it closes.
    static bool Gone()
    {
        return testsupport::ProcessEventsUntil([] { return TNoticorNotification::Instance() == nullptr; }, 30000);
    }
};

class NoticorWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(fApp);
        TUserInfo user;
        user.ID = kUser;
        fSession.LogIn(user);
    }
    void TearDown() override
    {
        // The notification and the binding are freed before the logout and before the connection
        // they may use.
        TNoticorNotification::FreeInstance();
        TNoticor::FreeInstance();
        fSession.LogOut();
        TFBConnection::InstanceFree();
    }

    // Both users belong to the same practice, as the reading test relies on.
    static constexpr int kUser = 5;
    static constexpr int kColleague = 7;
    testsupport::ScopedAppDir fApp;
    testsupport::TTestSession fSession;
};

TEST_F(NoticorWindowsTest, NotificationTextFollowsTheCount)
{
    struct TCase
    {
        TNotifyType type;
        int count; // new messages, or unread ones made for the user
        const char* text;
        const char* countLabel;
    };
    const TCase cases[] = {
        {nt_NewMessage, 1, "Имате едно ново съобщение.", "1"},
        {nt_NewMessage, 3, "Имате 3 нови съобщения.", "3"},
        {nt_UnreadMessages, 0, "Нямате непрочетени съобщения.", ""},
        {nt_UnreadMessages, 1, "Имате едно непрочетено съобщение.", "1"},
        {nt_UnreadMessages, 4, "Имате 4 непрочетени съобщения.", "4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExecQuery(QStringLiteral("DELETE FROM NOTICOR"));
        ExecQuery(QStringLiteral("DELETE FROM NOTICOR_USERS"));
        // For the unread cases the tables are filled so that user 5's unread count equals c.count.
        // Message 900 is read by the user. Message 901 is read only by the colleague, so it still
        // counts, which gives 4 unread when c.count is 4.
        if (c.type == nt_UnreadMessages) {
            // One more message that this user has read and one the colleague has read: only the first is not
            // counted.
            std::vector<TMessageRow> rows{{900, "Прочетено", 2, 0}};
            for (int i = 0; i < c.count; ++i)
                rows.push_back({901 + i, "Ново", 1, 0});
            AddMessages(rows);
            MarkNoticorMessageRead(900, kUser);
            if (c.count > 0)
                MarkNoticorMessageRead(901, kColleague);
        }
        TNoticorNotification::ShowNotification(nullptr, c.type, QString(), ps_Down, c.count);
        TNoticorNotification* window = TNoticorNotification::Instance();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->MessageText(), QString::fromUtf8(c.text));
        EXPECT_EQ(window->CountText(), QString::fromUtf8(c.countLabel));
        EXPECT_TRUE(window->isVisible());
        // The fixed size, 329 by 52, is the one the position checks below build on.
        EXPECT_EQ(window->size(), QSize(329, 52));
        TNoticorNotification::FreeInstance();
    }
    // An empty custom text takes the window away; a simple one is shown as given.
    TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("Zorvik P ( Server mode )"));
    ASSERT_NE(TNoticorNotification::Instance(), nullptr);
    EXPECT_EQ(TNoticorNotification::Instance()->MessageText(), QStringLiteral("Zorvik P ( Server mode )"));
    TNoticorNotification::ShowNotification(nullptr, nt_CustomMessage, QString());
    EXPECT_EQ(TNoticorNotification::Instance(), nullptr);
}

TEST_F(NoticorWindowsTest, NotificationRisesWaitsFadesAndGoes)
{
    TNoticorNotification::ShowNotification(nullptr, nt_UnreadMessages, QString());
    TNoticorNotification* window = TNoticorNotification::Instance();
    ASSERT_NE(window, nullptr);
    const QRect screen = window->screen()->geometry();
    // The window starts below the screen, 329 pixels wide, with its right edge 20 pixels from the
    // screen's right edge.
    EXPECT_GT(window->y(), screen.bottom()); // starts just off the screen
    EXPECT_EQ(window->x(), screen.right() - 329 - 20);
    TNotificationLife life(window);
    int lowestTop = window->y();
    // Records the top at each state change. When the rise ends, the top must be no lower than 52 +
    // 20 pixels above the available bottom.
    QObject::connect(window, &TNoticorNotification::ActionChanged, window,
                     [&](int) { lowestTop = std::min(lowestTop, window->y()); });
    ASSERT_TRUE(TNotificationLife::Gone());
    // The slide was already under way when life was attached, so the recorded states begin with
    // the wait.
    EXPECT_EQ(life.Actions, (std::vector<int>{na_Wait, na_AlphaBlending, na_Close}));
    EXPECT_LE(lowestTop, QGuiApplication::primaryScreen()->availableGeometry().bottom() - 52 - 20 + 1);
}

TEST_F(NoticorWindowsTest, SecondNotificationFollowsTheFirstWithoutASecondSlide)
{
    TNoticorNotification::ShowNotification(nullptr, nt_NewMessage, QString(), ps_Down, 1);
    TNoticorNotification* window = TNoticorNotification::Instance();
    ASSERT_NE(window, nullptr);
    TNotificationLife life(window);
    // A second notification during the slide reuses the window. The slide and the first text go
    // on, and the new count waits in the queue.
    TNoticorNotification::ShowNotification(nullptr, nt_NewMessage, QString(), ps_Down, 3);
    EXPECT_EQ(TNoticorNotification::Instance(), window);
    EXPECT_EQ(window->Action(), na_Move);
    EXPECT_EQ(window->MessageText(), QStringLiteral("Имате едно ново съобщение."));
    EXPECT_EQ(window->QueueSize(), 1);
    ASSERT_TRUE(TNotificationLife::Gone());
    // One wait with the first text; the second came in its second second, then the fade.
    EXPECT_EQ(life.Actions, (std::vector<int>{na_Wait, na_AlphaBlending, na_Close}));
    ASSERT_EQ(life.Texts.size(), 3u);
    EXPECT_EQ(life.Texts[0], QStringLiteral("Имате едно ново съобщение."));
    EXPECT_EQ(life.Texts[1], QStringLiteral("Имате 3 нови съобщения."));
}

TEST_F(NoticorWindowsTest, CloseImageShowsTheLastTextAndFades)
{
    // The second and third texts queue behind the first. Clicking the close image jumps to the
    // last text, empties the queue and starts the fade.
    TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("първо"));
    TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("второ"));
    TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("трето"));
    TNoticorNotification* window = TNoticorNotification::Instance();
    ASSERT_NE(window, nullptr);
    auto* close = window->findChild<QLabel*>(QStringLiteral("imgClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(window->MessageText(), QStringLiteral("трето"));
    EXPECT_EQ(window->QueueSize(), 0);
    EXPECT_EQ(window->Action(), na_AlphaBlending);
    ASSERT_TRUE(TNotificationLife::Gone());
}

TEST_F(NoticorWindowsTest, ClickOnTheNotificationOpensTheViewerOnce)
{
    AddMessages({{1, "Първо", 1, 0}});
    TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("Имате ново съобщение."));
    TNoticorNotification* window = TNoticorNotification::Instance();
    ASSERT_NE(window, nullptr);
    int opened = 0;
    // Handles the viewer when it appears. It posts a second open request, lets it run, then
    // rejects the dialog. After that no instance is left, and the viewer was opened once only.
    testsupport::AnswerWhenShown([](QWidget* w) { return qobject_cast<TNoticorView*>(w) != nullptr; },
                                 [&](QWidget* w) {
                                     ++opened;
                                     // A second request while it is open changes nothing.
                                     PostWindowMessage(TNoticorView::MessageTarget(), kWmNoticorOpenViewer);
                                     QCoreApplication::processEvents();
                                     static_cast<QDialog*>(w)->reject();
                                 });
    QTest::mouseClick(window->findChild<QLabel*>(QStringLiteral("lblMessage")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return opened == 1; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(TNoticorView::GetInstance(), nullptr);
}

// Two threads (501 with the replies 503 and 505, a reply to a reply; 502), and 504 answering a message that is not
// there. The colleague has read 502; this user 501.
class NoticorViewerTest : public NoticorWindowsTest
{
protected:
    void SetUp() override
    {
        NoticorWindowsTest::SetUp();
        AddMessages({{501, "Внимание", 1, 0},
                     {502, "Новини", 2, 0},
                     {503, "Re: Внимание", 2, 501},
                     {504, "Без родител", 1, 9999},
                     {505, "Re: Re", 1, 503}});
        MarkNoticorMessageRead(501, kUser);
        MarkNoticorMessageRead(502, kColleague);
    }

    // Looks only at shown nodes and returns null when no shown node has that record ID.
    static TNodeTree* Find(TNoticorView& view, int id)
    {
        for (TNodeTree* node : view.Tree()->ShownNodes()) {
            const auto* record = node->Data().As<TNoticorRecord>();
            if (record && record->ID == id)
                return node;
        }
        return nullptr;
    }
    // Returns 0 both for top-level messages and for IDs that are not shown.
    static int ParentId(TNoticorView& view, int id)
    {
        TNodeTree* node = Find(view, id);
        const auto* parent = node && node->ParentNode() ? node->ParentNode()->Data().As<TNoticorRecord>() : nullptr;
        return parent ? parent->ID : 0;
    }
};

TEST_F(NoticorViewerTest, ThreadsCountsAndStyles)
{
    TNoticorView view;
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Преглед на съобщенията"));
    EXPECT_EQ(view.AcceptButton()->text(), QStringLiteral("Прочети"));
    EXPECT_EQ(ParentId(view, 503), 501);
    EXPECT_EQ(ParentId(view, 505), 503);
    EXPECT_EQ(ParentId(view, 504), 0);
    EXPECT_EQ(ParentId(view, 502), 0);
    // The count is padded to six digits. All five messages are loaded; 504 is loaded at top level
    // even though its parent 9999 is missing.
    EXPECT_EQ(view.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000005"));
    // Four unread for user 5: every message except 501. The colleague's read mark on 502 does not
    // count for this user.
    EXPECT_EQ(view.UnreadCount(), 4);

    const TNodeTreeModel& model = view.Tree()->Model();
    const QModelIndex unread = model.IndexOf(Find(view, 505));
    const QModelIndex read = model.IndexOf(Find(view, 501));
    ASSERT_TRUE(unread.isValid() && read.isValid());
    EXPECT_TRUE(model.data(unread, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model.data(unread, Qt::ForegroundRole).value<QBrush>().color(), QColor(7, 58, 177));
    EXPECT_FALSE(model.data(read, Qt::FontRole).value<QFont>().bold());
    // Column 1 shows the server time as day, month and year.
    EXPECT_EQ(model.data(model.IndexOf(Find(view, 501), 1), Qt::DisplayRole).toString(), QStringLiteral("01.03.2024"));

    // Only the read ones, then only the information messages.
    view.ReadFilter()->button(2)->click();
    EXPECT_EQ(view.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000001"));
    EXPECT_NE(Find(view, 501), nullptr);
    view.ReadFilter()->button(0)->click();
    view.TypeFilter()->button(2)->click();
    EXPECT_EQ(view.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000002"));
    EXPECT_EQ(Find(view, 505), nullptr);
}

TEST_F(NoticorViewerTest, ReadingMarksTheMessageForThisUserOnce)
{
    TNoticorView view;
    view.Tree()->SelectNode(Find(view, 502));
    // Arms the answer for the message dialog first, because the click on the accept button opens
    // it. The answer checks the topic and closes the dialog.
    auto readSelected = [&view] {
        testsupport::AnswerWhenShown([](QWidget* w) { return w->objectName() == QStringLiteral("NoticorMessageDlg"); },
                                     [](QWidget* w) {
                                         EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lblTopic"))->text(),
                                                   QStringLiteral("Новини"));
                                         w->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
                                     });
        view.AcceptButton()->click();
    };
    readSelected();
    // The colleague's earlier mark on 502 is kept, and one mark is added for this user.
    EXPECT_EQ(ReadRows(502, kUser), 1);
    EXPECT_EQ(ReadRows(502, kColleague), 1);
    EXPECT_EQ(view.UnreadCount(), 3);
    EXPECT_EQ(CountUnreadNoticorMessages(kUser), 3);
    // The colleague of the same practice still has this user's unread ones, and 501 too.
    EXPECT_EQ(CountUnreadNoticorMessages(kColleague), 4);

    // Reading again adds no second mark, and the count does not change.
    readSelected();
    EXPECT_EQ(ReadRows(502, kUser), 1);
    EXPECT_EQ(view.UnreadCount(), 3);
}

TEST(NoticorMessageDlgTest, AddressesBecomeLinksThatOpen)
{
    struct TCase
    {
        const char* text;
        const char* href; // null: no link
    };
    const TCase cases[] = {
        {"Вижте https://example.org/a?b=1&c=2.", "https://example.org/a?b=1&c=2"},
        {"Сайт: www.example.bg, там", "http://www.example.bg"},
        {"Пишете на help@example.org!", "mailto:help@example.org"},
        {"<b>няма</b> адрес", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QString html = TNoticorMessageDlg::MessageHtml(QString::fromUtf8(c.text));
        EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
        if (c.href)
            EXPECT_TRUE(html.contains(QStringLiteral("href=\"%1\"").arg(QString::fromUtf8(c.href).toHtmlEscaped())))
                << html.toStdString();
        else
            EXPECT_FALSE(html.contains(QStringLiteral("href")));
    }

    TUrlCatcher catcher;
    // The https handler is removed before any ASSERT, so a failing assertion cannot leave it
    // registered for later tests.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    TNoticorRecord record;
    record.Topic = QStringLiteral("Нова версия");
    record.Message = QStringLiteral("Подробности на https://example.org/v2 и по-късно.");
    record.MessageType = 2;
    TNoticorMessageDlg dialog(record);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Съобщение"));
    Q_EMIT dialog.TextBox()->anchorClicked(QUrl(QStringLiteral("https://example.org/v2")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral("https://example.org/v2")));
    // After a click, the clicked address is left selected in the text box.
    EXPECT_EQ(dialog.TextBox()->textCursor().selectedText(), QStringLiteral("https://example.org/v2"));
}

TEST_F(NoticorWindowsTest, BindingWithoutTheLibraryIsSilentlyAbsent)
{
    TNoticorParams params;
    // The installation has no binding library, so nothing starts and no message box appears. The
    // work time is still stored.
    TNoticor::GetInstance()->RunNoticor(nullptr, &params, 1200);
    EXPECT_FALSE(TNoticor::GetInstance()->Running());
    EXPECT_EQ(TNoticor::GetInstance()->WorkTimeInSec(), 1200u);
    TNoticor::FreeInstance();
}

TEST_F(NoticorWindowsTest, BindingDeliversTheLibrarysCountOnTheUserInterfaceThread)
{
    testsupport::TSimulator sim;
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    // Two top-level messages and one reply to message 11, which makes three new messages.
    sim.Control(R"({"noticor": {"messages": [{"id": 11, "type": 1, "topic": "А"}, {"id": 12, "type": 2,
                 "topic": "Б"}, {"id": 13, "type": 2, "topic": "В", "parentId": 11}]}})");
    TIniFile ini(fApp.File(QStringLiteral("pSettings.ini")));
    ini.WriteString(QStringLiteral("endpoints"), QStringLiteral("noticorHost"),
                    QStringLiteral("127.0.0.1:%1").arg(sim.Port()));
    ini.WriteString(QStringLiteral("tls"), QStringLiteral("caFile"), sim.CaFile());
    ini.UpdateFile();
    QDir().mkpath(fApp.File(QStringLiteral("system")));
    // The binding is looked for in the installation's system folder, so the built library is
    // linked there.
    ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libNoticor.so"),
                            fApp.File(QStringLiteral("system/libNoticor.so"))));

    TUserInfo user = fSession.User();
    user.Name = QStringLiteral("д-р Иван Петров");
    user.UIN = QStringLiteral("0500000001");
    user.Speciality = QStringLiteral("1051");
    user.rhif = QStringLiteral("22");
    user.rhifRegion = QStringLiteral("01");
    user.Practice = QStringLiteral("2201123456");
    fSession.LogIn(user);
    // The location is the first four digits of the practice number. The machine ID is 12
    // characters long.
    const TNoticorParams params = TNoticor::ReadParams();
    EXPECT_EQ(params.location, QStringLiteral("2201"));
    EXPECT_EQ(params.softwareID, QStringLiteral("P"));
    EXPECT_EQ(params.currentUser, QStringLiteral("д-р Иван Петров"));
    EXPECT_EQ(params.machineID.size(), 12);

    std::vector<std::pair<unsigned, qintptr>> received;
    bool onUiThread = true;
    QObject window;
    // onUiThread stays true only if every delivery ran on the application's thread.
    TWindowMessageReceiver receiver(&window, [&](const TWindowMessageEvent& message) {
        onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        received.emplace_back(message.Message, message.LParam);
    });
    TNoticor::GetInstance()->RunNoticor(&receiver, &params, 3600);
    ASSERT_TRUE(TNoticor::GetInstance()->Running());
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return !received.empty(); }, 60000));
    EXPECT_TRUE(onUiThread);
    // The first delivery reports all three messages, and the three rows are already stored.
    EXPECT_EQ(received.front(), std::make_pair(kWmNoticorNewMessages, qintptr(3)));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR")).toInt(), 3);

    // Leaving stand-alone mode stops the walker; the one-time check finds the fourth notice and the binding
    // itself reports one.
    sim.Control(R"({"noticor": {"messages": [{"id": 11, "type": 1}, {"id": 14, "type": 2, "topic": "Г"}]}})");
    TNoticor::GetInstance()->ChangeWorkMode(false);
    EXPECT_FALSE(TNoticor::GetInstance()->Running());
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return received.size() >= 2; }, 60000));
    // Only notice 14 is new, so the binding reports 1 and the table grows to four rows.
    EXPECT_EQ(received.back(), std::make_pair(kWmNoticorNewMessages, qintptr(1)));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR")).toInt(), 4);
    TNoticor::FreeInstance();
}

} // namespace

#include "NoticorTest.moc"
