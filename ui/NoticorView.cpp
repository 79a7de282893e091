/*
 * Shows the logged-in user's messages in a TTreeBox tree with a description and a date column,
 * filtered by read state and by type through two radio groups, with an unread counter. Each change
 * of filter rebuilds the tree through the tree's build callback, which reads the records, hangs
 * replies below their messages and recounts the unread ones. The accept button opens the selected
 * message in TNoticorMessageDlg; closing that with its button marks the message read in storage
 * and in the row. At most one viewer runs at a time, tracked by gOpen; the notification window
 * reaches OpenView through the object returned by MessageTarget. The message dialog turns plain
 * text into HTML with links and opens only web and mail links.
 */
#include "ui/NoticorView.h"

#include "accounts/UserSession.h"
#include "ui/Interaction.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <optional>

namespace {

// The viewer running in OpenView, null otherwise.
TNoticorView* gOpen = nullptr;

const QColor kUnreadColor(7, 58, 177);

class TOpenViewerTarget : public QObject
{
public:
    // Every window-message event is consumed, whichever message it carries; all other events go to
    // QObject.
    bool event(QEvent* event) override
    {
        if (event->type() != TWindowMessageEvent::EventType())
            return QObject::event(event);
        // Opens the viewer over the active window, unless one is already open.
        if (static_cast<TWindowMessageEvent*>(event)->Message == kWmNoticorOpenViewer && !gOpen)
            TNoticorView::OpenView(QApplication::activeWindow());
        return true;
    }
};

// The picture of a message type (1 warning, 2 information); null for other types.
QIcon TypeIcon(int messageType)
{
    if (messageType != 1 && messageType != 2)
        return {};
    return QApplication::style()->standardIcon(messageType == 1 ? QStyle::SP_MessageBoxWarning
                                                                : QStyle::SP_MessageBoxInformation);
}

// A 48 px picture for the message dialog's head; a null pixmap for types without an icon.
QPixmap TypeImage(int messageType)
{
    const QIcon icon = TypeIcon(messageType);
    return icon.isNull() ? QPixmap() : icon.pixmap(48, 48);
}

// The picture of its message type in front of each message's description; none for the root and for rows without a
// message number.
class TTypeImageDelegate : public QStyledItemDelegate
{
public:
    TTypeImageDelegate(TNodeTreeView* tree) : QStyledItemDelegate(tree), fTree(tree) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const TNodeTree* node = fTree->Model().NodeOf(index);
        const auto* record = node ? node->Data().As<TNoticorRecord>() : nullptr;
        // Other columns and rows keep the decoration the base class gave them.
        if (index.column() != 0 || !record || record->ID <= 0)
            return;
        const QIcon icon = TypeIcon(record->MessageType);
        if (icon.isNull())
            return;
        // HasDecoration makes the style reserve room for the icon and draw it.
        option->icon = icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
    }

private:
    TNodeTreeView* fTree;
};

// Scans every fragment of every block and returns the first whose href equals the given text
// exactly, so the caller must pass it in the same encoded form MessageHtml wrote; nullopt when
// none matches.
std::optional<QTextFragment> FindAnchor(const QTextDocument& document, const QString& href)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().charFormat().anchorHref() == href)
                return it.fragment();
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Viewer

TNoticorView::TNoticorView(QWidget* parent) : TTreeBox(parent)
{
    setObjectName(QStringLiteral("NoticorView"));
    setWindowTitle(QStringLiteral("Преглед на съобщенията"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    AcceptButton()->setText(QStringLiteral("Прочети"));
    CloseButton()->setText(QStringLiteral("Затвори"));
    ExportButton()->hide();

    auto* filters = new QHBoxLayout;
    // Builds a box of radio buttons whose ids follow the order of the choices, with the first
    // checked; any click rebuilds the tree with the new filter.
    auto group = [this, filters](const QString& title, const QString& name, const QStringList& choices) {
        auto* box = new QGroupBox(title, this);
        box->setObjectName(name);
        auto* layout = new QVBoxLayout(box);
        auto* buttons = new QButtonGroup(box);
        for (int i = 0; i < choices.size(); ++i) {
            auto* radio = new QRadioButton(choices.at(i), box);
            radio->setChecked(i == 0);
            buttons->addButton(radio, i);
            layout->addWidget(radio);
        }
        filters->addWidget(box);
        connect(buttons, &QButtonGroup::idClicked, this, [this](int) { Reload(); });
        return buttons;
    };
    // Read filter ids: 0 all, 1 unread only, 2 read only; type filter ids 0 all, 1 warning, 2
    // information, matching TypeIcon's type numbers.
    fReadFilter = group(
        QStringLiteral(" Филтър "), QStringLiteral("gbFilter"),
        {QStringLiteral("Всички съобщения"), QStringLiteral("Само непрочетените"), QStringLiteral("Само прочетените")});
    fTypeFilter = group(QStringLiteral(" По вид "), QStringLiteral("gbType"),
                        {QStringLiteral("Всички"), QStringLiteral("Предупреждение"), QStringLiteral("Информация")});
    fUnreadLabel = new QLabel(this);
    fUnreadLabel->setObjectName(QStringLiteral("lblUnread"));
    filters->addStretch(1);
    filters->addWidget(fUnreadLabel, 0, Qt::AlignBottom);
    ExtraLayout()->addLayout(filters);

    // Column 1 shows the server date; an invalid time or a year up to 1899 is treated as no date
    // and left blank.
    Tree()->SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* record = data.As<TNoticorRecord>();
        if (!record || column != 1 || !record->ServerTime.isValid() || record->ServerTime.date().year() <= 1899)
            return {};
        return record->ServerTime.date().toString(QStringLiteral("dd.MM.yyyy"));
    });
    // Only unread real messages are bold, and they are coloured only when their type is above 0.
    Tree()->SetNodeStyler([](const TNodeTree& node) {
        TNodeStyle style;
        const auto* record = node.Data().As<TNoticorRecord>();
        if (record && record->ID > 0 && !record->Readed) {
            style.Bold = true;
            if (record->MessageType > 0)
                style.TextColor = kUnreadColor;
        }
        return style;
    });
    Tree()->setItemDelegateForColumn(0, new TTypeImageDelegate(Tree()));
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });
    // Runs last so that the first build finds both filter groups and the unread label already
    // made.
    Reload();
}

