// The service's account pages: the balance page and the job history page,
// served over HTTP on 127.0.0.1 from the store.
#pragma once

#include "internal.h"

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

namespace faxsim {

// The HTML of the account pages; values are escaped.
std::string escapeHtml(std::string_view text);
std::string balancePage(const std::string& user, const std::string& group, const std::optional<Account>& account);
std::string historyPage(const std::string& user, const std::string& group, const std::vector<StoredJob>& jobs);

class AccountPages {
public:
    // Serves the pages of store's accounts once started.
    explicit AccountPages(Store& store);
    ~AccountPages();
    AccountPages(const AccountPages&) = delete;
    AccountPages& operator=(const AccountPages&) = delete;

    // Listens on 127.0.0.1:port (0: a free port). false with *error set when
    // the port cannot be bound.
    bool start(int port, std::string* error);
    // Idempotent; returns once the serving thread has ended.
    void stop();
    uint16_t port() const { return m_port; }

private:
    Store& m_store;
    httplib::Server m_http;
    std::thread m_thread;
    uint16_t m_port = 0;
    bool m_running = false;
};

} // namespace faxsim
