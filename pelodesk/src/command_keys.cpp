/*
 * Parses a command's key list into key sequences and writes them, in the platform's own spelling,
 * behind a tooltip text.
 */
#include "orvalis/pelodesk/command_keys.h"

#include <QStringList>

namespace orvalis::pelodesk {

QList<QKeySequence> boundKeys(const CommandSpec& spec)
{
    QList<QKeySequence> keys;
    for (const QKeySequence& key : QKeySequence::listFromString(QString::fromLatin1(spec.boundKey)))
        if (!key.isEmpty())
            keys << key;
    return keys;
}

// "Copy" with two keys becomes "Copy [Ctrl+C, Ctrl+Ins]" where the platform spells them so;
// without keys the text is unchanged.
QString toolTipWithKeys(const QString& text, const QList<QKeySequence>& keys)
{
    if (keys.isEmpty())
        return text;
    QStringList names;
    for (const QKeySequence& key : keys)
        names << key.toString(QKeySequence::NativeText);
    return text + QStringLiteral(" [") + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace orvalis::pelodesk
