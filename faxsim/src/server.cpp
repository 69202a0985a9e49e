// The simulator's listener: accepts connections on 127.0.0.1 and runs one
// session thread per connection; the server object around it.
#include "orvalis/faxsim/server.h"

#include "account_pages.h"
#include "internal.h"
#include "job_filing.h"
#include "line_connection.h"
#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <random>
#include <thread>

namespace faxsim {

namespace {

// A connection must have waited this long for its client before it is
// closed to make room: new sessions that have not sent a line yet are not
// pushed out by the next ones.
constexpr long long kMinWaitBeforeEvictionMs = 1000;
// Session log lines kept in memory for sessionLog(); the log file keeps all.
constexpr std::size_t kSessionLogKept = 1000;
// Accepted jobs waiting for their copies to be written; a session hands its
// job over only when there is room, so the pages held stay bounded.
constexpr std::size_t kJobsWaitingForFiling = 16;

std::size_t filingThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
}

} // namespace

class ServerImpl final : public SessionHost {
public:
    explicit ServerImpl(Config config)
        : m_config(std::move(config)), m_pages(m_store) { }
    ~ServerImpl() override { stop(); }

    bool start(std::string* error);
    void stop();

    bool pause(int ms) override
    {
        std::unique_lock lock(m_mutex);
        return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
    }
    bool stopping() const override
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }
    int nextChallenge() override
    {
        if (m_config.challenge) {
            return *m_config.challenge;
        }
        std::lock_guard lock(m_mutex);
        return std::uniform_int_distribution<int>(1, 99999)(m_random);
    }
    Store& store() override { return m_store; }
    void finishSession(std::string logLine) override;
    void fileJob(ReceivedJob job, std::function<void(std::vector<std::string>)> filed) override;

    Config m_config;
    Store m_store;
    std::filesystem::path m_databasePath;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;
    mutable std::condition_variable m_sessionCv;
    bool m_started = false;
    bool m_stopping = false;
    // Accepted jobs once filed, by the order they were accepted in.
    std::map<std::size_t, ReceivedJob> m_jobs;
    std::size_t m_jobsAccepted = 0;
    std::size_t m_jobsFiled = 0;
    mutable std::condition_variable m_filedCv;
    std::optional<JobFiler> m_filer;
    std::vector<std::string> m_log;
    std::size_t m_sessionCounter = 0;
    std::size_t m_sessionsFinished = 0;
    std::mt19937 m_random{std::random_device{}()};
    AccountPages m_pages;

private:
    // A session's thread and the descriptor stop() shuts down to wake it; fd
    // is -1 once the session let go of it (its LineConnection closes it).
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool done = false;
        std::string address; // the client's address, without the port
        std::atomic<long long> progress{0}; // when the client last completed a line or read (ms)
        std::atomic<bool> evicted{false}; // closed by the listener to make room
    };
    void acceptLoop();
    // Answers code text to a connection that is not served, and closes it.
    static void refuse(int fd, const char* line);
    // Closes the connection that has waited longest for its client (at
    // least kMinWaitBeforeEvictionMs); false when none has. Under m_mutex.
    bool evictSlowest();
    void reapFinished();
    // Closes the listening socket and the wake pipe, whichever are open.
    void closeListening();

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;
    std::list<Connection> m_connections;
};

