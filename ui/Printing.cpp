#include "Printing.h"

#include "ReportTemplate.h"
#include "accounts/UserSession.h"
#include "common/Errors.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>

namespace {

const QString kRowsPart = QStringLiteral("wr_Rows");
const QString kNotesPart = QStringLiteral("Child1");
const QString kSupplementsPart = QStringLiteral("Footer1");
const QString kPreviewName = QStringLiteral("PrintPreview");

QString ReadTemplate(const QString& templateFile)
{
    QFile file(templateFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Шаблонът за печат \"%1\" не може да бъде прочетен: %2.")
                         .arg(templateFile, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

QString FieldText(const QVariant& value)
{
    if (value.isNull())
        return {};
    // Doses are fractions such as 0.5; the shortest exact form reads as the doctor typed it.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toString().trimmed();
}

// The medicine lines, one scope per line with every column under its own name and the notes part.
QList<TReportScope> LineScopes(const std::vector<TPrintLine>& lines)
{
    QList<TReportScope> scopes;
    for (const TPrintLine& line : lines) {
        TReportScope scope;
        for (qsizetype i = 0; i < line.Names.size() && i < line.Values.size(); ++i)
            scope.Values.insert(line.Names.at(i), FieldText(line.Values.at(i)));
        // Notes of blanks only would print an empty band.
        scope.Parts.insert(kNotesPart, !scope.Values.value(QStringLiteral("NOTES")).trimmed().isEmpty());
        scopes.append(std::move(scope));
    }
    return scopes;
}

TReportScope ReportData(const TLoadRecord& record, QList<TReportScope> lines)
{
    const TUserInfo& user = ActiveSession().User();
    QString supplements = record.Supplements;
    supplements.remove(u'\'');

    TReportScope data;
    data.Values = {
        {QStringLiteral("NRN"), record.NRN},
        {QStringLiteral("PatientName"), record.Patient},
        {QStringLiteral("PatientAge"), QString::number(record.Age)},
        {QStringLiteral("PatientAddress"), record.Address},
        {QStringLiteral("Date"), record.Date},
        {QStringLiteral("DoctorName"), user.Name},
        {QStringLiteral("Practice"), user.Practice},
        {QStringLiteral("PracticeName"), user.PracticeName},
        {QStringLiteral("Speciality"), user.nhifCode},
        {QStringLiteral("UIN"), user.UIN},
        {QStringLiteral("DoctorPhone"), user.Phone},
        {QStringLiteral("SUPPLEMENTS"), supplements},
    };
    data.Parts.insert(kSupplementsPart, !supplements.trimmed().isEmpty());
    data.Lists.insert(kRowsPart, std::move(lines));
    return data;
}

// The finished report as HTML.
QString PrepareReport(const QString& templateFile, const TLoadRecord& record, const std::vector<TPrintLine>& lines)
{
    const TReportTemplate report(ReadTemplate(templateFile));
    return report.Expand(ReportData(record, LineScopes(lines)));
}

QPageLayout A4Layout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 12),
                       QPageLayout::Millimeter);
}

// Lays the report out for the device's page and paints it page by page. Laid out anew for every device, so a
// page set up in the preview is what gets printed.
void PaintReport(const QString& html, QPagedPaintDevice& device, const QString& target)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw EError(QStringLiteral("Печатът в \"%1\" не може да започне.").arg(target));
    QTextDocument document;
    document.documentLayout()->setPaintDevice(&device);
    // Paper takes outlines, not pixels: hinting and hinted metrics only cost time here.
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    font.setHintingPreference(QFont::PreferNoHinting);
    document.setDefaultFont(font);
    document.setUseDesignMetrics(true);
    document.setDocumentMargin(0);
    // The page comes before the content, so the content is laid out once.
    const QRectF page(QPointF(0, 0), device.pageLayout().paintRectPixels(device.logicalDpiX()).size());
    document.setPageSize(page.size());
    document.setHtml(html);

    for (int i = 0; i < document.pageCount(); ++i) {
        if (i > 0)
            device.newPage();
        painter.save();
        painter.translate(0, -i * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = page.translated(0, i * page.height());
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.end();
}

} // namespace

void Print(const QString& templateFile, const TLoadRecord& record, const std::vector<TPrintLine>& lines,
           QWidget* parent)
{
    const QString html = PrepareReport(templateFile, record, lines);
    if (IsUnattended()) {
        AnnounceDialog(kPreviewName);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(A4Layout());
    printer.setDocName(QStringLiteral("Рецепта %1").arg(record.NRN).trimmed());
    QPrintPreviewDialog preview(&printer, parent);
    preview.setObjectName(kPreviewName);
    preview.setWindowTitle(QStringLiteral("Преглед на печата"));
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&html, &preview](QPrinter* target) {
        // A signal handler must not throw into Qt's event loop.
        try {
            PaintReport(html, *target, target->printerName());
        } catch (const EError& e) {
            TMessageBox::Error(&preview, e.Message());
        }
    });
    preview.exec();
}

void ExportPdf(const QString& templateFile, const TLoadRecord& record, const std::vector<TPrintLine>& lines,
               const QString& pdfFile)
{
    const QString html = PrepareReport(templateFile, record, lines);
    QPdfWriter writer(pdfFile);
    writer.setPageLayout(A4Layout());
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Zorvik-P"));
    writer.setTitle(QStringLiteral("Рецепта %1").arg(record.NRN).trimmed());
    PaintReport(html, writer, pdfFile);
}
