// A message sink for tests: each expected message box with its answer, in
// order. A box that was not expected, or one left unshown, fails the test
// (reported through the failure hook, GoogleTest's ADD_FAILURE in tests).
#pragma once

#include "orvalis/base/messages.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvalis {

class ScriptedMessageSink final : public MessageSink {
public:
    struct Shown {
        int id;
        std::string text;
        std::string caption;
        unsigned style;
    };

    // failure receives a description of each violation of the script.
    explicit ScriptedMessageSink(std::function<void(const std::string&)> failure);
    ~ScriptedMessageSink() override;

    // Expects message id (-1: a literal text containing textPart) and answers it.
    void expect(int id, int answer, std::string textPart = {});
    // Reports expectations still pending; called by the destructor too.
    void verify();

    int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) override;
    void statusText(int part, std::string_view text) override;

    std::vector<Shown> shown() const;
    std::vector<std::string> statusTexts(int part) const;

private:
    struct Expected {
        int id;
        int answer;
        std::string textPart;
    };
    std::function<void(const std::string&)> m_failure;
    mutable std::mutex m_mutex;
    std::deque<Expected> m_expected;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_status[3];
    bool m_verified = false;
};

} // namespace orvalis
