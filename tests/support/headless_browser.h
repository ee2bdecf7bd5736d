// A headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on its fd 3, answers on its fd 4, each
// message JSON ended by a NUL), for tests that look at a page as a browser
// shows it: after a given time, not on its first paint.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class HeadlessBrowser {
public:
    // The browser's path, or nothing when none is installed.
    static std::optional<std::string> find();

    // Starts it with a private HOME and profile under `home`, its window
    // width x height pixels.
    HeadlessBrowser(const std::string& browser, const std::filesystem::path& home, int width, int height);
    ~HeadlessBrowser(); // ends the browser
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Opens `url` in a new page; false when the browser did not answer.
    bool open(const std::string& url);
    // The value of a JavaScript expression in the page (null when it failed).
    nlohmann::json evaluate(const std::string& expression);
    // The page as PNG bytes, as it is now.
    std::vector<unsigned char> screenshot();
    // What went wrong last, for failure messages.
    const std::string& problem() const { return problem_; }

private:
    // Sends a command (to the page's session when there is one) and waits
    // for its answer; null on a failure or after the time-out.
    nlohmann::json call(const std::string& method, const nlohmann::json& params, bool inPage = true);

    pid_t pid_ = -1;
    int commands_ = -1; // our end of its fd 3
    int answers_ = -1;  // our end of its fd 4
    int nextId_ = 1;
    std::string session_;
    std::string pending_; // bytes read after the last whole message
    std::string problem_;
};

// The bytes of base64 text.
std::vector<unsigned char> base64Decode(const std::string& text);
