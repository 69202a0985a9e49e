#include "orvalis/install/qt_install_window.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include <functional>

namespace orvalis::install {

namespace {

class DialogWindow final : public ProgressWindow {
public:
    DialogWindow(QDialog& dialog, QLabel& text, QProgressBar& bar)
        : m_dialog(dialog), m_text(text), m_bar(bar) { }
    void setCaption(std::string_view) override
    {
        // The chain's caption names the Windows family; on Linux it is CUPS.
        m_dialog.setWindowTitle(QString::fromLatin1(kLinuxInstallCaption));
    }
    void setText(std::string_view text) override
    {
        // What the step does on Linux; a step that does nothing here leaves the last text.
        const std::string shown = linuxStepText(text);
        if (!shown.empty())
            m_text.setText(QString::fromStdString(shown));
    }
    void setPosition(int position) override { m_bar.setValue(position); }

private:
    QDialog& m_dialog;
    QLabel& m_text;
    QProgressBar& m_bar;
};

// The window has no buttons: Escape and the close box do not end a running chain.
class ChainDialog final : public QDialog {
public:
    using QDialog::QDialog;
    void finish()
    {
        m_finished = true;
        accept();
    }
    void reject() override
    {
        if (m_finished)
            QDialog::reject();
    }

private:
    bool m_finished = false;
};

} // namespace

int QtChainHost::run(InstallChain& chain)
{
    ChainDialog dialog(m_parent);
    dialog.setObjectName("103");
    dialog.setWindowTitle(QString::fromStdString(chain.windowCaption()));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* bar = new QProgressBar(&dialog);
    bar->setObjectName("1000");
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* text = new QLabel("Begin", &dialog);
    text->setObjectName("text");
    layout->addWidget(bar);
    layout->addWidget(text);
    DialogWindow window(dialog, *text, *bar);

    int depth = 0;
    // Each step posts the next one, so the window stays responsive between steps.
    std::function<void(int)> runStep = [&](int number) {
        if (depth != 0)
            m_queued = false;
        ++depth;
        // The two busy cursors take turns over the window while the spooler
        // works; message boxes keep their own.
        dialog.setCursor(number % 2 ? Qt::WaitCursor : Qt::BusyCursor);
        int next = chain.step(number, window);
        dialog.unsetCursor();
        m_shown.emplace_back(text->text(), bar->value());
        --depth;
        if (next == InstallChain::kChainEnd)
            dialog.finish();
        else
            QMetaObject::invokeMethod(
                &dialog, [&runStep, next] { runStep(next); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        &dialog, [&runStep] { runStep(0); }, Qt::QueuedConnection);
    dialog.exec();
    return chain.result();
}

int QtBoxSink::messageBox(int, std::string_view text, std::string_view caption, unsigned style)
{
    QMessageBox box(m_owner);
    box.setObjectName("message_-1");
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    box.setTextFormat(Qt::PlainText);
    switch (style & kMbIconMask) {
    case kMbIconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    case kMbIconStop:
        box.setIcon(QMessageBox::Critical);
        break;
    default:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return kIdOk;
}

} // namespace orvalis::install
