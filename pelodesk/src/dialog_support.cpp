/*
 * Gives dialogs their shared parts: string table texts as QString, and an OK and Cancel row
 * already wired to accept and reject.
 */
#include "orvalis/pelodesk/dialog_support.h"

#include "orvalis/base/messages.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace orvalis::pelodesk {

// An id without a text gives a null QString, so it can go straight to a label.
QString tableText(int id)
{
    const char* t = stringTableText(id);
    return t ? QString::fromUtf8(t) : QString();
}

// The dialog owns the row; the caller still has to place it in a layout.
QDialogButtonBox* okCancelButtons(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace orvalis::pelodesk
