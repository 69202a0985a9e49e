// Dovsend as the print path's end-to-end test starts it: the real program
// (settings, tools, document, main window, progress dialog) with a driver
// that acts as the user by control ids once the window is shown: it types
// the number, presses Send, waits for the follow-up's end and presses OK.
//
//   dovsend_drive DOCUMENT        (as Lumwatch starts its "exec")
//
// Environment: DOVSEND_DRIVE_NUMBER (default +33140000001),
// DOVSEND_DRIVE_PROGRAM_FOLDER (the folder with DLLS/, Tools/ and res/),
// DOVSEND_DRIVE_REPORT (a file that receives the outcome and the log).
// Exit 0 when the fax was received, 1 otherwise; a run that hangs (a message
// box nobody answers) is ended by an alarm after 150 s.
#include "orvalis/dovsend/dovsend.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    ::alarm(150);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string number = env("DOVSEND_DRIVE_NUMBER", "+33140000001");
    const std::string reportPath = env("DOVSEND_DRIVE_REPORT", "");
    int outcome = -2; // -2: the follow-up never ended
    std::string report;

    orvalis::dovsend::DovsendRun run;
    run.programFolder = env("DOVSEND_DRIVE_PROGRAM_FOLDER", "");
    run.shown = [&](orvalis::dovsend::MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            auto* field = window.findChild<QLineEdit*>(QStringLiteral("1007"));
            auto* send = window.findChild<QPushButton*>(QStringLiteral("1"));
            if (!field || !send) {
                report += "no number field or Send button\n";
                window.close();
                return;
            }
            field->clear();
            QTest::keyClicks(field, QString::fromStdString(number));
            report += "Send enabled: " + std::string(send->isEnabled() ? "yes" : "no") + "\n";
            send->click();
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, &window, [&window, &outcome, &report, poll] {
                orvalis::dovsend::ProgressDialog* progress = window.progressDialog();
                auto* ok = progress ? progress->findChild<QPushButton*>(QStringLiteral("1")) : nullptr;
                if (!ok || !ok->isEnabled())
                    return;
                poll->stop();
                outcome = progress->results().faxOutcome;
                report += "outcome " + std::to_string(outcome) + "\n";
                if (auto* log = progress->findChild<QListWidget*>(QStringLiteral("1030")))
                    for (int i = log->count() - 1; i >= 0; --i)
                        report += "log: " + log->item(i)->text().toStdString() + "\n";
                ok->click();
            });
            poll->start(20);
        });
    };
    const int code = orvalis::dovsend::runDovsend(argc, argv, run);
    report += "exit " + std::to_string(code) + "\n";
    if (!reportPath.empty())
        std::ofstream(reportPath) << report;
    else
        std::fputs(report.c_str(), stderr);
    return code == 0 && outcome == 0 ? 0 : 1;
}
