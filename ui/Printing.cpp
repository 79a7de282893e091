#include "Printing.h"

#include "ReportTemplate.h"
#include "accounts/UserSession.h"
#include "common/DecimalText.h"
#include "common/Errors.h"
#include "erecipe/P001Builder.h"
#include "messages/DosageRenderer.h"
#include "nomenclatures/NomenclatureRegistry.h"
#include "ui/FileDialog.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/SharedActions.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolBar>
#include <QToolButton>

namespace {

const QString kRowsPart = QStringLiteral("wr_Rows");
const QString kNotesPart = QStringLiteral("Child1");
const QString kSupplementsPart = QStringLiteral("Footer1");
const QString kRepeatedPart = QStringLiteral("Repeated");
const QString kPreviewName = QStringLiteral("PrintPreview");

QString ReadTemplate(const QString& templateFile)
{
    QFile file(templateFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Шаблонът за печат \"%1\" не може да бъде прочетен: %2.")
                         .arg(templateFile, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

// Dates on paper: dd.MM.yyyy whatever the workstation's settings.
QString PaperDate(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// A column as the paper shows it: numbers in Bulgarian form, dates as dd.MM.yyyy.
QString FieldText(const QVariant& value)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return PrintedNumberText(value.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return PrintedIntegerText(value.toLongLong());
    case QMetaType::QDate:
        return PaperDate(value.toDate());
    default:
        return value.toString().trimmed();
    }
}

QString ColumnText(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString().trimmed();
}

// The line as the issue request reads it, for the dosage instruction.
TPrescriptionItemRow ItemRowOf(const TPrintLine& line)
{
    TPrescriptionItemRow item;
    item.DosageForm = ColumnText(line.Value(QStringLiteral("DOSAGE_FORM")));
    item.FrequencyOfUse = ColumnText(line.Value(QStringLiteral("FREQUENCY_OF_USE")));
    item.Period = ColumnText(line.Value(QStringLiteral("PERIOD")));
    const QVariant unit = line.Value(QStringLiteral("PERIOD_UNIT"));
    item.PeriodUnit = unit.isNull() ? 1 : unit.toInt();
    item.BoundsDuration = line.Value(QStringLiteral("BOUNDS_DURATION")).toInt();
    item.SingleDose = line.Value(QStringLiteral("SINGLE_DOSE")).toDouble();
    return item;
}

QString UnitWord(const QString& code, bool singular)
{
    if (code == u"d")
        return singular ? QStringLiteral("ден") : QStringLiteral("дни");
    if (code == u"wk")
        return singular ? QStringLiteral("седмица") : QStringLiteral("седмици");
    if (code == u"mo")
        return singular ? QStringLiteral("месец") : QStringLiteral("месеца");
    return {};
}

// Without the code lists of the sentence (never downloaded on this workstation) the paper still says how much, how
// often and how long, in words of its own.
QString FallbackSentence(const TDosageInstruction& d)
{
    QStringList words;
    if (d.fDoseQuantityValue > 0)
        words << QStringLiteral("По %1 –").arg(PrintedNumberText(d.fDoseQuantityValue));
    words << (d.fFrequency == 1 ? QStringLiteral("веднъж") : QStringLiteral("%1 пъти").arg(d.fFrequency));
    words << QStringLiteral("на");
    if (d.fPeriod > 1)
        words << QStringLiteral("всеки %1").arg(PrintedIntegerText(d.fPeriod));
    words << UnitWord(d.fPeriodUnit, d.fPeriod == 1);
    if (d.fBoundsDuration > 0)
        words << QStringLiteral("за %1 %2")
                     .arg(PrintedIntegerText(d.fBoundsDuration),
                          UnitWord(d.fBoundsDurationUnit, d.fBoundsDuration == 1));
    words.removeAll(QString());
    QString text = words.join(u' ');
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// The sentence of the line's dosage instruction, as the issue request renders it, with numbers for paper.
QString DosageSentence(const TPrintLine& line)
{
    TDosageInstruction dosage;
    FillDosageInstruction(dosage, ItemRowOf(line));
    QString text;
    if (IDosageRenderer* renderer = InstalledDosageRenderer())
        text = renderer->RenderPrinted(dosage, TMavuNS::ns_Mavu);
    return text.isEmpty() ? FallbackSentence(dosage) : text;
}

QString QuantityText(const QVariant& count, bool divisible)
{
    if (count.isNull() || count.toInt() <= 0)
        return {};
    const int n = count.toInt();
    const QString word = divisible ? (n == 1 ? QStringLiteral("бройка") : QStringLiteral("бройки"))
                                   : (n == 1 ? QStringLiteral("опаковка") : QStringLiteral("опаковки"));
    return PrintedIntegerText(n) + u' ' + word;
}

// The kinds of identifier a prescription form names (CL004 keys).
QString IdentifierKindText(int idnType)
{
    switch (idnType) {
    case 1:
        return QStringLiteral("ЕГН");
    case 2:
        return QStringLiteral("ЛНЧ");
    case 3:
        return QStringLiteral("Социален номер");
    case 4:
        return QStringLiteral("Паспорт");
    default:
        return QStringLiteral("Идентификатор");
    }
}

// The speciality by its name in the national list (CL006); the code when the list is not at hand.
QString SpecialityName(const QString& code)
{
    const TMavuNomenclature* list = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL006"));
    const QString name = list ? list->GetValue(code).trimmed() : QString();
    return name.isEmpty() ? code : name;
}

// A prescription dispensed once is valid 30 days from its issue, one dispensed several times up to 6 months.
QString ValidUntil(const TPrintHeader& header)
{
    if (!header.IssueDate.isValid())
        return {};
    const QDate last = header.Dispensings > 1 ? header.IssueDate.addMonths(6) : header.IssueDate.addDays(30);
    return PaperDate(last);
}

// The medicine lines, one scope per line with every column under its own name, the line's texts for paper and the
// notes part.
QList<TReportScope> LineScopes(const std::vector<TPrintLine>& lines)
{
    QList<TReportScope> scopes;
    for (const TPrintLine& line : lines) {
        TReportScope scope;
        for (qsizetype i = 0; i < line.Names.size() && i < line.Values.size(); ++i)
            scope.Values.insert(line.Names.at(i), FieldText(line.Values.at(i)));
        scope.Values.insert(QStringLiteral("Medicine"), MedicineWithoutDosageSuffix(ColumnText(
                                                            line.Value(QStringLiteral("MEDICATION_DESCRIPTION")))));
        scope.Values.insert(QStringLiteral("MedicineForm"), line.MedicineForm);
        scope.Values.insert(QStringLiteral("MedicineStrength"), line.MedicineStrength);
        scope.Values.insert(QStringLiteral("Quantity"),
                            QuantityText(line.Value(QStringLiteral("PACKAGE_COUNT")), line.Divisible));
        scope.Values.insert(QStringLiteral("Dosage"), DosageSentence(line));
        // Notes of blanks only would print an empty band.
        scope.Parts.insert(kNotesPart, !scope.Values.value(QStringLiteral("NOTES")).trimmed().isEmpty());
        scopes.append(std::move(scope));
    }
    return scopes;
}

TReportScope ReportData(const TPrintout& printout)
{
    const TUserInfo& user = ActiveSession().User();
    const TLoadRecord& record = printout.Record;
    const TPrintHeader& header = printout.Header;
    QString supplements = record.Supplements;
    supplements.remove(u'\'');

    TReportScope data;
    data.Values = {
        {QStringLiteral("NRN"), record.NRN},
        {QStringLiteral("PatientName"), record.Patient},
        {QStringLiteral("PatientAge"), PrintedIntegerText(record.Age)},
        {QStringLiteral("PatientAddress"), record.Address},
        {QStringLiteral("Date"), record.Date},
        {QStringLiteral("DoctorName"), user.Name},
        {QStringLiteral("Practice"), user.Practice},
        {QStringLiteral("PracticeName"), user.PracticeName},
        {QStringLiteral("Speciality"), SpecialityName(user.Speciality)},
        {QStringLiteral("SpecialityCode"), user.Speciality},
        {QStringLiteral("UIN"), user.UIN},
        {QStringLiteral("DoctorPhone"), user.Phone},
        {QStringLiteral("SUPPLEMENTS"), supplements},
        {QStringLiteral("Number"), header.Number > 0 ? QString::number(header.Number) : QString()},
        {QStringLiteral("PatientIDN"), header.Idn},
        {QStringLiteral("PatientIDNKind"), IdentifierKindText(header.IdnType)},
        {QStringLiteral("PatientBirthDate"), PaperDate(header.BirthDate)},
        {QStringLiteral("Dispensings"), PrintedIntegerText(header.Dispensings)},
        {QStringLiteral("ValidUntil"), ValidUntil(header)},
        {QStringLiteral("Note"), header.Note},
    };
    data.Parts.insert(kSupplementsPart, !supplements.trimmed().isEmpty());
    data.Parts.insert(kRepeatedPart, header.Dispensings > 1);
    data.Lists.insert(kRowsPart, LineScopes(printout.Lines));
    return data;
}

// The finished report as HTML.
QString PrepareReport(const QString& templateFile, const TPrintout& printout)
{
    const TReportTemplate report(ReadTemplate(templateFile));
    return report.Expand(ReportData(printout));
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

QString DocumentTitle(const TPrintout& printout)
{
    return QStringLiteral("Рецепта %1").arg(printout.Record.NRN).trimmed();
}

void WritePdf(const QString& html, const TPrintout& printout, const QString& pdfFile)
{
    QPdfWriter writer(pdfFile);
    writer.setPageLayout(A4Layout());
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Zorvik-P"));
    writer.setTitle(DocumentTitle(printout));
    PaintReport(html, writer, pdfFile);
}

// Writes the report to a PDF file the user chooses: the preview's "Експорт в PDF" and "Запис".
void SavePdfFromPreview(const QString& html, const TPrintout& printout, QWidget* preview)
{
    const QString file = TFileDialog::GetSaveFileName(preview, QStringLiteral("Запис на рецептата като PDF"),
                                                      ProposedPdfFile(printout), QStringLiteral("PDF (*.pdf)"));
    if (file.isEmpty())
        return;
    try {
        WritePdf(html, printout, file);
        TMessageBox::Information(preview, QStringLiteral("Рецептата е записана в \"%1\".").arg(file));
    } catch (const EError& e) {
        TMessageBox::Error(preview, e.Message());
    }
}

} // namespace

TPrintout ReadPrintout(const TLoadRecord& record)
{
    TPrintout printout;
    printout.Record = record;
    printout.Header = ReadPrintHeader(record.PrescriptionID);
    printout.Lines = ReadPrintLines(record.PrescriptionID);
    return printout;
}

QString MedicineWithoutDosageSuffix(const QString& description)
{
    // "; D. <quantity>; S. <frequency> x <dose>" at the end, whatever the numbers look like.
    static const QRegularExpression suffix(QStringLiteral("\\s*;\\s*D\\.[^;]*;\\s*S\\.[^;]*$"));
    return QString(description).remove(suffix).trimmed();
}

QString ProposedPdfFile(const TPrintout& printout)
{
    QString id = printout.Record.NRN.trimmed();
    if (id.isEmpty() && printout.Header.Number > 0)
        id = QString::number(printout.Header.Number);
    // Only letters, digits and '-' reach a file name.
    static const QRegularExpression unsafe(QStringLiteral("[^\\w-]"));
    id.remove(unsafe);
    const QDate date = printout.Header.IssueDate.isValid() ? printout.Header.IssueDate : QDate::currentDate();
    QStringList parts{QStringLiteral("Рецепта")};
    if (!id.isEmpty())
        parts << id;
    parts << date.toString(QStringLiteral("yyyy-MM-dd"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(parts.join(u'-') + QStringLiteral(".pdf"));
}

void Print(const QString& templateFile, const TPrintout& printout, QWidget* parent)
{
    const QString html = PrepareReport(templateFile, printout);
    if (IsUnattended()) {
        AnnounceDialog(kPreviewName);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(A4Layout());
    printer.setDocName(DocumentTitle(printout));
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
    // The PDF buttons sit on the preview's own toolbar, after its print button.
    auto* actions = new TSharedActions(&preview);
    for (QAction* action : {actions->act_PDFExport, actions->act_Save}) {
        action->setEnabled(true);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, &preview,
                         [&html, &printout, &preview] { SavePdfFromPreview(html, printout, &preview); });
    }
    if (auto* toolbar = preview.findChild<QToolBar*>()) {
        toolbar->addSeparator();
        toolbar->addAction(actions->act_PDFExport);
        toolbar->addAction(actions->act_Save);
        for (QAction* action : {actions->act_PDFExport, actions->act_Save})
            if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action)))
                button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
        preview.addActions({actions->act_PDFExport, actions->act_Save});
    }
    preview.exec();
}

void ExportPdf(const QString& templateFile, const TPrintout& printout, const QString& pdfFile)
{
    WritePdf(PrepareReport(templateFile, printout), printout, pdfFile);
}
