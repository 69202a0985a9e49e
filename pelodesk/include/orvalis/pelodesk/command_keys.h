// The keys of a command as Qt binds and shows them.
#pragma once

#include "orvalis/pelodesk/command_table.h"

#include <QKeySequence>
#include <QList>
#include <QString>

namespace orvalis::pelodesk {

// The keys bound to the command, in table order (none for "").
QList<QKeySequence> boundKeys(const CommandSpec& spec);

// A tooltip that names every key of its command: "Copy [Ctrl+C, Ctrl+Ins]".
QString toolTipWithKeys(const QString& text, const QList<QKeySequence>& keys);

} // namespace orvalis::pelodesk