bool ServerImpl::start(std::string* error)
{
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    if (m_started) {
        *error = "already started";
        return false;
    }
    std::error_code ec;
    if (!m_config.dataDir.empty()) {
        std::filesystem::create_directories(m_config.dataDir, ec);
        m_databasePath = m_config.dataDir / "faxsim.sqlite";
    }
    if (!m_store.open(m_databasePath, error)) {
        return false;
    }
    for (const Account& account : m_config.accounts) {
        m_store.upsertAccount(account);
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_config.receiveBufferBytes > 0) {
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &m_config.receiveBufferBytes, sizeof m_config.receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_config.port);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 64) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(m_config.port) + ": " + std::strerror(errno);
        closeListening();
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        closeListening();
        return false;
    }

    if (m_config.httpPort >= 0 && !m_pages.start(m_config.httpPort, error)) {
        closeListening();
        return false;
    }

    m_filer.emplace(m_store, m_config.dataDir, kJobsWaitingForFiling, filingThreads());
    m_started = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void ServerImpl::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
        }
        reapFinished();
        if (ready <= 0 || !(fds[0].revents & POLLIN)) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const std::string peerText = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));

        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // Limits: connections from one address well below the cap, so a few
        // clients cannot take every session; near the cap, the connection
        // waiting longest for its client makes room.
        std::size_t live = 0;
        std::size_t fromAddress = 0;
        for (const Connection& conn : m_connections) {
            if (!conn.done && !conn.evicted.load()) {
                ++live;
                fromAddress += conn.address == host ? 1 : 0;
            }
        }
        if (fromAddress >= m_config.maxSessionsPerAddress) {
            refuse(fd, "430 Too many sessions from your address\r\n");
            continue;
        }
        const std::size_t reserve = std::max<std::size_t>(1, m_config.maxSessions / 8);
        if (live + reserve > m_config.maxSessions && evictSlowest()) {
            --live;
        }
        if (live >= m_config.maxSessions) {
            refuse(fd, "430 Too many sessions\r\n");
            continue;
        }
        const std::size_t number = ++m_sessionCounter;
        m_connections.emplace_back();
        Connection& conn = m_connections.back();
        conn.fd = fd;
        conn.address = host;
        conn.progress.store(LineConnection::nowMs());
        conn.thread = std::thread([this, &conn, fd, number, peerText] {
            {
                LineConnection line(fd, [this, &conn] { return stopping() || conn.evicted.load(); });
                line.setProgressStamp(&conn.progress);
                Session session(*this, m_config, line, number, peerText);
                session.run();
                // stop() must not shut down the number once it is closed and reused.
                std::lock_guard inner(m_mutex);
                conn.fd = -1;
            }
            std::lock_guard inner(m_mutex);
            conn.done = true;
        });
    }
}

void ServerImpl::refuse(int fd, const char* line)
{
    [[maybe_unused]] const ssize_t sent = ::send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

bool ServerImpl::evictSlowest()
{
    const long long now = LineConnection::nowMs();
    Connection* slowest = nullptr;
    for (Connection& conn : m_connections) {
        if (conn.done || conn.fd < 0 || conn.evicted.load() || now - conn.progress.load() < kMinWaitBeforeEvictionMs) {
            continue;
        }
        if (!slowest || conn.progress.load() < slowest->progress.load()) {
            slowest = &conn;
        }
    }
    if (!slowest) {
        return false;
    }
    slowest->evicted.store(true);
    static const char kTimeOut[] = "505 Time out\r\n";
    [[maybe_unused]] const ssize_t sent = ::send(slowest->fd, kTimeOut, sizeof kTimeOut - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(slowest->fd, SHUT_RDWR);
    return true;
}

void ServerImpl::reapFinished()
{
    std::list<Connection> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done) {
                auto next = std::next(it);
                finished.splice(finished.end(), m_connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& conn : finished) {
        conn.thread.join();
    }
}

void ServerImpl::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_stopping) {
            return;
        }
        m_stopping = true;
        // Wake every blocked session: its next or current receive ends at once.
        for (Connection& conn : m_connections) {
            if (conn.fd >= 0) {
                ::shutdown(conn.fd, SHUT_RDWR);
            }
        }
    }
    m_stopCv.notify_all();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakePipe[1], &byte, 1);
    m_acceptThread.join();
    std::list<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.splice(connections.end(), m_connections);
    }
    for (Connection& conn : connections) {
        conn.thread.join();
    }
    // Every accepted job is filed before the server ends.
    m_filer->finish();
    m_pages.stop();
    closeListening();
}

