// Start-up benchmark: how long a program takes from fork to the mapping of its
// first top-level window under a private Xvfb, and to the first drawing in that
// window, with its peak resident memory up to each moment, for Navoki against a
// yardstick program, run alternately.
//
//   startup_bench <Navoki> <yardstick> [pairs]
//
// "Mapped" is the MapNotify that the X server sends to a client listening for
// SubstructureNotify on the root window; Xvfb runs no window manager, so that
// event comes straight from the program's own map request. "Painted" is the
// first DamageNotify of that window: a damage object is put on every top-level
// window as it is created, and Qt's windows have no background of their own,
// so the first damage is the program's first picture of the window. At the map
// the peak resident size is read from /proc (VmHWM); at the first paint the
// program is killed and reaped with wait4, whose rusage gives ru_maxrss.
#include "bench_timing.h"

#include <xcb/damage.h>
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
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::quantile;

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
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
        if (!damage || !damage->present)
            die("the X server has no DAMAGE extension");
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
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

    // The moments a program's first top-level window was mapped and first
    // drawn in, or nothing if `child` ends first or the deadline passes.
    // `atMap` runs as soon as the window is mapped.
    template <typename AtMap>
    std::optional<std::pair<Clock::time_point, Clock::time_point>> waitForPaint(pid_t child, Clock::time_point deadline,
                                                                                AtMap atMap)
    {
        pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
        xcb_window_t shown = XCB_NONE;
        Clock::time_point mappedAt{};
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const uint8_t type = ev->response_type & 0x7f;
                std::optional<Clock::time_point> paintedAt;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* create = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                    if (create->parent == root_ && !create->override_redirect)
                        watchDamage(create->window);
                } else if (type == XCB_MAP_NOTIFY && shown == XCB_NONE) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (map->event == root_ && !map->override_redirect) {
                        mappedAt = Clock::now();
                        shown = map->window;
                        atMap();
                    }
                } else if (type == damageEvent_ && shown != XCB_NONE) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
                    if (damage->drawable == shown)
                        paintedAt = Clock::now();
                }
                free(ev);
                if (paintedAt) {
                    forgetDamage();
                    return std::make_pair(mappedAt, *paintedAt);
                }
            }
            if (xcb_connection_has_error(conn_))
                die("lost the X connection");
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child)
                break;
            if (Clock::now() > deadline)
                break;
            poll(&pfd, 1, 50);
        }
        forgetDamage();
        return std::nullopt;
    }

private:
    void watchDamage(xcb_window_t window)
    {
        const xcb_damage_damage_t damage = xcb_generate_id(conn_);
        xcb_damage_create(conn_, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(conn_);
        damages_.push_back(damage);
    }

    // The program's windows go with it; their damage objects are dropped
    // here, and any error for a window already gone is only an event to skip.
    void forgetDamage()
    {
        for (const xcb_damage_damage_t damage : damages_)
            xcb_damage_destroy(conn_, damage);
        damages_.clear();
        xcb_flush(conn_);
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    std::vector<xcb_damage_damage_t> damages_;
};

// The peak resident size of a running process so far, in kB.
long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    die("no VmHWM for the program");
}

struct Sample {
    double mapMs;
    long mapKb;
    double paintMs;
    long paintKb;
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
    long mapKb = 0;
    const auto moments =
        watch.waitForPaint(pid, start + std::chrono::seconds(30), [&] { mapKb = peakResidentKb(pid); });
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!moments)
        die(program + " painted no window");
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    return {ms(moments->first), mapKb, ms(moments->second), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <Navoki> <yardstick> [pairs, at least 9]\n", argv[0]);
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

        // Four measures, each as Navoki's value, the yardstick's and their ratio.
        struct Measure {
            const char* name;
            double Sample::*ms = nullptr;
            long Sample::*kb = nullptr;
            std::vector<double> ours, theirs, ratio;
            double of(const Sample& s) const { return ms ? s.*ms : static_cast<double>(s.*kb); }
        };
        std::vector<Measure> measures{{"to map, ms", &Sample::mapMs, nullptr, {}, {}, {}},
                                      {"peak RSS at map, kB", nullptr, &Sample::mapKb, {}, {}, {}},
                                      {"to first paint, ms", &Sample::paintMs, nullptr, {}, {}, {}},
                                      {"peak RSS at paint, kB", nullptr, &Sample::paintKb, {}, {}, {}}};

        std::printf("Navoki against %s\n", std::filesystem::path(bare).filename().c_str());
        std::printf("%4s |%9s %9s %6s |%9s %9s %6s |%9s %9s %6s |%9s %9s %6s\n", "pair", "map ms", "base", "ratio",
                    "map kB", "base", "ratio", "paint ms", "base", "ratio", "paint kB", "base", "ratio");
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
            std::printf("%4d", i + 1);
            for (Measure& m : measures) {
                m.ours.push_back(m.of(n));
                m.theirs.push_back(m.of(b));
                m.ratio.push_back(m.of(n) / m.of(b));
                std::printf(m.ms ? " |%9.1f %9.1f %6.3f" : " |%9.0f %9.0f %6.3f", m.ours.back(), m.theirs.back(),
                            m.ratio.back());
            }
            std::printf("\n");
        }
        std::filesystem::remove_all(workDir);

        std::printf("medians of %d pairs (ratio: median of the per-pair ratios, then their middle half)\n", pairs);
        for (const Measure& m : measures)
            std::printf("%-22s Navoki %9.1f, yardstick %9.1f, ratio %.3f (%.3f to %.3f)\n", m.name, median(m.ours),
                        median(m.theirs), median(m.ratio), quantile(m.ratio, 0.25), quantile(m.ratio, 0.75));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
