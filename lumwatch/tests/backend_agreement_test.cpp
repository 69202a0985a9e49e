// The capture backend and the watcher together: jobs written by the backend's
// own job steps, many at once, are each taken once, complete, and never
// while still being written.
#include "orvalis/kestport/kst_backend.h"
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/watcher.h"
#include "orvalis/base/scripted_messages.h"
#include "test_support.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <pwd.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace orvalis::lumwatch::test {
namespace {

std::string jobData(int job)
{
    // The literal is split after the escape because B and D are hex digits and would be read as
    // part of \x1b.
    std::string data = "\x1b"
                       "BD~job " +
        std::to_string(job) + "\n";
    // The letter moves on with each block and starts from the job number: job 1 begins with B, job
    // 2 with C. Data mixed between jobs or missing a block therefore fails the comparison.
    for (int i = 0; i < 40; ++i)
        data += std::string(2048, static_cast<char>('A' + (job + i) % 26));
    return data + "\x1b"
                  "ED~end " +
        std::to_string(job) + "\n";
}

TEST(BackendAgreement, twenty_jobs_at_once_are_each_taken_once_and_complete)
{
    TempFolder root;
    std::string capture = root.path() + "/spool";
    std::string out = root.path() + "/out";
    fs::create_directory(capture);
    fs::create_directory(out);
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    kst::JobOwner owner{pw->pw_name, pw->pw_uid, pw->pw_gid};

    MemoryRegistry registry;
    registry.writeValues(Hive::LocalMachine, kMonitorKey, {{"path", capture}, {"ext", std::string(".prn")}});
    // The watcher's folder as the configuration dialog proposes it.
    ScriptedMessageSink messages([](const std::string& f) { ADD_FAILURE() << f; });
    Configuration configuration(registry, messages, ConfigEnvironment{owner.name, out, "/opt/stage"});
    ConfigFields fields = configuration.open();
    ASSERT_EQ(fields.pathIn, capture + "/" + owner.name);
    ASSERT_TRUE(configuration.accept(fields));
    fs::create_directory(fields.pathIn);

    SystemClock clock;
    RecordingLauncher launcher;
    FolderWatcher watcher(registry, clock, launcher, {});

    constexpr int kJobs = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int job = 1; job <= kJobs; ++job) {
        writers.emplace_back([&, job] {
            kst::CaptureJob capture_job(registry, messages);
            kst::JobOptions options;
            options.jobId = job;
            options.owner = owner;
            std::string data = jobData(job);
            if (!capture_job.startDoc(options)) {
                ++failures;
                return;
            }
            for (size_t at = 0; at < data.size(); at += 4096) {
                if (!capture_job.write(data.data() + at, std::min<size_t>(4096, data.size() - at)))
                    ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!capture_job.endDoc())
                ++failures;
        });
    }
    // Ticks much faster than the program's, while the jobs are written and
    // until every job is taken.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && launcher.calls.size() < kJobs) {
        watcher.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& w : writers)
        w.join();
    // A slow machine may still have had jobs being written at the deadline:
    // complete now, they are taken by the next ticks.
    testkit::waitUntil([&] {
        watcher.tick();
        return launcher.calls.size() >= static_cast<size_t>(kJobs);
    });
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(launcher.calls.size(), static_cast<size_t>(kJobs));

    // Each job once, under a distinct name, with all of its data.
    std::set<std::string> names;
    std::set<int> jobs;
    for (const auto& call : launcher.calls) {
        names.insert(call.argument);
        std::string data = readFile(call.argument);
        int job = std::stoi(data.substr(7, data.find('\n') - 7));
        jobs.insert(job);
        EXPECT_EQ(data, jobData(job)) << call.argument;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kJobs));
    EXPECT_EQ(jobs.size(), static_cast<size_t>(kJobs));
    for (const auto& entry : fs::directory_iterator(fields.pathIn))
        EXPECT_NE(entry.path().extension(), ".prn") << entry.path();
}

} // namespace
} // namespace orvalis::lumwatch::test
