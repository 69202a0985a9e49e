/*
 * Turns the values of one fax transmission into a one-page A4 PDF held in memory. Two functions
 * fill the same set of texts, one mostly from the string table and one from literals.
 * statementLines puts the values into those texts as lines of label, tab and value, and the
 * renderer splits each line again at its tab to fill two columns. Drawing runs down the page, with
 * the cursor y carrying the position from the sentence to the end of the table. The thumbnail has
 * to be a QImage before rendering starts; monoPageImage makes one from a raw raster.
 */
#include "orvalis/statement/statement.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/string_ids.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstring>

namespace orvalis::statement {

namespace {

std::string entry(int id)
{
    // Null becomes the empty string, because a std::string must not be built from a null pointer.
    // For the comment format empty has a meaning of its own: statementLines then leaves that line
    // out.
    const char* text = stringTableText(id);
    return text ? text : "";
}

// The families tried for the statement, the first one that fontconfig has.
QStringList statementFamilies()
{
    return {QStringLiteral("Futura"), QStringLiteral("URW Gothic"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")};
}

QFont statementFont(int pixelHeight, int weight)
{
    QFont font;
    font.setFamilies(statementFamilies());
    // The size is in device pixels, so it follows the resolution of the page being laid out.
    // setPixelSize accepts only values above 0, which the callers' integer arithmetic does not
    // guarantee.
    font.setPixelSize(std::max(1, pixelHeight));
    font.setWeight(static_cast<QFont::Weight>(weight));
    // A spacing other than zero turns ligatures off: the text of the PDF
    // then reads (and searches) as written.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
    return font;
}

} // namespace

StatementTexts mainProgramTexts()
{
    StatementTexts t;
    t.documentName = QStringLiteral("Fax acknowledgement");
    t.title = QStringLiteral("Transmission statement");
    // Read as UTF-8 for drawing. The formats below stay std::string, since formatText is given
    // them as C strings.
    t.sentence = QString::fromStdString(entry(kStrConfirmedByRemoteFax));
    t.recipient = entry(kStrStatementRecipientNumber);
    t.resolutionFine = entry(kStrStatementResolutionFine);
    t.resolutionNormal = entry(kStrStatementResolutionNormal);
    t.comment = entry(kStrStatementComment);
    t.faxLabelId = entry(kStrStatementFaxLabelId);
    t.user = entry(kStrStatementUserId);
    t.server = entry(kStrStatementFaxServer);
    t.date = entry(kStrStatementDispatchDate);
    t.time = entry(kStrStatementDispatchTime);
    t.durationUnknown = entry(kStrStatementDurationUnknown);
    t.duration = entry(kStrStatementDuration);
    t.speedUnknown = entry(kStrStatementSpeedUnknown);
    t.speed = entry(kStrStatementSpeed);
    t.priceUnknown = entry(kStrStatementCostUnknown);
    t.price = entry(kStrStatementCost);
    t.pages = entry(kStrStatementPageCount);
    t.thumbnailFrames = 1;
    return t;
}

StatementTexts quickSenderTexts()
{
    // The quick sender's own string-table entries (136-172 of its table).
    StatementTexts t;
    t.documentName = QStringLiteral("Fax acknowledgement");
    t.title = QStringLiteral("Transmission statement");
    t.sentence = QStringLiteral("Your document was confirmed by the telecopier recipient");
    t.recipient = "Recipient number\t%s";
    t.resolutionNormal = "Fax resolution\tnormal (204 \u00d7 98 dpi)";
    t.resolutionFine = "Fax resolution\tfine (204 \u00d7 196 dpi)";
    // The empty format, not an empty comment value, drops the line, so this table has 11 lines and
    // one with a comment has 12.
    t.comment.clear();
    t.faxLabelId = "Distant Fax Label ID (you)\t%s";
    t.user = "User ID\t%s (%s)";
    t.server = "Distant fax server\t%s";
    t.date = "Date of emission\t%02i / %02i / %i";
    t.time = "Time of emission\t%02i : %02i";
    t.durationUnknown = "Duration of emission\tunknown";
    t.duration = "Duration of emission\t%i'%i";
    t.speedUnknown = "Maximum speed\tunknown";
    t.speed = "Maximum speed of the recipient\t%i bauds";
    t.priceUnknown = "Cost of your sending\tunknown";
    t.price = "Cost of your sending\t%s";
    t.pages = "Number of pages\t%i";
    t.thumbnailFrames = 2;
    return t;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The formats are known only at run time, so the compiler cannot check them against their
// arguments: a changed text must keep the same conversions in the same order. The resolution and
// "unknown" texts bypass formatText, so a percent sign in them would be printed as it stands.
std::vector<std::string> statementLines(const StatementTexts& t, const StatementValues& v)
{
    std::vector<std::string> lines;
    lines.push_back(formatText(t.recipient.c_str(), v.recipient.c_str()));
    lines.push_back(v.fine ? t.resolutionFine : t.resolutionNormal);
    if (!t.comment.empty())
        lines.push_back(formatText(t.comment.c_str(), v.comment.c_str()));
    lines.push_back(formatText(t.faxLabelId.c_str(), v.faxLabelId.c_str()));
    lines.push_back(formatText(t.user.c_str(), v.userId.c_str(), v.group.c_str()));
    lines.push_back(formatText(t.server.c_str(), v.server.c_str()));
    const QDate d = v.when.date();
    const QTime time = v.when.time();
    lines.push_back(formatText(t.date.c_str(), d.day(), d.month(), d.year()));
    lines.push_back(formatText(t.time.c_str(), time.hour(), time.minute()));
    // Only a negative duration counts as unknown; 0 gives 0'0. Minutes are not carried into hours:
    // 95 seconds give 1'35 and 3600 give 60'0.
    lines.push_back(v.duration < 0 ? t.durationUnknown : formatText(t.duration.c_str(), v.duration / 60, v.duration % 60));
    lines.push_back(v.speed < 0 ? t.speedUnknown : formatText(t.speed.c_str(), v.speed));
    lines.push_back(v.price.empty() ? t.priceUnknown : formatText(t.price.c_str(), v.price.c_str()));
    lines.push_back(formatText(t.pages.c_str(), v.pages));
    return lines;
}
#pragma GCC diagnostic pop

QByteArray renderStatementPdf(const StatementTexts& texts, const StatementValues& values, StatementLayout* layout)
{
    // The painter draws on the writer, the writer fills the buffer and the buffer fills bytes.
    // Declared in this order, they are destroyed in reverse on an early return, so each outlives
    // the one that writes to it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QPdfWriter pdf(&buffer);
    pdf.setResolution(kStatementDpi);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    pdf.setTitle(texts.documentName);
    pdf.setCreator(QStringLiteral("Orvalis"));
    QPainter p;
    if (!p.begin(&pdf))
        return {};

    // With zero margins the drawing area is the whole page, about 2480 x 3508 pixels at 300 dpi.
    const int W = pdf.width();
    const int V = pdf.height();
    // H: the line height of a 10-point text at the page's resolution.
    const int H = QFontMetrics(statementFont(kStatementDpi * 10 / 72, QFont::Normal), &pdf).height();
    p.setPen(QPen(Qt::black, 3));
    p.setBrush(Qt::NoBrush);

    // The framed title.
    const QFont titleFont = statementFont(2 * H, QFont::Bold);
    const int T = QFontMetrics(titleFont, &pdf).height();
    // The points are opposite corners, not a position and a size. The frame runs from T to 3T, and
    // the title, a line of height T starting at 1.5T, sits halfway between.
    const QRect titleFrame(QPoint(100, T), QPoint(W - 200, 3 * T));
    p.drawRect(titleFrame);
    p.setFont(titleFont);
    const int titleWidth = QFontMetrics(titleFont, &pdf).horizontalAdvance(texts.title);
    p.drawText(QRect(W / 2 - titleWidth / 2, static_cast<int>(1.5 * T), titleWidth + 2, T), Qt::AlignLeft | Qt::AlignTop,
               texts.title);

    // The sentence.
    // Below the title's frame whatever the font's line height.
    int y = std::max(H + 6 * H, 3 * T + H);
    const QFont sentenceFont = statementFont(static_cast<int>(1.5 * H), QFont::DemiBold);
    p.setFont(sentenceFont);
    p.drawText(QRect(200, y, W - 300, 2 * H), Qt::AlignLeft | Qt::AlignTop, texts.sentence);
    y += 4 * H;

    // The thumbnail of the first page as sent.
    const int w = W / 3;
    const int h = V / 3;
    const int x = (W - w) / 2;
    if (texts.thumbnailFrames >= 2) {
        p.drawRect(QRect(QPoint(x - 4, y - 4), QPoint(x + w + 8, y + h + 8)));
        p.drawRect(QRect(QPoint(x - 2, y - 2), QPoint(x + w + 4, y + h + 4)));
    } else {
        p.drawRect(QRect(QPoint(x - 20, y - 20), QPoint(x + w + 20, y + h + 20)));
    }
    // The image is stretched to this rectangle whatever its row count, so a normal-resolution page
    // with half the rows still gets the shape of the sheet. On a page 2480 wide, w is 826 and x is
    // 827.
    const QRect thumbnail(x, y, w, h);
    if (!values.thumbnail.isNull())
        p.drawImage(thumbnail, values.thumbnail);
    y += h + 40 + 2 * H;

    // The table.
    const QFont tableFont = statementFont(H * 4 / 5, QFont::Normal);
    p.setFont(tableFont);
    const int B = QFontMetrics(tableFont, &pdf).height();
    // The label's box ends at W / 2, where the dividing line is drawn, and the value starts 100
    // pixels to its right.
    const int valueColumn = W / 2 + 100;
    const int tableTop = y;
    for (const std::string& line : statementLines(texts, values)) {
        p.drawRect(QRect(QPoint(100, y), QPoint(W - 100, y + 2 * H)));
        const QString text = QString::fromStdString(line);
        // Only the first tab divides the line. A line without one becomes a label with an empty
        // value.
        const int tab = static_cast<int>(text.indexOf('\t'));
        const QString label = tab < 0 ? text : text.left(tab);
        const QString value = tab < 0 ? QString() : text.mid(tab + 1);
        p.drawText(QRect(200, y + B / 2, valueColumn - 300, 2 * H - B / 2), Qt::AlignLeft | Qt::AlignTop, label);
        p.drawText(QRect(valueColumn, y + B / 2, W - 200 - valueColumn, 2 * H - B / 2), Qt::AlignLeft | Qt::AlignTop,
                   value);
        y += 2 * H;
    }
    // Drawn after the loop because y is the table's bottom only once the rows are placed.
    p.drawLine(QPoint(W / 2, tableTop), QPoint(W / 2, y));
    // Ending the painter completes the PDF, so bytes must not be returned before this succeeds.
    if (!p.end())
        return {};
    // Filled in on success only; after an earlier return the caller's layout is unchanged.
    if (layout) {
        layout->page = QSize(W, V);
        layout->title = titleFrame;
        layout->thumbnail = thumbnail;
        layout->tableTop = tableTop;
        layout->tableBottom = y;
    }
    return bytes;
}

// bits must hold rows of stride bytes, with stride at least the width rounded up to whole bytes.
// It may be freed after the call, as the pixels are copied.
QImage monoPageImage(const uint8_t* bits, int width, int rows, int stride)
{
    QImage image(width, rows, QImage::Format_Mono);
    if (image.isNull())
        return image;
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Copied row by row because QImage pads its scan lines to 4 bytes: 1700 dots take 213 bytes
    // here but 216 in the image.
    const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    for (int r = 0; r < rows; ++r)
        std::memcpy(image.scanLine(r), bits + static_cast<size_t>(r) * static_cast<size_t>(stride), rowBytes);
    return image;
}

} // namespace orvalis::statement
