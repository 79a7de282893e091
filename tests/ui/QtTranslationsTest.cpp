// Qt's own dialogs speak Bulgarian once the translations are installed.
#include "ui/QtTranslations.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

TEST(QtTranslations, QtDialogButtonsSpeakBulgarian)
{
    QDialogButtonBox before(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(before.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));

    ASSERT_TRUE(InstallQtTranslations()) << "qtbase_bg.qm not found (Debian package qt6-translations-l10n)";
    EXPECT_TRUE(QtTranslationsFile().endsWith(QStringLiteral("qtbase_bg.qm"))) << QtTranslationsFile().toStdString();
    // A second call keeps the one catalogue.
    EXPECT_TRUE(InstallQtTranslations());

    QDialogButtonBox after(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(after.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отказ"));
    EXPECT_EQ(after.button(QDialogButtonBox::Save)->text(), QStringLiteral("Запазване"));
}

} // namespace
