// Shows each send dialog filled in with sample values and saves a picture of
// it into the folder given as argument (run by hand on a display to look at
// the dialogs as a user sees them).
#include "orvalis/pelodesk/import_dialog.h"
#include "orvalis/pelodesk/send_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <thread>

using namespace orvalis;
using namespace orvalis::pelodesk;

namespace {

// A printing system with two printers and the suite's own queue.
class SamplePrinters final : public PrinterSource {
public:
    std::vector<PrinterEntry> printers() override
    {
        return {{"Office-LaserJet", "ipp://office/ipp"}, {"Orvalis", "kst:/"}, {"Accounting", "socket://acc"}};
    }
};

// Shows the dialog without exec(), so control comes back here once it has been drawn. grab()
// renders the widget itself, so the picture has no window frame, and hiding the dialog keeps it
// off later screen captures.
void shoot(QWidget& dialog, const QString& path)
{
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // No event loop is running, so events must be pumped by hand for the dialog to be laid out and
    // painted: 20 rounds of 25 ms, about half a second.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25)); // let the window manager frame it
    }
    dialog.grab().save(path);
    dialog.hide();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without an argument the pictures go to the current folder.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    SilentMessageSink sink;
    Messages messages(sink, "Orvalis 2.2.13.4 EN");
    Settings settings;
    settings.pseudo = "jdupont";
    settings.gfa = "acme";
    settings.passwd = "secret";
    settings.server = "fax.example.net:9001";
    settings.flid = "ACME SARL";
    settings.lastFax = "01 34 04 36 15";
    settings.lastCommentaire = "Tarifs 2027";
    settings.emailAck = "jd@example.net";
    settings.emailAckFlag = 1;
    settings.ppp = 1;
    settings.busyAgain = 1;
    // Matches the first entry of SamplePrinters, so the saved choice exists in the printer list.
    settings.ackPrinterName = "Office-LaserJet";
    SendContext context(messages, settings);
    context.printers = std::make_shared<SamplePrinters>();
    context.currentPageFine = true;
    context.firstPageFine = true;

    {
        SendToOneDialog dialog(context, nullptr);
        shoot(dialog, folder + "/send_to_one.png");
    }
    {
        TextFile file;
        // The first line holds the column names, and the Dupont record occurs twice, so the sample
        // contains a repeated fax number.
        std::string text = "NOM;VILLE;FAX\n";
        const char* const rows[] = {"Dupont;Paris;01 34 04 36 15", "Martin;Lyon;01 40 00 00 02",
                                    "Durand;Lille;01 40 00 00 03", "Dupont;Paris;01 34 04 36 15",
                                    "Petit;Nantes;01 40 00 00 05", "Moreau;Nice;01 40 00 00 06"};
        for (const char* r : rows)
            text += std::string(r) + "\n";
        (void)loadImportText(text, file);
        (void)guessLayout(file, {"NOM", "VILLE"});
        {
            // The inner block destroys this dialog before confirmNames() and the crossposting
            // dialog go on with the same file.
            ImportDialog dialog(messages, file, {"NOM", "VILLE"}, nullptr);
            shoot(dialog, folder + "/import.png");
            // shoot() has hidden the dialog, so it must be shown again before the list can open
            // over it.
            dialog.show();
            // The list position is a screen position, so the point inside the dialog is converted
            // first.
            dialog.openNameList(1, dialog.mapToGlobal(QPoint(160, 200)));
            for (int i = 0; i < 20; ++i) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            // The popup is a window of its own and would be absent from dialog.grab(), so the
            // whole primary screen is captured.
            QApplication::primaryScreen()->grabWindow(0).save(folder + "/import_name_list.png");
            // The popup is closed before its dialog is hidden; the pointer is null if no list is
            // open.
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            dialog.hide();
        }
        confirmNames(file);
        CrosspostingDialog dialog(context, file, nullptr);
        // Child widgets are found by object name, and these names are numbers written as text.
        // findChild() returns null for an unknown name, so a renamed widget breaks this line.
        dialog.findChild<QLineEdit*>(QStringLiteral("1142"))->setText("Tarifs 2027");
        (void)dialog.compute();
        shoot(dialog, folder + "/crossposting.png");
    }
    {
        ScheduleDialog dialog(nullptr);
        dialog.findChild<QRadioButton*>(QStringLiteral("1083"))->setChecked(true);
        shoot(dialog, folder + "/schedule.png");
    }
    {
        SetupDialog dialog(context, nullptr);
        shoot(dialog, folder + "/setup.png");
    }
    {
        // Cleared only now, because the dialogs above are shown with the complete sample settings.
        settings.passwd.clear();
        PasswordPrompt dialog(settings, nullptr);
        dialog.findChild<QLineEdit*>(QStringLiteral("1001"))->setText("secret");
        shoot(dialog, folder + "/password.png");
    }
    return 0;
}
