/*
 * Keeps the desktop's commands in constant static tables: a row for each command with its menu,
 * text, keys, tooltip and image, two toolbar layouts, and a list of key sequences. The layouts
 * hold nothing but command ids, so what else is known about a button sits in the row that
 * findCommand returns for its id. commandTable and findCommand lead to the same rows, one as the
 * whole list and the other by id. needsPage is a switch of its own that does not consult the
 * table, so a new command may need a change in both places. Nothing here changes at run time, so
 * the functions can be called in any order.
 */
#include "orvalis/pelodesk/command_table.h"

#include "orvalis/base/string_ids.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace orvalis::pelodesk {

namespace {

using M = MenuId;

// Menu texts, shown shortcuts and bound keys. The shown shortcut is the
// command's first bound key as Qt writes it; further keys of a command are
// separated by "; " (QKeySequence::listFromString) and shown in its tooltip.
// The desktop's conventions come first: Ctrl+A selects all, Ctrl+C/X/V copy,
// cut and paste (besides Ctrl+Ins, Shift+Del, Shift+Ins), Ctrl+Z undoes,
// Ctrl+Shift+Z and Ctrl+Y redo (besides Shift+Z), F1 is help, Ctrl+Q quits.
const CommandSpec kCommands[] = {
    // id, menu, text, shown, bound, tooltip, image, available, separator
    {kCmdNewDocument, M::File, "&New document", "Ctrl+N", "Ctrl+N", 0, "new", true, false},
    {kCmdOpen, M::File, "&Open document", "Ctrl+O", "Ctrl+O", 0, "open", true, false},
    {kCmdSave, M::File, "&Save document", "Ctrl+S", "Ctrl+S", 0, "save", true, false},
    {kCmdSaveAs, M::File, "Save &as...", "Ctrl+Shift+S", "Ctrl+Shift+S", 0, "saveas", true, false},
    {kCmdExport, M::File, "&Export...", "", "", 0, nullptr, true, false},
    {kCmdSendToOne, M::File, "Send to...", "Ctrl+E", "Ctrl+E", kStrTipSendToOne, "send", true, true},
    {kCmdMailingFromFile, M::File, "Send mailing from text file", "", "", kStrTipCrosspostFile, "mailfile", true, false},
    {kCmdMailingFromClipboard, M::File, "Send mailing from clipboard", "", "", kStrTipCrosspostClipboard, "mailclip", true, false},
    {kCmdSetup, M::File, "Setu&p...", "Ctrl+,", "Ctrl+,", 0, "setup", true, true},
    {kCmdSentFaxes, M::File, "Sent &faxes...", "", "", 0, nullptr, true, false},
    {kCmdQuit, M::File, "&Quit", "Ctrl+Q", "Ctrl+Q", 0, "quit", true, true},

    {kCmdCopy, M::Edit, "&Copy", "Ctrl+C", "Ctrl+C; Ctrl+Ins", kStrTipCopy, "copy", true, false},
    {kCmdPaste, M::Edit, "&Paste", "Ctrl+V", "Ctrl+V; Shift+Ins", kStrTipPaste, "paste", true, false},
    {kCmdCut, M::Edit, "Cu&t", "Ctrl+X", "Ctrl+X; Shift+Del", kStrTipCut, "cut", true, false},
    {kCmdDelete, M::Edit, "&Delete", "Del", "Del", kStrTipDelete, "delete", true, false},
    {kCmdSelectAll, M::Edit, "Select &all", "Ctrl+A", "Ctrl+A", 0, "selectall", true, true},
    {kCmdDeleteObjectsPage, M::Edit, "Delete all objects in the page", "", "", 0, "delpageobj", true, true},
    {kCmdDeleteObjectsDocument, M::Edit, "Delete all objects in the document", "", "", 0, "deldocobj", true,
     false},

    {kCmdZoom, M::View, "&Zoom", "Z", "Z", kStrTipZoomMode, "zoom", true, false},
    {kCmdPageWidth, M::View, "Page &width", "W", "W; L", kStrTipPageLengthMode, "pagewidth", true, false},
    {kCmdFullPage, M::View, "&Full page", "F", "F; P", kStrTipPageMode, "fullpage", true, false},
    {kCmdZoomIn, M::View, "Zoom &in", "Ctrl++", "Ctrl++", 0, nullptr, true, true},
    {kCmdZoomOut, M::View, "Zoom &out", "Ctrl+-", "Ctrl+-", 0, nullptr, true, false},
    {kCmdPageList, M::View, "Page &list", "F9", "F9", 0, nullptr, true, true},
    {kCmdRedraw, M::View, "&Redraw", "F5", "F5", 0, "redraw", true, true},
    {kCmdPreviousPage, M::View, "&Previous page", "PgUp", "PgUp", kStrTipPreviousPage, "prevpage", true, true},
    {kCmdNextPage, M::View, "&Next page", "PgDown", "PgDown", kStrTipNextPage, "nextpage", true, false},
    {kCmdFirstPage, M::View, "F&irst page", "Ctrl+Home", "Ctrl+Home", 0, nullptr, true, false},
    {kCmdLastPage, M::View, "&Last page", "Ctrl+End", "Ctrl+End", 0, nullptr, true, false},

    {kCmdBalance, M::Account, "&Balance...", "Alt+S", "Alt+S", kStrTipAccountBalance, "balance", true, false},
    {kCmdAcknowledgement, M::Account, "Ac&knowledgment...", "Ctrl+Shift+A", "Ctrl+Shift+A", kStrTipAcknowledgement, "ack", true,
     false},
    {kCmdCreditAccount, M::Account, "&Credit account...", "", "", kStrCreditAccount, "credit", true, false},

    {kCmdDeletePage, M::Document, "Delete the page", "", "", 0, "delpage", true, false},
    {kCmdInsertDocument, M::Document, "Insert &document...", "Ctrl+D", "Ctrl+D", 0, "insertdoc", true, false},
    {kCmdInsertPages, M::Document, "Insert &pages...", "Ctrl+P", "Ctrl+P", 0, "insertpage", true, false},
    {kCmdClearTemplate, M::Document, "Clear document template", "", "", 0, "cleartemplate", true, true},
    {kCmdModifyTemplate, M::Document, "Modify document template", "", "", 0, "modtemplate", true, false},

    {kCmdHelp, M::Help, "&Help...", "F1", "F1", 0, "help", true, false},
    {kCmdAbout, M::Help, "&About...", "", "", 0, "about", true, false},

    // Commands without a menu item: toolbar buttons and keys only.
    {kCmdSelectionArrow, M::None, "", "", "", kStrTipSelection, "NO_TOOL", true, false},
    {kCmdNextObject, M::None, "", "", "Tab", 0, nullptr, true, false},
    {kCmdPreviousObject, M::None, "", "", "Shift+Tab", 0, nullptr, true, false},
    {kCmdEscape, M::None, "", "", "Esc", 0, nullptr, true, false},
    {kCmdProperties, M::None, "", "", "Alt+Return", kStrTipProperties, "IDB_PROPERTIES", true, false},
    {kCmdProperties2, M::None, "", "", "", 0, nullptr, false, false},
    {kCmdToolProperties, M::None, "&Properties", "", "", 0, nullptr, true, false},
    // The context menus' commands (texts are the menus'): lock, order, alignment.
    {kCmdLock, M::None, "&Lock", "", "", 0, nullptr, true, false},
    {kCmdOrderUp, M::None, "&Up", "", "", 0, nullptr, true, false},
    {kCmdOrderDown, M::None, "&Down", "", "", 0, nullptr, true, false},
    {kCmdOrderTop, M::None, "Top", "", "", 0, nullptr, true, false},
    {kCmdOrderBack, M::None, "Back", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft, M::None, "&Left", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 1, M::None, "&Right", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 2, M::None, "&Top", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 3, M::None, "&Bottom", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 4, M::None, "&Center horizontally", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 5, M::None, "Center &vertically", "", "", 0, nullptr, true, false},
    {kCmdAlignLeft + 6, M::None, "C&enter", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft, M::None, "&Left", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 1, M::None, "&Right", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 2, M::None, "&Top", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 3, M::None, "&Bottom", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 4, M::None, "&Center horizontally", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 5, M::None, "Center &vertically", "", "", 0, nullptr, true, false},
    {kCmdAlignSelectionLeft + 6, M::None, "C&enter", "", "", 0, nullptr, true, false},
    {kCmdUndo, M::None, "", "", "Ctrl+Z", kStrCanceled, "IDB_UNDO", true, false},
    {kCmdRedo, M::None, "", "", "Ctrl+Shift+Z; Ctrl+Y; Shift+Z", kStrTipRedo, "IDB_REDO", true, false},
};

// Toolbar "129": buttons by position, 0 for a separator.
const int kMainToolbar[] = {kCmdFullPage, kCmdZoom, kCmdPageWidth, 0, kCmdSendToOne, kCmdMailingFromFile,
                            kCmdMailingFromClipboard, 0, kCmdPreviousPage, kCmdNextPage, 0, kCmdBalance,
                            kCmdCreditAccount, 0, kCmdAcknowledgement};

// Read by position like the main layout: the leading 0 puts a separator first, Undo is at index 1
// and Cut at index 4. Inserting an entry shifts the index of each one after it. Every id other
// than 0 has a row in kCommands that names an image, and a new entry needs such a row too, or
// findCommand returns null for it.
const int kEditToolbar[] = {0, kCmdUndo, kCmdRedo, 0, kCmdCut, kCmdCopy, kCmdPaste, 0, kCmdProperties, 0,
                            kCmdSelectionArrow};

// None of these sequences stands in the bound column of kCommands. Keep it so when giving a
// command a new key: a sequence listed in both places would be a command's key and a dead key at
// once. Ctrl+X, for example, belongs to Cut, while Ctrl+Shift+X is listed here.
const char* const kDeadKeys[] = {"Ctrl+H", "Ctrl+Shift+I", "Ctrl+Shift+M", "Ctrl+Shift+N", "Ctrl+Shift+O",
                                 "Ctrl+Shift+X"};

} // namespace

