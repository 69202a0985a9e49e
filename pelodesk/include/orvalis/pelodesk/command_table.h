// The one command table of the main window: every command id with its menu
// text, shown shortcut, bound key, tooltip and toolbar image. The menu, the
// toolbar, the shortcuts and the dispatch are all built from it.
#pragma once

#include <span>

namespace orvalis::pelodesk {

// Command ids.
enum CommandId : int {
    kCmdOpen = 1,
    kCmdSendToOne = 2,
    kCmdSetup = 4,
    kCmdSentFaxes = 40200, // the journal of sent faxes
    kCmdExport = 40201, // the document as PDF or fax TIFF
    kCmdPageList = 40202, // the side panel of page thumbnails
    kCmdZoomIn = 40203, // the zoom mode's scale one step up
    kCmdZoomOut = 40204, // and one step down
    kCmdFirstPage = 40205,
    kCmdLastPage = 40206,
    kCmdQuit = 6,
    kCmdNextPage = 102,
    kCmdPreviousPage = 103,
    kCmdFullPage = 104,
    kCmdRedraw = 106,
    kCmdHelp = 150,
    kCmdAbout = 151,
    kCmdNewDocument = 40004,
    kCmdSaveAs = 40005,
    kCmdBalance = 40007,
    kCmdCreditAccount = 40008,
    kCmdZoom = 40027,
    kCmdAcknowledgement = 40030,
    kCmdPageWidth = 40057,
    kCmdTextObject = 40059,
    kCmdDeleteObjectsPage = 40074,
    kCmdDeleteObjectsDocument = 40075,
    kCmdSelectionArrow = 40091,
    kCmdCut = 40093,
    kCmdCopy = 40094,
    kCmdPaste = 40095,
    kCmdDelete = 40096,
    kCmdMailingFromFile = 40102,
    kCmdDeletePage = 40107,
    kCmdInsertDocument = 40113,
    kCmdSave = 40114,
    kCmdNextObject = 40117,
    kCmdPreviousObject = 40118,
    kCmdInsertPages = 40119,
    kCmdSelectAll = 40120,
    kCmdMailingFromClipboard = 40121,
    kCmdEscape = 40123,
    kCmdModifyTemplate = 40128,
    kCmdClearTemplate = 40129,
    kCmdProperties = 50097,
    kCmdProperties2 = 50098,
    kCmdLock = 40099,
    kCmdOrderUp = 50099,
    kCmdOrderDown = 50100,
    kCmdOrderTop = 50101,
    kCmdOrderBack = 50102,
    kCmdAlignLeft = 50105, // to 50111: right, top, bottom, center horizontally, vertically, both
    kCmdAlignSelectionLeft = 50112, // to 50118: the same for the selection as a block
    kCmdUndo = 50150,
    kCmdRedo = 50151,
    kCmdToolProperties = 50152,
};

// The top-level menus of "MENUPELORIN", in order ("&Document" is the fifth).
enum class MenuId : int {
    None,
    File,
    Edit,
    View,
    Account,
    Document,
    Help
};

struct CommandSpec {
    int id;
    MenuId menu; // where its item stands (None: no item)
    const char* text; // menu text ("" when the command has no item)
    const char* shownKey; // shortcut shown right-aligned in the menu: the first bound key ("" none)
    const char* boundKey; // the keys bound, "; " between them ("" none), QKeySequence portable text
    int tooltipId; // string-table id of the toolbar tooltip, 0 none
    const char* image; // toolbar image resource name, nullptr none
    bool available; // false: its feature is not built yet; kept disabled
    bool separatorBefore; // a menu separator precedes the item
};

// Every command in menu order within each menu.
std::span<const CommandSpec> commandTable();
// The command with this id, or nullptr.
const CommandSpec* findCommand(int id);

// The main toolbar's command ids in order; 0 is a separator.
std::span<const int> mainToolbarLayout();
// The editing buttons appended for the tool host, 0 is a separator.
std::span<const int> editToolbarLayout();

// Keys bound to ids no handler takes: they are consumed and do nothing.
// None of them is a key of a command.
std::span<const char* const> deadKeys();

// Commands enabled only with a current page (mode, navigation, send, save as).
bool needsPage(int id);

} // namespace orvalis::pelodesk
