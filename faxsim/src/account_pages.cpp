// The account pages: the balance and the history of jobs, rendered as HTML
// and served over HTTP from the store.
#include "account_pages.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace faxsim {
namespace {

// Division truncates toward zero, so the sign needs two paths: -150 gives whole -1, which prints
// its own minus, and part 50, hence "-1.50 EUR". For -50 whole is 0 and has no sign, so the "-" is
// put in front: "-0.50 EUR".
std::string money(long long cents)
{
    char text[48];
    const long long whole = cents / 100;
    const long long part = cents < 0 ? -(cents % 100) : cents % 100;
    std::snprintf(text, sizeof text, "%s%lld.%02lld EUR", cents < 0 && whole == 0 ? "-" : "", whole, part);
    return text;
}

// The title goes in twice and unescaped, so callers must pass fixed text, not request data.
std::string head(const char* title)
{
    return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + title +
        "</title></head><body>\n<h1>" + title + "</h1>\n";
}

} // namespace

// One pass over the input, so the & of an entity just written is not escaped again. Both quote
// characters are covered, which also makes the result usable inside attribute values.
std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

int outcomeOfFinalCode(int code)
{
    switch (code) {
    case 210:
    case 211: return 0;
    case 212: return 1;
    case 213: return 2;
    case 214: return 3;
    // Codes 215 and 216 land here, and so does any code without a case above.
    default: return 4;
    }
}

const char* outcomeText(int outcome)
{
    switch (outcome) {
    case 0: return "received";
    case 1: return "not arrived";
    case 2: return "busy";
    case 3: return "partially received";
    case 4: return "failed";
    default: return "unknown";
    }
}

// An empty account still gives a whole page, which the handlers send with status 404.
std::string balancePage(const std::string& user, const std::string& group, const std::optional<Account>& account)
{
    std::string page = head("Account balance");
    page += "<p>User: " + escapeHtml(user) + "</p>\n<p>Group: " + escapeHtml(group) + "</p>\n";
    if (account) {
        page += "<p>Balance: <span id=\"balance\">" + money(account->balanceCents) + "</span></p>\n";
    } else {
        page += "<p>Unknown account.</p>\n";
    }
    return page + "</body></html>\n";
}

std::string historyPage(const std::string& user, const std::string& group, const std::vector<StoredJob>& jobs)
{
    std::string page = head("Acknowledgements of delivery");
    page += "<p>User: " + escapeHtml(user) + "</p>\n<p>Group: " + escapeHtml(group) + "</p>\n";
    page += "<table border=\"1\">\n<tr><th>Job</th><th>Date (UTC)</th><th>Document</th><th>Pages</th>"
            "<th>Recipient</th><th>Code</th><th>Outcome</th><th>Price</th></tr>\n";
    for (const StoredJob& job : jobs) {
        // One table row per recipient, repeating the job's columns; a job without recipients adds
        // no row.
        for (const StoredRecipient& r : job.recipients) {
            page += "<tr><td>" + escapeHtml(job.uniqueId) + "</td><td>" + escapeHtml(job.created) + "</td><td>" +
                escapeHtml(job.document) + "</td><td>" + std::to_string(job.pages) + "</td><td>" +
                escapeHtml(r.number) + "</td><td>" + std::to_string(r.finalCode) + "</td><td>" +
                outcomeText(r.outcome) + "</td><td>" + money(r.priceCents) + "</td></tr>\n";
        }
    }
    return page + "</table>\n</body></html>\n";
}

// The handlers capture this and use m_store on the HTTP server's threads, so the store must
// outlive this object and allow calls from those threads.
AccountPages::AccountPages(Store& store)
    : m_store(store)
{
    m_http.Get("/cgi-bin/solde.cgi", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string user = req.get_param_value("PSEUDO");
        const std::string group = req.get_param_value("GFA");
        const auto account = m_store.account(user, group);
        res.status = account ? 200 : 404;
        res.set_content(balancePage(user, group, account), "text/html; charset=utf-8");
    });
    m_http.Get("/cgi-bin/stat.cgi", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string user = req.get_param_value("PSEUDO");
        const std::string group = req.get_param_value("GFA");
        const std::string unique = req.get_param_value("UNIQUE");
        const auto account = m_store.account(user, group);
        // The account is checked before any job is looked up, so an unknown one gets the balance
        // page's message instead of an empty table.
        if (!account) {
            res.status = 404;
            res.set_content(balancePage(user, group, account), "text/html; charset=utf-8");
            return;
        }
        // UNIQUE=2 lists every job; another value shows that job alone.
        const auto jobs = m_store.jobsOf(user, group, unique == "2" ? std::string() : unique);
        res.set_content(historyPage(user, group, jobs), "text/html; charset=utf-8");
    });
}

// A std::thread destroyed while joinable ends the program, so the listener is stopped and joined
// first.
AccountPages::~AccountPages()
{
    stop();
}

// Binding happens on the caller's thread, so a port in use is reported here and m_port is known
// before serving starts. Both bind calls are reduced to one value, the port or a number below 1.
// On failure error is written unchecked and must not be null.
bool AccountPages::start(int port, std::string* error)
{
    const int bound = port == 0 ? m_http.bind_to_any_port("127.0.0.1") : (m_http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        *error = "cannot listen for HTTP on 127.0.0.1:" + std::to_string(port);
        return false;
    }
    m_port = static_cast<uint16_t>(bound);
    // listen_after_bind() blocks until the HTTP server is stopped, so it needs its own thread.
    m_thread = std::thread([this] { m_http.listen_after_bind(); });
    // stop() of the HTTP server only works once it runs.
    for (int i = 0; i < 2000 && !m_http.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set only once there is a thread to join; after a failed bind it is not touched.
    m_running = true;
    return true;
}

void AccountPages::stop()
{
    // Makes repeated calls harmless, such as an explicit stop() followed by the destructor's.
    if (m_running) {
        // Must come before join(): it makes listen_after_bind() return, without which the join
        // would wait forever.
        m_http.stop();
        m_thread.join();
        m_running = false;
    }
}

} // namespace faxsim
