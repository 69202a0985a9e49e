// Lumwatch's icons and picture by the resource numbers of the program.
#pragma once

namespace orvalis::lumwatch {

enum IconId : int {
    kIconLumwatch = 101, // the tray and window icon
    kIconAboutSecond = 102, // the second icon of the about box
    kPictureSplash = 104, // the splash picture
};

} // namespace orvalis::lumwatch
