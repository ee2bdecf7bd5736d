/*
 * Starts a Chromium process with two pipes as its control channel and turns method calls into
 * DevTools commands on them. Each request goes through call(), which numbers it, writes it with a
 * closing NUL and reads until the answer with the same number arrives. open() has to succeed
 * before evaluate() or screenshot() is useful, because it stores the session that ties later
 * commands to a page. A failure in call() comes back as a null Json with the reason in problem_.
 * The destructor asks the browser to close, waits a limited time and then kills what is left.
 */
#include "headless_browser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_runner.h"

namespace {

using Json = nlohmann::json;

// A pipe may take fewer bytes than offered, so the rest is offered again from `done` on; a signal
// that interrupts the write is no failure.
bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Gathers six bits per character and emits a byte whenever eight are there. "TWFu" begins with the
// digits 19 and 22: value is 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 gives 77, 'M',
// leaving 4 bits for the next byte. Bits left over at the end are dropped.
std::vector<unsigned char> base64Decode(const std::string& text)
{
    std::vector<unsigned char> bytes;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        if (digit < 0)
            continue; // padding
        // Bits already emitted stay in the upper part of value and fall off the top in time;
        // unsigned arithmetic makes that well defined, and the mask below hides them until then.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((value >> bits) & 0xff));
        }
    }
    return bytes;
}

std::optional<std::string> HeadlessBrowser::find()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(path, X_OK) == 0)
            return std::string(path);
    }
    return std::nullopt;
}

HeadlessBrowser::HeadlessBrowser(const std::string& browser, const std::filesystem::path& home, int width, int height)
{
    int toBrowser[2];
    int fromBrowser[2];
    // Close-on-exec keeps these descriptors out of any program executed later; the browser gets
    // copies without that flag.
    if (::pipe2(toBrowser, O_CLOEXEC) != 0)
        return;
    // On this early return commands_ is still -1, so every later call() fails at sending and the
    // destructor has nothing to end.
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        return;
    }
    const std::string profile = (home / "profile").string();
    const std::vector<std::string> args = {browser,
                                           "--headless=new",
                                           "--no-sandbox",
                                           "--remote-debugging-pipe",
                                           "--user-data-dir=" + profile,
                                           "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                           "--hide-scrollbars",
                                           "--disable-gpu",
                                           "--no-first-run",
                                           "--no-default-browser-check",
                                           "--disable-extensions",
                                           "--disable-background-networking",
                                           "--disable-sync",
                                           "--disable-dev-shm-usage",
                                           "--mute-audio",
                                           "about:blank"};
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child: the pipe ends at fds 3 and 4, nothing else open.
        const int in = ::dup(toBrowser[0]);
        // Copies come first because the pipes may themselves occupy 3 or 4: a direct dup2 could
        // overwrite an end still needed, or, onto the same number, leave close-on-exec set.
        const int out = ::dup(fromBrowser[1]);
        ::dup2(in, 3);
        ::dup2(out, 4);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(browser.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    // With the browser's ends closed on this side, read() in call() can report end of file once
    // the browser is gone.
    commands_ = toBrowser[1];
    answers_ = fromBrowser[0];
    if (pid_ < 0)
        problem_ = "cannot start the browser";
}

HeadlessBrowser::~HeadlessBrowser()
{
    if (commands_ >= 0) {
        // Asked to close; its process group is ended after a moment anyway.
        writeAll(commands_, Json{{"id", nextId_++}, {"method", "Browser.close"}}.dump() + std::string(1, '\0'));
        ::close(commands_);
    }
    if (pid_ > 0) {
        // At most 50 waits of 100 ms, about five seconds, for the browser to leave by itself.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(100 * 1000);
        }
        // The group takes the browser's helper processes along. The second kill reaches the child
        // even if it has not yet made its own group, and the last waitpid leaves no zombie.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (answers_ >= 0)
        ::close(answers_);
}

Json HeadlessBrowser::call(const std::string& method, const Json& params, bool inPage)
{
    const int id = nextId_++;
    Json command{{"id", id}, {"method", method}, {"params", params}};
    if (inPage && !session_.empty())
        command["sessionId"] = session_;
    if (commands_ < 0 || !writeAll(commands_, command.dump() + std::string(1, '\0'))) {
        problem_ = "cannot send " + method;
        return nullptr;
    }
    const auto end = std::chrono::steady_clock::now() + scaledTimeout(std::chrono::seconds(30));
    for (;;) {
        // Whole messages first; events are passed over.
        for (size_t nul = pending_.find('\0'); nul != std::string::npos; nul = pending_.find('\0')) {
            // Parsing without exceptions yields a discarded value for broken text, which is no
            // object and so is skipped below.
            const Json message = Json::parse(pending_.substr(0, nul), nullptr, false);
            pending_.erase(0, nul + 1);
            // Events carry no id and get -1 here, which never matches since ids start at 1.
            if (message.is_object() && message.value("id", -1) == id) {
                if (message.contains("error")) {
                    problem_ = method + ": " + message["error"].dump();
                    return nullptr;
                }
                // A success without a result becomes an empty object, so null keeps meaning
                // failure.
                return message.value("result", Json::object());
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem_ = "no answer to " + method;
            return nullptr;
        }
        // A time-out or an interrupted poll goes round again, where the remaining time decides.
        pollfd ready{answers_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = ::read(answers_, buffer, sizeof buffer);
        if (got <= 0) {
            problem_ = "the browser ended while waiting for " + method;
            return nullptr;
        }
        // A read may end in the middle of a message; the tail stays in pending_ for the next read,
        // or even the next call().
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

bool HeadlessBrowser::open(const std::string& url)
{
    // Creating and attaching are addressed to the browser itself, hence inPage is false: session_
    // may still name an earlier page.
    const Json target = call("Target.createTarget", {{"url", "about:blank"}}, false);
    if (target.is_null())
        return false;
    const Json attached =
        call("Target.attachToTarget", {{"targetId", target.value("targetId", "")}, {"flatten", true}}, false);
    if (attached.is_null())
        return false;
    // Set before Page.enable, as that command and those after it must carry the new page's
    // session.
    session_ = attached.value("sessionId", "");
    if (call("Page.enable", Json::object()).is_null())
        return false;
    // True means the command was answered; the page's loading is not awaited.
    return !call("Page.navigate", {{"url", url}}).is_null();
}

Json HeadlessBrowser::evaluate(const std::string& expression)
{
    const Json result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    // An expression that throws is still answered, so problem_ keeps its earlier text in that
    // case.
    if (result.is_null() || result.contains("exceptionDetails"))
        return nullptr;
    return result["result"].value("value", Json());
}

std::vector<unsigned char> HeadlessBrowser::screenshot()
{
    const Json shot = call("Page.captureScreenshot", {{"format", "png"}});
    if (shot.is_null())
        return {};
    return base64Decode(shot.value("data", ""));
}
