// Filing an accepted job: the store's record (the account charged) and each
// recipient's copy as a multi-page TIFF with its personalization drawn in.
// The record is made before the client is answered (it gives the job's
// UniqueId); the copies are written afterwards by the JobFiler's thread, so a
// client never waits for the archive.
#pragma once

#include "internal.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faxsim {

// Stores job under its account and sets job.uniqueId; false when the store
// refused the job (nothing stored).
bool recordJob(Store& store, ReceivedJob& job);

// With a data folder, writes DIR/received/UNIQUEID/NNNN_NUMBER.tif per
// recipient of a recorded job and records each path (in the store and in the
// job). A copy that cannot be written is left out and described in *problems.
void fileCopies(Store& store, const std::filesystem::path& dataDir, ReceivedJob& job, std::vector<std::string>* problems);

// The part of a number that may stand in a file name (digits and "+").
std::string fileSafeNumber(const std::string& number);

// Writes the copies of recorded jobs on threads of its own, taking the jobs
// in the order they were handed in. At most maxQueued jobs wait (their pages
// coded, as received); submit() waits for room beyond, so the memory held
// stays bounded however fast clients come. finish() (and the destructor)
// files every job still queued before the threads end.
class JobFiler {
public:
    // Runs on the filer's thread once the job's copies are written (or failed):
    // the job with its TIFF paths and the problems met.
    using Filed = std::function<void(ReceivedJob job, std::vector<std::string> problems)>;

    JobFiler(Store& store, std::filesystem::path dataDir, std::size_t maxQueued, std::size_t threads);
    ~JobFiler();
    JobFiler(const JobFiler&) = delete;
    JobFiler& operator=(const JobFiler&) = delete;

    // Queues job; waits while maxQueued jobs wait already. After finish() the
    // job is filed on the caller's thread instead.
    void submit(ReceivedJob job, Filed filed);
    // Files what is queued, then ends the threads. Idempotent.
    void finish();
    // true on one of the filer's threads (inside a Filed call).
    static bool onFilingThread();

private:
    struct Task {
        ReceivedJob job;
        Filed filed;
    };
    void run();
    void file(Task& task);

    Store& m_store;
    const std::filesystem::path m_dataDir;
    const std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_work; // a task came, or finish() was called
    std::condition_variable m_room; // a task was taken from the queue
    std::deque<Task> m_queue;
    bool m_finishing = false;
    std::vector<std::thread> m_threads;
};

} // namespace faxsim
