// Pelodesk's About box "APROPOS".
#pragma once

#include <string>

class QDialog;
class QWidget;

namespace orvalis {
struct Branding;
struct Settings;
} // namespace orvalis

namespace orvalis::pelodesk {

// Builds the About box (not shown): caption, logo, version (1056), build
// date (1057), package (1058), working folder (1154) and the branding's about
// text (1070). The caller owns the dialog; parent may be nullptr.
QDialog* createAboutBox(QWidget* parent, const std::string& caption, const Settings& settings,
                        const Branding& branding);

} // namespace orvalis::pelodesk
