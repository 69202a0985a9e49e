// The progress window of the installer as a Qt dialog (dialog 103: progress
// bar "1000" from 0 to 100 and a text line), whose steps are queued one after
// another through the event loop, and a message-box sink for it.
#pragma once

#include "orvalis/install/install_chain.h"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace orvalis::install {

class QtChainHost final : public ChainHost {
public:
    explicit QtChainHost(QWidget* parent)
        : m_parent(parent) { }
    // Shows the modal dialog and runs the chain in it; returns chain.result().
    int run(InstallChain& chain) override;
    // Each step's text line and position as the dialog showed them, and
    // whether every step started from the event loop (not inside another).
    const std::vector<std::pair<QString, int>>& shown() const { return m_shown; }
    bool stepsQueued() const { return m_queued; }

private:
    QWidget* m_parent;
    std::vector<std::pair<QString, int>> m_shown;
    bool m_queued = true;
};

// Message boxes as QMessageBox with the caption, an OK button and the icon.
class QtBoxSink final : public MessageSink {
public:
    explicit QtBoxSink(QWidget* owner)
        : m_owner(owner) { }
    int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) override;
    void statusText(int, std::string_view) override { }

private:
    QWidget* m_owner;
};

} // namespace orvalis::install
