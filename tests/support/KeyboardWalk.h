#pragma once

// Walking a window with the keyboard as a person without a mouse, or with a screen reader, does.

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace testsupport {

inline QString FocusedName()
{
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

// The object names Tab visits from the focused widget until it comes back (at most `limit` stops).
inline QStringList WalkTabOrder(int limit = 60)
{
    QStringList stops;
    QWidget* start = QApplication::focusWidget();
    if (!start)
        return stops;
    stops << start->objectName();
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            return stops;
        stops << FocusedName();
    }
    stops << QStringLiteral("(no way back after %1 stops)").arg(limit);
    return stops;
}

// A screen reader says what each stop is; every push button of the window has a mnemonic, none twice.
inline void ExpectNamedStopsAndMnemonics(const QWidget& window, const QStringList& stops)
{
    for (const QString& name : stops) {
        auto* stop = window.findChild<QWidget*>(name);
        ASSERT_NE(stop, nullptr) << name.toStdString();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(accessible, nullptr) << name.toStdString();
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << name.toStdString();
    }
    QSet<QChar> mnemonics;
    for (const QPushButton* button : window.findChildren<QPushButton*>()) {
        const qsizetype amp = button->text().indexOf(u'&');
        ASSERT_GE(amp, 0) << button->objectName().toStdString();
        const QChar letter = button->text().at(amp + 1).toLower();
        EXPECT_FALSE(mnemonics.contains(letter)) << button->objectName().toStdString();
        mnemonics.insert(letter);
    }
}

} // namespace testsupport
