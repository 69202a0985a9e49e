// "File > Sent faxes...": the journal of sent faxes as a list, searched by
// number, name or document; an entry's statement opens in the desktop's
// viewer, and "Send again" repeats an entry to all its recipients or to the
// failed and busy ones only.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/journal/journal.h"
#include "orvalis/pelodesk/web_pages.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace orvalis::pelodesk {

class SentFaxesWindow final : public QDialog {
    Q_OBJECT
public:
    // Repeats entry to all its recipients or to those needing it only.
    using SendAgain = std::function<void(const JournalEntry& entry, bool failedOnly)>;

    // None owned. scratchFolder receives the statement files handed to the
    // viewer; messages tells the user when one cannot be written there.
    SentFaxesWindow(QWidget* parent, Journal& journal, Launcher& launcher, Messages& messages,
                    std::string scratchFolder, SendAgain sendAgain);

    // Reads the list again with the search text.
    void refresh();
    // The selected entry's id, 0 when none.
    int64_t selectedId() const;
    void select(int64_t id);
    // Writes the selected entry's statement to a file and opens it; false
    // when there is none, or when the file cannot be written (message 224).
    [[nodiscard]] bool openStatement();

    // A text for one entry's state and its recipients' outcomes.
    static QString stateText(JournalState state);
    static QString outcomeText(int outcome);

private:
    void showDetails();

    Journal& m_journal;
    Launcher& m_launcher;
    Messages& m_messages;
    std::string m_scratch;
    SendAgain m_sendAgain;
    QLineEdit* m_search = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_details = nullptr;
    QPushButton* m_statement = nullptr;
    QPushButton* m_again = nullptr;
    QPushButton* m_againFailed = nullptr;
};

} // namespace orvalis::pelodesk
