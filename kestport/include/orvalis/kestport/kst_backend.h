// The capture backend kst: writes each print job of the virtual printer into
// the capture folder and, when the job ends, renames it by appending the
// configured extension, so a file carries the extension only once complete.
// The program kst is a thin main over runJob(); the steps are CaptureJob's.
//
// Where a job lands: "path"/<user>/<counter>-job-<job id>, in a folder of the
// job's user (created owned by the user, mode 0700; a symlink or a folder of
// another owner is refused), in a file created with O_EXCL|O_NOFOLLOW, mode
// 0600, by the user's own identity. The counter is kept in a state file of
// that folder under a lock, so counters stay distinct across processes.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/base/registry.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvalis::kst {

// The machine hive key with "path" and "ext".
inline constexpr const char* kKey = "SOFTWARE\\Tessaly\\kestport";
// Value limits with the terminating zero: 259 and 31 characters.
inline constexpr size_t kPathSize = 260;
inline constexpr size_t kExtSize = 32;
// A capture file's full name, with its terminating zero, fits in 128 bytes.
inline constexpr size_t kNameSize = 128;
// The counter's state file inside the user's folder.
inline constexpr const char* kCounterFile = ".kst-counter";
// Every whole job of the printer language ends with this command.
inline constexpr std::string_view kEndOfDocument = "\033ED~";

inline constexpr const char* kStartDocCaption = "KST Monitor (StartDoc)";
inline constexpr const char* kEndDocCaption = "KST Monitor (EndDoc)";
inline constexpr const char* kTemporaryFileCaption = "KST Monitor (TemporaryFile)";
inline constexpr const char* kWritePortCaption = "KST Monitor (WritePort)";

// CUPS backend exit codes used here.
inline constexpr int kBackendOk = 0;
inline constexpr int kBackendCancel = 5; // the job is deleted, the queue goes on

// The user a job belongs to.
struct JobOwner {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// What CUPS tells the backend about the job's sender: the user name of the
// command line (what the client claimed) and the environment's AUTH_UID,
// AUTH_USERNAME and AUTH_INFO_REQUIRED. Any of them may be null.
struct JobIdentity {
    const char* userName = nullptr;
    const char* authUid = nullptr;
    const char* authUserName = nullptr;
    const char* authInfoRequired = nullptr;
};

// The owner as the print server authenticated the sender, from the system's
// user database: by AUTH_UID (a local user authenticated by the peer's
// credentials), else by AUTH_USERNAME (root, or a user who gave a password)
// unless the printer asks for device credentials. A job the server did not
// authenticate has no owner: the claimed name is never taken, so no user can
// drop a capture into another user's folder. nullopt with the reason in why.
std::optional<JobOwner> resolveOwner(const JobIdentity& job, std::string* why = nullptr);

struct JobOptions {
    int jobId = 0;
    JobOwner owner;
    // Become the owner (initgroups, setgid, setuid) once the folder is ready;
    // only meaningful while running as root. It cannot be undone.
    bool becomeOwner = false;
};

// One job, as the port monitor's StartDocPort, WritePort and EndDocPort. Each
// failure is shown through the message sink with its text and caption; a
// failed start or end means the job is to be deleted.
class CaptureJob {
public:
    CaptureJob(Registry& registry, MessageSink& messages);
    ~CaptureJob();
    CaptureJob(const CaptureJob&) = delete;
    CaptureJob& operator=(const CaptureJob&) = delete;

    // Reads "path", prepares the user's folder, takes the next counter value
    // and creates the capture file.
    [[nodiscard]] bool startDoc(const JobOptions& options);
    // Appends data to the capture file; false when it could not be written.
    [[nodiscard]] bool write(const void* data, size_t size);
    // Closes the file, reads "ext" and renames the file by appending it; an
    // existing file of the final name is never replaced. On failure the file
    // stays under its name without extension, and a last message says where.
    [[nodiscard]] bool endDoc();
    // Closes the file and leaves it without extension (a job that could not
    // be received whole), saying through the sink where it stays.
    void abandon();

    // The capture file's full name while the job runs (then the final name).
    const std::string& fileName() const { return m_fileName; }

private:
    void message(const char* text, const char* caption);
    [[nodiscard]] bool failStart(const char* detail);
    [[nodiscard]] bool finish();
    void reportLeft(const char* caption);

    Registry& m_registry;
    MessageSink& m_messages;
    bool m_started = false;
    int m_dirFd = -1;
    int m_fd = -1;
    std::string m_folder;
    std::string m_baseName;
    std::string m_fileName;
};

// The backend's whole job: start, copy the input until its end, end. A failed
// start or write drains the input first, so the job's data is consumed.
// cancelled (set by SIGTERM, even after the last read) or an input that does
// not end with ED (a filter that died) fails the job with a message: the file
// then keeps its name without extension. Returns the backend exit code.
[[nodiscard]] int runJob(Registry& registry, MessageSink& messages, const JobOptions& options, int inputFd,
                         const std::atomic<bool>* cancelled = nullptr);

// The discovery line printed when the backend runs without arguments.
std::string deviceLine();

// The backend's message sink: each box becomes an "ERROR:" line with the
// caption and the text (its line breaks as spaces) and goes to the system log
// at once; the "ERROR:" lines are held until flush(), which the backend calls
// after draining its input so no later line of the job hides them.
class BackendMessageSink final : public MessageSink {
public:
    explicit BackendMessageSink(bool useSyslog = true)
        : m_syslog(useSyslog) { }
    int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) override;
    void statusText(int, std::string_view) override { }
    // Writes the held lines to the file descriptor (stderr for CUPS).
    void flush(int fd);
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    bool m_syslog;
    std::vector<std::string> m_lines;
    size_t m_flushed = 0;
};

} // namespace orvalis::kst
