/*
 * Converts a file on a worker thread while the window stays responsive, and lets a window open
 * files dropped on it. During a conversion the two threads share one state object: the worker
 * writes progress, the result and a finished flag, and the window's thread polls them from a timer
 * inside a local event loop and sends back a cancel flag. For drops, an event filter accepts drags
 * that carry a local file and calls the given function with the path after the drop is over.
 */
#include "orvalis/pelodesk/document_conversion.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace orvalis::pelodesk {

convert::ConvertResult convertWithProgress(QWidget* parent, const std::string& path,
                                           const convert::ConvertOptions& options, const QString& title)
{
    // Shared with the worker, which may finish after the dialog is gone.
    struct State {
        std::atomic<int> done{0};
        std::atomic<int> total{0};
        std::atomic<bool> cancel{false};
        // Set after result has been written, as the worker's last step. The result itself is not
        // atomic, so it is read only after the thread has been joined.
        std::atomic<bool> finished{false};
        convert::ConvertResult result;
    };
    auto state = std::make_shared<State>();
    convert::ConvertOptions worker = options;
    // Replaces any progress function the caller put in the options. Returning false asks the
    // converter to stop.
    worker.progress = [state](int done, int total) {
        state->done = done;
        state->total = total;
        return !state->cancel.load();
    };
    std::thread thread([state, worker, path] {
        state->result = convert::convertFile(path, worker);
        state->finished = true;
    });

    // The range 0 to 0 makes a busy bar until the number of pages is known.
    QProgressDialog dialog(QStringLiteral("Converting %1...").arg(QFileInfo(QString::fromStdString(path)).fileName()),
                           QStringLiteral("Cancel"), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("CONVERT_PROGRESS_DLG"));
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    else if (parent)
        dialog.setWindowTitle(parent->windowTitle());
    dialog.setWindowModality(Qt::WindowModal);
    // Keeps QProgressDialog from showing itself; the timer below shows it after 300 ms instead.
    dialog.setMinimumDuration(std::numeric_limits<int>::max());
    // Without these two settings the dialog would reset and hide when the last page is reached,
    // although the worker may still be busy.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Shown only when the conversion lasts: a quick one flashes nothing.
    QElapsedTimer started;
    started.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&dialog, &QProgressDialog::canceled, [state] { state->cancel = true; });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int total = state->total;
        if (total > 0) {
            dialog.setMaximum(total);
            dialog.setValue(state->done);
            dialog.setLabelText(QStringLiteral("Converting %1: page %2 of %3")
                                    .arg(QFileInfo(QString::fromStdString(path)).fileName())
                                    .arg(state->done.load())
                                    .arg(total));
        }
        if (dialog.wasCanceled())
            state->cancel = true;
        // Cancelling does not leave the loop: it runs until the worker has noticed the flag and
        // returned.
        if (state->finished)
            loop.quit();
        else if (!dialog.isVisible() && !dialog.wasCanceled() && started.elapsed() >= 300)
            dialog.show();
    });
    poll.start(30);
    // A worker that is already done needs no loop. If it finishes just after this test, the next
    // timer tick ends the loop.
    if (!state->finished)
        loop.exec();
    thread.join();
    return std::move(state->result);
}

namespace {

// Takes the drag and drop events of the window it watches.
class DropFilter final : public QObject {
public:
    // The window becomes the parent, so Qt deletes the filter together with it.
    DropFilter(QWidget* window, std::function<void(const std::string&)> open)
        : QObject(window), m_open(std::move(open))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events both derive from QDropEvent, so one cast serves
            // both.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!firstFile(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString file = firstFile(drop->mimeData());
            if (!file.isEmpty()) {
                drop->acceptProposedAction();
                // Opened once the drop has ended, so the source is not held by a dialog.
                const std::string path = file.toStdString();
                // The path is captured by value because the event is gone by then. With this as
                // context, the call is dropped if the window is destroyed first.
                QTimer::singleShot(0, this, [this, path] { m_open(path); });
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Only the first local file counts: a web link followed by two files gives the first of the
    // two.
    static QString firstFile(const QMimeData* data)
    {
        if (!data || !data->hasUrls())
            return {};
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                return url.toLocalFile();
        return {};
    }

    std::function<void(const std::string&)> m_open;
};

} // namespace

void acceptDroppedDocuments(QWidget* window, std::function<void(const std::string& path)> open)
{
    // Without this Qt sends the window no drag or drop events, and the filter would see none.
    window->setAcceptDrops(true);
    window->installEventFilter(new DropFilter(window, std::move(open)));
}

} // namespace orvalis::pelodesk
