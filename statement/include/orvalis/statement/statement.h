// The transmission statement: one page that confirms a received fax, with a
// framed title, a sentence, a thumbnail of the first page as sent and a
// table of the transmission's particulars. It is laid out at a fixed 300 dpi
// and written as a PDF, which is kept with the sent fax and printed through
// CUPS (cups_printing.h). The main program and the quick sender print the
// same layout with their own texts.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace orvalis::statement {

// The texts of one program's statement. Line formats are printf formats
// with a tab between label and value.
struct StatementTexts {
    QString documentName; // the print job's name
    QString title;
    QString sentence;
    std::string recipient; // %s
    std::string resolutionFine;
    std::string resolutionNormal;
    std::string comment; // %s; empty: the table has no comment line
    std::string faxLabelId; // %s
    std::string user; // %s (%s)
    std::string server; // %s
    std::string date; // %02i / %02i / %i
    std::string time; // %02i : %02i
    std::string durationUnknown;
    std::string duration; // %i'%i
    std::string speedUnknown;
    std::string speed; // %i
    std::string priceUnknown;
    std::string price; // %s
    std::string pages; // %i
    int thumbnailFrames = 1; // the quick sender draws two
};

// The main program's texts (its string table) and the quick sender's.
StatementTexts mainProgramTexts();
StatementTexts quickSenderTexts();

// The values of one statement.
struct StatementValues {
    std::string recipient; // "LastFax"
    bool fine = false; // what was sent: the first page fine and normal mode not forced
    std::string comment; // "LastCommentaire"
    std::string faxLabelId;
    std::string userId;
    std::string group;
    std::string server;
    QDateTime when; // local time of printing
    int duration = -1; // seconds, -1 unknown
    int speed = -1; // bauds, -1 unknown
    std::string price; // empty: unknown
    int pages = 0;
    QImage thumbnail; // the first page as sent (1 bit, black on white)
};

// The table's lines in order ("label\tvalue").
std::vector<std::string> statementLines(const StatementTexts& texts, const StatementValues& values);

// Where the layout put things, in device pixels of the 300 dpi page.
struct StatementLayout {
    QSize page; // the whole page
    QRect title;
    QRect thumbnail;
    int tableTop = 0;
    int tableBottom = 0;
};

// The device resolution of the layout.
inline constexpr int kStatementDpi = 300;

// Writes the statement as a one-page A4 PDF; layout, when given, receives
// where its parts went. Empty when the PDF cannot be made.
QByteArray renderStatementPdf(const StatementTexts& texts, const StatementValues& values,
                              StatementLayout* layout = nullptr);

// A 1-bit page raster (bit 1 = white, most significant bit leftmost, stride
// bytes per row) as a QImage of its own (black index 0, white index 1).
QImage monoPageImage(const uint8_t* bits, int width, int rows, int stride);

} // namespace orvalis::statement
