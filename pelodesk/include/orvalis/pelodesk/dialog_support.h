// Helpers shared by Pelodesk's dialogs: string-table texts as QString and the
// OK/Cancel row whose buttons carry their control ids.
#pragma once

#include <QString>

class QDialog;
class QDialogButtonBox;

namespace orvalis::pelodesk {

// The string-table text of id as UTF-8 decoded text ("" when the id is unknown).
QString tableText(int id);

// The OK and Cancel row of the program's dialogs: the buttons carry their
// control ids ("1" and "2") as object names and accept or reject dialog,
// which owns the row.
QDialogButtonBox* okCancelButtons(QDialog* dialog);

} // namespace orvalis::pelodesk
