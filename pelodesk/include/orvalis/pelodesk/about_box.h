// Pelodesk's About box "APROPOS".
#pragma once

#include <QString>

#include <string>

class QDialog;
class QWidget;

namespace orvalis {
struct Branding;
struct Settings;
} // namespace orvalis

namespace orvalis::pelodesk {

// The owner line of the About box: the branding's copyright, else a
// copyright sign and the company name.
QString ownerLine(const Branding& branding);

// Builds the About box (not shown): caption, logo, the build's version
// (1056) and date (1057), package (1058), working folder (1154), the owner
// line ("owner", when the branding has no copyright: its about text then
// lacks one), the branding's about text (1070) and one OK button (1). The caller
// owns the dialog; parent may be nullptr.
QDialog* createAboutBox(QWidget* parent, const std::string& caption, const Settings& settings,
                        const Branding& branding);

} // namespace orvalis::pelodesk
