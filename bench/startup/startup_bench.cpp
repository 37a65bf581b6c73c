// Start-up benchmark: how long a program takes from fork to the mapping of its
// first top-level window under a private Xvfb, and its peak resident memory up
// to that moment, for Navoki against a bare Qt Widgets window, run alternately.
//
//   startup_bench <Navoki> <startup_bare> [pairs]
//
// "Mapped" is the MapNotify that the X server sends to a client listening for
// SubstructureNotify on the root window; Xvfb runs no window manager, so that
// event comes straight from the program's own map request. Right after it the
// program is killed and reaped with wait4, whose rusage gives ru_maxrss.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what)
{
    throw std::runtime_error(what);
}

// In a forked child: points fd at /dev/null without touching stdio's buffers,
// which still hold the parent's unwritten output.
void quiet(int fd)
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, fd);
        close(null);
    }
}

// A private Xvfb on a display number it picks itself (-displayfd).
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            die("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            quiet(STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos) {
            if (Clock::now() > deadline || poll(&pfd, 1, 100) < 0)
                die("Xvfb did not report its display");
            if (pfd.revents == 0)
                continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                die("Xvfb ended before it reported its display");
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Our connection to that display, listening for windows mapped on the root.
class RootWatch {
public:
    explicit RootWatch(const std::string& display)
    {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            die("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask));
    }
    ~RootWatch() { xcb_disconnect(conn_); }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // Forgets whatever earlier programs left queued.
    void drain()
    {
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_))
            free(ev);
    }

    // Waits for the first top-level, non-override-redirect window to be mapped;
    // false if `child` ends first or the deadline passes.
    bool waitForMap(pid_t child, Clock::time_point deadline)
    {
        pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                bool mapped = false;
                if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    mapped = map->event == root_ && !map->override_redirect;
                }
                free(ev);
                if (mapped)
                    return true;
            }
            if (xcb_connection_has_error(conn_))
                die("lost the X connection");
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child)
                return false;
            if (Clock::now() > deadline)
                return false;
            poll(&pfd, 1, 50);
        }
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

struct Sample {
    double ms;
    long maxRssKb;
};

Sample runOnce(const std::string& program, const std::string& display, const std::filesystem::path& workDir,
               RootWatch& watch)
{
    watch.drain();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        quiet(STDOUT_FILENO);
        quiet(STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool mapped = watch.waitForMap(pid, start + std::chrono::seconds(30));
    const auto end = Clock::now();
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!mapped)
        die(program + " mapped no window");
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <Navoki> <startup_bare> [pairs, at least 9]\n", argv[0]);
        return 2;
    }
    const std::string navoki = std::filesystem::absolute(argv[1]);
    const std::string bare = std::filesystem::absolute(argv[2]);
    const int pairs = argc == 4 ? std::atoi(argv[3]) : 15;
    if (pairs < 9) {
        std::fprintf(stderr, "at least 9 pairs\n");
        return 2;
    }

    try {
        // Both programs start in the same empty folder.
        std::string tmpl = (std::filesystem::temp_directory_path() / "navoki-startup-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            die("mkdtemp failed");
        const std::filesystem::path workDir = tmpl;

        Xvfb xvfb;
        RootWatch watch(xvfb.display());

        // One pair to warm the page cache and fontconfig's cache, not counted.
        runOnce(navoki, xvfb.display(), workDir, watch);
        runOnce(bare, xvfb.display(), workDir, watch);

        std::vector<double> navokiMs, bareMs, navokiKb, bareKb, timeRatio, memRatio;
        std::printf("Navoki against %s\n", std::filesystem::path(bare).filename().c_str());
        std::printf("%4s %11s %9s %6s %11s %9s %6s\n", "pair", "navoki ms", "base ms", "ratio", "navoki kB", "base kB",
                    "ratio");
        for (int i = 0; i < pairs; ++i) {
            // Alternate which one goes first, so neither always follows the other.
            Sample n{}, b{};
            if (i % 2 == 0) {
                n = runOnce(navoki, xvfb.display(), workDir, watch);
                b = runOnce(bare, xvfb.display(), workDir, watch);
            } else {
                b = runOnce(bare, xvfb.display(), workDir, watch);
                n = runOnce(navoki, xvfb.display(), workDir, watch);
            }
            navokiMs.push_back(n.ms);
            bareMs.push_back(b.ms);
            navokiKb.push_back(static_cast<double>(n.maxRssKb));
            bareKb.push_back(static_cast<double>(b.maxRssKb));
            timeRatio.push_back(n.ms / b.ms);
            memRatio.push_back(static_cast<double>(n.maxRssKb) / static_cast<double>(b.maxRssKb));
            std::printf("%4d %11.1f %9.1f %6.3f %11ld %9ld %6.3f\n", i + 1, n.ms, b.ms, timeRatio.back(), n.maxRssKb,
                        b.maxRssKb, memRatio.back());
        }
        std::filesystem::remove_all(workDir);

        std::printf("medians of %d pairs (ratios: median of the per-pair ratios)\n", pairs);
        std::printf("start-up to map: Navoki %.1f ms, baseline %.1f ms, ratio %.3f\n", median(navokiMs), median(bareMs),
                    median(timeRatio));
        std::printf("peak RSS:        Navoki %.0f kB, baseline %.0f kB, ratio %.3f\n", median(navokiKb), median(bareKb),
                    median(memRatio));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