TNoticorView::~TNoticorView()
{
    if (gOpen == this)
        gOpen = nullptr;
}

void TNoticorView::OpenView(QWidget* parent)
{
    // A second call while a viewer runs does nothing.
    if (gOpen)
        return;
    // The viewer lives on the stack, so gOpen points to it only while Execute runs.
    TNoticorView view(parent);
    gOpen = &view;
    view.Execute();
    gOpen = nullptr;
}

TNoticorView* TNoticorView::GetInstance()
{
    return gOpen;
}

void TNoticorView::FreeInstance()
{
    // Rejects the open viewer; does nothing when none is open.
    if (gOpen)
        gOpen->reject();
}

QObject* TNoticorView::MessageTarget()
{
    static TOpenViewerTarget* target = [] {
        auto* object = new TOpenViewerTarget;
        // Goes with the application, whose thread it serves.
        object->setParent(QCoreApplication::instance());
        return object;
    }();
    return target;
}

void TNoticorView::Reload()
{
    // An empty text still runs the build callback, which reads with the filters checked now.
    Tree()->SetSql(QString());
}

void TNoticorView::Build(TNodeTreeView& tree)
{
    tree.ClearNodes();
    tree.SetColumnsHeader(
        {{QStringLiteral("Описание"), 450, Qt::AlignLeft}, {QStringLiteral("Дата"), 100, Qt::AlignHCenter}});
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("Съобщения"));
    // checkedId gives -1 with no button checked; both filters fall back to their first choice
    // then.
    const int typeFilter = std::max(0, fTypeFilter->checkedId());
    // The read ids become -1, 0 and 1: "all" 0 gives -1, "unread only" 1 gives 0, "read only" 2
    // gives 1.
    const int readFilter = std::max(0, fReadFilter->checkedId()) - 1;
    const std::vector<TNoticorRecord> records = ReadNoticorMessages(ActiveSession().User().ID, typeFilter, readFilter);
    TNodeTree* last = nullptr;
    int count = 0;
    fUnread = 0;
    for (const TNoticorRecord& record : records) {
        // A reply hangs below the nearest message it answers on the path of the row added last; one whose
        // parent is not there goes below the root.
        TNodeTree* parent = root;
        // The walk runs from the last row up to the root: with A(1), B(2, parent 1), C(3, parent
        // 2), D(4, parent 1), C goes below B and D climbs C and B to reach A.
        if (record.ParentID > 0)
            for (TNodeTree* node = last; node && node != root; node = node->ParentNode()) {
                const auto* candidate = node->Data().As<TNoticorRecord>();
                if (candidate && candidate->ID == record.ParentID) {
                    parent = node;
                    break;
                }
            }
        last = tree.AddNode(parent, record.Topic, TNodeData::Of(record));
        // A record with no positive number still gets a row but is counted neither in the total
        // nor as unread.
        if (record.ID <= 0)
            continue;
        ++count;
        if (!record.Readed)
            ++fUnread;
    }
    // The record size and the filters are set only after every row exists.
    tree.SetDataSize(int(sizeof(TNoticorRecord)));
    tree.LoadFilters();
    // The first message is selected and shown one level open; with no messages the root is
    // selected.
    if (TNodeTree* first = root->FirstChild()) {
        tree.SelectNode(first);
        tree.ExpandNode(root, false);
        tree.ExpandNode(first, false);
    } else {
        tree.SelectNode(root);
    }
    ShowLoadedCount(count);
    ShowUnread();
    // The button follows the first row, enabled only when it is a real message.
    UpdateAcceptButton(root->FirstChild());
}

