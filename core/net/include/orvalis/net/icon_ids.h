// The main window's icons and the progress window's follow-up pictures that a
// transmission shows, by the resource numbers of the main program.
#pragma once

namespace orvalis {

// Icons of the main window.
enum MainIcon : int {
    kIconApplication = 201, // the program's own icon, between transmissions
    kIconNotArrived = 202,
    kIconReceived = 204,
    kIconDialling = 205,
    kIconSending = 206,
    kIconPartial = 207,
    kIconMailingFailed = 208,
    kIconTransmissionOver = 209,
    kIconUpload = 210, // alternates with kIconUploadAlternate at every protocol step
    kIconUploadAlternate = 211,
    kIconRecipientsBlock = 212, // every 32 recipients sent
    kIconRecipientsHalfBlock = 213, // every 16 recipients in between
    kIconCodingRows = 215, // while page rows are coded
    kIconBusy = 216,
    kIconFollowUpWaiting = 217,
    kIconSynchronising = 218,
    kIconOtherEnd = 219,
    kIconRefused = 220,
    kIconSpooled = 221,
};

// The system's error icon instead of one of the program's.
constexpr int kSystemErrorIcon = -1;

// Pictures of the follow-up view (control 1144).
enum FollowUpPicture : int {
    kPictureWaiting = 218,
    kPictureDialling = 219,
    kPictureSynchronising = 220,
    kPictureSending = 221,
    kPictureReceived = 222,
    kPictureNotArrived = 223,
    kPictureBusy = 224,
    kPicturePartial = 225,
    kPictureNetworkError = 226,
    kPictureSpooled = 227,
    kPictureOtherEnd = 228,
    kPictureRefused = 229,
};

} // namespace orvalis
