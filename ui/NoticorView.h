#pragma once

// The messages viewer: the messages of NOTICOR as threads below one root, filtered by read state and type, unread
// ones in bold blue; "Прочети" opens one in the message dialog and marks it read for the logged-in user.

#include "services/Noticor.h"
#include "ui/TreeBox.h"

#include <QDialog>

class QButtonGroup;
class QLabel;
class QTextBrowser;

class TNoticorView : public TTreeBox
{
    Q_OBJECT

public:
    // Shows the viewer modally (the one viewer; nothing happens while it is open already).
    static void OpenView(QWidget* parent = nullptr);
    // The open viewer, else null.
    static TNoticorView* GetInstance();
    static void FreeInstance();
    // The object that takes the window message 0x0A5D (kWmNoticorOpenViewer) and opens the viewer.
    static QObject* MessageTarget();

    explicit TNoticorView(QWidget* parent = nullptr);
    ~TNoticorView() override;

    // Reloads with the filters as chosen: read filter -1 all, 0 unread, 1 read; type filter 0 all, 1, 2.
    void Reload();
    int UnreadCount() const { return fUnread; }
    QButtonGroup* ReadFilter() const { return fReadFilter; }
    QButtonGroup* TypeFilter() const { return fTypeFilter; }

protected:
    void UpdateAcceptButton(TNodeTree* node) override;
    void AcceptPressed() override;

private:
    void Build(TNodeTreeView& tree);
    void ShowUnread();

    QButtonGroup* fReadFilter = nullptr;
    QButtonGroup* fTypeFilter = nullptr;
    QLabel* fUnreadLabel = nullptr;
    int fUnread = 0;
};

// One message: its type's picture, the topic and the text, whose web addresses open in the desktop's browser.
class TNoticorMessageDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TNoticorMessageDlg(const TNoticorRecord& record, QWidget* parent = nullptr);

    QTextBrowser* TextBox() const { return fText; }
    // The message as the text box shows it: escaped, with every web address a link.
    static QString MessageHtml(const QString& text);

private:
    void LinkClicked(const QUrl& url);

    QTextBrowser* fText = nullptr;
};