void ServerImpl::closeListening()
{
    for (int* fd : {&m_listenFd, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void ServerImpl::fileJob(ReceivedJob job, std::function<void(std::vector<std::string>)> filed)
{
    std::size_t sequence = 0;
    {
        std::lock_guard lock(m_mutex);
        sequence = ++m_jobsAccepted;
    }
    m_filer->submit(std::move(job), [this, sequence, filed = std::move(filed)](ReceivedJob done, std::vector<std::string> problems) {
        if (m_config.onJobAccepted) {
            m_config.onJobAccepted(done);
        }
        {
            std::lock_guard lock(m_mutex);
            m_jobs.emplace(sequence, std::move(done));
            // Older jobs stay in the store and their TIFFs; memory keeps the latest.
            while (m_jobs.size() > std::max<std::size_t>(m_config.jobsKept, 1)) {
                m_jobs.erase(m_jobs.begin());
            }
            ++m_jobsFiled;
        }
        m_filedCv.notify_all();
        if (filed) {
            filed(std::move(problems));
        }
    });
}

void ServerImpl::finishSession(std::string logLine)
{
    if (!m_config.dataDir.empty()) {
        std::lock_guard lock(m_mutex);
        std::ofstream out(m_config.dataDir / "sessions.jsonl", std::ios::app);
        out << logLine << '\n';
    }
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(logLine));
        // The file keeps every line; memory keeps the latest.
        if (m_log.size() > kSessionLogKept) {
            m_log.erase(m_log.begin(), m_log.begin() + static_cast<std::ptrdiff_t>(m_log.size() - kSessionLogKept));
        }
        ++m_sessionsFinished;
    }
    m_sessionCv.notify_all();
}

// ---------------------------------------------------------------------------

Server::Server(Config config)
    : m_impl(std::make_unique<ServerImpl>(std::move(config))) { }
Server::~Server() = default;

bool Server::start(std::string* error)
{
    return m_impl->start(error);
}
void Server::stop()
{
    m_impl->stop();
}
uint16_t Server::port() const
{
    return m_impl->m_port;
}
uint16_t Server::httpPort() const
{
    return m_impl->m_pages.port();
}

std::vector<ReceivedJob> Server::jobs() const
{
    std::vector<ReceivedJob> jobs;
    {
        // The jobs accepted so far are given once filed (a job handed to the
        // filer counts as accepted before its client hears of it).
        std::unique_lock lock(m_impl->m_mutex);
        if (!JobFiler::onFilingThread()) {
            const std::size_t accepted = m_impl->m_jobsAccepted;
            m_impl->m_filedCv.wait(lock, [&] { return m_impl->m_jobsFiled >= accepted; });
        }
        for (const auto& [sequence, job] : m_impl->m_jobs) {
            jobs.push_back(job);
        }
    }
    // The service keeps pages coded; the copies are decoded for the caller.
    for (ReceivedJob& job : jobs) {
        for (ReceivedPage& page : job.pages) {
            if (page.raster.rows > 0) {
                decodeReceivedPage(page, page.raster);
            }
        }
    }
    return jobs;
}

std::vector<std::string> Server::sessionLog() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_log;
}

bool Server::waitForFiled(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_filedCv.wait_for(lock, timeout, [&] { return m_impl->m_jobsFiled >= count; });
}

bool Server::waitForSessions(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_sessionCv.wait_for(lock, timeout, [&] { return m_impl->m_sessionsFinished >= count; });
}

std::optional<long long> Server::balanceCents(const std::string& user, const std::string& group) const
{
    const auto account = m_impl->m_store.account(user, group);
    if (!account) {
        return std::nullopt;
    }
    return account->balanceCents;
}

std::filesystem::path Server::databasePath() const
{
    return m_impl->m_databasePath;
}

} // namespace faxsim