// The span views the static array itself, so it stays valid for the whole run and nobody has to
// free it. Rows come in array order, grouped by menu from File to Help, with the M::None rows
// last.
std::span<const CommandSpec> commandTable()
{
    return kCommands;
}

// Searches from the top and stops at the first row with the id, so ids must be unique: a second
// row with the same id would never be found. Rows whose id is written as a sum are found in the
// same way: kCmdAlignLeft + 2 gives the "&Top" row of the first alignment group.
const CommandSpec* findCommand(int id)
{
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [id](const CommandSpec& c) { return c.id == id; });
    // An id without a row gives null, which callers have to test. Otherwise the pointer leads into
    // the static table and is not to be deleted.
    return it == std::end(kCommands) ? nullptr : &*it;
}

// Entries are command ids, except that 0 stands for a separator and is not meant to be looked up
// with findCommand.
std::span<const int> mainToolbarLayout()
{
    return kMainToolbar;
}

std::span<const int> editToolbarLayout()
{
    return kEditToolbar;
}

// The strings are literals, so both they and the span outlive any caller.
std::span<const char* const> deadKeys()
{
    return kDeadKeys;
}

// Tells whether a command makes sense only with a page present. The answer depends on the id
// alone; whether there is a page at the moment is for the caller to find out.
bool needsPage(int id)
{
    switch (id) {
    case kCmdSendToOne:
    case kCmdFullPage:
    case kCmdZoom:
    case kCmdPageWidth:
    case kCmdPreviousPage:
    case kCmdNextPage:
    case kCmdFirstPage:
    case kCmdLastPage:
    case kCmdZoomIn:
    case kCmdZoomOut:
    // Saving under a new name and both mailings are listed beside the view commands, because they
    // too work on the pages of the document.
    case kCmdSaveAs:
    case kCmdMailingFromFile:
    case kCmdMailingFromClipboard:
        return true;
    // Ids not listed, unknown ones included, count as needing no page. Deleting a page and
    // inserting pages also end here, but DocumentCommands tests for a current page itself before
    // doing either.
    default:
        return false;
    }
}

} // namespace orvalis::pelodesk
