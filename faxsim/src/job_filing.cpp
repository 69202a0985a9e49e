/*
 * Turns an accepted job into a stored record and then into one TIFF per recipient. The record
 * comes first, because its UniqueId names the folder the copies go into. Copies pass through a
 * bounded queue guarded by one mutex: producers block while it is full, and worker threads take
 * jobs from the front and file them outside the lock. With several workers, jobs start in queue
 * order but may finish in another.
 */
#include "job_filing.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace faxsim {

// Keeps digits and "+", so separators cannot reach the path: "+49 30/12" gives "+493012", and
// "abc" gives "number".
std::string fileSafeNumber(const std::string& number)
{
    std::string out;
    for (const char c : number) {
        if ((c >= '0' && c <= '9') || c == '+') {
            out.push_back(c);
        }
    }
    return out.empty() ? std::string("number") : out;
}

bool recordJob(Store& store, ReceivedJob& job)
{
    // The document is named by its comment, else by its fax label.
    const auto option = [&](const char* name) {
        const auto it = job.options.find(name);
        return it == job.options.end() ? std::string() : it->second;
    };
    std::string document = option("COMMENT");
    if (document.empty()) {
        document = option("FLID");
    }
    job.uniqueId = store.addJob(job.user, job.group, job, document);
    return !job.uniqueId.empty();
}

void fileCopies(Store& store, const std::filesystem::path& dataDir, ReceivedJob& job, std::vector<std::string>* problems)
{
    if (dataDir.empty() || job.uniqueId.empty()) {
        return;
    }
    // Each recipient's copy: the pages with its personalization drawn in.
    const std::filesystem::path folder = dataDir / "received" / job.uniqueId;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The pages with rows; each copy decodes them one at a time.
    std::vector<std::size_t> withRows;
    for (std::size_t p = 0; p < job.pages.size(); ++p) {
        if (job.pages[p].raster.rows > 0) {
            withRows.push_back(p);
        }
    }
    for (std::size_t i = 0; i < job.recipients.size(); ++i) {
        ReceivedRecipient& r = job.recipients[i];
        // index counts within withRows, not job.pages: with row counts 0, 1100, 900, index 0 is
        // page 1. Each recipient decodes afresh because drawFields changes the raster.
        const auto page = [&](std::size_t index, Raster& out) {
            const ReceivedPage& received = job.pages[withRows[index]];
            if (!decodeReceivedPage(received, out)) {
                return false;
            }
            drawFields(out, received.fields, r.fields);
            return true;
        };
        char name[32];
        // The one-based prefix keeps recipients with the same number in separate files; the store
        // gets the zero-based i.
        std::snprintf(name, sizeof name, "%04zu_", i + 1);
        const std::filesystem::path file = folder / (name + fileSafeNumber(r.number) + ".tif");
        std::string error;
        if (writeFaxTiff(file, withRows.size(), page, &error)) {
            r.tiffPath = file;
            store.setTiffPath(job.uniqueId, i, file.string());
        } else if (problems) {
            problems->push_back("storing the TIFF failed: " + error);
        }
    }
}

namespace {

thread_local bool t_filing = false;

} // namespace

JobFiler::JobFiler(Store& store, std::filesystem::path dataDir, std::size_t maxQueued, std::size_t threads)
    : m_store(store), m_dataDir(std::move(dataDir)), m_maxQueued(std::max<std::size_t>(maxQueued, 1))
{
    // m_threads is the last member declared, so everything run() uses exists before a thread
    // starts.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        m_threads.emplace_back([this] {
            t_filing = true;
            run();
        });
    }
}

bool JobFiler::onFilingThread()
{
    return t_filing;
}

JobFiler::~JobFiler()
{
    finish();
}

void JobFiler::submit(ReceivedJob job, Filed filed)
{
    std::unique_lock lock(m_mutex);
    // Finishing also ends this wait, otherwise a submitter blocked on a full queue could sleep on
    // after the workers have gone.
    m_room.wait(lock, [&] { return m_finishing || m_queue.size() < m_maxQueued; });
    if (m_finishing) {
        // The thread is ending or gone: the job is still filed, here.
        lock.unlock();
        Task task{std::move(job), std::move(filed)};
        file(task);
        return;
    }
    m_queue.push_back(Task{std::move(job), std::move(filed)});
    m_work.notify_one();
}

void JobFiler::finish()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a waiter cannot miss it between testing its condition and going
        // to sleep.
        m_finishing = true;
    }
    m_work.notify_all();
    m_room.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void JobFiler::run()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_work.wait(lock, [&] { return m_finishing || !m_queue.empty(); });
        // Testing the queue rather than the flag makes the workers drain it before they end.
        if (m_queue.empty()) {
            return; // finishing, and nothing left to file
        }
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_room.notify_one();
        file(task);
    }
}

void JobFiler::file(Task& task)
{
    std::vector<std::string> problems;
    // An exception leaving a worker thread would end the process; as a problem text it still
    // reaches the callback.
    try {
        fileCopies(m_store, m_dataDir, task.job, &problems);
    } catch (const std::exception& e) {
        problems.push_back(std::string("storing the TIFF failed: ") + e.what());
    }
    if (task.filed) {
        task.filed(std::move(task.job), std::move(problems));
    }
}

} // namespace faxsim
