// The properties of a field: the dialog "PROPERTIEPAGE1" and the attempts
// around it that make sure a field ends up with at least one key.
#pragma once

#include "perso_field.h"

#include "orvalis/tools/orvalis_tool.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QCheckBox;

namespace perso {

// Plug-in messages (string table of the tool).
enum PersoMessage : int {
    kMsgInvalidCode = 1, // "Invalid code"
    kMsgCodeMissing = 2, // "Code missing"
    kMsgNoProperty = 3, // "No property"
    kMsgCaption = 4, // "Perso tool"
    kMsgReplaced = 5, // characters outside the fax's character set became "?"
};
const char* messageText(int id);

// What the dialog edits: the object, its field and the host's callback.
struct PropertiesContext {
    Cadre* object = nullptr;
    PersoField* field = nullptr;
    CadreRect pageRect{};
    HostCallback callback = nullptr;
    QWidget* owner = nullptr;
};

// Runs the dialog and shows messages; the plug-in's one is Qt's, tests script it.
class PropertiesUi {
public:
    virtual ~PropertiesUi() = default;
    virtual void runDialog(PropertiesContext& context) = 0;
    virtual void message(int id) = 0;
};

// The whole Properties call: "No property" without data (result 1); else up
// to two dialogs, each followed by the key check: keys found end with 1, an
// empty text with 0, "Invalid code" or "Code missing" start the next attempt;
// 0 after two failed ones (the host then deletes the field).
int runProperties(PropertiesUi& ui, PropertiesContext& context);

// The field's text as the user edits it (UTF-8, '\n' between lines) and back
// (Windows-1252, CR LF between lines, at most 4095 bytes; *replaced tells
// that a character became "?").
QString textForEditing(const std::string& cp1252);
std::string textForField(const QString& edited, bool* replaced);

// The field rendered at the fine drawing scale on white, as the page shows it.
QImage renderPreview(const PersoField& field, int32_t width, int32_t height);

class PropertiesDialog final : public QDialog {
    Q_OBJECT
public:
    // tellReplaced is called (once per run of the program) when typed text
    // held characters the fax cannot carry.
    PropertiesDialog(PropertiesContext& context, std::function<void()> tellReplaced, QWidget* parent = nullptr);
    ~PropertiesDialog() override;

private:
    void changed(bool fontChanged, int32_t feedback);
    void setFlag(uint32_t flag, bool on);
    void setAlignment(uint32_t flag);
    void setDirection(int direction);
    void syncButtons();
    void updatePreview();

    PropertiesContext& m_context;
    std::function<void()> m_tellReplaced;
    bool m_copying = false; // set while the text box is copied into the field
    QComboBox* m_size = nullptr;
    QComboBox* m_face = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QCheckBox* m_hide = nullptr;
    QLabel* m_preview = nullptr;
    QToolButton* m_buttons[17] = {};
};

} // namespace perso