void TNoticorView::ShowUnread()
{
    fUnreadLabel->setText(QStringLiteral("Непрочетени : %1").arg(fUnread));
}

void TNoticorView::UpdateAcceptButton(TNodeTree* node)
{
    const auto* record = node ? node->Data().As<TNoticorRecord>() : nullptr;
    AcceptButton()->setEnabled(record && record->ID > 0);
}

void TNoticorView::AcceptPressed()
{
    TNodeTree* node = Tree()->SelectedNode();
    const auto* record = node ? node->Data().As<TNoticorRecord>() : nullptr;
    if (!record || record->ID <= 0)
        return;
    TNoticorMessageDlg dialog(*record, this);
    // The dialog is made even when unattended but then never run, so nothing is marked read; only
    // its Close button accepts, while closing the window another way leaves the message unread.
    if (IsUnattended() || dialog.exec() != QDialog::Accepted)
        return;
    MarkNoticorMessageRead(record->ID, ActiveSession().User().ID);
    // Storage is marked on every accepted read, but the row and counter change only on the first;
    // editing the node's own copy makes the styler drop the bold.
    auto* edited = node->EditData().As<TNoticorRecord>();
    // Only a message read for the first time lowers the counter.
    if (edited && !edited->Readed) {
        edited->Readed = 1;
        fUnread = std::max(0, fUnread - 1);
        ShowUnread();
    }
    // Redraws the rows so the new style shows.
    Tree()->Model().RowsChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Message dialog

TNoticorMessageDlg::TNoticorMessageDlg(const TNoticorRecord& record, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NoticorMessageDlg"));
    setWindowTitle(QStringLiteral("Съобщение"));
    resize(761, 380);
    auto* main = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgType"));
    picture->setPixmap(TypeImage(record.MessageType));
    picture->setFixedSize(48, 48);
    auto* topicCaption = new QLabel(QStringLiteral("Тема :"), this);
    auto* topic = new QLabel(record.Topic, this);
    topic->setObjectName(QStringLiteral("lblTopic"));
    // Plain text, so markup in a topic shows as written.
    topic->setTextFormat(Qt::PlainText);
    topic->setWordWrap(true);
    QFont bold = topic->font();
    bold.setBold(true);
    topic->setFont(bold);
    head->addWidget(picture);
    head->addWidget(topicCaption);
    head->addWidget(topic, 1);
    main->addLayout(head);
    main->addWidget(new QLabel(QStringLiteral("Съобщение"), this));
    fText = new QTextBrowser(this);
    fText->setObjectName(QStringLiteral("memMessage"));
    fText->setReadOnly(true);
    // The browser follows no link itself; every click goes through LinkClicked and its scheme
    // check.
    fText->setOpenLinks(false);
    fText->setOpenExternalLinks(false);
    fText->setHtml(MessageHtml(record.Message));
    connect(fText, &QTextBrowser::anchorClicked, this, &TNoticorMessageDlg::LinkClicked);
    main->addWidget(fText, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Затвори"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    // Closing with this button accepts the dialog, which is what marks the message read in
    // AcceptPressed.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    main->addLayout(buttons);
}

QString TNoticorMessageDlg::MessageHtml(const QString& text)
{
    // Web addresses with a scheme or starting with "www.", and e-mail addresses; a closing punctuation mark
    // belongs to the sentence, not to the address.
    static const QRegularExpression address(
        QStringLiteral(R"((?:https?://|ftp://|www\.)[^\s<>"]+[^\s<>".,;:!?)\]]|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // pre-wrap keeps the text's line breaks and runs of spaces in the HTML.
    QString html = QStringLiteral("<p style=\"white-space: pre-wrap\">");
    qsizetype at = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        html += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
        const QString shown = match.captured();
        QString target = shown;
        if (shown.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            target = QStringLiteral("http://") + shown;
        else if (!shown.contains(QLatin1String("://")))
            target = QStringLiteral("mailto:") + shown;
        // The encoded target is escaped again for the attribute and the shown text for the page;
        // the text between matches is escaped too.
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(QString::fromLatin1(QUrl::fromUserInput(target).toEncoded()).toHtmlEscaped(),
                         shown.toHtmlEscaped());
        at = match.capturedEnd();
    }
    html += text.mid(at).toHtmlEscaped() + QStringLiteral("</p>");
    return html;
}

void TNoticorMessageDlg::LinkClicked(const QUrl& url)
{
    // Only what the detector made into a link is ever opened.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp") &&
        scheme != QLatin1String("mailto"))
        return;
    // The clicked address is selected, so that the user sees what is being opened.
    const QString href = QString::fromLatin1(url.toEncoded());
    // Without a matching anchor nothing is selected, but the address is still opened.
    if (const auto fragment = FindAnchor(*fText->document(), href)) {
        QTextCursor cursor(fText->document());
        cursor.setPosition(fragment->position());
        cursor.setPosition(fragment->position() + fragment->length(), QTextCursor::KeepAnchor);
        fText->setTextCursor(cursor);
    }
    QDesktopServices::openUrl(url);
}
