// The baseline of bench_startup: a bare Qt Widgets program that shows one dialog and says so on stderr.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("Baseline"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Потребител"), &dialog));
    dialog.show();
    QTimer::singleShot(0, &dialog, [&dialog] {
        std::fprintf(stderr, "[dialog] %s\n", qPrintable(dialog.objectName()));
        std::fflush(stderr);
        dialog.close();
    });
    return app.exec();
}
